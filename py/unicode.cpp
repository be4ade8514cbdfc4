// UTF-8 validation and walking; ASCII character classes.
#include "py/unicode.h"

// UTF-8 is checked in one pass with need as the only state: 0xC3 0xA9 takes it to 1 and back to 0,
// while a final 0xC3 leaves it at 1 and fails. Empty data is valid.
bool unicode_encoding_check(ov_encoding_t encoding, const uint8_t *data, size_t len) {
    if (encoding == OV_ENCODING_ASCII) {
        for (size_t i = 0; i < len; i++) {
            if (data[i] >= 0x80) {
                return false;
            }
        }
        return true;
    }
    size_t need = 0;  // continuation bytes still expected
    for (size_t i = 0; i < len; i++) {
        uint8_t b = data[i];
        if (need > 0) {
            if (!utf8_is_cont(b)) {
                return false;
            }
            need--;
        } else if (b < 0x80) {
            // plain ASCII
        } else if (b < 0xc0 || b > 0xf7) {
            return false;  // stray continuation byte or impossible lead byte
        } else if (b < 0xe0) {
            need = 1;
        } else if (b < 0xf0) {
            need = 2;
        } else {
            need = 3;
        }
    }
    return need == 0;
}

// The lead byte gives its low bits and each continuation byte six more: 0xE2 0x82 0xAC gives 2,
// then 0x82, then 0x20AC.
unichar utf8_get_char(const uint8_t *s) {
    unichar c = *s++;
    if (c < 0x80) {
        return c;
    }
    int extra;
    if (c >= 0xf0) {
        c &= 0x07;
        extra = 3;
    } else if (c >= 0xe0) {
        c &= 0x0f;
        extra = 2;
    } else {
        c &= 0x1f;
        extra = 1;
    }
    while (extra-- > 0) {
        c = (c << 6) | (*s++ & 0x3f);
    }
    return c;
}

// Reads the byte after the character to find its end, so that byte must be readable even for the
// last character.
const uint8_t *utf8_next_char(const uint8_t *s) {
    s++;
    while (utf8_is_cont(*s)) {
        s++;
    }
    return s;
}

size_t utf8_charlen(const uint8_t *s, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        n += !utf8_is_cont(s[i]);
    }
    return n;
}

// In the bytes 61 C3 A9 62, index 2 gives offset 3. An index past the last character stops at len.
size_t utf8_char_offset(const uint8_t *s, size_t len, size_t index) {
    size_t i = 0;
    while (index > 0 && i < len) {
        i++;
        while (i < len && utf8_is_cont(s[i])) {
            i++;
        }
        index--;
    }
    return i;
}

bool unichar_isspace(unichar c) {
    return c == ' ' || (c >= 9 && c <= 13);
}
bool unichar_isupper(unichar c) {
    return c >= 'A' && c <= 'Z';
}
bool unichar_islower(unichar c) {
    return c >= 'a' && c <= 'z';
}
bool unichar_isalpha(unichar c) {
    return unichar_isupper(c) || unichar_islower(c);
}
bool unichar_isdigit(unichar c) {
    return c >= '0' && c <= '9';
}
bool unichar_isxdigit(unichar c) {
    return unichar_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool unichar_isident(unichar c) {
    return unichar_isalpha(c) || unichar_isdigit(c) || c == '_';
}
// Upper and lower case ASCII letters lie 32 apart; other code points come back unchanged.
unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + 32 : c;
}
unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 32 : c;
}
