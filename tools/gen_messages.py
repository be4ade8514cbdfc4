#!/usr/bin/env python3
"""Compresses the firmware's message texts into the stored form the firmware decodes.

Input: a list of C string literals, one per line ('#' comments and blank lines ignored).
Output: a header with the texts (for compile-time lookup by OV_ERROR_TEXT) and the offset of
each compressed message, and a source file with the decoder tables and the message bytes.

Stored form of one message: a length byte n (decoded bytes, at most 255), then a bit stream
read most significant bit first. Each symbol is a canonical prefix code taken from the code
table selected by the class of the previously produced byte. Symbol values: 1 is an interned
string (an 11-bit number follows), 128..229 select a dictionary word, anything else is a
character code emitted as UTF-8.
"""
import argparse
import heapq
import os
import sys
from collections import Counter

MAX_CODE_LEN = 13
WORD_BASE = 128
MAX_WORDS = 102          # symbols 128..229
MIN_WORD_LEN = 2
MAX_WORD_LEN = 11
# Code table for each byte class: start/space -> 0; lower, upper, non-ASCII -> 1;
# digit, other, percent -> 2.
CLASS_MAP = [0, 1, 1, 2, 2, 2, 1]
NUM_TABLES = 3


def byte_class(b):
    if b is None or b == 0x20:
        return 0
    if 0x61 <= b <= 0x7A:
        return 1
    if 0x41 <= b <= 0x5A:
        return 2
    if 0x30 <= b <= 0x39:
        return 3
    if b == 0x25:
        return 5
    if b >= 0x80:
        return 6
    return 4


def parse_c_literal(line, where):
    """Parses one C string literal (the whole line) into its bytes."""
    if len(line) < 2 or line[0] != '"' or line[-1] != '"':
        raise SystemExit(f"{where}: expected one C string literal")
    body = line[1:-1]
    out = bytearray()
    i = 0
    simple = {'n': 10, 't': 9, 'r': 13, '\\': 92, '"': 34, "'": 39, 'a': 7,
              'b': 8, 'f': 12, 'v': 11, '?': 63}
    while i < len(body):
        c = body[i]
        if c == '"':
            raise SystemExit(f"{where}: unescaped '\"' inside the literal")
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        i += 1
        if i >= len(body):
            raise SystemExit(f"{where}: dangling backslash")
        e = body[i]
        if e == 'x':
            j = i + 1
            while j < len(body) and body[j] in '0123456789abcdefABCDEF':
                j += 1
            if j == i + 1:
                raise SystemExit(f"{where}: \\x without digits")
            out.append(int(body[i + 1:j], 16) & 0xFF)
            i = j
        elif e in '01234567':
            j = i
            while j < len(body) and j < i + 3 and body[j] in '01234567':
                j += 1
            out.append(int(body[i:j], 8) & 0xFF)
            i = j
        elif e in simple:
            out.append(simple[e])
            i += 1
        else:
            raise SystemExit(f"{where}: unknown escape \\{e}")
    return bytes(out)


def read_messages(path):
    msgs = []
    seen = set()
    with open(path, encoding='utf-8') as f:
        for num, raw in enumerate(f, 1):
            line = raw.rstrip('\n')
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            where = f"{path}:{num}"
            text = parse_c_literal(line.strip(), where)
            if 0 in text:
                raise SystemExit(f"{where}: a message cannot contain a zero byte")
            if len(text) > 255:
                raise SystemExit(f"{where}: message longer than 255 bytes")
            if line.strip() in seen:
                raise SystemExit(f"{where}: duplicate message")
            seen.add(line.strip())
            msgs.append((line.strip(), text))
    return msgs


def to_chars(text, where):
    """Splits message bytes into character symbols (code points, emitted as UTF-8)."""
    try:
        s = text.decode('utf-8')
    except UnicodeDecodeError:
        raise SystemExit(f"{where}: message is not valid UTF-8")
    out = []
    for ch in s:
        cp = ord(ch)
        if cp == 1 or (WORD_BASE <= cp < WORD_BASE + MAX_WORDS) or cp > 255:
            raise SystemExit(f"{where}: character U+{cp:04X} cannot be stored in a message")
        out.append(cp)
    return out


def choose_words(seqs):
    """Greedy dictionary: repeatedly takes the substrings that save the most symbols."""
    words = []
    # Token lists: ints < 0 mark positions already covered by a chosen word.
    toks = [list(s) for s in seqs]
    while len(words) < MAX_WORDS:
        counts = Counter()
        for t in toks:
            n = len(t)
            for i in range(n):
                if t[i] < 0 or t[i] >= 128:
                    continue
                for L in range(MIN_WORD_LEN, MAX_WORD_LEN + 1):
                    j = i + L
                    if j > n or t[j - 1] < 0 or t[j - 1] >= 128:
                        break
                    counts[tuple(t[i:j])] += 1
        scored = []
        for w, c in counts.items():
            gain = c * (len(w) - 1) - len(w)
            if c >= 2 and gain > 0:
                scored.append((gain, w))
        if not scored:
            break
        scored.sort(key=lambda x: (-x[0], x[1]))
        # Take several per round, skipping ones that overlap an already taken word this round.
        taken = []
        for gain, w in scored:
            if len(taken) >= 8 or len(words) + len(taken) >= MAX_WORDS:
                break
            ws = bytes(w)
            if any(ws in bytes(o) or bytes(o) in ws for o in taken):
                continue
            taken.append(w)
        for w in taken:
            marker = -(len(words) + 1)
            words.append(w)
            for t in toks:
                i = 0
                while i + len(w) <= len(t):
                    if tuple(t[i:i + len(w)]) == w:
                        t[i:i + len(w)] = [marker] * len(w)
                        i += len(w)
                    else:
                        i += 1
    # Stored grouped by ascending length.
    words.sort(key=lambda w: (len(w), w))
    return [bytes(w) for w in words]


def tokenize(seq, words_by_len):
    """Greedy longest match of dictionary words; returns symbol values."""
    out = []
    i = 0
    n = len(seq)
    while i < n:
        hit = None
        if seq[i] < 128:
            for L in range(min(MAX_WORD_LEN, n - i), MIN_WORD_LEN - 1, -1):
                idx = words_by_len.get(bytes(seq[i:i + L]) if all(c < 128 for c in seq[i:i + L]) else None)
                if idx is not None:
                    hit = (idx, L)
                    break
        if hit:
            out.append(WORD_BASE + hit[0])
            i += hit[1]
        else:
            out.append(seq[i])
            i += 1
    return out


def symbol_bytes(sym, words):
    if WORD_BASE <= sym < WORD_BASE + MAX_WORDS:
        return words[sym - WORD_BASE]
    return chr(sym).encode('utf-8')


def huffman_lengths(freq):
    """Code lengths for each symbol (dict sym -> count), limited to MAX_CODE_LEN bits."""
    if len(freq) == 1:
        return {next(iter(freq)): 1}
    scale = 0
    while True:
        f = {s: (c >> scale) + 1 if scale else c for s, c in freq.items()}
        heap = [(c, i, (s,)) for i, (s, c) in enumerate(sorted(f.items()))]
        heapq.heapify(heap)
        depth = Counter()
        uid = len(heap)
        while len(heap) > 1:
            c1, _, a = heapq.heappop(heap)
            c2, _, b = heapq.heappop(heap)
            for s in a + b:
                depth[s] += 1
            heapq.heappush(heap, (c1 + c2, uid, a + b))
            uid += 1
        if max(depth.values()) <= MAX_CODE_LEN:
            return dict(depth)
        scale += 1


def canonical(lengths):
    """Canonical codes: symbols ordered by (length, value); returns (order, code map, counts)."""
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    counts = [0] * MAX_CODE_LEN
    codes = {}
    code = 0
    prev = 0
    for s in order:
        L = lengths[s]
        code <<= (L - prev)
        prev = L
        codes[s] = (code, L)
        code += 1
        counts[L - 1] += 1
    return order, codes, counts


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, nbits):
        for k in range(nbits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> k) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def finish(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
        return bytes(self.out)


def decode(data, tables):
    """Reference decoder over the emitted tables; used to check every message at build time."""
    lengths, values_offset, values, wlencount, words_blob = tables
    n = data[0]
    pos = 8
    out = bytearray()

    def bit():
        nonlocal pos
        b = (data[pos >> 3] >> (7 - (pos & 7))) & 1
        pos += 1
        return b

    def emit(v):
        out.extend(chr(v).encode('utf-8'))

    while len(out) < n:
        t = CLASS_MAP[byte_class(out[-1] if out else None)]
        ln = lengths[t]
        code = 0
        count = ln[0]
        index = count
        L = 0
        while True:
            code = code * 2 + bit()
            L += 1
            if code < count:
                break
            count = count * 2 + ln[L]
            index += ln[L]
        sym = values[values_offset[t] + index - count + code]
        if sym == 1:
            raise SystemExit("interned-string symbols are not emitted by this encoder")
        if WORD_BASE <= sym < WORD_BASE + MAX_WORDS:
            w = sym - WORD_BASE
            off = 0
            for k, c in enumerate(wlencount):
                L = k + MIN_WORD_LEN
                if w < c:
                    for b in words_blob[off + w * L: off + (w + 1) * L]:
                        emit(b)
                    break
                w -= c
                off += c * L
        else:
            emit(sym)
    return bytes(out)


def c_escape_comment(text):
    s = text.decode('utf-8', 'replace').replace('*/', '* /')
    return s.replace('\n', '\\n').replace('\r', '\\r')


def generate(msgs):
    seqs = [to_chars(t, lit) for lit, t in msgs]
    words = choose_words(seqs)
    words_by_len = {w: i for i, w in enumerate(words)}
    token_lists = [tokenize(s, words_by_len) for s in seqs]

    # Symbol frequencies per code table, in the context of the previous produced byte.
    freqs = [Counter() for _ in range(NUM_TABLES)]
    for toks in token_lists:
        last = None
        for sym in toks:
            freqs[CLASS_MAP[byte_class(last)]][sym] += 1
            last = symbol_bytes(sym, words)[-1]
    # A table never used still needs one code so its tables are well formed.
    for f in freqs:
        if not f:
            f[ord(' ')] = 1

    tables = []
    for f in freqs:
        order, codes, counts = canonical(huffman_lengths(f))
        tables.append((order, codes, counts))

    values = []
    values_offset = []
    for order, _, _ in tables:
        values_offset.append(len(values))
        values.extend(order)
    values_offset.append(len(values))

    wlencount = [0] * (MAX_WORD_LEN - MIN_WORD_LEN + 1)
    for w in words:
        wlencount[len(w) - MIN_WORD_LEN] += 1
    while wlencount and wlencount[-1] == 0:
        wlencount.pop()
    words_blob = b''.join(words)

    blobs = []
    for (lit, text), toks in zip(msgs, token_lists):
        bw = BitWriter()
        last = None
        for sym in toks:
            _, codes, _ = tables[CLASS_MAP[byte_class(last)]]
            code, L = codes[sym]
            bw.put(code, L)
            last = symbol_bytes(sym, words)[-1]
        blobs.append(bytes([len(text)]) + bw.finish())

    ref_tables = ([t[2] for t in tables], values_offset, values, wlencount, words_blob)
    for (lit, text), blob in zip(msgs, blobs):
        if decode(blob, ref_tables) != text:
            raise SystemExit(f"internal error: {lit} does not decode back to itself")

    return dict(tables=tables, values=values, values_offset=values_offset,
                wlencount=wlencount, words_blob=words_blob, blobs=blobs)


def byte_list(data, indent='    ', per_line=16):
    items = [f"{b}" for b in data]
    lines = []
    for i in range(0, len(items), per_line):
        lines.append(indent + ', '.join(items[i:i + per_line]) + ',')
    return '\n'.join(lines)


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('messages')
    ap.add_argument('--header', required=True)
    ap.add_argument('--source', required=True)
    args = ap.parse_args()

    msgs = read_messages(args.messages)
    g = generate(msgs)

    offsets = []
    data = bytearray()
    for blob in g['blobs']:
        offsets.append(len(data))
        data += blob
    if len(data) > 0xFFFF:
        raise SystemExit("compressed messages exceed 64 KiB")

    hdr = []
    hdr.append("// Generated by tools/gen_messages.py. Do not edit.")
    hdr.append("#pragma once")
    hdr.append("#include <cstdint>")
    hdr.append("")
    hdr.append(f"inline constexpr unsigned ov_message_count = {len(msgs)};")
    hdr.append("// Source texts, used only at compile time to find a message by its text.")
    hdr.append("inline constexpr const char *ov_message_source[ov_message_count] = {")
    for lit, _ in msgs:
        hdr.append(f"    {lit},")
    hdr.append("};")
    hdr.append("// Offset of each message in ov_message_data.")
    hdr.append("inline constexpr uint16_t ov_message_offset[ov_message_count] = {")
    hdr.append(byte_list(offsets, per_line=12))
    hdr.append("};")
    write_file(args.header, '\n'.join(hdr) + '\n')

    src = []
    src.append("// Generated by tools/gen_messages.py. Do not edit.")
    src.append('#include "supervisor/messages.h"')
    src.append("")
    src.append("namespace {")
    lengths = []
    for _, _, counts in g['tables']:
        lengths.extend(counts)
    src.append(f"const uint8_t class_map[7] = {{{', '.join(str(c) for c in CLASS_MAP)}}};")
    src.append(f"const uint8_t lengths[{len(lengths)}] = {{")
    src.append(byte_list(lengths, per_line=13))
    src.append("};")
    src.append(f"const uint16_t values_offset[{len(g['values_offset'])}] = "
               f"{{{', '.join(str(v) for v in g['values_offset'])}}};")
    src.append(f"const uint8_t values[{len(g['values'])}] = {{")
    src.append(byte_list(g['values']))
    src.append("};")
    src.append(f"const uint8_t wlencount[{max(1, len(g['wlencount']))}] = "
               f"{{{', '.join(str(v) for v in g['wlencount']) or '0'}}};")
    src.append(f"const uint8_t words[{max(1, len(g['words_blob']))}] = {{")
    src.append(byte_list(g['words_blob']) or '    0,')
    src.append("};")
    src.append("}  // namespace")
    src.append("")
    src.append("const ov_message_tables_t ov_message_tables = {")
    src.append(f"    class_map, lengths, values_offset, values, wlencount, {len(g['wlencount'])}, words,")
    src.append("};")
    src.append("")
    src.append(f"const compressed_string ov_message_data[{max(1, len(data))}] = {{")
    for (lit, text), off, blob in zip(msgs, offsets, g['blobs']):
        src.append(f"    // {c_escape_comment(text)}")
        for i in range(0, len(blob), 12):
            src.append('    ' + ' '.join(f"{{{b}}}," for b in blob[i:i + 12]))
    src.append("};")
    write_file(args.source, '\n'.join(src) + '\n')

    total_text = sum(len(t) for _, t in msgs)
    print(f"gen_messages: {len(msgs)} messages, {total_text} bytes of text -> "
          f"{len(data)} bytes compressed + {len(g['words_blob'])} bytes of words; "
          f"tables of {', '.join(str(len(t[0])) for t in g['tables'])} symbols",
          file=sys.stderr)


if __name__ == '__main__':
    main()
