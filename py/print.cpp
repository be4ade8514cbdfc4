// The formatted printer over print sinks, and padded output.
#include "py/print.h"

#include <cstdlib>
#include <cstring>

#include "py/formatfloat.h"
#include "py/qstr.h"

namespace {

// write_run cuts its chunks from the start of this array and of pad_zeros, so both must hold at
// least the 16 bytes that it uses as its largest chunk.
const char pad_spaces[] = "                ";
const char pad_zeros[] = "0000000000000000";
// Units of grouped zero padding are cut from here: "000," style for ',' and "0000_" for '_'.
const char pad_grouped[] = "0000000000000000_000,00";

// Sends n bytes in pieces of at most 16, so 40 bytes of padding take three sink calls of 16, 16
// and 8. A zero or negative n writes nothing.
void write_run(const ov_print_t *print, const char *pattern, int n) {
    while (n > 0) {
        int chunk = n < 16 ? n : 16;
        print->print_strn(print->data, pattern, (size_t)chunk);
        n -= chunk;
    }
}

// Writes n bytes of padding with the given fill; width is the full field width, used to line
// grouped zero padding up with the grouping of the text that follows it.
void write_pad(const ov_print_t *print, int n, char fill, char group, int width) {
    if (n <= 0) {
        return;
    }
    // Masking out bit 0x20 makes a fill of 0 and a fill of ' ' both compare equal to zero, so a
    // caller that passes 0 gets spaces.
    if ((fill & 0xdf) == 0) {
        write_run(print, pad_spaces, n);
    } else if (fill == '0' && group == 0) {
        write_run(print, pad_zeros, n);
    } else if (fill == '0') {
        // A unit is one group of zeros plus its separator. The start is moved back by width % unit
        // so that the separators, counted from the right end of the field, meet those in the text.
        // With ',' and width 7, r is 3 and the pattern starts at "000,", so "1,234" gets "00" in
        // front and becomes "001,234". The remainder must not be 0 here, because the pattern would
        // then start on the separator; ov_print_strn sees to that.
        int unit = group == '_' ? 5 : 4;
        int r = width % unit;
        const char *p = pad_grouped + (group == '_' ? 16 - r : 20 - r);
        while (n > 0) {
            // Each full chunk is exactly one unit long, so restarting at p keeps the separators in
            // step.
            int chunk = n < unit ? n : unit;
            print->print_strn(print->data, p, (size_t)chunk);
            n -= chunk;
        }
    } else {
        while (n-- > 0) {
            print->print_strn(print->data, &fill, 1);
        }
    }
}

}  // namespace

// An empty text makes no sink call at all, and the result is 0.
int ov_print_str(const ov_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

int ov_print_strn(const ov_print_t *print, const char *str, size_t len, unsigned flags, char fill,
                  int width) {
    // A text longer than the field makes pad negative; both sides then stay 0 and the text is
    // written whole, never cut to width.
    int pad = width - (int)len;
    int left = 0;
    int right = 0;
    char group = OV_PRINTF_GROUP_CHAR(flags);
    if (pad > 0) {
        // With ',' and width 8, "1,234" would need three bytes of padding, the first of them a
        // comma. Width becomes 9 and pad 4, which gives "0,001,234". The returned count includes
        // the extra digit, so it can exceed the width asked for.
        if (fill == '0' && group != 0 && width % (group == '_' ? 5 : 4) == 0) {
            // The field would start with a separator: widen it by one digit instead.
            width++;
            pad++;
        }
        // Centring is tested before left adjustment and wins when both flags are set. An odd byte
        // goes to the right: a pad of 3 splits into 1 and 2.
        if (flags & OV_PRINTF_CENTER) {
            left = pad / 2;
            right = pad - left;
        } else if (flags & OV_PRINTF_LEFT) {
            right = pad;
        } else {
            left = pad;
        }
    }
    write_pad(print, left, fill, group, width);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    write_pad(print, right, fill, group, width);
    return left + (int)len + right;
}

namespace {

// Prints a machine integer: sign or base prefix, then digits; with zero padding the prefix is
// written first and the digits are padded to the remaining width.
// x_char is the letter of the "0x" prefix, 0 for none.
int print_int(const ov_print_t *print, uint32_t magnitude, bool negative, int base, char base_char,
              char x_char, unsigned flags, char fill, int width) {
    // At most three bytes are used: one sign and the two of the base prefix.
    char prefix[4];
    int plen = 0;
    if (negative) {
        prefix[plen++] = '-';
    } else if (flags & OV_PRINTF_PLUS) {
        prefix[plen++] = '+';
    } else if (flags & OV_PRINTF_SPACE) {
        prefix[plen++] = ' ';
    }
    if (x_char != 0) {
        prefix[plen++] = '0';
        prefix[plen++] = x_char;
    }

    // Digits least significant first, from the end of the buffer; room for the prefix in front.
    char buf[sizeof(prefix) + 32];
    char *end = buf + sizeof(buf);
    char *p = end;
    // The loop body runs before the test so that a magnitude of 0 still yields the digit "0". The
    // 32 digit places in buf are enough for any uint32_t even in base 2.
    do {
        unsigned d = magnitude % (unsigned)base;
        magnitude /= (unsigned)base;
        *--p = (char)(d < 10 ? '0' + d : base_char + (d - 10));
    } while (magnitude != 0);

    int chrs = 0;
    // For -42 with zero padding to width 6, "-" goes out first and "42" is padded to the remaining
    // 5, giving "-00042". Without the zero flag the prefix is joined to the digits, so that space
    // padding lands in front of the sign.
    if ((flags & OV_PRINTF_ZERO) && plen != 0) {
        print->print_strn(print->data, prefix, (size_t)plen);
        chrs += plen;
        width -= plen;
    } else {
        p -= plen;
        memcpy(p, prefix, (size_t)plen);
    }
    return chrs + ov_print_strn(print, p, (size_t)(end - p), flags, fill, width);
}

}  // namespace

int ov_print_float(const ov_print_t *print, float value, char fmt, unsigned flags, char fill,
                   int width, int prec) {
    char buf[33];
    char sign = (flags & OV_PRINTF_PLUS) ? '+' : (flags & OV_PRINTF_SPACE) ? ' ' : 0;
    // Leaves room for ".0" and '%'.
    int len = (int)ov_format_float(value, buf, sizeof(buf) - 3, fmt, prec, sign);
    // The 'n' test keeps ".0" off the texts "inf" and "nan", and the 'e' test keeps it off a
    // number with an exponent.
    if ((flags & OV_PRINTF_POINT_ZERO) && memchr(buf, '.', (size_t)len) == nullptr &&
        memchr(buf, 'e', (size_t)len) == nullptr && memchr(buf, 'n', (size_t)len) == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    // Only the character is added; the value is not multiplied by 100 here.
    if (flags & OV_PRINTF_PERCENT) {
        buf[len++] = '%';
    }
    const char *s = buf;
    int chrs = 0;
    // '+', '-' and ' ' all sort below '0', so this finds a leading sign. It is written before the
    // zeros: "-1.5" in width 7 becomes "-" and then "0001.5".
    if ((flags & OV_PRINTF_ZERO) && len > 0 && (unsigned char)buf[0] < '0') {
        print->print_strn(print->data, buf, 1);
        chrs = 1;
        s++;
        len--;
        width--;
    }
    return chrs + ov_print_strn(print, s, (size_t)len, flags, fill, width);
}

int ov_printf(const ov_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = ov_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

int ov_cprintf(const ov_print_t *print, ov_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = ov_vcprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

int ov_vcprintf(const ov_print_t *print, ov_rom_error_text_t fmt, va_list args) {
    // The expanded format lives on the stack, sized by the message, and is needed only until
    // ov_vprintf returns.
    char buf[decompress_length(fmt)];
    return ov_vprintf(print, decompress(fmt, buf), args);
}

// Alternates between a run of literal text, sent in a single sink call, and one conversion parsed
// as flags, width, precision, an optional 'l' and a letter. Arguments are taken from args strictly
// in that order, so a '*' width or precision comes before the value. The result is the number of
// bytes written, padding included.
int ov_vprintf(const ov_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        const char *f = fmt;
        while (*f != '\0' && *f != '%') {
            f++;
        }
        if (f > fmt) {
            print->print_strn(print->data, fmt, (size_t)(f - fmt));
            chrs += (int)(f - fmt);
            fmt = f;
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++;  // the '%'

        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order and repeat. A leading 0 is consumed here, so "%08d" means
        // the zero flag and width 8.
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= OV_PRINTF_LEFT;
            } else if (*fmt == '+') {
                flags |= OV_PRINTF_PLUS;
            } else if (*fmt == ' ') {
                flags |= OV_PRINTF_SPACE;
            } else if (*fmt == '#') {
                flags |= OV_PRINTF_ALT;
            } else if (*fmt == '0') {
                flags |= OV_PRINTF_ZERO;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        if (*fmt == '*') {
            width = va_arg(args, int);
            fmt++;
            // A negative '*' width means left adjustment in a field of the absolute size.
            if (width < 0) {
                flags |= OV_PRINTF_LEFT;
                width = -width;
            }
        } else {
            while (*fmt >= '0' && *fmt <= '9') {
                width = width * 10 + (*fmt++ - '0');
            }
        }
        // -1 stands for no precision given, which the text cases must tell from the 0 set by a
        // bare '.'.
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            if (*fmt == '*') {
                prec = va_arg(args, int);
                fmt++;
            } else {
                prec = 0;
                while (*fmt >= '0' && *fmt <= '9') {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }
        // The 'l' is skipped and the integer cases still fetch an int or unsigned, which relies on
        // long having the same size.
        if (*fmt == 'l') {
            fmt++;
        }
        // A format that ends inside a conversion stops the output here; going on would take the
        // terminator to the default case and abort.
        if (*fmt == '\0') {
            break;
        }
        // Left adjustment pads with spaces: zeros after the text would change a number.
        if (flags & OV_PRINTF_LEFT) {
            // This has to wait until the width is parsed, because a negative '*' width can also
            // set the left flag.
            flags &= ~(unsigned)OV_PRINTF_ZERO;
            fill = ' ';
        }

        switch (*fmt) {
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            case 'c': {
                char c = (char)va_arg(args, int);
                chrs += ov_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    // A null text shows as "(null)", cut by the precision like any other text, but
                    // a precision of 0 prints nothing.
                    s = prec == 0 ? "" : "(null)";
                }
                // The length is measured before the precision is applied, so the text must be
                // zero-terminated even for "%.3s".
                size_t len = strlen(s);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ov_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = (qstr)va_arg(args, unsigned);
                size_t len;
                // The length comes from the string pool, so zero bytes inside the string are
                // printed too.
                const char *s = (const char *)qstr_data(q, &len);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ov_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'S': {
                ov_rom_error_text_t msg = va_arg(args, ov_rom_error_text_t);
                char buf[decompress_length(msg)];
                decompress(msg, buf);
                size_t len = msg->data;
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += ov_print_strn(print, buf, len, flags, fill, width);
                break;
            }
            case 'b':
                if (va_arg(args, int)) {
                    chrs += ov_print_strn(print, "true", 4, flags, fill, width);
                } else {
                    chrs += ov_print_strn(print, "false", 5, flags, fill, width);
                }
                break;
            case 'd': {
                int v = va_arg(args, int);
                // Negating in unsigned arithmetic avoids signed overflow for the lowest int:
                // -2147483648 gives the magnitude 2147483648.
                uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
                chrs += print_int(print, mag, v < 0, 10, 'a', 0, flags, fill, width);
                break;
            }
            case 'u':
                // The sign flags are removed because print_int would otherwise put '+' or a space
                // before an unsigned number.
                chrs += print_int(print, va_arg(args, unsigned), false, 10, 'a', 0,
                                  flags & ~(unsigned)(OV_PRINTF_PLUS | OV_PRINTF_SPACE), fill, width);
                break;
            case 'x':
            case 'X': {
                // The prefix letter follows the case of the conversion: 255 prints as "0xff" with
                // "%#x" and as "0XFF" with "%#X".
                char x_char = (flags & OV_PRINTF_ALT) ? *fmt : 0;
                chrs += print_int(print, va_arg(args, unsigned), false, 16, *fmt == 'x' ? 'a' : 'A',
                                  x_char, flags & ~(unsigned)(OV_PRINTF_PLUS | OV_PRINTF_SPACE),
                                  fill, width);
                break;
            }
            case 'p':
            case 'P': {
                // "0x" and the digits are one field: zero padding goes between them.
                uintptr_t v = (uintptr_t)va_arg(args, void *);
                // Only the low 32 bits of the pointer are printed.
                chrs += print_int(print, (uint32_t)v, false, 16, *fmt == 'p' ? 'a' : 'A', 'x',
                                  flags & ~(unsigned)(OV_PRINTF_PLUS | OV_PRINTF_SPACE), fill,
                                  width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // Variadic floats arrive as double and are narrowed back to float.
                chrs += ov_print_float(print, (float)va_arg(args, double), *fmt, flags, fill,
                                       width, prec);
                break;
            default:
                // A format the firmware itself wrote wrongly.
                abort();
        }
        fmt++;
    }
    return chrs;
}
