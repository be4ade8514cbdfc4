// Text formatting for str and bytes: the str.format mini-language and the % operator. Numbers
// go through the padded printers (ov_print_ov_int, ov_print_float); the output is built in one
// builder and adopted by the result.
#include <cstring>
#include "py/map.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"

namespace {

// True when c is one of the characters of set (never for the zero byte).
bool one_of(const char *set, char c) {
    // strchr counts the terminator as part of the string, so without the zero test a missing
    // presentation type (0) would match every set.
    return c != 0 && strchr(set, c) != nullptr;
}

// A bool counts as an int. The int test is for the exact type, so an instance of a type derived
// from int is not matched by it.
bool is_int_like(ov_obj_t o) {
    return ov_obj_is_small_int(o) || ov_obj_is_bool(o) || ov_obj_is_exact_type(o, &ov_type_int);
}

bool is_number(ov_obj_t o) {
    return is_int_like(o) || ov_obj_is_float(o);
}

// Prints o in str or repr form into a new str.
ov_obj_t text_of(ov_obj_t o, ov_print_kind_t kind) {
    // A str is handed back as the same object, without a copy. The repr form always goes through
    // the printer, since it differs from the text itself.
    if (kind == PRINT_STR && ov_obj_is_str(o)) {
        return o;
    }
    vstr_t vstr;
    ov_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ov_obj_print_helper(&print, o, kind);
    // The result adopts the builder's buffer, so there is nothing to clear afterwards.
    return ov_obj_new_str_from_utf8_vstr(&vstr);
}

// Writes text padded to width in characters (the printers pad by bytes).
void print_text_padded(const ov_print_t *print, const char *s, size_t len, bool is_str,
                       unsigned flags, char fill, int width) {
    // Adds the bytes that don't start a character to the width, so that padding by bytes comes out
    // right in characters. A two-byte "é" in width 5 is padded to 6 bytes, which is four fill
    // characters and the letter. A width of -1 (none given) stays as it is.
    if (is_str && width > 0) {
        width += (int)(len - utf8_charlen((const uint8_t *)s, len));
    }
    ov_print_strn(print, s, len, flags, fill, width);
}

// Cuts text to at most prec characters (bytes for a bytes value).
size_t cut_to_precision(const char *s, size_t len, bool is_str, int prec) {
    // A negative precision means none was given; 0 is a real precision and leaves nothing of the
    // text.
    if (prec < 0) {
        return len;
    }
    if (!is_str) {
        return (size_t)prec < len ? (size_t)prec : len;
    }
    // The cut is at a character boundary, so a multi-byte character is not split: "héllo" at
    // precision 2 keeps 3 bytes.
    return utf8_char_offset((const uint8_t *)s, len, (size_t)prec);
}

// Parses a run of decimal digits at *p (below end); -1 when there are none.
int parse_digits(const char **p, const char *end) {
    // -1 keeps "no number" apart from an explicit 0, and *p has not moved in that case.
    if (*p >= end || !unichar_isdigit((uint8_t)**p)) {
        return -1;
    }
    int v = 0;
    while (*p < end && unichar_isdigit((uint8_t)**p)) {
        // Stops accumulating at nine significant digits so that v can't overflow an int, but still
        // consumes the rest of the run. 1234567890 therefore gives 123456789 with *p after the
        // last digit.
        if (v < 100000000) {
            v = v * 10 + (**p - '0');
        }
        (*p)++;
    }
    return v;
}

// ---- str.format ---------------------------------------------------------------------------

struct format_state_t {
    // Counts the entries of args only, so it is one less than the argument count of
    // ov_obj_str_format.
    size_t n_args;
    const ov_obj_t *args;  // the positional arguments after the format string
    // May be null, in which case a named field raises KeyError.
    ov_map_t *kwargs;
    int arg_i;  // 0: no field yet, > 0: automatic numbering (next is arg_i - 1), -1: manual
};

[[noreturn]] void raise_unmatched(char c) {
    ov_raise_ValueError_varg(OV_ERROR_TEXT("unmatched '%c' in format"), c);
}

// Finds the value for a replacement field from its name: empty takes the next positional argument,
// a leading digit selects one by index, and other names are looked up in kwargs. It changes
// st->arg_i, which nested fields in a format specifier share, so the order of calls decides which
// argument an empty name gets.
ov_obj_t field_value(format_state_t *st, const char *name, size_t len) {
    if (len > 0 && !unichar_isdigit((uint8_t)name[0])) {
        if (memchr(name, '.', len) != nullptr || memchr(name, '[', len) != nullptr) {
            ov_raise_NotImplementedError(OV_ERROR_TEXT("attributes not supported"));
        }
        ov_obj_t key = ov_obj_new_str(name, len);
        ov_map_elem_t *e = st->kwargs != nullptr ? ov_map_lookup(st->kwargs, key, OV_MAP_LOOKUP) : nullptr;
        if (e == nullptr) {
            ov_raise_type_arg(&ov_type_KeyError, key);
        }
        return e->value;
    }
    size_t index;
    if (len == 0) {
        if (st->arg_i < 0) {
            ov_raise_ValueError(OV_ERROR_TEXT(
                "can't switch from manual field specification to automatic field numbering"));
        }
        // The stored number runs one ahead of the next index to leave 0 free for "no field yet".
        // The first empty field gives index 0 and stores 2, the second gives index 1 and stores 3.
        index = st->arg_i == 0 ? 0 : (size_t)(st->arg_i - 1);
        st->arg_i = (int)index + 2;
    } else {
        // Only automatic numbering conflicts here: both 0 and -1 may go on with manual indices.
        // Named fields don't touch arg_i, so they mix with either style.
        if (st->arg_i > 0) {
            ov_raise_ValueError(OV_ERROR_TEXT(
                "can't switch from automatic field numbering to manual field specification"));
        }
        st->arg_i = -1;
        const char *p = name;
        int v = parse_digits(&p, name + len);
        // Digits followed by anything else, as in "0.x" or "0[1]", ask for a part of the argument,
        // which is refused.
        if (p != name + len) {
            ov_raise_NotImplementedError(OV_ERROR_TEXT("attributes not supported"));
        }
        index = (size_t)v;
    }
    // Covers both numbering styles, so too few arguments for the empty fields end here as well.
    if (index >= st->n_args) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("%q index out of range"), (qstr)OV_QSTR_tuple);
    }
    return st->args[index];
}

void format_into(vstr_t *out, const char *fmt, size_t fmt_len, format_state_t *st);

// An int in one of the integer presentation types (none, d, n, x, X, b, o).
void format_spec_int(const ov_print_t *print, ov_obj_t arg, char type, unsigned flags, char fill,
                     int width, int prec) {
    switch (type) {
        case 0: case 'd': case 'n':
            ov_print_ov_int(print, arg, 10, 'a', flags, fill, width, prec);
            return;
        case 'x': case 'X':
            // Shifts the type letter to the matching first digit letter, keeping its case: 'x'
            // becomes 'a' and 'X' becomes 'A'.
            ov_print_ov_int(print, arg, 16, (char)(type - ('x' - 'a')), flags, fill, width, prec);
            return;
        case 'b':
            ov_print_ov_int(print, arg, 2, 'a', flags, fill, width, prec);
            return;
        case 'o':
            ov_print_ov_int(print, arg, 8, 'a', flags | OV_PRINTF_OCTAL_O, fill, width, prec);
            return;
        // Of the types the specifier parser accepts, only 's' gets here, because the caller keeps
        // 'c' and the float types away.
        default:
            ov_raise_ValueError_varg(OV_ERROR_TEXT("unknown format code '%c' for object of type '%q'"),
                                     type, (qstr)ov_obj_get_type(arg)->name);
    }
}

// Formats one value with a (nested-field-expanded) format specifier.
void format_spec_value(const ov_print_t *print, ov_obj_t arg, const char *fmt_spec, size_t spec_len) {
    // The parts are optional but must come in this order: fill and alignment, sign, '#', '0',
    // width, grouping, precision, type. For example "*>+8.3f" gives fill '*', align '>', sign '+',
    // width 8, precision 3 and type 'f'.
    const char *p = fmt_spec, *end = fmt_spec + spec_len;
    char fill = 0, align = 0, sign = 0, type = 0;
    bool alt = false;
    int width = -1, prec = -1;
    unsigned flags = 0;
    // The second character is tested first so that an alignment character can itself be the fill:
    // "<>5" fills with '<' and aligns right.
    if (end - p >= 2 && one_of("<>=^", p[1])) {
        fill = p[0];
        align = p[1];
        p += 2;
    } else if (p < end && one_of("<>=^", *p)) {
        align = *p++;
    }
    if (p < end && (*p == '+' || *p == '-' || *p == ' ')) {
        sign = *p++;
    }
    if (p < end && *p == '#') {
        alt = true;
        p++;
    }
    // This zero has to be taken before the width is parsed, or it would vanish as a leading digit.
    // For a number it also selects '=' alignment, so -42 with "05" gives "-0042". An explicit fill
    // or alignment wins over it, and text keeps its left alignment.
    if (p < end && *p == '0') {
        if (fill == 0) {
            fill = '0';
        }
        if (align == 0 && is_number(arg)) {
            align = '=';
        }
        p++;
    }
    width = parse_digits(&p, end);
    if (p < end && (*p == ',' || *p == '_')) {
        flags |= OV_PRINTF_GROUP(*p);
        p++;
    }
    if (p < end && *p == '.') {
        p++;
        prec = parse_digits(&p, end);
    }
    if (p < end && one_of("bcdeEfFgGnosxX%", *p)) {
        type = *p++;
    }
    // Every part is optional, so an unknown or misplaced character is simply left over and is
    // caught here.
    if (p != end) {
        ov_raise_ValueError(OV_ERROR_TEXT("invalid format specifier"));
    }
    if (fill == 0) {
        fill = ' ';
    }
    // Must follow the '0' step, which needs to see whether an alignment was given.
    if (align == 0) {
        align = is_number(arg) ? '>' : '<';
    }
    if (sign == '+') {
        flags |= OV_PRINTF_PLUS;
    } else if (sign == ' ') {
        flags |= OV_PRINTF_SPACE;
    }
    if (alt) {
        flags |= OV_PRINTF_ALT;
    }
    // Right alignment has no flag of its own: it is what the printers do when none of these is
    // set.
    switch (align) {
        case '<': flags |= OV_PRINTF_LEFT; break;
        case '^': flags |= OV_PRINTF_CENTER; break;
        case '=': flags |= OV_PRINTF_ZERO; break;
        default: break;
    }
    // Looks at the type letter alone, so the sign is refused whatever the value is.
    if (sign != 0 && type == 's') {
        ov_raise_ValueError(OV_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (sign != 0 && type == 'c') {
        ov_raise_ValueError(OV_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }

    // With "*=+8d" and 42 the bare text is "+42". The sign goes out first, then "42" is padded to
    // the remaining 7, giving "+*****42".
    if (is_int_like(arg) && align == '=' && fill != '0' && width > 0 && type != 'c' &&
        !one_of("eEfFgG%", type)) {
        // Fill between the sign or base prefix and the digits: the integer printer does that
        // only for zero fill, so print it bare and pad here.
        vstr_t v;
        ov_print_t vp;
        vstr_init_print(&v, 16, &vp);
        // Width 0 and no zero flag keep padding out of the temporary text, so the sign and prefix
        // can be found at its start.
        format_spec_int(&vp, arg, type, flags & ~OV_PRINTF_ZERO, ' ', 0, prec);
        size_t head = 0;
        if (head < v.len && one_of("+- ", v.buf[head])) {
            head++;
        }
        // A base prefix is looked for only when '#' asked for one, and it stays with the sign: 255
        // with "*=#8x" gives "0x****ff".
        if (alt && head + 1 < v.len && v.buf[head] == '0' && one_of("bBoxX", v.buf[head + 1])) {
            head += 2;
        }
        print->print_strn(print->data, v.buf, head);
        // The head is already written, so its length comes off the width to keep the total right.
        // Flags of 0 put the fill before the digits.
        ov_print_strn(print, v.buf + head, v.len - head, 0, fill, width - (int)head);
        vstr_clear(&v);
        return;
    }
    if (is_int_like(arg) && type != 'c' && !one_of("eEfFgG%", type)) {
        format_spec_int(print, arg, type, flags, fill, width, prec);
        return;
    }
    // The code point is encoded as UTF-8 and padded as one character, however many bytes it takes.
    // The range test comes first because the cast to unsigned would hide a negative value.
    if (is_int_like(arg) && type == 'c') {
        ov_int_t c = ov_obj_get_int(arg);
        if (c < 0 || c > 0x10ffff) {
            ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("char not in range(0x110000)"));
        }
        vstr_t v;
        vstr_init(&v, 4);
        vstr_add_char(&v, (uint32_t)c);
        print_text_padded(print, v.buf, v.len, true, flags, fill, width);
        vstr_clear(&v);
        return;
    }
    // Ints also arrive here when the type is one of the float types or '%', and are converted to
    // float first.
    if (is_number(arg)) {
        float f = ov_obj_get_float(arg);
        char fmt = type;
        if (type == 0 || type == 'n') {
            fmt = 'g';
        } else if (type == '%') {
            // A percentage is the value times 100 in fixed notation, with the flag telling the
            // printer about the percent sign: 0.25 with ".0%" gives "25%".
            fmt = 'f';
            f *= 100.0f;
            flags |= OV_PRINTF_PERCENT;
        } else if (!one_of("eEfFgG", type)) {
            ov_raise_ValueError_varg(OV_ERROR_TEXT("unknown format code '%c' for object of type '%q'"),
                                     type, (qstr)ov_obj_get_type(arg)->name);
        }
        ov_print_float(print, f, fmt, flags, fill, width, prec);
        return;
    }
    // What remains is neither an int nor a float, so it is formatted as text and only 's' or no
    // type makes sense.
    if (type != 0 && type != 's') {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("unknown format code '%c' for object of type '%q'"),
                                 type, (qstr)ov_obj_get_type(arg)->name);
    }
    // Only an explicit '=' can lead here, since the '0' shorthand selects it for numbers alone.
    if (align == '=') {
        ov_raise_ValueError(OV_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    ov_obj_t text = text_of(arg, PRINT_STR);
    size_t len;
    const char *s = ov_obj_str_get_data(text, &len);
    // The cut comes before the padding, so the width applies to the shortened text: "hello" with
    // "5.2" gives "he" and three spaces.
    len = cut_to_precision(s, len, true, prec);
    print_text_padded(print, s, len, true, flags, fill, width);
}

void format_into(vstr_t *out, const char *fmt, size_t fmt_len, format_state_t *st) {
    // Appends printed text straight to out, so formatted values and literal text land in one
    // builder in order.
    ov_print_t print = {out, [](void *data, const char *s, size_t n) {
        vstr_add_strn((vstr_t *)data, s, n);
    }};
    const char *p = fmt, *end = fmt + fmt_len;
    while (p < end) {
        char c = *p++;
        if (c == '}') {
            if (p < end && *p == '}') {
                p++;
                vstr_add_byte(out, '}');
                continue;
            }
            raise_unmatched('}');
        }
        if (c != '{') {
            // Copying by bytes keeps multi-byte characters whole, because the bytes of '{' and '}'
            // don't occur inside a UTF-8 sequence.
            vstr_add_byte(out, (uint8_t)c);
            continue;
        }
        if (p < end && *p == '{') {
            p++;
            vstr_add_byte(out, '{');
            continue;
        }
        const char *name = p;
        // The name runs to the first '}', '!' or ':'. Reaching the end of the string instead means
        // the field was not closed.
        while (p < end && *p != '}' && *p != '!' && *p != ':') {
            p++;
        }
        if (p >= end) {
            raise_unmatched('{');
        }
        size_t name_len = (size_t)(p - name);
        char conversion = 0;
        if (*p == '!') {
            if (p + 1 >= end) {
                raise_unmatched('{');
            }
            conversion = p[1];
            if (conversion != 'r' && conversion != 's') {
                ov_raise_ValueError(OV_ERROR_TEXT("bad conversion specifier"));
            }
            // Skips the '!' and the letter. The next character must then be ':' or '}', which the
            // tests below enforce.
            p += 2;
            if (p >= end) {
                raise_unmatched('{');
            }
        }
        const char *fmt_spec = nullptr;
        size_t spec_len = 0;
        if (*p == ':') {
            fmt_spec = ++p;
            int depth = 0;
            // Counts braces so that the '}' of a nested field doesn't end the specifier. In
            // "{:{}}" the depth goes to 1 and back to 0, and the next '}' ends it, leaving "{}" as
            // the specifier.
            while (p < end && (depth > 0 || *p != '}')) {
                depth += *p == '{' ? 1 : (*p == '}' ? -1 : 0);
                p++;
            }
            if (p >= end) {
                raise_unmatched('{');
            }
            spec_len = (size_t)(p - fmt_spec);
        }
        if (*p != '}') {
            ov_raise_ValueError(OV_ERROR_TEXT("expected ':' after format specifier"));
        }
        p++;
        // The field's own value is fetched before the nested fields are expanded, so automatic
        // numbering runs from the outside in: "{:{}}" with "ab" and 5 formats "ab" in width 5.
        ov_obj_t arg = field_value(st, name, name_len);
        // Without a specifier the value is needed as text anyway. With one it keeps its type, so
        // that number formats work, unless a conversion was asked for; after "!r" or "!s" it is
        // formatted as text.
        if (conversion != 0 || fmt_spec == nullptr) {
            arg = text_of(arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        }
        if (fmt_spec == nullptr) {
            size_t len;
            const char *s = ov_obj_str_get_data(arg, &len);
            vstr_add_strn(out, s, len);
            continue;
        }
        // Nested fields in the format specifier are formatted first.
        vstr_t spec_out;
        vstr_init(&spec_out, spec_len + 1);
        // The recursion uses the same st, so nested fields draw on the same arguments and
        // numbering. A specifier without braces is copied unchanged.
        format_into(&spec_out, fmt_spec, spec_len, st);
        format_spec_value(&print, arg, spec_out.buf, spec_out.len);
        vstr_clear(&spec_out);
    }
}

}  // namespace

// args[0] must be present: n_args - 1 would wrap around for a count of 0.
ov_obj_t ov_obj_str_format(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    size_t len;
    const char *fmt = ov_obj_str_get_data(args[0], &len);
    format_state_t st = {n_args - 1, args + 1, kwargs, 0};
    vstr_t out;
    vstr_init(&out, len + 16);
    format_into(&out, fmt, len, &st);
    // A bytes pattern gives bytes: its literal text need not be UTF-8.
    if (!ov_obj_is_str(args[0])) {
        return ov_obj_new_bytes_from_vstr(&out);
    }
    return ov_obj_new_str_from_utf8_vstr(&out);
}

// ---- the % operator -----------------------------------------------------------------------

// A tuple or a type built on it (named tuples): the values are its items.
static bool is_tuple_based(ov_obj_t o) {
    if (!ov_obj_is_obj(o)) {
        return false;
    }
    const ov_obj_type_t *t = ov_obj_get_type(o);
    // The flags are tested before the slot is read as a getiter, since the slot is taken to hold
    // one only when neither is set. Sharing the tuple's own getiter is what marks a type as built
    // on tuple.
    return OV_OBJ_TYPE_HAS_SLOT(t, iter) && !(t->flags & (OV_TF_ITER_NEXT | OV_TF_ITER_PAIR)) &&
           OV_OBJ_TYPE_GET_SLOT_AS(t, iter, getiter) == ov_obj_tuple_getiter;
}

ov_obj_t ov_obj_str_modulo(ov_obj_t pattern, ov_obj_t values) {
    bool is_bytes = !ov_obj_is_str(pattern);
    size_t len;
    const char *fmt = ov_obj_str_get_data(pattern, &len);
    // Anything that is not tuple-based, a list included, counts as one value, and items then
    // points at the parameter itself.
    size_t n_values = 1;
    ov_obj_t *items = &values;
    ov_obj_t dict = OV_NULL_OBJ;
    if (is_tuple_based(values)) {
        ov_obj_tuple_get(values, &n_values, &items);
    } else if (ov_obj_is_dict_or_ordereddict(values)) {
        dict = values;
    }
    size_t next = 0;
    // Hands out the values from left to right for both '*' and the conversions. "%*d" with (5, 42)
    // uses 5 as the width and then prints 42.
    auto take = [&]() -> ov_obj_t {
        if (next >= n_values) {
            ov_raise_TypeError(OV_ERROR_TEXT("format string needs more arguments"));
        }
        return items[next++];
    };
    vstr_t out;
    vstr_init(&out, len + 16);
    ov_print_t print = {&out, [](void *data, const char *s, size_t n) {
        vstr_add_strn((vstr_t *)data, s, n);
    }};
    const char *p = fmt, *end = fmt + len;
    while (p < end) {
        if (*p != '%') {
            vstr_add_byte(&out, (uint8_t)*p++);
            continue;
        }
        p++;
        if (p < end && *p == '%') {
            vstr_add_byte(&out, '%');
            p++;
            continue;
        }
        ov_obj_t value = OV_NULL_OBJ;
        if (p < end && *p == '(') {
            if (dict == OV_NULL_OBJ) {
                ov_raise_TypeError(OV_ERROR_TEXT("format needs a dict"));
            }
            const char *key = ++p;
            while (p < end && *p != ')') {
                p++;
            }
            if (p >= end) {
                ov_raise_ValueError(OV_ERROR_TEXT("incomplete format key"));
            }
            // A keyed value doesn't go through take(), so keys may repeat or come in any order.
            value = ov_obj_dict_get(dict, ov_obj_new_str(key, (size_t)(p - key)));
            p++;
        }
        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order and repeat. A leading '0' is consumed here as a flag, so
        // "%05d" leaves 5 for the width.
        for (; p < end; p++) {
            if (*p == '-') {
                flags |= OV_PRINTF_LEFT;
            } else if (*p == '+') {
                flags |= OV_PRINTF_PLUS;
            } else if (*p == ' ') {
                flags |= OV_PRINTF_SPACE;
            } else if (*p == '#') {
                flags |= OV_PRINTF_ALT;
            } else if (*p == '0') {
                flags |= OV_PRINTF_ZERO;
                fill = '0';
            } else {
                break;
            }
        }
        int width = -1, prec = -1;
        if (p < end && *p == '*') {
            width = (int)ov_obj_get_int(take());
            p++;
        } else {
            width = parse_digits(&p, end);
        }
        if (p < end && *p == '.') {
            p++;
            if (p < end && *p == '*') {
                prec = (int)ov_obj_get_int(take());
                p++;
            } else {
                prec = parse_digits(&p, end);
                // A '.' without digits means precision 0, so "%.f" prints no decimals; -1 would
                // mean that no precision was given.
                if (prec < 0) {
                    prec = 0;
                }
            }
        }
        if (p >= end) {
            ov_raise_ValueError(OV_ERROR_TEXT("incomplete format"));
        }
        // Fetched only now because '*' width and precision come before the value in the tuple.
        // With a dict and no key, the whole dict is the value.
        if (value == OV_NULL_OBJ) {
            value = dict != OV_NULL_OBJ ? dict : take();
        }
        char c = *p++;
        switch (c) {
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
                ov_print_float(&print, ov_obj_get_float(value), c, flags, fill, width, prec);
                break;
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
                if (ov_obj_is_float(value)) {
                    float f = ov_obj_float_value(value);
                    // The range is tested before the cast because converting an out-of-range float
                    // to an integer is undefined. The negated form also catches NaN, which fails
                    // both comparisons. The cast then drops the fraction: 3.9 gives 3 and -3.9
                    // gives -3.
                    if (!(f >= (float)OV_SMALL_INT_MIN && f <= (float)OV_SMALL_INT_MAX)) {
                        ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("small int overflow"));
                    }
                    value = ov_obj_new_small_int((ov_int_t)f);
                }
                unsigned base = c == 'x' || c == 'X' ? 16 : (c == 'o' ? 8 : 10);
                char base_char = c == 'X' ? 'A' : 'a';
                ov_print_ov_int(&print, value, base, base_char, flags | OV_PRINTF_OCTAL_O, fill, width, prec);
                break;
            }
            case 'c': {
                vstr_t v;
                vstr_init(&v, 4);
                // Small ints are compared as object words, so == works on the length. It counts
                // characters for a str, so a single multi-byte character qualifies.
                if (ov_obj_is_str(value) && ov_obj_len(value) == ov_obj_new_small_int(1)) {
                    size_t n;
                    const char *s = ov_obj_str_get_data(value, &n);
                    vstr_add_strn(&v, s, n);
                } else if (is_int_like(value)) {
                    ov_int_t ch = ov_obj_get_int(value);
                    if (ch < 0 || ch > (is_bytes ? 255 : 0x10ffff)) {
                        ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("char not in range(0x110000)"));
                    }
                    // A bytes result takes the value as one raw byte, a str result as an encoded
                    // character: 233 adds the byte 0xE9 to bytes, but 0xC3 0xA9 to a str.
                    if (is_bytes) {
                        vstr_add_byte(&v, (uint8_t)ch);
                    } else {
                        vstr_add_char(&v, (uint32_t)ch);
                    }
                } else {
                    vstr_clear(&v);
                    ov_raise_TypeError_varg(OV_ERROR_TEXT("%%c needs int or char"));  // "%%" prints as "%"
                }
                // The fill passed is a space even when the '0' flag was given; the zero fill is
                // for numbers.
                print_text_padded(&print, v.buf, v.len, !is_bytes, flags, ' ', width);
                vstr_clear(&v);
                break;
            }
            case 'r': case 's': {
                // A bytes value put into a bytes pattern by %s goes in as its own bytes, with
                // width and precision counted in bytes. Other values, and every %r, go through
                // their printed text and are measured in characters.
                bool raw = is_bytes && c == 's' && ov_obj_is_str_or_bytes(value) && !ov_obj_is_str(value);
                ov_obj_t text = raw ? value : text_of(value, c == 'r' ? PRINT_REPR : PRINT_STR);
                size_t n;
                const char *s = ov_obj_str_get_data(text, &n);
                n = cut_to_precision(s, n, !raw, prec);
                print_text_padded(&print, s, n, !raw, flags, ' ', width);
                break;
            }
            default:
                vstr_clear(&out);
                // p is already past the offending character, hence the - 1: for "ab%y" the
                // reported index is 3.
                ov_raise_ValueError_varg(
                    OV_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), c,
                    (unsigned)(uint8_t)c, (int)(p - 1 - fmt));
        }
    }
    // Each value of a tuple, or the single value, has to be used. A dict is exempt, since a
    // pattern may name only some of its keys or none.
    if (dict == OV_NULL_OBJ && next < n_values) {
        vstr_clear(&out);
        ov_raise_TypeError(OV_ERROR_TEXT("format string didn't convert all arguments"));
    }
    // Bytes results may hold any byte values, so they skip the UTF-8 check that a str result gets.
    if (is_bytes) {
        return ov_obj_new_bytes_from_vstr(&out);
    }
    // Inputs are valid text but a %c of a byte-sized value may not be: check.
    return ov_obj_new_str_from_vstr(&out);
}
