// UTF-8 helpers and the ASCII-only character classes of str.
//
// A str's bytes are always valid UTF-8, so the walkers below trust their input: a byte is the
// start of a character unless it is a continuation byte (0x80..0xBF).
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"

typedef uint32_t unichar;

enum ov_encoding_t : uint8_t {
    OV_ENCODING_UTF8 = 0,
    OV_ENCODING_ASCII = 1,
};

// True when the bytes are valid in the encoding. UTF-8: a lead byte 0xC0..0xDF takes one
// continuation byte, 0xE0..0xEF two, 0xF0..0xF7 three; a lead above 0xF7, a stray
// continuation byte or a cut-short sequence is invalid. ASCII: every byte below 0x80.
bool unicode_encoding_check(ov_encoding_t encoding, const uint8_t *data, size_t len);

static inline bool utf8_is_cont(uint8_t b) {
    return (b & 0xc0) == 0x80;
}
// The code point starting at s (valid UTF-8).
unichar utf8_get_char(const uint8_t *s);
// The start of the character after the one at s.
const uint8_t *utf8_next_char(const uint8_t *s);
// Number of characters in len bytes.
size_t utf8_charlen(const uint8_t *s, size_t len);
// Byte offset of character number index (0 <= index <= character count) in len bytes.
size_t utf8_char_offset(const uint8_t *s, size_t len, size_t index);

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
bool unichar_isident(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
