#!/usr/bin/env python3
"""Generate the firmware's interned-string tables from py/qstrdefs.txt.

Writes a header with the OV_QSTR_<name> numbers and a source file with the static pool (fixed
order) and the constant pool (sorted by unsigned bytes): packed zero-terminated texts, 16-bit
offsets and 8-bit hashes.

usage: gen_qstr.py qstrdefs.txt out_header.h out_source.cpp
"""
import sys

# Characters spelled out in OV_QSTR_ names; anything else not alphanumeric becomes _0xHH_.
SPELLING = {
    " ": "space", "!": "bang", '"': "dquote", "#": "hash", "$": "dollar", "%": "percent",
    "&": "amp", "'": "squot", "(": "paren_open", ")": "paren_close", "*": "star", "+": "plus",
    ",": "comma", "-": "hyphen", ".": "dot", "/": "slash", ":": "colon", ";": "semicolon",
    "<": "lt", "=": "equals", ">": "gt", "?": "question", "@": "at", "[": "bracket_open",
    "\\": "backslash", "]": "bracket_close", "^": "caret", "`": "backquote", "{": "brace_open",
    "|": "pipe", "}": "brace_close", "~": "tilde",
}

STATIC_COUNT = 217
POOL_ALLOC = 10


def unescape(line, where):
    out = bytearray()
    i = 0
    while i < len(line):
        c = line[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        nxt = line[i + 1:i + 2]
        if nxt == "n":
            out.append(10)
            i += 2
        elif nxt == "\\":
            out.append(92)
            i += 2
        elif nxt == "x" and len(line) >= i + 4:
            out.append(int(line[i + 2:i + 4], 16))
            i += 4
        else:
            raise SystemExit(f"{where}: bad escape in {line!r}")
    return bytes(out)


def ident(text):
    parts = []
    for b in text:
        ch = chr(b)
        if ch.isascii() and (ch.isalnum() or ch == "_"):
            parts.append(ch)
        elif ch in SPELLING:
            parts.append("_" + SPELLING[ch] + "_")
        else:
            parts.append("_0x%02x_" % b)
    return "OV_QSTR_" + "".join(parts)


def compute_hash(data):
    h = 5
    for c in data:
        h = ((h * 33) ^ c) & 0xFF
    return h or 1


def read_defs(path):
    static, const = [], []
    section = None
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("@"):
                section = {"@static": static, "@const": const}.get(line)
                if section is None:
                    raise SystemExit(f"{path}:{n}: unknown section {line}")
                continue
            if section is None:
                raise SystemExit(f"{path}:{n}: entry outside a section")
            text = unescape(line, f"{path}:{n}")
            if len(text) > 255:
                raise SystemExit(f"{path}:{n}: interned string longer than 255 bytes")
            section.append(text)
    return static, const


def c_bytes(data):
    out = []
    for b in data:
        if b == 0x22 or b == 0x5C:
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and chr(b) != "?":
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return "".join(out)


def emit_pool(lines, cname, entries, first, prev, sorted_):
    blob = b"".join(e + b"\0" for e in entries)
    if len(blob) > 65535:
        raise SystemExit(f"{cname}: blob exceeds 65535 bytes")
    offsets, pos = [], 0
    for e in entries:
        offsets.append(pos)
        pos += len(e) + 1
    offsets.append(pos)
    lines.append(f"// {len(entries)} entries, {len(blob)} blob bytes")
    # The literal's own terminator adds one byte past the blob; nothing reads it.
    lines.append(f"static const char {cname}_blob[] =")
    for e in entries:
        lines.append(f'    "{c_bytes(e)}\\0"')
    if not entries:
        lines.append('    ""')
    lines.append(";")
    lines.append(f"static const qstr_offset_t {cname}_offsets[{len(offsets)}] = {{")
    for i in range(0, len(offsets), 12):
        lines.append("    " + ", ".join(str(o) for o in offsets[i:i + 12]) + ",")
    lines.append("};")
    hashes = [0 if (first + i) == 0 else compute_hash(e) for i, e in enumerate(entries)]
    lines.append(f"static const qstr_hash_t {cname}_hashes[{len(hashes)}] = {{")
    for i in range(0, len(hashes), 16):
        lines.append("    " + ", ".join(str(h) for h in hashes[i:i + 16]) + ",")
    lines.append("};")
    lines.append(f"const qstr_pool_t {cname} = {{")
    lines.append(f"    {prev}, {first}, {1 if sorted_ else 0}, {POOL_ALLOC}, {len(entries)},")
    lines.append(f"    {cname}_hashes, nullptr, {cname}_blob, {cname}_offsets, {{}}}};")
    lines.append("")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    defs, out_h, out_c = sys.argv[1:]
    static_rest, const_raw = read_defs(defs)
    static = [b"", b""] + static_rest  # the null entry and the empty string
    if len(static) != STATIC_COUNT:
        raise SystemExit(f"static pool must hold {STATIC_COUNT} entries, has {len(static)}")
    if len(set(static[1:])) != len(static) - 1:
        raise SystemExit("duplicate entry in the static pool")
    in_static = set(static)
    const = sorted(set(c for c in const_raw if c not in in_static))  # bytes sort unsigned

    names = {}
    for number, text in enumerate(static + const):
        name = "OV_QSTRnull" if number == 0 else ident(text)
        if name in names:
            raise SystemExit(f"two entries map to the name {name}")
        names[name] = number
    total = len(static) + len(const)

    h = ["// Generated by tools/gen_qstr.py from py/qstrdefs.txt. Do not edit.", "#pragma once", "",
         "enum : qstr {"]
    for name, number in names.items():
        h.append(f"    {name} = {number},")
    h.append(f"    OV_QSTRnumber_of_static = {len(static)},")
    h.append(f"    OV_QSTRnumber_of = {total},")
    h.append("};")
    h.append(f"#define OV_QSTR_CONST_POOL_BLOB_BYTES {sum(len(c) + 1 for c in const)}")
    h.append(f"#define OV_QSTR_STATIC_POOL_BLOB_BYTES {sum(len(c) + 1 for c in static)}")

    c = ["// Generated by tools/gen_qstr.py from py/qstrdefs.txt. Do not edit.",
         '#include "py/qstr.h"', ""]
    emit_pool(c, "ov_qstr_static_pool", static, 0, "nullptr", False)
    emit_pool(c, "ov_qstr_const_pool", const, len(static), "&ov_qstr_static_pool", True)

    for path, lines in ((out_h, h), (out_c, c)):
        text = "\n".join(lines) + "\n"
        try:
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    continue  # unchanged: keep the timestamp so nothing rebuilds
        except FileNotFoundError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
