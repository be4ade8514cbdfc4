// The lexer: token kinds and texts for small sources, indentation, line joining, literals,
// f-string rewriting, numbers and operators.
#include "parse_test_util.h"

namespace {
using namespace parse_test;

// Feeds short sources to the lexer and compares the tokens with expected lists. lex_all turns a
// source into Tok pairs of kind and text, and kinds reduces those to bare kinds where the text
// does not matter. The literal, number and operator tests walk tables and cut off the last two
// tokens, NEWLINE and END, before comparing; the f-string test flattens tokens to a line of text
// through fstring_text. The last test drives the lexer by hand through a callback reader and uses
// lex_all on the same text as its reference.
class Lexer : public ParseFixture {};

constexpr int END = OV_TOKEN_END, NL = OV_TOKEN_NEWLINE, IND = OV_TOKEN_INDENT,
              DED = OV_TOKEN_DEDENT, NAME = OV_TOKEN_NAME, INT = OV_TOKEN_INTEGER,
              FLT = OV_TOKEN_FLOAT_OR_IMAG, STR = OV_TOKEN_STRING, BYT = OV_TOKEN_BYTES,
              INV = OV_TOKEN_INVALID;

// The line-ending styles must all give the same tokens, and a missing final newline is made up for
// by a NEWLINE token. The NUL source is built with an explicit length of 7, since a plain C string
// would end at the NUL; the lexer hands that byte on as value 1.
TEST_F(Lexer, LineEndingsAndNulBytes) {
    const std::vector<Tok> expect = {{NAME, "x"}, {OV_TOKEN_DEL_EQUAL, ""}, {INT, "1"}, {NL, ""},
                                     {NAME, "y"}, {NL, ""}, {END, ""}};
    EXPECT_EQ(lex_all("x = 1\ny\n"), expect);
    EXPECT_EQ(lex_all("x = 1\ny"), expect) << "no final newline";
    EXPECT_EQ(lex_all("x = 1\r\ny\r\n"), expect) << "CR LF";
    EXPECT_EQ(lex_all("x = 1\ry"), expect) << "lone CR";
    // A NUL byte is not the end of the source.
    EXPECT_EQ(lex_all(std::string("'a\0b'\nz", 7)),
              (std::vector<Tok>{{STR, std::string("a\x01" "b", 3)}, {NL, ""}, {NAME, "z"}, {NL, ""}, {END, ""}}));
    EXPECT_EQ(lex_all(""), (std::vector<Tok>{{END, ""}}));
}

TEST_F(Lexer, Indentation) {
    EXPECT_EQ(kinds(lex_all("if x:\n    y\n    z\nw\n")),
              (std::vector<int>{OV_TOKEN_KW_IF, NAME, OV_TOKEN_DEL_COLON, NL, IND, NAME, NL, NAME, NL,
                                DED, NAME, NL, END}));
    // Two blocks closed at the end of input; blank lines and comments do not count.
    EXPECT_EQ(kinds(lex_all("a:\n b:\n\n   # c\n  c")),
              (std::vector<int>{NAME, OV_TOKEN_DEL_COLON, NL, IND, NAME, OV_TOKEN_DEL_COLON, NL,
                                IND, NAME, NL, DED, DED, END}));
    // Dedent to a column never used.
    EXPECT_EQ(kinds(lex_all("a\n    b\n  c\n")),
              (std::vector<int>{NAME, NL, IND, NAME, OV_TOKEN_DEDENT_MISMATCH, DED, NAME, NL, END}));
    // A tab advances to the next multiple of 8: tab and 8 spaces are the same level.
    EXPECT_EQ(kinds(lex_all("a\n\tb\n        c\n")),
              (std::vector<int>{NAME, NL, IND, NAME, NL, NAME, NL, DED, END}));
    // Indented first token; leading blank lines and comments are fine.
    EXPECT_EQ(lex_all("  x\n")[0].kind, IND);
    EXPECT_EQ(kinds(lex_all("\n# c\n\nx\n")), (std::vector<int>{NL, NAME, NL, END}));
    // A deep stack grows past its first allocation.
    std::string deep;
    for (int i = 0; i < 30; i++) {
        deep += std::string(i, ' ') + "a:\n";
    }
    std::vector<int> k = kinds(lex_all(deep + std::string(30, ' ') + "b\n"));
    EXPECT_EQ(std::count(k.begin(), k.end(), IND), 30);
    EXPECT_EQ(std::count(k.begin(), k.end(), DED), 30);
}

TEST_F(Lexer, LineJoining) {
    EXPECT_EQ(kinds(lex_all("(a,\n b)\n")),
              (std::vector<int>{OV_TOKEN_DEL_PAREN_OPEN, NAME, OV_TOKEN_DEL_COMMA, NAME,
                                OV_TOKEN_DEL_PAREN_CLOSE, NL, END}));
    EXPECT_EQ(kinds(lex_all("[a,\n\n b]{\n}\n")),
              (std::vector<int>{OV_TOKEN_DEL_BRACKET_OPEN, NAME, OV_TOKEN_DEL_COMMA, NAME,
                                OV_TOKEN_DEL_BRACKET_CLOSE, OV_TOKEN_DEL_BRACE_OPEN,
                                OV_TOKEN_DEL_BRACE_CLOSE, NL, END}));
    EXPECT_EQ(kinds(lex_all("a + \\\n  b\n")),
              (std::vector<int>{NAME, OV_TOKEN_OP_PLUS, NAME, NL, END}));
}

TEST_F(Lexer, NamesAndKeywords) {
    EXPECT_EQ(lex_all("False await yield yieldx _x \xc3\xa9t\xc3\xa9 B'a'")[0].kind, OV_TOKEN_KW_FALSE);
    // An upper-case B is not taken as a bytes prefix: B'a' comes out as the name B followed by a
    // string.
    EXPECT_EQ(kinds(lex_all("False await yield yieldx _x \xc3\xa9t\xc3\xa9 B'a'")),
              (std::vector<int>{OV_TOKEN_KW_FALSE, OV_TOKEN_KW_AWAIT, OV_TOKEN_KW_YIELD, NAME, NAME,
                                NAME, NAME, STR, NL, END}));
    EXPECT_EQ(lex_all("__debug__")[0].kind, OV_TOKEN_KW_TRUE);
    // The lexer itself turns __debug__ into True or False from this setting, so the same source
    // changes its token kind once the value is 1.
    OV_STATE_VM(ov_optimise_value) = 1;
    EXPECT_EQ(lex_all("__debug__")[0].kind, OV_TOKEN_KW_FALSE);
}

struct LitCase {
    const char *src;
    std::vector<Tok> toks;  // without the final NEWLINE and END
};

// Neighbouring literals of one kind merge into a single token, while a string next to bytes stays
// apart. Octal 777 is 511, or U+01FF, which a string stores as the two UTF-8 bytes C7 BF; it does
// not fit in one byte, so the bytes literal is invalid. 00110000 is one past the highest code
// point, 10FFFF. In bytes a u escape has no meaning and keeps its backslash.
TEST_F(Lexer, StringAndBytesLiterals) {
    const LitCase cases[] = {
        {"'a' \"b\"", {{STR, "ab"}}},
        {"('a'\n 'b')", {{OV_TOKEN_DEL_PAREN_OPEN, ""}, {STR, "ab"}, {OV_TOKEN_DEL_PAREN_CLOSE, ""}}},
        {"'a' b'b'", {{STR, "a"}, {BYT, "b"}}},
        {"b'a' rb'\\n' br'x'", {{BYT, "a\\nx"}}},
        {"'''a''b\nc'''", {{STR, "a''b\nc"}}},
        {"r'\\'' u'x'", {{STR, "\\'x"}}},
        {"'\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"'", {{STR, "\a\b\f\n\r\t\v\\'\""}}},
        {"'a\\\nb'", {{STR, "ab"}}},
        {"'\\q'", {{STR, "\\q"}}},
        {"'\\101\\0\\x41\\u00e9\\U0001F600'", {{STR, std::string("A\0A\xc3\xa9\xf0\x9f\x98\x80", 9)}}},
        {"'\\777'", {{STR, "\xc7\xbf"}}},
        {"b'\\777'", {{INV, ""}}},
        {"b'\\xff\\u1234'", {{BYT, "\xff\\u1234"}}},
        {"'\\x4'", {{INV, ""}}},
        {"'\\U00110000'", {{INV, ""}}},
        {"'{}' '}}'", {{STR, "{}}}"}}},
    };
    for (const LitCase &c : cases) {
        std::vector<Tok> got = lex_all(c.src);
        ASSERT_GE(got.size(), 2u) << c.src;
        got.resize(got.size() - 2);
        EXPECT_EQ(got, c.toks) << c.src;
    }
    // Unterminated literals.
    EXPECT_EQ(lex_all("'abc\nx")[0].kind, OV_TOKEN_LONELY_STRING_OPEN);
    EXPECT_EQ(lex_all("'''abc")[0].kind, OV_TOKEN_LONELY_STRING_OPEN);
    EXPECT_EQ(lex_all("'abc\\")[0].kind, OV_TOKEN_LONELY_STRING_OPEN);
    ov_obj_t exc = raised([] { lex_all("'\\N{DASH}'"); });
    EXPECT_EQ(describe_exception(exc), "NotImplementedError: unicode name escapes @0");
}

// The STRING token text and the tokens that follow it, as one line of text.
std::string fstring_text(const std::string &src) {
    std::vector<Tok> toks = lex_all(src);
    std::string s;
    for (size_t i = 0; i < toks.size(); i++) {
        if (toks[i].kind == NL || toks[i].kind == END) {
            continue;
        }
        if (i > 0) {
            s += " ";
        }
        // Strings print in quotes even when empty, other tokens print their text, and those
        // without text print their numeric kind.
        s += toks[i].kind == STR ? "'" + toks[i].text + "'" : toks[i].text.empty() ? std::to_string(toks[i].kind) : toks[i].text;
    }
    return s;
}

TEST_F(Lexer, FStrings) {
    const int P = OV_TOKEN_DEL_PERIOD, O = OV_TOKEN_DEL_PAREN_OPEN, C = OV_TOKEN_DEL_PAREN_CLOSE,
              CM = OV_TOKEN_DEL_COMMA;
    // f'a{x}b' is 'a{}b'.format((x),)
    EXPECT_EQ(lex_all("f'a{x}b'"),
              (std::vector<Tok>{{STR, "a{}b"}, {P, ""}, {NAME, "format"}, {O, ""}, {O, ""}, {NAME, "x"},
                                {C, ""}, {CM, ""}, {C, ""}, {NL, ""}, {END, ""}}));
    // Format specs stay in the string and expressions become arguments, each in its own
    // parentheses (84, 85) and followed by a comma (90). In x!r:>{w} the nested w becomes the
    // second argument. Neighbouring literals share one format call, so the brace of a plain '{' is
    // doubled to survive it; with no expression there is no call, and doubled braces are reduced
    // at once.
    const std::pair<const char *, const char *> cases[] = {
        {"f'{x=}'", "'x={!r}' 84 84 x 85 90 85"},
        {"f'{x!r:>{w}}'", "'{!r:>{}}' 84 84 x 85 90 84 w 85 90 85"},
        {"f'{d[\"}\"]}'", "'{}' 84 84 d 86 '}' 87 85 90 85"},
        {"f'{{}}'", "'{}'"},
        {"f'{{{x}}}'", "'{{{}}}' 84 84 x 85 90 85"},
        {"'{' f'{x}'", "'{{{}' 84 84 x 85 90 85"},
        {"f'{(lambda: 1)()}'", "'{}' 84 84 84 lambda 91 1 85 84 85 85 90 85"},
        {"f'{a}' f'{b}' + c", "'{}{}' 84 84 a 85 90 84 b 85 90 85 63 c"},
    };
    for (const auto &c : cases) {
        std::string got = fstring_text(c.first);
        // The period and format name print as their kinds/texts: normalise "92 format" away.
        size_t p = got.find(" 92 format");
        if (p != std::string::npos) {
            got.erase(p, 10);
        }
        EXPECT_EQ(got, c.second) << c.first;
    }
    EXPECT_EQ(lex_all("f'{}'")[0].kind, OV_TOKEN_MALFORMED_FSTRING);
    EXPECT_EQ(lex_all("f'{ }'")[0].kind, OV_TOKEN_MALFORMED_FSTRING);
    EXPECT_EQ(lex_all("f'a}b'")[0].kind, OV_TOKEN_MALFORMED_FSTRING);
    EXPECT_EQ(lex_all("f'{x'")[0].kind, OV_TOKEN_MALFORMED_FSTRING);
    EXPECT_EQ(lex_all("f'{x:>3'")[0].kind, OV_TOKEN_MALFORMED_FSTRING);
}

TEST_F(Lexer, Numbers) {
    // The lexer gathers the characters and picks a kind without judging the digits: 12abc is one
    // INTEGER token. In 0x1e5 the e is a hex digit, so it makes no float. A sign after an exponent
    // joins the number, the exponent's E is lowered, and underscores are dropped.
    const LitCase cases[] = {
        {"0x1e5", {{INT, "0x1e5"}}},
        {"0B101 0o17", {{INT, "0B101"}, {INT, "0o17"}}},
        {"1e5 1E+5 1e-5", {{FLT, "1e5"}, {FLT, "1e+5"}, {FLT, "1e-5"}}},
        {"1. .5 3j 1.5J", {{FLT, "1."}, {FLT, ".5"}, {FLT, "3j"}, {FLT, "1.5J"}}},
        {"1_000 0x_ff", {{INT, "1000"}, {INT, "0xff"}}},
        {"12abc", {{INT, "12abc"}}},
        {"x.y", {{NAME, "x"}, {OV_TOKEN_DEL_PERIOD, ""}, {NAME, "y"}}},
    };
    for (const LitCase &c : cases) {
        std::vector<Tok> got = lex_all(c.src);
        got.resize(got.size() - 2);
        EXPECT_EQ(got, c.toks) << c.src;
    }
}

TEST_F(Lexer, OperatorsAndDelimiters) {
    // The numbers are token kind values, so renumbering that enum means updating this table and
    // the f-string one. The longest operator wins: <<== is <<= (74) and then = (94).
    const std::pair<const char *, std::vector<int>> cases[] = {
        {"( ) [ ] { } , ; ~", {84, 85, 86, 87, 88, 89, 90, 93, 51}},
        {": := < <= << <<= > >= >> >>=", {91, 50, 52, 55, 61, 74, 53, 56, 62, 75}},
        {"* *= ** **= + += - -= ->", {65, 78, 70, 83, 63, 76, 64, 77, 95}},
        {"& &= | |= / /= // //= % %=", {60, 73, 58, 71, 68, 81, 67, 80, 69, 82}},
        {"^ ^= @ @= = == != . ...", {59, 72, 66, 79, 94, 54, 57, 92, 13}},
        {"..", {92, 92}},
        {"<<==", {74, 94}},
        {"->=", {95, 94}},
        {"! $ ?", {INV, INV, INV}},
    };
    for (const auto &c : cases) {
        std::vector<int> got = kinds(lex_all(c.first));
        got.resize(got.size() - 2);
        EXPECT_EQ(got, c.second) << c.first;
    }
}

// Source read through a block-read callback that hands out a few bytes per call.
TEST_F(Lexer, CallbackReader) {
    struct Src {
        std::string text;
        size_t pos;
        bool closed;
    } src{"def f():\n    return 'abc' + \"d\" * 12345\n", 0, false};
    ov_reader_t reader;
    ov_reader_new_fn(&reader, &src,
        [](void *ctx, uint8_t *buf, size_t size) -> ptrdiff_t {
            Src *s = (Src *)ctx;
            // At most 3 bytes go out per call, so the word return arrives split over several
            // blocks. At the end n is 0, which tells the reader that the source is finished.
            size_t n = std::min<size_t>({size, 3, s->text.size() - s->pos});
            memcpy(buf, s->text.data() + s->pos, n);
            s->pos += n;
            return (ptrdiff_t)n;
        },
        [](void *ctx) { ((Src *)ctx)->closed = true; });
    ov_lexer_t *lex = ov_lexer_new(qstr_from_str("<t>"), reader);
    std::vector<Tok> got;
    // A new lexer already holds its first token, so each one is copied before moving on. END stops
    // the loop uncollected, which is why it is popped from the reference list below.
    while (lex->tok_kind != OV_TOKEN_END) {
        got.push_back({lex->tok_kind, std::string(lex->vstr.buf, lex->vstr.len)});
        ov_lexer_to_next(lex);
    }
    ov_lexer_free(lex);
    EXPECT_TRUE(src.closed);
    std::vector<Tok> mem = lex_all(src.text);
    mem.pop_back();
    EXPECT_EQ(got, mem);
    EXPECT_EQ(got.size(), 15u);
}

}  // namespace
