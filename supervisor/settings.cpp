// The /settings.toml scanner. The file is read a byte at a time through a small buffer and
// searched from the top for the first `key =` line of the top-level table; nothing is cached.
#include "supervisor/settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "supervisor/filesystem.h"
#include "supervisor/messages.h"
#include "supervisor/serial.h"

namespace {

// Looks up one key by opening the file, matching it line by line and copying the value's text into
// a vstr, which the typed getters then convert. Control runs from a getter through
// settings_get_vstr and scan to scan_basic_string or scan_bare_value, all pulling bytes from one
// reader_t on the stack. Whether the value was quoted travels beside the text, since that alone
// separates strings from numbers and booleans. The string, int and float getters report malformed
// values on the console; the bool and object getters stay silent.
constexpr char SETTINGS_PATH[] = "/settings.toml";

// Byte reader: the end of the file (or a read error) closes it and reads as 0.
struct reader_t {
    supervisor_vfs_file_t file;
    uint8_t buf[64];
    // Index of the next unread byte in buf. It never passes len, and the two being equal means
    // that a refill is due.
    size_t pos;
    size_t len;
};

bool reader_open(reader_t *r) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    // Equal positions make the first next_byte call read from the file.
    r->pos = r->len = 0;
    return vfs && supervisor_vfs_open_file(vfs, SETTINGS_PATH, SUPERVISOR_VFS_READ, 0, &r->file) == FR_OK;
}

void reader_close(reader_t *r) {
    // The check allows a second call: next_byte closes at the end of the file, and
    // settings_get_vstr closes again after every scan.
    if (r->file.open) {
        supervisor_vfs_close_file(&r->file);
    }
}

uint8_t next_byte(reader_t *r) {
    if (!r->file.open) {
        return 0;
    }
    // Refills only when the buffer is used up. A read error and an empty read take the same path,
    // so callers see both as a 0 byte and need no error check of their own.
    if (r->pos == r->len) {
        size_t n = 0;
        if (supervisor_vfs_read_file(&r->file, r->buf, sizeof(r->buf), &n) != FR_OK || n == 0) {
            reader_close(r);
            return 0;
        }
        r->pos = 0;
        r->len = n;
    }
    return r->buf[r->pos++];
}

// A newline is left out on purpose: skip_blanks must stop at it, or a lookup would run on into the
// next line.
bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

uint8_t skip_blanks(reader_t *r, uint8_t c) {
    while (is_blank(c)) {
        c = next_byte(r);
    }
    return c;
}

// Appends one byte; a full fixed buffer only counts it.
void put(vstr_t *v, uint8_t c) {
    if (v->fixed_buf) {
        // Counting past the end lets callers compare len with their capacity and detect a value
        // that did not fit, without a write beyond the buffer.
        if (v->len < v->alloc) {
            v->buf[v->len] = char(c);
        }
        v->len++;
    } else {
        vstr_add_byte(v, c);
    }
}

void put_utf8(vstr_t *v, uint32_t cp) {
    // The lead byte carries the top bits and each following byte six more. 0x20AC takes the
    // three-byte branch and gives E2 82 AC. The caller has already refused surrogates and values
    // above 0x10FFFF.
    if (cp < 0x80) {
        put(v, uint8_t(cp));
    } else if (cp < 0x800) {
        put(v, uint8_t(0xC0 | cp >> 6));
        put(v, uint8_t(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put(v, uint8_t(0xE0 | cp >> 12));
        put(v, uint8_t(0x80 | (cp >> 6 & 0x3F)));
        put(v, uint8_t(0x80 | (cp & 0x3F)));
    } else {
        put(v, uint8_t(0xF0 | cp >> 18));
        put(v, uint8_t(0x80 | (cp >> 12 & 0x3F)));
        put(v, uint8_t(0x80 | (cp >> 6 & 0x3F)));
        put(v, uint8_t(0x80 | (cp & 0x3F)));
    }
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The n bytes after \u or \U as one unsigned base-16 number (blanks, a sign and "0x" allowed,
// a negative number wraps). False when the bytes are not exactly one number.
bool parse_escape_number(const uint8_t *s, size_t n, uint32_t *out) {
    size_t i = 0;
    while (i < n && is_blank(s[i])) {
        i++;
    }
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        i++;
    }
    // The prefix is skipped only when a hex digit follows it, so "0x41" gives 0x41. Otherwise the
    // 0 counts as a digit and the x makes the whole number fail.
    if (i + 2 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && hex_value(s[i + 2]) >= 0) {
        i += 2;
    }
    size_t start = i;
    uint64_t v = 0;
    while (i < n && hex_value(s[i]) >= 0) {
        v = v * 16 + uint64_t(hex_value(s[i]));
        i++;
    }
    // Rejects both an empty digit run and leftover bytes. A string that ends inside an escape
    // fails here too, because its quote, newline or 0 byte is no hex digit.
    if (i == start || i != n) {
        return false;
    }
    uint32_t w = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
    *out = negative ? 0u - w : w;
    return true;
}

settings_err_t scan_basic_string(reader_t *r, vstr_t *v) {
    for (;;) {
        uint8_t c = next_byte(r);
        if (c == '"') {
            break;
        }
        // A basic string must close on its own line, so a newline or the end of the file before
        // the quote makes the value malformed.
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c != '\\') {
            put(v, c);
            continue;
        }
        c = next_byte(r);
        switch (c) {
            case 'b': put(v, 0x08); break;
            case 'f': put(v, 0x0C); break;
            case 'n': put(v, 0x0A); break;
            case 'r': put(v, 0x0D); break;
            case 't': put(v, 0x09); break;
            case 'v': put(v, 0x0B); break;
            case 'u':
            case 'U': {
                size_t n = c == 'u' ? 4 : 8;
                uint8_t digits[8];
                for (size_t i = 0; i < n; i++) {
                    digits[i] = next_byte(r);
                }
                uint32_t cp;
                if (!parse_escape_number(digits, n, &cp)) {
                    return SETTINGS_ERR_BAD_VALUE;
                }
                // A surrogate is no character: encoding it would make invalid UTF-8.
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    return SETTINGS_ERR_UNICODE;
                }
                put_utf8(v, cp);
                break;
            }
            case '\n':
            case 0:
                return SETTINGS_ERR_BAD_VALUE;
            // Any other escaped byte stands for itself. This is what handles \" and \\, and it
            // also turns \q into a plain q.
            default:
                put(v, c);
                break;
        }
    }
    // After the closing quote only blanks and a comment may follow on the line, so "a" b is
    // malformed.
    uint8_t c = skip_blanks(r, next_byte(r));
    if (c != '\n' && c != 0 && c != '#') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

void scan_bare_value(reader_t *r, uint8_t c, vstr_t *v) {
    // Trailing spaces, tabs and carriage returns are dropped.
    size_t kept = v->len;
    while (c != '\n' && c != 0 && c != '#') {
        put(v, c);
        if (c != ' ' && c != '\t' && c != '\r') {
            kept = v->len;
        }
        c = next_byte(r);
    }
    v->len = kept;
}

settings_err_t scan(reader_t *r, const char *key, vstr_t *v, bool *quoted) {
    size_t key_len = strlen(key);
    // Each pass handles one line and starts at its first byte. The first line with the key and an
    // equals sign decides the result, so later duplicates are not seen.
    while (r->file.open) {
        uint8_t c = skip_blanks(r, next_byte(r));
        if (c == '[' || c == 0) {
            break;  // only the top-level table is searched
        }
        size_t i = 0;
        // Bytes are consumed as they match and cannot be put back; c holds the first one that did
        // not match.
        while (i < key_len && c == uint8_t(key[i])) {
            c = next_byte(r);
            i++;
        }
        if (i == key_len && key_len > 0) {
            c = skip_blanks(r, c);
            // Requiring '=' after the blanks keeps a key from matching a longer one: looking up AB
            // on the line `ABC = 1` stops at C and skips the line.
            if (c == '=') {
                c = skip_blanks(r, next_byte(r));
                // Nothing after the equals sign is malformed. A comment there instead gives an
                // empty bare value, which the number and bool parsers then refuse.
                if (c == '\n' || c == 0) {
                    return SETTINGS_ERR_BAD_VALUE;
                }
                if (c == '"') {
                    *quoted = true;
                    return scan_basic_string(r, v);
                }
                *quoted = false;
                scan_bare_value(r, c, v);
                return SETTINGS_OK;
            }
        }
        // If c is already the newline, as on a blank line, this consumes nothing and the following
        // line is not lost.
        while (c != '\n' && c != 0) {
            c = next_byte(r);
        }
    }
    return SETTINGS_ERR_NOT_FOUND;
}

void report(const char *key, settings_err_t err) {
    ov_rom_error_text_t what;
    switch (err) {
        case SETTINGS_ERR_UNICODE: what = OV_ERROR_TEXT("Invalid unicode escape"); break;
        case SETTINGS_ERR_LENGTH: what = OV_ERROR_TEXT("Internal error"); break;
        case SETTINGS_ERR_BAD_VALUE: what = OV_ERROR_TEXT("Invalid format"); break;
        // Success, an unopened file and a missing key print nothing, so getters can pass every
        // result here unconditionally.
        default: return;
    }
    ov_rom_error_text_t intro = OV_ERROR_TEXT("An error occurred while retrieving '%s':\n");
    char fmt[64];
    char line[192];
    decompress(intro, fmt);
    snprintf(line, sizeof(line), fmt, key);
    serial_print(line);
    char text[32];
    serial_print(decompress(what, text));
    serial_print("\n");
}

// A bare value read into a fixed buffer of cap bytes (at most cap - 1 used), NUL-terminated.
settings_err_t get_bare(const char *key, char *buf, size_t cap) {
    vstr_t v;
    // The capacity given is the full cap, and the check on v.len below then reserves the byte for
    // the terminator.
    vstr_init_fixed_buf(&v, cap, buf);
    bool quoted = false;
    settings_err_t err = settings_get_vstr(key, &v, &quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    if (quoted) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    if (v.len > cap - 1) {
        return SETTINGS_ERR_LENGTH;
    }
    buf[v.len] = '\0';
    return SETTINGS_OK;
}

// strtol with base 0 semantics on a 32-bit value: saturating, only blanks may follow.
bool parse_int32(const char *s, int32_t *out) {
    const char *p = s;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    int base = 10;
    // p[2] is read only after p[1] proved to be an x, so the test cannot run past the terminator.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(uint8_t(p[2])) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // The leading 0 stays in the digits, so "0" alone is valid. "010" gives 8, and "09" fails
        // because 9 is no octal digit.
        base = 8;
    }
    const char *digits = p;
    int64_t v = 0;
    for (;; p++) {
        int d = hex_value(uint8_t(*p));
        if (d < 0 || d >= base) {
            break;
        }
        // Stops accumulating once v is above 2^32, which keeps it well inside 64 bits. Further
        // digits are still consumed, so "99999999999" is accepted and clamped to INT32_MAX.
        if (v <= int64_t(1) << 32) {
            v = v * base + d;
        }
    }
    if (p == digits) {
        return false;
    }
    while (is_blank(uint8_t(*p)) || *p == '\n') {
        p++;
    }
    // Text after the number refuses it as a whole: "1.5" stops at the point and is no integer.
    if (*p) {
        return false;
    }
    if (negative) {
        v = -v;
    }
    *out = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
    return true;
}

bool parse_float(const char *s, float *out) {
    const char *p = s;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    float f;
    // The sign is already removed, so "-inf" matches here and is negated at the end.
    if (strcmp(p, "inf") == 0) {
        f = INFINITY;
    } else if (strcmp(p, "nan") == 0) {
        f = NAN;
    } else {
        size_t n = strlen(p);
        if (n == 0 || *p == '_') {
            return false;
        }
        const char *end = ov_parse_float_internal(p, n, &f);
        // The parser must have used the whole text; a number followed by anything else is refused.
        if (!end || end != p + n) {
            return false;
        }
    }
    *out = negative ? -f : f;
    return true;
}

}  // namespace

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    reader_t r;
    if (!reader_open(&r)) {
        return SETTINGS_ERR_OPEN;
    }
    // Kept locally so that scan has a place to write even when the caller passes a null quoted.
    bool q = false;
    settings_err_t err = scan(&r, key, vstr, &q);
    reader_close(&r);
    if (quoted) {
        *quoted = q;
    }
    return err;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) { return settings_get_vstr(key, vstr, nullptr); }

settings_err_t settings_get_str(const char *key, char *value, size_t value_len) {
    vstr_t v;
    vstr_init_fixed_buf(&v, value_len, value);
    bool quoted = false;
    settings_err_t err = settings_get_vstr(key, &v, &quoted);
    // The type is checked before the length, so an overlong bare value counts as a bad value, not
    // as a length error.
    if (err == SETTINGS_OK && !quoted) {
        // Adding to v.len, not subtracting from value_len, keeps the test right for a zero-sized
        // buffer. A buffer of 8 holds at most 7 bytes of text.
        err = SETTINGS_ERR_BAD_VALUE;
    } else if (err == SETTINGS_OK && v.len + 1 > value_len) {
        err = SETTINGS_ERR_LENGTH;
    }
    if (err == SETTINGS_OK) {
        value[v.len] = '\0';
    }
    report(key, err);
    return err;
}

settings_err_t settings_get_int(const char *key, int32_t *value) {
    // Room for 15 characters, while the longest decimal in range, -2147483648, needs 11. A longer
    // text is a length error and is not clamped.
    char buf[16];
    settings_err_t err = get_bare(key, buf, sizeof(buf));
    int32_t v;
    if (err == SETTINGS_OK && !parse_int32(buf, &v)) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    if (err == SETTINGS_OK) {
        *value = v;
    }
    report(key, err);
    return err;
}

settings_err_t settings_get_float(const char *key, float *value) {
    char buf[48];
    settings_err_t err = get_bare(key, buf, sizeof(buf));
    float v;
    if (err == SETTINGS_OK && !parse_float(buf, &v)) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    if (err == SETTINGS_OK) {
        *value = v;
    }
    report(key, err);
    return err;
}

settings_err_t settings_get_bool(const char *key, bool *value) {
    char buf[16];
    settings_err_t err = get_bare(key, buf, sizeof(buf));
    if (err != SETTINGS_OK) {
        return err;
    }
    // Only these exact lower-case spellings count; True or 1 is a bad value.
    if (strcmp(buf, "true") == 0) {
        *value = true;
    } else if (strcmp(buf, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

settings_err_t settings_get_obj(const char *key, ov_obj_t *value) {
    vstr_t v;
    vstr_init(&v, 32);
    bool quoted = false;
    // This first lookup settles whether the key exists and whether it is quoted. For a bare value
    // the text is thrown away, and each attempt below reads the file again through its own small
    // buffer.
    settings_err_t err = settings_get_vstr(key, &v, &quoted);
    if (err != SETTINGS_OK) {
        vstr_clear(&v);
        return err;
    }
    if (quoted) {
        *value = ov_obj_new_str_from_vstr(&v);
        return SETTINGS_OK;
    }
    vstr_clear(&v);
    bool b;
    if (settings_get_bool(key, &b) == SETTINGS_OK) {
        *value = ov_obj_new_bool(b);
        return SETTINGS_OK;
    }
    char buf[48];
    int32_t i;
    // Integers come before floats, so 12 becomes an int. The size of 16 matches settings_get_int;
    // a longer text fails here and is left to the float attempt.
    if (get_bare(key, buf, 16) == SETTINGS_OK && parse_int32(buf, &i)) {
        *value = ov_obj_new_int(i);
        return SETTINGS_OK;
    }
    float f;
    if (get_bare(key, buf, sizeof(buf)) == SETTINGS_OK && parse_float(buf, &f)) {
        *value = ov_obj_new_float(f);
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

uint32_t settings_safe_mode_delay_ms(void) {
    // The window's length in seconds; a value whose milliseconds would not fit the 32-bit
    // millisecond counter is cut to its limit, a negative one means no window.
    constexpr float MAX_SECONDS = 4294967.0f;
    float seconds = 1.0f;
    // The result is ignored because a failed lookup leaves the default of 1 second in place.
    settings_get_float("TARNWICK_SAFE_MODE_DELAY", &seconds);
    // Every comparison with NaN is false, so it would slip past both bounds below and reach the
    // integer conversion.
    if (std::isnan(seconds)) {
        seconds = 1.0f;
    }
    if (seconds <= 0) {
        return 0;
    }
    if (seconds > MAX_SECONDS) {
        seconds = MAX_SECONDS;
    }
    // Multiplied as double to stay exact: the largest value gives 4294967000, where a float
    // product would round to 4294967040.
    return uint32_t(double(seconds) * 1000.0);
}
