#!/usr/bin/env python3
"""Generates the token kinds and the parser's rule tables from py/grammar.txt.

Output: one header with the ov_token_kind_t enum, the rule ids and the constant tables
rule_act_table, rule_arg_combined_table, rule_arg_offset_table and the rule names.
"""
import re
import sys

# Token kinds in value order (the grammar tables store these numbers).
TOKENS_HEAD = ["END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING",
               "NEWLINE", "INDENT", "DEDENT", "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING",
               "BYTES", "ELLIPSIS"]
KEYWORDS = ["False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
            "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
            "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
            "or", "pass", "raise", "return", "try", "while", "with", "yield"]
OPERATORS = [
    (":=", "OP_ASSIGN"), ("~", "OP_TILDE"), ("<", "OP_LESS"), (">", "OP_MORE"),
    ("==", "OP_DBL_EQUAL"), ("<=", "OP_LESS_EQUAL"), (">=", "OP_MORE_EQUAL"),
    ("!=", "OP_NOT_EQUAL"), ("|", "OP_PIPE"), ("^", "OP_CARET"), ("&", "OP_AMPERSAND"),
    ("<<", "OP_DBL_LESS"), (">>", "OP_DBL_MORE"), ("+", "OP_PLUS"), ("-", "OP_MINUS"),
    ("*", "OP_STAR"), ("@", "OP_AT"), ("//", "OP_DBL_SLASH"), ("/", "OP_SLASH"),
    ("%", "OP_PERCENT"), ("**", "OP_DBL_STAR"), ("|=", "DEL_PIPE_EQUAL"),
    ("^=", "DEL_CARET_EQUAL"), ("&=", "DEL_AMPERSAND_EQUAL"), ("<<=", "DEL_DBL_LESS_EQUAL"),
    (">>=", "DEL_DBL_MORE_EQUAL"), ("+=", "DEL_PLUS_EQUAL"), ("-=", "DEL_MINUS_EQUAL"),
    ("*=", "DEL_STAR_EQUAL"), ("@=", "DEL_AT_EQUAL"), ("//=", "DEL_DBL_SLASH_EQUAL"),
    ("/=", "DEL_SLASH_EQUAL"), ("%=", "DEL_PERCENT_EQUAL"), ("**=", "DEL_DBL_STAR_EQUAL"),
    ("(", "DEL_PAREN_OPEN"), (")", "DEL_PAREN_CLOSE"), ("[", "DEL_BRACKET_OPEN"),
    ("]", "DEL_BRACKET_CLOSE"), ("{", "DEL_BRACE_OPEN"), ("}", "DEL_BRACE_CLOSE"),
    (",", "DEL_COMMA"), (":", "DEL_COLON"), (".", "DEL_PERIOD"), (";", "DEL_SEMICOLON"),
    ("=", "DEL_EQUAL"), ("->", "DEL_MINUS_MORE"),
]

KIND_OR, KIND_AND, KIND_LIST = 1, 2, 3
LIST_CODES = {"list": 1, "one_or_more": 2, "list_with_end": 3}
ARG_TOK, ARG_RULE, ARG_OPT_RULE = 1, 2, 3


def token_names():
    names = list(TOKENS_HEAD)
    names += ["KW_" + k.upper() for k in KEYWORDS]
    names += [n for _, n in OPERATORS]
    return names


def token_of_text(text, tokens):
    if text == "...":
        return tokens.index("ELLIPSIS")
    if text in KEYWORDS:
        return tokens.index("KW_" + text.upper())
    for sym, name in OPERATORS:
        if sym == text:
            return tokens.index(name)
    raise SystemExit("unknown token text %r" % text)


def parse_item(item, tokens, names):
    if item.startswith("'"):
        return (ARG_TOK, token_of_text(item.strip("'"), tokens))
    if item.isupper():
        return (ARG_TOK, tokens.index(item))
    if item.startswith("["):
        return (ARG_OPT_RULE, names.index(item.strip("[]")))
    return (ARG_RULE, names.index(item))


def main():
    src, out, out_tables = sys.argv[1], sys.argv[2], sys.argv[3]
    tokens = token_names()
    assert len(tokens) == 96, len(tokens)
    lines = [l for l in open(src) if l.strip() and not l.startswith("#")]
    line_re = re.compile(r"^(\d+) (\w+) \(([\w, ]+)\):\s*(.*)$")
    rules = []
    for l in lines:
        m = line_re.match(l.strip())
        if not m:
            raise SystemExit("bad grammar line: " + l)
        rid, name, kind, body = int(m.group(1)), m.group(2), m.group(3), m.group(4)
        assert rid == len(rules), (rid, name)
        rules.append((name, [k.strip() for k in kind.split(",")], body))
    names = [r[0] for r in rules]

    act, args, offsets = [], [], []
    for name, kind, body in rules:
        base = kind[0]
        flags = 0
        if "collapse" in kind:
            flags |= 0x40
        if "blank" in kind:
            flags |= 0x80
        if base == "none":
            rargs, code = [], 0
        elif base == "or":
            rargs = [parse_item(a.strip(), tokens, names) for a in body.split(" | ")]
            code = (KIND_OR << 4) | len(rargs)
        elif base == "and":
            rargs = [parse_item(a, tokens, names) for a in body.split()]
            code = (KIND_AND << 4) | len(rargs)
        elif base == "one_or_more":
            rargs = [parse_item(body.split()[0], tokens, names)]
            code = (KIND_LIST << 4) | LIST_CODES[base]
        else:
            # item (sep item)* [sep]
            m = re.match(r"^(\S+) \((\S+) (\S+)\)\*", body)
            rargs = [parse_item(m.group(1), tokens, names), parse_item(m.group(2), tokens, names)]
            code = (KIND_LIST << 4) | LIST_CODES[base]
        assert len(rargs) <= 15
        off = len(args)
        rid = len(offsets)
        stored = off - 256 if rid >= 100 else off
        assert 0 <= stored < 256, (name, off)
        offsets.append(stored)
        act.append(code | flags)
        args += [(k << 12) | v for k, v in rargs]

    with open(out, "w") as f:
        w = f.write
        w("// Generated by tools/gen_grammar.py from py/grammar.txt. Do not edit.\n#pragma once\n")
        w("#include <cstdint>\n\n")
        w("typedef enum : uint8_t {\n")
        for i, t in enumerate(tokens):
            w("    OV_TOKEN_%s = %d,\n" % (t, i))
        w("    OV_TOKEN_NUMBER_OF = %d,\n} ov_token_kind_t;\n\n" % len(tokens))
        w("#define OV_LEXER_KEYWORDS \\\n")
        w("".join('    "%s", \\\n' % k for k in KEYWORDS))
        w("\n")
        w("enum : uint8_t {\n")
        for i, n in enumerate(names):
            w("    RULE_%s = %d,\n" % (n, i))
        w("    RULE_NUMBER_OF = %d,\n};\n\n" % len(names))
    with open(out_tables, "w") as f:
        w = f.write
        w("// Generated by tools/gen_grammar.py from py/grammar.txt. Do not edit.\n")
        w("// Included once, by the parser.\n#include <cstdint>\n\n")
        w("#define OV_GRAMMAR_NUM_ARGS %d\n" % len(args))
        w("static const uint8_t rule_act_table[%d] = {\n" % len(act))
        w("".join("    0x%02x,  // %s\n" % (a, n) for a, n in zip(act, names)))
        w("};\n")
        w("static const uint16_t rule_arg_combined_table[%d] = {\n" % len(args))
        for i in range(0, len(args), 8):
            w("    " + ", ".join("0x%04x" % a for a in args[i:i + 8]) + ",\n")
        w("};\n")
        w("static const uint8_t rule_arg_offset_table[%d] = {\n" % len(offsets))
        for i in range(0, len(offsets), 12):
            w("    " + ", ".join("%d" % o for o in offsets[i:i + 12]) + ",\n")
        w("};\n\n")
        w("static const char *const rule_name_table[%d] = {\n" % len(names))
        w("".join('    "%s",\n' % n for n in names))
        w("};\n")


if __name__ == "__main__":
    main()
