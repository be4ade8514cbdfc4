// The lexer. See py/lexer.h for the contract.
#include "py/lexer.h"
#include <cstring>
#include "py/misc.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// Turns source bytes into tokens, one per ov_lexer_to_next call, which overwrites the kind,
// position and text of the token before it. Characters pass through a three-character window, chr0
// to chr2, that next_char refills from fetch_byte, so the code that builds tokens sees LF line
// ends and a final newline. Indents and dedents are counted when a logical line ends and handed
// out by later calls. Fields of an f-string become a .format(...) call that is fed back in as
// input. ov_lexer_new fills the window and reads the first token; ov_lexer_free closes the reader.
#define CHR_EOF 0
// Must be a power of two, because next_char rounds to it with a bit mask.
#define TAB_SIZE 8
#define INDENT_INITIAL 10
#define INDENT_GROW 8

// ---- character classes (ASCII; bytes of 128 and above are name characters) ----------------

static bool is_space(uint32_t c) {
    // The range from tab to CR includes LF, so skip_whitespace has to test for a newline before it
    // calls this.
    return c == ' ' || (c >= '\t' && c <= '\r');
}
static bool is_alpha(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
static bool is_digit(uint32_t c) {
    return c >= '0' && c <= '9';
}
static bool is_xdigit(uint32_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
static unsigned hex_value(uint32_t c) {
    // Expects a character that is_xdigit accepted. Setting bit 0x20 folds upper case to lower, so
    // 'A' and 'a' both give 10.
    return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
static bool is_head_of_name(uint32_t c) {
    return is_alpha(c) || c == '_' || c >= 0x80;
}
static bool is_tail_of_name(uint32_t c) {
    return is_head_of_name(c) || is_digit(c);
}
static bool is_quote(uint32_t c) {
    return c == '\'' || c == '"';
}

// ---- character input -----------------------------------------------------------------------

static uint8_t fetch_byte(ov_lexer_t *lex) {
    // Injected text goes before the reader. Index 0 can mean "not injecting" because
    // inject_fstring_args takes three characters at once, so a buffer in use has an index of at
    // least 3.
    if (lex->inject_chrs_idx != 0) {
        uint8_t c = (uint8_t)lex->inject_chrs.buf[lex->inject_chrs_idx++];
        // The last injected byte is taken: clearing both fields sends the next fetch to the reader
        // and leaves the buffer empty for another injection.
        if (lex->inject_chrs_idx >= lex->inject_chrs.len) {
            lex->inject_chrs.len = 0;
            lex->inject_chrs_idx = 0;
        }
        return c;
    }
    // The window is refilled even after the end was seen, so the reader may be called again and
    // must keep returning OV_READER_EOF.
    ov_uint_t b = lex->reader.readbyte(lex->reader.data);
    if (b == OV_READER_EOF) {
        return CHR_EOF;
    }
    // A real NUL byte must not look like the end of input.
    return b == 0 ? 1 : (uint8_t)b;
}

// Consumes chr0.
static void next_char(ov_lexer_t *lex) {
    // The position is updated from the character being left, so line and column describe the new
    // chr0.
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        // Moves to the column after the next multiple of 8: from 1 or 8 to 9, from 9 to 17. One
        // leading tab therefore counts as an indentation of 8.
        lex->column = ((lex->column + TAB_SIZE - 1) & ~(size_t)(TAB_SIZE - 1)) + 1;
    } else {
        lex->column += 1;
    }
    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = fetch_byte(lex);
    // CR LF and a lone CR both become LF.
    if (lex->chr1 == '\r') {
        // The CR is rewritten while still in chr1, so that code looking at chr0 meets LF only. A
        // following LF is dropped, or the pair would count as two lines.
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = fetch_byte(lex);
        }
    }
    // Every source ends with a newline.
    if (lex->chr2 == CHR_EOF && lex->chr1 != CHR_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

static bool is_end(ov_lexer_t *lex) {
    return lex->chr0 == CHR_EOF;
}
static bool is_char(ov_lexer_t *lex, uint32_t c) {
    return lex->chr0 == c;
}
static bool is_char_following(ov_lexer_t *lex, uint32_t c) {
    return lex->chr1 == c;
}

// Skips blanks, comments and explicit line joins. Returns true when it stopped at a newline
// that ends a logical line (only with stop_at_newline, outside brackets).
static bool skip_whitespace(ov_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_char(lex, '\n')) {
            // The newline is left in chr0, so that ov_lexer_to_next can record its position before
            // stepping over it.
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_space(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            // Stops in front of the newline, which still has to end the logical line.
            while (!is_end(lex) && !is_char(lex, '\n')) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && is_char_following(lex, '\n')) {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---- string and bytes literals -------------------------------------------------------------

static bool is_string_or_bytes(ov_lexer_t *lex) {
    // Must be asked before is_head_of_name, since the prefix letters also start names: b'x' is a
    // literal, bx is a name. The two-letter prefixes are br, fr, rb and rf, so no literal is both
    // bytes and an f-string.
    uint32_t c0 = lex->chr0;
    if (is_quote(c0)) {
        return true;
    }
    if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && is_quote(lex->chr1)) {
        return true;
    }
    uint8_t c1 = lex->chr1;
    if (((c0 == 'b' || c0 == 'f') && c1 == 'r') || (c0 == 'r' && (c1 == 'b' || c1 == 'f'))) {
        return is_quote(lex->chr2);
    }
    return false;
}

// Literal braces of a string token are stored doubled, so that they survive the format call
// an f-string field adds; a token that ends without any field has them undoubled again.
static void add_literal_byte(ov_lexer_t *lex, bool is_bytes, uint8_t c) {
    // Plain strings need the doubling too, because an f-string may be joined to them later: 'a{'
    // f'{x}' is collected as a{{{}, which format reads as a literal brace and then a field.
    vstr_add_byte(&lex->vstr, c);
    if (!is_bytes && (c == '{' || c == '}')) {
        vstr_add_byte(&lex->vstr, c);
    }
}

static void undouble_braces(vstr_t *v) {
    // Works in place, as out cannot overtake i. Pairs are taken from the left, so {{{{ becomes {{.
    size_t out = 0;
    for (size_t i = 0; i < v->len; i++) {
        char c = v->buf[i];
        v->buf[out++] = c;
        if ((c == '{' || c == '}') && i + 1 < v->len && v->buf[i + 1] == c) {
            i++;
        }
    }
    v->len = out;
}

// Copies the expression of an f-string field (chr0 is its first character) into fstring_args,
// up to the ':', '}' or '!s'/'!r' that ends it at bracket depth 0. Quoted text inside the
// expression is copied whole. Returns false when the literal or the input ends first.
static bool copy_fstring_expr(ov_lexer_t *lex, uint32_t outer_quote, bool is_long) {
    // Depth keeps a ':' inside brackets in the expression: in a[1:2]:>5 the first colon is at
    // depth 1 and is copied, the second is at depth 0 and starts the format specifier.
    int depth = 0;
    while (!is_end(lex)) {
        uint32_t c = lex->chr0;
        // The quote that encloses the literal cannot be used inside a field: f'{d["k"]}' works,
        // while the same text with one kind of quote throughout stops here.
        if (c == outer_quote || (c == '\n' && !is_long)) {
            return false;
        }
        if (depth == 0) {
            if (c == ':' || c == '}') {
                return true;
            }
            // Looking at two more characters keeps a comparison such as a!=b inside the
            // expression.
            if (c == '!' && (lex->chr1 == 's' || lex->chr1 == 'r') &&
                (lex->chr2 == ':' || lex->chr2 == '}')) {
                return true;
            }
        }
        if (c == '[' || c == '{' || c == '(') {
            depth++;
        } else if ((c == ']' || c == '}' || c == ')') && depth > 0) {
            depth--;
        } else if (is_quote(c)) {
            // A string inside the expression: copy it to its closing quote.
            vstr_add_byte(&lex->fstring_args, (uint8_t)c);
            next_char(lex);
            while (!is_end(lex) && !is_char(lex, c) && !is_char(lex, outer_quote) &&
                   !is_char(lex, '\n')) {
                // Copies the backslash and the character after it as a pair, so that an escaped
                // quote does not end the inner string.
                if (is_char(lex, '\\') && lex->chr1 != CHR_EOF) {
                    vstr_add_byte(&lex->fstring_args, '\\');
                    next_char(lex);
                }
                vstr_add_byte(&lex->fstring_args, (uint8_t)lex->chr0);
                next_char(lex);
            }
            // When the loop stopped at the matching quote, that quote is still in chr0 and is
            // appended by the code after this chain.
            if (!is_char(lex, c)) {
                return false;
            }
        }
        vstr_add_byte(&lex->fstring_args, (uint8_t)c);
        next_char(lex);
    }
    return false;
}

static bool is_blank_text(const char *s, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (!is_space((uint8_t)s[i])) {
            return false;
        }
    }
    return true;
}

// Handles a '{' that starts a replacement field (chr0 is the '{'). Returns false when the
// field is malformed.
static bool lex_fstring_field(ov_lexer_t *lex, uint32_t quote, bool is_long) {
    vstr_t *args = &lex->fstring_args;
    // All fields of a token, joined literals included, share one call, so this text is added for
    // the first field only. inject_fstring_args adds the final parenthesis.
    if (args->len == 0) {
        vstr_add_str(args, ".format(");
    }
    // Each expression gets its own parentheses, so that one with a comma, such as 1, 2, stays a
    // single argument.
    vstr_add_byte(args, '(');
    size_t start = args->len;
    next_char(lex);
    if (!copy_fstring_expr(lex, quote, is_long)) {
        return false;
    }
    // For f'{x=}' the literal text gets x=, then {!r, and lex_literal_body adds the closing brace.
    // The result is x={!r} with (x), as the argument.
    bool self_doc = args->len > start && args->buf[args->len - 1] == '=';
    if (self_doc) {
        // "x=" puts the expression text before the value, which is shown as its repr unless a
        // conversion or format specifier is given.
        for (size_t i = start; i < args->len; i++) {
            add_literal_byte(lex, false, (uint8_t)args->buf[i]);
        }
        // The '=' belongs to the shown text only and must not reach the expression.
        args->len -= 1;
    }
    // Rejects an empty or blank expression, as in {} or { }, and also {=}, whose '=' was just
    // removed.
    if (is_blank_text(args->buf + start, args->len - start)) {
        return false;
    }
    vstr_add_str(args, "),");
    vstr_add_byte(&lex->vstr, '{');
    if (self_doc && is_char(lex, '}')) {
        vstr_add_str(&lex->vstr, "!r");
    }
    return true;
}

// Reads one escape sequence after a backslash (chr0 is the escape letter), leaving chr0 on its
// last character. Sets INVALID for a bad escape.
static void lex_escape(ov_lexer_t *lex, bool is_bytes) {
    // Digits are checked in chr1 before they are consumed. chr0 thus ends on the last character of
    // the escape, and the caller gets past it with a single next_char.
    uint32_t c = lex->chr0;
    switch (c) {
        case '\n':
            return;  // line continuation inside the literal
        case '\\':
        case '\'':
        case '"':
            add_literal_byte(lex, is_bytes, (uint8_t)c);
            return;
        case 'a': c = 7; break;
        case 'b': c = 8; break;
        case 'f': c = 12; break;
        case 'n': c = 10; break;
        case 'r': c = 13; break;
        case 't': c = 9; break;
        case 'v': c = 11; break;
        case 'N':
            ov_raise_NotImplementedError(OV_ERROR_TEXT("unicode name escapes"));
        case 'x':
        case 'u':
        case 'U': {
            if (is_bytes && c != 'x') {
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (uint8_t)c);
                return;
            }
            int digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            uint32_t v = 0;
            for (int i = 0; i < digits; i++) {
                if (!is_xdigit(lex->chr1)) {
                    lex->tok_kind = OV_TOKEN_INVALID;
                    return;
                }
                next_char(lex);
                v = (v << 4) | hex_value(lex->chr0);
            }
            c = v;
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                uint32_t v = c - '0';
                // At most three octal digits are taken: \101 goes 1, then 1*8+0 = 8, then 8*8+1 =
                // 65, the letter A.
                for (int i = 0; i < 2 && lex->chr1 >= '0' && lex->chr1 <= '7'; i++) {
                    next_char(lex);
                    v = v * 8 + (lex->chr0 - '0');
                }
                c = v;
                break;
            }
            // Not an escape: keep the backslash and the character.
            vstr_add_byte(&lex->vstr, '\\');
            add_literal_byte(lex, is_bytes, (uint8_t)c);
            return;
    }
    // Octal escapes can exceed a byte: \777 is 511, which is invalid in bytes but a valid
    // character in a string.
    if (c >= 0x110000 || (is_bytes && c > 0xff)) {
        lex->tok_kind = OV_TOKEN_INVALID;
    } else if (is_bytes || c < 0x80) {
        // An escaped brace is doubled as well, so \x7b in an f-string stays text and does not open
        // a field.
        add_literal_byte(lex, is_bytes, (uint8_t)c);
    } else {
        vstr_add_char(&lex->vstr, c);
    }
}

// Reads one literal body after its opening quote(s).
static void lex_literal_body(ov_lexer_t *lex, uint32_t quote, size_t num_quotes, bool is_raw,
                             bool is_bytes, bool is_fstring) {
    // Counts quotes in a row. They are appended at once because they may turn out to be text: in
    // """a""b""" the two inner quotes are kept, since the b sets the count back to 0.
    size_t n_closing = 0;
    int field_depth = 0;  // inside a field's conversion/format specifier, awaiting its '}'
    while (!is_end(lex) && (num_quotes == 3 || !is_char(lex, '\n')) && n_closing < num_quotes) {
        uint32_t c = lex->chr0;
        if (c == quote) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
            continue;
        }
        n_closing = 0;
        if (is_fstring && c == '{') {
            // Doubled braces are text only outside a field. Inside a format specifier a '{' opens
            // a nested field: f'{x:{w}}' gives {:{}} with the arguments (x),(w),.
            if (field_depth == 0 && is_char_following(lex, '{')) {
                vstr_add_str(&lex->vstr, "{{");
                next_char(lex);
                next_char(lex);
            } else if (lex_fstring_field(lex, quote, num_quotes == 3)) {
                field_depth += 1;
            } else {
                // Reading goes on to the closing quote. The '{' has already been consumed by
                // lex_fstring_field, so the loop still advances.
                lex->tok_kind = OV_TOKEN_MALFORMED_FSTRING;
            }
            continue;  // the character that ended the field is read as string text
        }
        if (is_fstring && c == '}') {
            if (field_depth > 0) {
                field_depth -= 1;
                // Stored single, as it closes a field that the format call must recognise.
                vstr_add_byte(&lex->vstr, '}');
            } else if (is_char_following(lex, '}')) {
                vstr_add_str(&lex->vstr, "}}");
                next_char(lex);
            } else {
                lex->tok_kind = OV_TOKEN_MALFORMED_FSTRING;  // a single '}' outside a field
            }
            next_char(lex);
            continue;
        }
        // The character after the backslash is consumed in this branch, so it does not reach the
        // quote or newline tests. An escaped quote therefore does not close the literal, even in a
        // raw string, which keeps both characters.
        if (c == '\\') {
            next_char(lex);
            if (is_end(lex)) {
                vstr_add_byte(&lex->vstr, '\\');
                break;
            }
            if (is_raw) {
                vstr_add_byte(&lex->vstr, '\\');
                add_literal_byte(lex, is_bytes, (uint8_t)lex->chr0);
            } else {
                lex_escape(lex, is_bytes);
            }
            next_char(lex);
            continue;
        }
        if (is_fstring && field_depth > 0) {
            vstr_add_byte(&lex->vstr, (uint8_t)c);  // conversion and format specifier text
        } else {
            add_literal_byte(lex, is_bytes, (uint8_t)c);
        }
        next_char(lex);
    }
    if (n_closing < num_quotes) {
        // A literal in single quotes that meets a newline also ends here, with the newline still
        // in chr0.
        lex->tok_kind = OV_TOKEN_LONELY_STRING_OPEN;
    } else if (field_depth > 0) {
        lex->tok_kind = OV_TOKEN_MALFORMED_FSTRING;
    }
    // The closing quotes were appended as they came; cut them off.
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
}

// Puts the collected ".format(...)" text in front of the remaining input.
static void inject_fstring_args(ov_lexer_t *lex) {
    // For f'a{x}b' the token text is a{}b and the injected text is .format((x),), so the parser
    // sees an ordinary method call on a string.
    vstr_add_byte(&lex->fstring_args, ')');
    if (lex->inject_chrs_idx != 0) {
        // Already injecting: the look-ahead came from this buffer, so step back over it.
        lex->inject_chrs_idx -= 3;
    } else {
        // The window was read ahead of the insertion point, so it goes into the buffer to be read
        // again after the injected text.
        vstr_add_byte(&lex->inject_chrs, (uint8_t)lex->chr0);
        vstr_add_byte(&lex->inject_chrs, lex->chr1);
        vstr_add_byte(&lex->inject_chrs, lex->chr2);
    }
    char *gap = vstr_ins_blank_bytes(&lex->inject_chrs, lex->inject_chrs_idx, lex->fstring_args.len);
    memcpy(gap, lex->fstring_args.buf, lex->fstring_args.len);
    vstr_reset(&lex->fstring_args);
    // Reloads the window directly instead of through next_char, which would advance line and
    // column without consuming anything.
    lex->chr0 = (uint8_t)lex->inject_chrs.buf[lex->inject_chrs_idx++];
    lex->chr1 = (uint8_t)lex->inject_chrs.buf[lex->inject_chrs_idx++];
    lex->chr2 = (uint8_t)lex->inject_chrs.buf[lex->inject_chrs_idx++];
    if (lex->inject_chrs_idx >= lex->inject_chrs.len) {
        lex->inject_chrs.len = 0;
        lex->inject_chrs_idx = 0;
    }
}

static void lex_string_token(ov_lexer_t *lex) {
    bool first = true;
    bool token_is_bytes = false;
    do {
        bool is_raw = false, is_bytes = false, is_fstring = false;
        // Relies on is_string_or_bytes having matched: if neither of the first two characters is a
        // quote, the third one is.
        size_t n_prefix = is_quote(lex->chr0) ? 0 : is_quote(lex->chr1) ? 1 : 2;
        uint32_t p[2] = {lex->chr0, lex->chr1};
        for (size_t i = 0; i < n_prefix; i++) {
            is_bytes |= p[i] == 'b';
            is_raw |= p[i] == 'r';
            is_fstring |= p[i] == 'f';
        }
        ov_token_kind_t kind = is_bytes ? OV_TOKEN_BYTES : OV_TOKEN_STRING;
        if (first) {
            lex->tok_kind = kind;
            token_is_bytes = is_bytes;
            first = false;
        } else if (lex->tok_kind != kind || token_is_bytes != is_bytes) {
            // An error kind set by an earlier literal differs from both literal kinds, so a failed
            // token is not extended and its error survives.
            break;  // not joined: the next literal is the next token
        }
        for (size_t i = 0; i < n_prefix; i++) {
            next_char(lex);
        }
        uint32_t quote = lex->chr0;
        next_char(lex);
        size_t num_quotes = 1;
        // A single repeated quote is an empty literal: its second quote is left for
        // lex_literal_body to count as the closing one.
        if (is_char(lex, quote) && is_char_following(lex, quote)) {
            next_char(lex);
            next_char(lex);
            num_quotes = 3;
        }
        lex_literal_body(lex, quote, num_quotes, is_raw, is_bytes, is_fstring);
        // Looks for another literal to join. Inside brackets newlines are skipped too, so literals
        // on separate lines are joined there; elsewhere the newline ends the token.
        skip_whitespace(lex, true);
    } while (is_string_or_bytes(lex));

    if (lex->fstring_args.len != 0) {
        inject_fstring_args(lex);
    } else if (!token_is_bytes) {
        // Bytes were stored without doubling, so their braces must be left alone.
        undouble_braces(&lex->vstr);
    }
}

// ---- numbers, names, operators -------------------------------------------------------------

static void lex_number(ov_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = OV_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = OV_TOKEN_INTEGER;
        uint32_t c1 = lex->chr1 | 0x20;
        if (is_char(lex, '0') && (c1 == 'b' || c1 == 'o' || c1 == 'x')) {
            // In 0x1e5 the e is a digit, not an exponent. This also keeps 0xe+1 from taking the
            // sign into the number.
            forced_integer = true;
        }
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    for (;;) {
        uint32_t c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = OV_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char(lex, '+') || is_char(lex, '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (is_alpha(c) || is_digit(c) || c == '.') {
            // Only the kind is decided here. Letters and digits are collected without checking
            // them against the base, so 12ab is one integer token.
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = OV_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
        } else if (c == '_') {
            // Separators are dropped, so 1_000 is stored as 1000.
            next_char(lex);
        } else {
            break;
        }
    }
}

// Order matters twice: lex_name adds the index to OV_TOKEN_KW_FALSE to get the kind, and stops at
// the first entry that sorts after the name.
static const char *const tok_kw[] = {OV_LEXER_KEYWORDS};
static_assert(OV_ARRAY_SIZE(tok_kw) == 36, "keyword table");
static_assert(OV_TOKEN_KW_YIELD == 49 && OV_TOKEN_OP_ASSIGN == 50, "token numbering");

static void lex_name(ov_lexer_t *lex) {
    lex->tok_kind = OV_TOKEN_NAME;
    do {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    } while (is_tail_of_name(lex->chr0));
    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < OV_ARRAY_SIZE(tok_kw); i++) {
        int cmp = strcmp(s, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (ov_token_kind_t)(OV_TOKEN_KW_FALSE + i);
            // __debug__ becomes a constant at this point: False when the optimisation value is
            // non-zero, True otherwise.
            if (lex->tok_kind == OV_TOKEN_KW___DEBUG__) {
                lex->tok_kind = OV_STATE_VM(ov_optimise_value) != 0 ? OV_TOKEN_KW_FALSE
                                                                    : OV_TOKEN_KW_TRUE;
            }
            break;
        }
        if (cmp < 0) {
            break;  // the table is sorted: no later keyword can match
        }
    }
}

// Operators: each head character may be followed by extension pairs. "e<c>": <c> may follow and
// the token ends; "c<c>": <c> may follow and further pairs apply, a mismatch ends the scan.
// Every head and every pair has one entry in tok_enc_kind; '!' and '.' are handled apart.
static const char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";

static const uint8_t tok_enc_kind[] = {
    OV_TOKEN_DEL_PAREN_OPEN, OV_TOKEN_DEL_PAREN_CLOSE, OV_TOKEN_DEL_BRACKET_OPEN,
    OV_TOKEN_DEL_BRACKET_CLOSE, OV_TOKEN_DEL_BRACE_OPEN, OV_TOKEN_DEL_BRACE_CLOSE,
    OV_TOKEN_DEL_COMMA, OV_TOKEN_DEL_SEMICOLON, OV_TOKEN_OP_TILDE,
    OV_TOKEN_DEL_COLON, OV_TOKEN_OP_ASSIGN,
    OV_TOKEN_OP_LESS, OV_TOKEN_OP_LESS_EQUAL, OV_TOKEN_OP_DBL_LESS, OV_TOKEN_DEL_DBL_LESS_EQUAL,
    OV_TOKEN_OP_MORE, OV_TOKEN_OP_MORE_EQUAL, OV_TOKEN_OP_DBL_MORE, OV_TOKEN_DEL_DBL_MORE_EQUAL,
    OV_TOKEN_OP_STAR, OV_TOKEN_DEL_STAR_EQUAL, OV_TOKEN_OP_DBL_STAR, OV_TOKEN_DEL_DBL_STAR_EQUAL,
    OV_TOKEN_OP_PLUS, OV_TOKEN_DEL_PLUS_EQUAL,
    OV_TOKEN_OP_MINUS, OV_TOKEN_DEL_MINUS_EQUAL, OV_TOKEN_DEL_MINUS_MORE,
    OV_TOKEN_OP_AMPERSAND, OV_TOKEN_DEL_AMPERSAND_EQUAL,
    OV_TOKEN_OP_PIPE, OV_TOKEN_DEL_PIPE_EQUAL,
    OV_TOKEN_OP_SLASH, OV_TOKEN_DEL_SLASH_EQUAL, OV_TOKEN_OP_DBL_SLASH,
    OV_TOKEN_DEL_DBL_SLASH_EQUAL,
    OV_TOKEN_OP_PERCENT, OV_TOKEN_DEL_PERCENT_EQUAL,
    OV_TOKEN_OP_CARET, OV_TOKEN_DEL_CARET_EQUAL,
    OV_TOKEN_OP_AT, OV_TOKEN_DEL_AT_EQUAL,
    OV_TOKEN_DEL_EQUAL, OV_TOKEN_OP_DBL_EQUAL,
};
static_assert(sizeof(tok_enc_kind) == 44, "one kind per head and extension pair");

static void lex_operator(ov_lexer_t *lex) {
    // idx counts heads and pairs alike, to match tok_enc_kind. The letters e and c in the table
    // cannot match chr0, because letters are read as names before this function is reached.
    const char *t = tok_enc;
    size_t idx = 0;
    for (; *t != 0 && !is_char(lex, (uint8_t)*t); t++) {
        // Skips the pair's character, so that '=' is found at its own head entry and not inside an
        // earlier operator's pair.
        if (*t == 'e' || *t == 'c') {
            t++;
        }
        idx++;
    }
    // Done even when no entry matched, so an unknown character gives one INVALID token and the
    // next call moves on.
    next_char(lex);
    if (*t == 0) {
        lex->tok_kind = OV_TOKEN_INVALID;
    } else if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = OV_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = OV_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        if (is_char(lex, '.') && is_char_following(lex, '.')) {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = OV_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = OV_TOKEN_DEL_PERIOD;
        }
    } else {
        lex->tok_kind = (ov_token_kind_t)tok_enc_kind[idx];
        // For <<= the head is entry 11. The pair e= (12) does not match the second '<', c< (13)
        // does and goes on, and e= (14) matches and ends with OV_TOKEN_DEL_DBL_LESS_EQUAL.
        for (t++; *t == 'e' || *t == 'c'; t++) {
            char ext = *t++;
            idx++;
            if (is_char(lex, (uint8_t)*t)) {
                next_char(lex);
                lex->tok_kind = (ov_token_kind_t)tok_enc_kind[idx];
                if (ext == 'e') {
                    break;
                }
            } else if (ext == 'c') {
                // Later pairs extend the doubled operator only. Without this stop they would be
                // tried after the single one.
                break;
            }
        }
        switch (lex->tok_kind) {
            case OV_TOKEN_DEL_PAREN_OPEN:
            case OV_TOKEN_DEL_BRACKET_OPEN:
            case OV_TOKEN_DEL_BRACE_OPEN:
                // A level other than 0 makes skip_whitespace treat newlines as blanks, so no
                // NEWLINE, INDENT or DEDENT arises inside brackets.
                lex->nested_bracket_level += 1;
                break;
            case OV_TOKEN_DEL_PAREN_CLOSE:
            case OV_TOKEN_DEL_BRACKET_CLOSE:
            case OV_TOKEN_DEL_BRACE_CLOSE:
                lex->nested_bracket_level -= 1;
                break;
            default:
                break;
        }
    }
}

// ---- tokens --------------------------------------------------------------------------------

static void indent_push(ov_lexer_t *lex, size_t col) {
    // The stack grows by a fixed step, and alloc_indent_level must follow it, since ov_lexer_free
    // passes that count to m_del.
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level,
                                    lex->alloc_indent_level + INDENT_GROW);
        lex->alloc_indent_level += INDENT_GROW;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)col;
}

static size_t indent_top(ov_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

void ov_lexer_to_next(ov_lexer_t *lex) {
    // The text of the previous token is lost here, so a caller must take what it needs before
    // asking for the next one.
    vstr_reset(&lex->vstr);
    bool had_physical_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    // Pending dents come first, one per call. The call that counted them left chr0 on the first
    // character of the new line, so the skip above finds nothing to consume.
    if (lex->emit_dent < 0) {
        lex->tok_kind = OV_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = OV_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        // Passes blank and comment lines as well, so that only a line with code sets the
        // indentation. Outside brackets the end of input lies at column 1, which closes all open
        // blocks before END.
        skip_whitespace(lex, false);
        lex->tok_kind = OV_TOKEN_NEWLINE;
        size_t col = lex->column - 1;
        if (col == indent_top(lex)) {
            // same block
        } else if (col > indent_top(lex)) {
            indent_push(lex, col);
            lex->emit_dent += 1;
        } else {
            // With levels 0, 4, 8 and a line at 0, two levels are popped and emit_dent becomes -2:
            // this call gives NEWLINE, the next two DEDENT. The bottom entry is 0, so the loop
            // cannot empty the stack.
            while (col < indent_top(lex)) {
                lex->num_indent_level -= 1;
                lex->emit_dent -= 1;
            }
            // With levels 0 and 4, a line at 2 pops the 4 but does not match the 0 below it.
            if (col != indent_top(lex)) {
                // Reported at the line that is wrongly indented, not the one before it.
                lex->tok_kind = OV_TOKEN_DEDENT_MISMATCH;
                lex->tok_line = lex->line;
                lex->tok_column = lex->column;
            }
        }
    } else if (is_end(lex)) {
        lex->tok_kind = OV_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        lex_string_token(lex);
    } else if (is_head_of_name(lex->chr0)) {
        // Literals were tested before this because of their prefixes, and a '.' before a digit has
        // to be caught as a number before lex_operator sees it.
        lex_name(lex);
    } else if (is_digit(lex->chr0) || (is_char(lex, '.') && is_digit(lex->chr1))) {
        lex_number(lex);
    } else {
        lex_operator(lex);
    }
}

// ---- life cycle ----------------------------------------------------------------------------

ov_lexer_t *ov_lexer_new(qstr source_name, ov_reader_t reader) {
    // Zeroed memory matters: inject_chrs_idx starts at 0, so the first fetches go to the reader.
    ov_lexer_t *lex = m_new0(ov_lexer_t, 1);
    lex->source_name = source_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = (size_t)-2;  // the three priming reads leave chr0 at column 1
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->alloc_indent_level = INDENT_INITIAL;
    lex->num_indent_level = 1;
    lex->indent_level = m_new(uint16_t, INDENT_INITIAL);
    // The base level for unindented code; it must be in place before the first token is read,
    // because a leading newline compares against it.
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, 32);
    vstr_init(&lex->inject_chrs, 0);
    vstr_init(&lex->fstring_args, 0);
    lex->chr0 = lex->chr1 = lex->chr2 = CHR_EOF;
    next_char(lex);
    next_char(lex);
    next_char(lex);
    ov_lexer_to_next(lex);
    // Source that starts indented fails with "unexpected indent".
    if (lex->tok_column != 1 && lex->tok_kind != OV_TOKEN_NEWLINE) {
        lex->tok_kind = OV_TOKEN_INDENT;
    }
    return lex;
}

ov_lexer_t *ov_lexer_new_from_str_len(qstr source_name, const char *str, size_t len,
                                      size_t free_len) {
    ov_reader_t reader;
    // The text is read through a memory reader, which is given free_len and is closed by
    // ov_lexer_free.
    ov_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return ov_lexer_new(source_name, reader);
}

void ov_lexer_free(ov_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    // The lexer took over the reader in ov_lexer_new, so it is closed here and not by the caller.
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->inject_chrs);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del_obj(ov_lexer_t, lex);
}
