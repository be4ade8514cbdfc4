// str and bytes objects: creation, access, printing, hashing, operators, indexing, iteration,
// the buffer protocol, construction from Python and the methods.
//
// Both types share one record layout and one set of slot functions; the "family" of an
// object (str or bytes) decides text rules: str indexes, counts and slices by character and
// keeps valid UTF-8; bytes works on raw bytes.
#include "py/objstr.h"
#include <cstring>
#include "py/map.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objtypefun.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/unicode.h"

// Implements immutable text and byte strings as records of hash, length and data pointer, next to
// interned words that carry no record. Nearly every operation first asks str_family which rules
// apply and str_data where the bytes are, then works on raw pointers and hands the result to one
// of the creation functions. Results built piece by piece grow in a vstr, whose buffer becomes the
// new object's data. Text is validated where it enters, so later steps may cut it at character
// boundaries without checking again. Hashes are computed at creation or on first use, with 0
// meaning not yet known.
static ov_obj_t str_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);

// The hash of no bytes: the interned-string hash's starting value.
#define EMPTY_HASH 5
// The hash is filled in and is not 0, so ov_obj_str_get_hash returns it without trying to write to
// this constant object.
const ov_obj_str_t ov_const_empty_bytes_obj = {{&ov_type_bytes}, EMPTY_HASH, 0, (const uint8_t *)""};

// ---- classification and access ----------------------------------------------------------------

// str or bytes for a type of either family, following single parents of subclasses.
static const ov_obj_type_t *str_family_of_type(const ov_obj_type_t *t) {
    for (int depth = 0; depth < 32; depth++) {
        if (t == &ov_type_str || t == &ov_type_bytes) {
            return t;
        }
        if (!OV_OBJ_TYPE_HAS_SLOT(t, parent)) {
            break;
        }
        const ov_obj_type_t *p = (const ov_obj_type_t *)OV_OBJ_TYPE_GET_SLOT(t, parent);
        if (p->base.type != &ov_type_type) {
            break;  // several bases
        }
        t = p;
    }
    return &ov_type_bytes;
}

// str or bytes for an object of either family, nullptr for anything else.
static const ov_obj_type_t *str_family(ov_const_obj_t o) {
    if (ov_obj_is_qstr(o)) {
        return &ov_type_str;
    }
    if (!ov_obj_is_obj(o)) {
        return nullptr;
    }
    const ov_obj_type_t *t = ov_obj_get_type(o);
    if (!OV_OBJ_TYPE_HAS_SLOT(t, binary_op) || OV_OBJ_TYPE_GET_SLOT(t, binary_op) != str_binary_op) {
        return nullptr;
    }
    return str_family_of_type(t);
}

bool ov_obj_is_str_or_bytes(ov_const_obj_t o) {
    return str_family(o) != nullptr;
}

bool ov_obj_is_str(ov_const_obj_t o) {
    return str_family(o) == &ov_type_str;
}

// Data of an object known to be of either family.
static const uint8_t *str_data(ov_const_obj_t o, size_t *len) {
    if (ov_obj_is_qstr(o)) {
        return qstr_data(ov_obj_qstr_value(o), len);
    }
    const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(o);
    *len = s->len;
    return s->data;
}

// The message names the other family as the wanted one: a str argument is reported as not
// convertible to bytes, and everything else as not convertible to str.
[[noreturn]] static void bad_implicit_conversion(ov_obj_t o) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            (qstr)ov_obj_get_type(o)->name,
                            (qstr)(ov_obj_is_str(o) ? OV_QSTR_bytes : OV_QSTR_str));
}

const char *ov_obj_str_get_data(ov_obj_t self, size_t *len) {
    if (!ov_obj_is_str_or_bytes(self)) {
        bad_implicit_conversion(self);
    }
    return (const char *)str_data(self, len);
}

// The length is dropped, so a value holding a zero byte looks shorter to code that treats the
// result as a C string.
const char *ov_obj_str_get_str(ov_obj_t self) {
    size_t len;
    return ov_obj_str_get_data(self, &len);
}

qstr ov_obj_str_get_qstr(ov_obj_t self) {
    if (ov_obj_is_qstr(self)) {
        return ov_obj_qstr_value(self);
    }
    // Exact str only: bytes and subclasses of str are refused here, although ov_obj_str_get_data
    // accepts them.
    if (!ov_obj_is_exact_type(self, &ov_type_str)) {
        bad_implicit_conversion(self);
    }
    const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(self);
    return qstr_from_strn((const char *)s->data, s->len);
}

ov_obj_t ov_obj_str_intern_checked(ov_obj_t self) {
    size_t len;
    const char *data = ov_obj_str_get_data(self, &len);
    return ov_obj_new_qstr(qstr_from_strn(data, len));
}

// Interned words keep their hash in the word table, records in their own field. A record created
// with hash 0 is completed on the first call, which is why the object is written to although its
// value never changes.
size_t ov_obj_str_get_hash(ov_obj_t self) {
    if (ov_obj_is_qstr(self)) {
        return qstr_hash(ov_obj_qstr_value(self));
    }
    ov_obj_str_t *s = (ov_obj_str_t *)OV_OBJ_TO_PTR(self);
    if (s->hash == 0) {
        s->hash = qstr_compute_hash(s->data, s->len);
    }
    return s->hash;
}

// Both arguments must already be known to be str or bytes, and of one family, since only the bytes
// are compared and 'a' would equal b'a'.
bool ov_obj_str_equal(ov_obj_t a, ov_obj_t b) {
    // An interned word exists once, so two of them are equal exactly when the object values are
    // the same. A word compared with a heap record still needs the byte comparison below.
    if (ov_obj_is_qstr(a) && ov_obj_is_qstr(b)) {
        return a == b;
    }
    size_t la, lb;
    const uint8_t *da = str_data(a, &la);
    const uint8_t *db = str_data(b, &lb);
    if (la != lb) {
        return false;
    }
    // The hashes are a cheap filter before memcmp and stay cached for the next comparison. This
    // relies on qstr_hash and qstr_compute_hash agreeing for equal bytes, or a word would differ
    // from its heap copy.
    size_t ha = ov_obj_str_get_hash(a), hb = ov_obj_str_get_hash(b);
    return ha == hb && memcmp(da, db, la) == 0;
}

// ---- creation ---------------------------------------------------------------------------------

[[noreturn]] static void raise_unicode_error(void) {
    ov_raise_o(OV_ROM_PTR(&ov_type_UnicodeError));
}

static void check_utf8(const uint8_t *data, size_t len) {
    if (!unicode_encoding_check(OV_ENCODING_UTF8, data, len)) {
        raise_unicode_error();
    }
}

// A heap record over data, which the caller has set up (owned or shared).
static ov_obj_str_t *str_new_record(const ov_obj_type_t *type, const uint8_t *data, size_t len,
                                    size_t hash) {
    ov_obj_str_t *s = ov_obj_malloc(ov_obj_str_t, type);
    s->hash = hash;
    s->len = len;
    s->data = data;
    return s;
}

// Makes a fresh record even for a word that is already interned, and does not validate the text;
// callers that pass outside data for a str check it first.
ov_obj_t ov_obj_new_str_copy(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    // With this length, len + 1 would wrap to 0 and the copy would run past an empty block.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    uint8_t *buf = (uint8_t *)m_malloc_without_collect(len + 1);
    // Callers create empty values with a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (len > 0) {
        memcpy(buf, data, len);
    }
    // The closing zero byte is not counted in len; it lets the data double as a C string.
    buf[len] = 0;
    return OV_OBJ_FROM_PTR(str_new_record(type, buf, len, qstr_compute_hash(buf, len)));
}

// A str of already valid text: the interned word when one exists, else a heap copy.
static ov_obj_t str_new_trusted(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &ov_type_str) {
        qstr q = qstr_find_strn((const char *)data, len);
        if (q != OV_QSTRnull) {
            return ov_obj_new_qstr(q);
        }
    } else if (type == &ov_type_bytes && len == 0) {
        return ov_const_empty_bytes;
    }
    return ov_obj_new_str_copy(type, data, len);
}

ov_obj_t ov_obj_new_str(const char *data, size_t len) {
    check_utf8((const uint8_t *)data, len);
    return str_new_trusted(&ov_type_str, (const uint8_t *)data, len);
}

// Unlike ov_obj_new_str, which only reuses a word that exists, this adds the text to the interned
// words when it is new.
ov_obj_t ov_obj_new_str_via_qstr(const char *data, size_t len) {
    check_utf8((const uint8_t *)data, len);
    return ov_obj_new_qstr(qstr_from_strn(data, len));
}

ov_obj_t ov_obj_new_str_from_cstr(const char *str) {
    return ov_obj_new_str(str, strlen(str));
}

ov_obj_t ov_obj_new_bytes(const uint8_t *data, size_t len) {
    return str_new_trusted(&ov_type_bytes, data, len);
}

// The record is created with hash 0, so the buffer is not scanned until somebody asks for its
// hash.
ov_obj_t ov_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return ov_const_empty_bytes;
    }
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    uint8_t *buf = (uint8_t *)m_malloc_without_collect(len + 1);
    memset(buf, 0, len + 1);
    return OV_OBJ_FROM_PTR(str_new_record(&ov_type_bytes, buf, len, 0));
}

// The family follows from the type, so a subclass of str is validated as well, while byte data of
// any content is accepted for bytes.
ov_obj_t ov_obj_new_str_of_type(const ov_obj_type_t *type, const uint8_t *data, size_t len) {
    if (str_family_of_type(type) == &ov_type_str) {
        check_utf8(data, len);
    }
    return str_new_trusted(type, data, len);
}

// Consumes the vstr: on return its contents belong to the new object or have been released, and
// the caller must not read it again. Text is taken as valid UTF-8 without a check, so a str built
// from unchecked bytes has to go through ov_obj_new_str_from_vstr instead.
ov_obj_t ov_obj_new_str_type_from_vstr(const ov_obj_type_t *type, vstr_t *vstr) {
    size_t len = vstr->len;
    if (type == &ov_type_str) {
        // Looking for an existing word first avoids keeping a second copy; the buffer is then no
        // longer needed and is released.
        qstr q = qstr_find_strn(vstr->buf, len);
        if (q != OV_QSTRnull) {
            vstr_clear(vstr);
            return ov_obj_new_qstr(q);
        }
    }
    // A fixed buffer belongs to the caller, often on its stack, so it cannot become the object's
    // data and is copied.
    if (vstr->fixed_buf) {
        ov_obj_t r = ov_obj_new_str_copy(type, (const uint8_t *)vstr->buf, len);
        vstr->len = 0;
        return r;
    }
    // The block is resized to the text plus its closing zero byte, which gives back spare capacity
    // and makes sure there is room for the zero.
    uint8_t *buf = (uint8_t *)m_renew(char, vstr->buf, vstr->alloc, len + 1);
    buf[len] = 0;
    // Detaching the buffer leaves the object as its only owner; a later clear of the vstr would
    // otherwise free data still in use.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return OV_OBJ_FROM_PTR(str_new_record(type, buf, len, qstr_compute_hash(buf, len)));
}

ov_obj_t ov_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!unicode_encoding_check(OV_ENCODING_UTF8, (const uint8_t *)vstr->buf, vstr->len)) {
        // The buffer is released before the exception, because raising does not return here.
        vstr_clear(vstr);
        raise_unicode_error();
    }
    return ov_obj_new_str_type_from_vstr(&ov_type_str, vstr);
}

// Skips the check that ov_obj_new_str_from_vstr makes, so the caller must know that the contents
// are valid UTF-8, for example because they were assembled from digits and other str data.
ov_obj_t ov_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return ov_obj_new_str_type_from_vstr(&ov_type_str, vstr);
}

ov_obj_t ov_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return ov_obj_new_str_type_from_vstr(&ov_type_bytes, vstr);
}

// ---- printing ---------------------------------------------------------------------------------

static void print_raw(const ov_print_t *print, const uint8_t *p, size_t len) {
    print->print_strn(print->data, (const char *)p, len);
}

// Picks the quote: '"' when the text holds a single quote and no double quote, else '\''.
static char pick_quote(const uint8_t *p, size_t len) {
    bool has_single = memchr(p, '\'', len) != nullptr;
    bool has_double = memchr(p, '"', len) != nullptr;
    return has_single && !has_double ? '"' : '\'';
}

// Returns true when it has printed the character, so callers leave that branch empty and go on to
// the next one. Only the quote in use is escaped: inside double quotes a single quote is left for
// the caller to print.
static bool escape_common(const ov_print_t *print, unichar c, char quote) {
    if (c == (unichar)quote || c == '\\') {
        ov_printf(print, "\\%c", (int)c);
    } else if (c == '\n') {
        ov_print_str(print, "\\n");
    } else if (c == '\r') {
        ov_print_str(print, "\\r");
    } else if (c == '\t') {
        ov_print_str(print, "\\t");
    } else {
        return false;
    }
    return true;
}

static void str_print_repr(const ov_print_t *print, const uint8_t *p, size_t len) {
    char quote = pick_quote(p, len);
    print_raw(print, (const uint8_t *)&quote, 1);
    const uint8_t *top = p + len;
    while (p < top) {
        const uint8_t *next = utf8_next_char(p);
        // Keeps a final character whose lead byte promises more bytes than remain from moving the
        // position beyond the end.
        if (next > top) {
            next = top;
        }
        unichar c = utf8_get_char(p);
        if (escape_common(print, c, quote)) {
        } else if (c < 32 || (c >= 127 && c <= 160) || c == 173) {
            ov_printf(print, "\\x%02x", (unsigned)c);
        } else if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 ||
                   (c >= 0xd800 && c <= 0xdfff) || c == 0xffff) {
            ov_printf(print, "\\u%04x", (unsigned)c);
        } else if (c == 0x1ffff || c > 0x10ffff) {
            ov_printf(print, "\\U%08x", (unsigned)c);
        } else {
            // The original bytes are sent on instead of being encoded again from c.
            print_raw(print, p, (size_t)(next - p));
        }
        p = next;
    }
    print_raw(print, (const uint8_t *)&quote, 1);
}

static void str_print_json(const ov_print_t *print, const uint8_t *p, size_t len) {
    ov_print_str(print, "\"");
    for (size_t i = 0; i < len; i++) {
        uint8_t c = p[i];
        if (escape_common(print, c, '"')) {
        } else if (c < 32) {
            ov_printf(print, "\\u%04x", (unsigned)c);
        } else {
            print_raw(print, p + i, 1);
        }
    }
    ov_print_str(print, "\"");
}

// Everything outside printable ASCII becomes a two-digit escape, so the output is plain ASCII
// whatever the bytes hold: 0xff prints as \xff.
static void bytes_print_repr(const ov_print_t *print, const uint8_t *p, size_t len) {
    char quote = pick_quote(p, len);
    ov_printf(print, "b%c", quote);
    for (size_t i = 0; i < len; i++) {
        uint8_t c = p[i];
        if (escape_common(print, c, quote)) {
        } else if (c < 32 || c >= 127) {
            ov_printf(print, "\\x%02x", (unsigned)c);
        } else {
            print_raw(print, p + i, 1);
        }
    }
    print_raw(print, (const uint8_t *)&quote, 1);
}

static void str_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *p = str_data(o, &len);
    // The subclass flag is a bit added to the print kind; it is masked out so that the comparisons
    // below see the plain kind.
    int k = kind & ~PRINT_EXC_SUBCLASS;
    // JSON is tested before the family, so str and bytes are both written as a quoted JSON string.
    if (k == PRINT_JSON) {
        str_print_json(print, p, len);
    } else if (str_family(o) == &ov_type_bytes) {
        // Only the raw kind writes the bytes themselves. Ordinary printing shows the b'...' form,
        // which is why str(b'a') yields the four characters b'a'.
        if (k == PRINT_RAW) {
            print_raw(print, p, len);
        } else {
            bytes_print_repr(print, p, len);
        }
    } else if (k == PRINT_REPR) {
        str_print_repr(print, p, len);
    } else {
        print_raw(print, p, len);
    }
}

// ---- slots ------------------------------------------------------------------------------------

static ov_obj_t empty_of(const ov_obj_type_t *family) {
    return family == &ov_type_str ? ov_const_empty_str : ov_const_empty_bytes;
}

static ov_obj_t str_unary_op(ov_unary_op_t op, ov_obj_t o) {
    size_t len;
    const uint8_t *p = str_data(o, &len);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN:
            // Length is in characters for str, which takes a scan of the text: é occupies two
            // bytes and has length 1.
            if (str_family(o) == &ov_type_str) {
                len = utf8_charlen(p, len);
            }
            return ov_obj_new_small_int((ov_int_t)len);
        case OV_UNARY_OP_HASH:
            return ov_obj_new_small_int((ov_int_t)ov_obj_str_get_hash(o));
        default:
            // The null object tells the runtime that this operator is not supported.
            return OV_NULL_OBJ;
    }
}

// Builds the concatenation of two byte runs as a value of type (interned when it exists).
static ov_obj_t str_concat(const ov_obj_type_t *type, const uint8_t *a, size_t la, const uint8_t *b,
                           size_t lb) {
    size_t len = ov_seq_multiply_len(1, la + lb, 1);
    // The sum of two sizes can wrap: SIZE_MAX + 2 gives 1, which is below la. The test stops that
    // before a buffer too small for the two copies is made.
    if (la + lb < la) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_t vstr;
    // The extra byte leaves room for the closing zero that is added when the buffer becomes an
    // object.
    vstr_init(&vstr, len + 1);
    vstr_add_strn(&vstr, (const char *)a, la);
    vstr_add_strn(&vstr, (const char *)b, lb);
    return ov_obj_new_str_type_from_vstr(type, &vstr);
}

// A count that is not an integer returns the null object, so the runtime can report an unsupported
// operand. Zero and negative counts give the shared empty value of the family.
static ov_obj_t str_repeat(ov_obj_t lhs, const ov_obj_type_t *family, ov_obj_t count) {
    ov_int_t n;
    if (!ov_obj_get_int_maybe(count, &n)) {
        return OV_NULL_OBJ;
    }
    size_t len;
    const uint8_t *p = str_data(lhs, &len);
    if (n < 1 || len == 0) {
        return empty_of(family);
    }
    // The count is at least 1 by now, so the cast to size_t keeps its value. Repeating 'ab' 3
    // times asks for 6 bytes.
    size_t total = ov_seq_multiply_len(1, len, (size_t)n);
    vstr_t vstr;
    // The length is set to the full size at once, because the repetition writes straight into the
    // buffer instead of appending.
    vstr_init_len(&vstr, total);
    ov_seq_multiply(p, 1, len, (size_t)n, vstr.buf);
    return ov_obj_new_str_type_from_vstr(ov_obj_get_type(lhs), &vstr);
}

// Runs in three stages: operators whose right side need not be a string are passed on, then the
// right side is resolved to a pointer and length, and then the operator is applied to the two byte
// runs. The left operand is always the string, including for a reversed multiplication.
static ov_obj_t str_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    const ov_obj_type_t *family = str_family(lhs);
    if (op == OV_BINARY_OP_MULTIPLY || op == OV_BINARY_OP_INPLACE_MULTIPLY ||
        op == OV_BINARY_OP_REVERSE_MULTIPLY) {
        return str_repeat(lhs, family, rhs);
    }
    if (op == OV_BINARY_OP_MODULO || op == OV_BINARY_OP_INPLACE_MODULO) {
        return ov_obj_str_modulo(lhs, rhs);
    }
    size_t ll, rl;
    const uint8_t *ld = str_data(lhs, &ll);
    const uint8_t *rd;
    bool same_type = false;
    const ov_obj_type_t *rfamily = str_family(rhs);
    if (rfamily == family) {
        // same_type is stricter than the family test: a str and an instance of a str subclass
        // share a family but not a type.
        rd = str_data(rhs, &rl);
        same_type = ov_obj_get_type(lhs) == ov_obj_get_type(rhs);
    } else if (family == &ov_type_bytes && rfamily == nullptr && ov_obj_is_obj(rhs)) {
        // bytes works with any readable buffer, but never with a str (checked above), so
        // b'a' + 'b' is refused like 'a' + b'b'.
        ov_buffer_info_t info;
        if (!ov_get_buffer(rhs, &info, OV_BUFFER_READ)) {
            return OV_NULL_OBJ;
        }
        rd = (const uint8_t *)info.buf;
        // A small integer on the right of the in operator asks for a single byte: 97 in b'abc' is
        // true, and 256 raises ValueError instead of giving false.
        rl = info.len;
    } else if (family == &ov_type_bytes && op == OV_BINARY_OP_CONTAINS && ov_obj_is_small_int(rhs)) {
        ov_int_t v = ov_obj_small_int_value(rhs);
        if (v < 0 || v > 255) {
            ov_raise_ValueError(OV_ERROR_TEXT("bytes value out of range"));
        }
        return ov_obj_new_bool(ll > 0 && memchr(ld, (int)v, ll) != nullptr);
    } else {
        // A str searched for something that is not a str raises TypeError directly. The other
        // operators return the null object, which leaves the outcome of a mixed comparison or
        // addition to the runtime.
        if (family == &ov_type_str && op == OV_BINARY_OP_CONTAINS) {
            bad_implicit_conversion(rhs);
        }
        return OV_NULL_OBJ;
    }
    switch (op) {
        case OV_BINARY_OP_ADD:
        case OV_BINARY_OP_INPLACE_ADD:
            // Values are immutable, so adding nothing can return the left object itself.
            if (rl == 0) {
                return lhs;
            }
            // Reusing the right object needs the same exact type. For b'' plus a bytearray the
            // result has to be a new bytes object, not the mutable operand, and a subclass on the
            // left must keep its type.
            if (ll == 0 && same_type) {
                return rhs;
            }
            return str_concat(ov_obj_get_type(lhs), ld, ll, rd, rl);
        case OV_BINARY_OP_CONTAINS:
            // Comparing bytes is enough for str too: in valid UTF-8 a whole character never
            // matches in the middle of another one.
            return ov_obj_new_bool(find_subbytes(ld, ll, rd, rl, 1) != nullptr);
        case OV_BINARY_OP_EQUAL:
            // Within the family the cached hashes can settle the comparison. A foreign buffer has
            // no string record to take a hash from, so its bytes are compared directly.
            if (rfamily == family) {
                return ov_obj_new_bool(ov_obj_str_equal(lhs, rhs));
            }
            return ov_obj_new_bool(ov_seq_cmp_bytes(op, ld, ll, rd, rl));
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(ov_seq_cmp_bytes(op, ld, ll, rd, rl));
        default:
            return OV_NULL_OBJ;
    }
}

// Returns a pointer into haystack, or null when there is no match. Direction 1 yields the first
// match and any value not above 0 the last one: for 'ab' in 'abab' that is offset 0 or 2. An empty
// needle matches at the near end, which is the start going forward and the end going backward.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle,
                             size_t nlen, int direction) {
    // Must come before the subtraction, which would wrap for a needle longer than the haystack.
    if (nlen > hlen) {
        return nullptr;
    }
    size_t last = hlen - nlen;
    for (size_t k = 0; k <= last; k++) {
        size_t i = direction > 0 ? k : last - k;
        if (nlen == 0 || memcmp(haystack + i, needle, nlen) == 0) {
            return haystack + i;
        }
    }
    return nullptr;
}

// The character at index i of str text: negative walks back from the end. Off either end:
// IndexError, or for slice bounds the end reached.
static const uint8_t *str_index_to_ptr(const uint8_t *s, size_t len, ov_obj_t index, bool is_slice) {
    ov_int_t i;
    if (ov_obj_is_exact_type(index, &ov_type_int)) {
        // A big int is beyond either end.
        if (!is_slice) {
            ov_raise_IndexError(OV_ERROR_TEXT("string index out of range"));
        }
        return ov_obj_int_sign(index) < 0 ? s : s + len;
    }
    if (!ov_obj_get_int_maybe(index, &i)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("string indices must be integers, not %s"),
                                ov_obj_get_type_str(index));
    }
    const uint8_t *top = s + len;
    const uint8_t *p;
    if (i < 0) {
        p = top;
        for (; i < 0; i++) {
            if (p == s) {
                if (is_slice) {
                    return s;
                }
                ov_raise_IndexError(OV_ERROR_TEXT("string index out of range"));
            }
            // Steps back over continuation bytes to the lead byte. In 'aé', 3 bytes long, index -1
            // moves from offset 3 to 2, a continuation byte, and then to 1, where é starts.
            do {
                p--;
            } while (p > s && utf8_is_cont(*p));
        }
    } else {
        p = s;
        for (; i > 0; i--) {
            if (p == top) {
                break;
            }
            p = utf8_next_char(p);
        }
        // Index 0 of an empty text is caught by p >= top, and an index past the end by either
        // condition. A slice bound skips this test and keeps the end.
        if (!is_slice && (p >= top || i > 0)) {
            ov_raise_IndexError(OV_ERROR_TEXT("string index out of range"));
        }
        if (p > top) {
            p = top;
        }
    }
    return p;
}

// None and 1 are the steps accepted. The check runs before the bounds are looked at, so a slice
// with another step raises whatever its range is.
static void check_step_one(ov_obj_t slice) {
    ov_obj_t step = ((const ov_obj_slice_t *)OV_OBJ_TO_PTR(slice))->step;
    if (step != ov_const_none && ov_obj_get_int(step) != 1) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
}

static ov_obj_t str_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    // The sentinel marks a read; any other value is a store or a delete, which immutable strings
    // do not support.
    if (value != OV_SENTINEL_OBJ) {
        return OV_NULL_OBJ;  // immutable
    }
    size_t len;
    const uint8_t *s = str_data(self, &len);
    const ov_obj_type_t *type = ov_obj_get_type(self);
    bool is_slice = ov_obj_is_exact_type(index, &ov_type_slice);
    if (str_family(self) == &ov_type_bytes) {
        if (is_slice) {
            check_step_one(index);
            ov_bound_slice_t b;
            ov_seq_get_fast_slice_indexes(len, index, &b);
            // The slice has the type of the object it was cut from, so a subclass of bytes yields
            // its own type.
            return ov_obj_new_str_of_type(type, s + b.start, (size_t)(b.stop - b.start));
        }
        // Indexing bytes gives a number from 0 to 255, not a bytes object of length 1.
        return ov_obj_new_small_int(s[ov_get_index(type, len, index, false)]);
    }
    if (is_slice) {
        check_step_one(index);
        const ov_obj_slice_t *sl = (const ov_obj_slice_t *)OV_OBJ_TO_PTR(index);
        // Both bounds become byte pointers at character starts, so the run between them is valid
        // text. For 'héllo'[1:3] they are offsets 1 and 4, and the three bytes between them are
        // 'él'.
        const uint8_t *start = sl->start == ov_const_none ? s : str_index_to_ptr(s, len, sl->start, true);
        const uint8_t *stop = sl->stop == ov_const_none ? s + len : str_index_to_ptr(s, len, sl->stop, true);
        // Crossed or equal bounds give the empty text; without this test the size below would wrap
        // for crossed ones.
        if (stop <= start) {
            return ov_const_empty_str;
        }
        // The result is a plain str even when self is an instance of a subclass.
        return str_new_trusted(&ov_type_str, start, (size_t)(stop - start));
    }
    const uint8_t *p = str_index_to_ptr(s, len, index, false);
    // A single character is interned, so repeated indexing returns the same object instead of
    // allocating a record each time.
    return ov_obj_new_qstr(qstr_from_strn((const char *)p, (size_t)(utf8_next_char(p) - p)));
}

// cur is a byte offset, not a character index, and moves by the width of the character returned.
// Each step is therefore constant work, while indexing the text in a loop would walk it again
// every time.
static ov_obj_t str_it_iternext(ov_obj_t self) {
    ov_obj_seq_it_t *it = (ov_obj_seq_it_t *)OV_OBJ_TO_PTR(self);
    size_t len;
    const uint8_t *s = str_data(it->seq, &len);
    if (it->cur >= len) {
        // The null object ends the iteration, and cur is left alone, so further calls end it
        // again.
        return OV_NULL_OBJ;
    }
    const uint8_t *p = s + it->cur;
    size_t n = (size_t)(utf8_next_char(p) - p);
    it->cur += n;
    return ov_obj_new_qstr(qstr_from_strn((const char *)p, n));
}

static ov_obj_t bytes_it_iternext(ov_obj_t self) {
    ov_obj_seq_it_t *it = (ov_obj_seq_it_t *)OV_OBJ_TO_PTR(self);
    size_t len;
    const uint8_t *s = str_data(it->seq, &len);
    if (it->cur >= len) {
        return OV_NULL_OBJ;
    }
    return ov_obj_new_small_int(s[it->cur++]);
}

// Both kinds use the same iterator record and differ only in the next function: characters for
// str, integers for bytes.
static ov_obj_t str_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    bool is_str = str_family(self) == &ov_type_str;
    return ov_seq_new_iter(self, is_str ? str_it_iternext : bytes_it_iternext, iter_buf);
}

// Returns 0 on success and nonzero on refusal. The buffer is the object's own memory, and the cast
// only removes const for the shared struct; writers have been turned away by then.
static int str_get_buffer(ov_obj_t self, ov_buffer_info_t *info, ov_uint_t flags) {
    if (flags & OV_BUFFER_WRITE) {
        return 1;  // read-only
    }
    size_t len;
    info->buf = (void *)str_data(self, &len);
    info->len = len;
    info->typecode = 'B';
    return 0;
}

// ---- construction from Python -------------------------------------------------------------------

static ov_encoding_t parse_encoding(ov_obj_t name) {
    size_t len;
    const char *s = ov_obj_str_get_data(name, &len);
    if ((len == 5 && memcmp(s, "utf-8", 5) == 0) || (len == 4 && memcmp(s, "utf8", 4) == 0)) {
        return OV_ENCODING_UTF8;
    }
    if (len == 5 && memcmp(s, "ascii", 5) == 0) {
        return OV_ENCODING_ASCII;
    }
    ov_raise_msg_varg(&ov_type_LookupError, OV_ERROR_TEXT("unknown encoding: %q"),
                      qstr_from_strn(s, len));
}

[[noreturn]] static void raise_unimpl_kw(void) {
    ov_raise_NotImplementedError(
        OV_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

ov_obj_t ov_obj_str_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ov_obj_t *args) {
    if (n_kw != 0) {
        raise_unimpl_kw();
    }
    if (n_args > 3) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"), 3,
                                (int)n_args);
    }
    // A subclass gets a new empty record, since the shared empty value is a plain str.
    if (n_args == 0) {
        return type == &ov_type_str ? ov_const_empty_str : ov_obj_new_str_copy(type, nullptr, 0);
    }
    // A single argument is converted by printing it into a growing buffer, which then becomes the
    // object's data. The object's own print slot thus decides what str(x) contains.
    if (n_args == 1) {
        vstr_t vstr;
        ov_print_t print;
        vstr_init_print(&vstr, 16, &print);
        ov_obj_print_helper(&print, args[0], PRINT_STR);
        return ov_obj_new_str_type_from_vstr(type, &vstr);
    }
    // With two or three arguments the first is byte data to be decoded. The third is accepted but
    // not read.
    ov_encoding_t enc = parse_encoding(args[1]);
    ov_buffer_info_t info;
    if (str_family(args[0]) == &ov_type_bytes) {
        size_t len;
        info.buf = (void *)str_data(args[0], &len);
        info.len = len;
    } else {
        // Any other object must offer a readable buffer, or this call raises.
        ov_get_buffer_raise(args[0], &info, OV_BUFFER_READ);
    }
    const uint8_t *data = (const uint8_t *)info.buf;
    // ASCII is a subset of UTF-8: a str must hold valid UTF-8 whatever the encoding asked.
    if (!unicode_encoding_check(enc, data, info.len) ||
        !unicode_encoding_check(OV_ENCODING_UTF8, data, info.len)) {
        raise_unicode_error();
    }
    if (type == &ov_type_str) {
        qstr q = qstr_find_strn((const char *)data, info.len);
        if (q != OV_QSTRnull) {
            return ov_obj_new_qstr(q);
        }
        // Only exact bytes can be shared. The buffer of a bytearray can change later, and an
        // immutable str has to keep its own copy of it.
        if (ov_obj_is_exact_type(args[0], &ov_type_bytes)) {
            // Share the bytes' buffer and hash: both are immutable.
            const ov_obj_str_t *b = (const ov_obj_str_t *)OV_OBJ_TO_PTR(args[0]);
            // The hash may still be 0 if the bytes object has not computed it; the new record then
            // computes it on demand.
            return OV_OBJ_FROM_PTR(str_new_record(type, b->data, b->len, b->hash));
        }
    }
    return ov_obj_new_str_copy(type, data, info.len);
}

ov_obj_t ov_obj_bytes_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ov_obj_t *args) {
    if (n_kw != 0) {
        raise_unimpl_kw();
    }
    if (n_args == 0) {
        // As for str, a subclass gets its own empty record so that its type is kept.
        return type == &ov_type_bytes ? ov_const_empty_bytes : ov_obj_new_str_copy(type, nullptr, 0);
    }
    ov_obj_t arg = args[0];
    // The kinds of argument are tried from specific to general: text, existing bytes, a size, a
    // buffer and lastly an iterable. A str also offers a buffer, so it must be caught here to make
    // the encoding compulsory.
    if (ov_obj_is_str(arg)) {
        if (n_args < 2 || n_args > 3) {
            ov_raise_TypeError(OV_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const uint8_t *data = str_data(arg, &len);
        // Text is stored as UTF-8 already, so that encoding needs no work, while ASCII has to
        // reject text with any wider character.
        if (parse_encoding(args[1]) == OV_ENCODING_ASCII &&
            !unicode_encoding_check(OV_ENCODING_ASCII, data, len)) {
            raise_unicode_error();
        }
        if (len == 0 && type == &ov_type_bytes) {
            return ov_const_empty_bytes;
        }
        // Share the text (an interned word's data lives as long as the run's pools).
        return OV_OBJ_FROM_PTR(str_new_record(type, data, len, ov_obj_str_get_hash(arg)));
    }
    if (n_args > 1) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
    // Immutable bytes of the exact type are returned as they are, without a copy.
    if (ov_obj_is_exact_type(arg, &ov_type_bytes) && type == &ov_type_bytes) {
        return arg;
    }
    // An integer is a size here, not a value: bytes(3) holds three zero bytes.
    if (ov_obj_is_small_int(arg)) {
        ov_int_t n = ov_obj_small_int_value(arg);
        if (n < 0) {
            ov_raise_o(OV_ROM_PTR(&ov_type_ValueError));
        }
        return ov_obj_new_bytes_of_zeros((size_t)n);
    }
    ov_buffer_info_t info;
    if (ov_get_buffer(arg, &info, OV_BUFFER_READ)) {
        // Copied because the owner of the buffer may change it afterwards.
        return ov_obj_new_str_copy(type, (const uint8_t *)info.buf, info.len);
    }
    // A known length only sets the first allocation; the loop takes whatever the iterator delivers
    // and the vstr grows when needed.
    ov_obj_t len_in = ov_obj_len_maybe(arg);
    vstr_t vstr;
    vstr_init(&vstr, len_in != OV_NULL_OBJ && ov_obj_is_small_int(len_in)
                         ? (size_t)ov_obj_small_int_value(len_in) : 16);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = ov_map_arg_getiter(arg, &iter_buf);
    ov_obj_t item;
    while ((item = ov_map_arg_iternext(it)) != OV_NULL_OBJ) {
        ov_int_t v;
        if (!ov_obj_get_int_maybe(item, &v) || v < 0 || v > 255) {
            ov_raise_ValueError(OV_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    // Uses the shared empty object for an iterable with no items, and releases the buffer that
    // would have held them.
    if (vstr.len == 0 && type == &ov_type_bytes) {
        vstr_clear(&vstr);
        return ov_const_empty_bytes;
    }
    return ov_obj_new_str_type_from_vstr(type, &vstr);
}

// ---- method helpers ---------------------------------------------------------------------------

// The bytes of an argument that must be of self's family (str with str; bytes with bytes or
// any readable buffer other than a str).
static const uint8_t *arg_data(const ov_obj_type_t *family, ov_obj_t arg, size_t *len) {
    const ov_obj_type_t *f = str_family(arg);
    if (f == family) {
        return str_data(arg, len);
    }
    if (family == &ov_type_bytes && f == nullptr && ov_obj_is_obj(arg)) {
        ov_buffer_info_t info;
        if (ov_get_buffer(arg, &info, OV_BUFFER_READ)) {
            *len = info.len;
            return (const uint8_t *)info.buf;
        }
    }
    bad_implicit_conversion(arg);
}

// A result of self's family made from a run of self's (valid) data.
static ov_obj_t new_like(const ov_obj_type_t *family, const uint8_t *data, size_t len) {
    return str_new_trusted(family, data, len);
}

// A start or end argument (None meaning the end) as a byte offset, interpreted like a slice
// bound: clamped, negative counted from the end, in characters for str.
static size_t arg_bound(const ov_obj_type_t *family, const uint8_t *s, size_t len, size_t n_args,
                        const ov_obj_t *args, size_t which, bool is_end) {
    // which is the position in args; an argument that was not passed counts as None and selects
    // the natural end of the text.
    if (which >= n_args || args[which] == ov_const_none) {
        return is_end ? len : 0;
    }
    ov_int_t i = ov_obj_get_int(args[which]);
    size_t count = family == &ov_type_str ? utf8_charlen(s, len) : len;
    if (i < 0) {
        i += (ov_int_t)count;
        if (i < 0) {
            i = 0;
        }
    } else if ((size_t)i > count) {
        i = (ov_int_t)count;
    }
    return family == &ov_type_str ? utf8_char_offset(s, len, (size_t)i) : (size_t)i;
}

// True when a start argument lies past the end: then even an empty needle is not found.
static bool start_past_end(const ov_obj_type_t *family, const uint8_t *s, size_t len, size_t n_args,
                           const ov_obj_t *args) {
    if (n_args < 3 || args[2] == ov_const_none) {
        return false;
    }
    ov_int_t i = ov_obj_get_int(args[2]);
    return i > 0 && (size_t)i > (family == &ov_type_str ? utf8_charlen(s, len) : len);
}

// Position of a byte offset as the method reports it: characters for str.
static ov_obj_t position_of(const ov_obj_type_t *family, const uint8_t *s, size_t offset) {
    size_t pos = family == &ov_type_str ? utf8_charlen(s, offset) : offset;
    return ov_obj_new_small_int((ov_int_t)pos);
}

// ---- searching --------------------------------------------------------------------------------

static ov_obj_t str_finder(size_t n_args, const ov_obj_t *args, int direction, bool is_index) {
    const ov_obj_type_t *family = str_family(args[0]);
    size_t len;
    const uint8_t *s = str_data(args[0], &len);
    uint8_t byte;
    const uint8_t *needle;
    size_t nlen;
    // For bytes a small integer stands for one byte. It is placed in a local that outlives the
    // search, so the rest of the function handles it like a one-byte needle.
    if (family == &ov_type_bytes && ov_obj_is_small_int(args[1])) {
        ov_int_t v = ov_obj_small_int_value(args[1]);
        if (v < 0 || v > 255) {
            ov_raise_ValueError(OV_ERROR_TEXT("bytes value out of range"));
        }
        byte = (uint8_t)v;
        needle = &byte;
        nlen = 1;
    } else {
        needle = arg_data(family, args[1], &nlen);
    }
    size_t start = arg_bound(family, s, len, n_args, args, 2, false);
    size_t end = arg_bound(family, s, len, n_args, args, 3, true);
    // end >= start is tested first because the length passed to the search is unsigned and would
    // wrap for crossed bounds.
    const uint8_t *p = end >= start && !start_past_end(family, s, len, n_args, args)
        ? find_subbytes(s + start, end - start, needle, nlen, direction)
        : nullptr;
    if (p == nullptr) {
        if (is_index) {
            ov_raise_ValueError(OV_ERROR_TEXT("substring not found"));
        }
        return ov_obj_new_small_int(-1);
    }
    // p points into the whole text, so the offset is taken from s and already includes the start
    // bound.
    return position_of(family, s, (size_t)(p - s));
}

ov_obj_t ov_obj_str_find(size_t n_args, const ov_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
ov_obj_t ov_obj_str_rfind(size_t n_args, const ov_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
ov_obj_t ov_obj_str_index(size_t n_args, const ov_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
ov_obj_t ov_obj_str_rindex(size_t n_args, const ov_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}

ov_obj_t ov_obj_str_count(size_t n_args, const ov_obj_t *args) {
    const ov_obj_type_t *family = str_family(args[0]);
    size_t len, nlen;
    const uint8_t *s = str_data(args[0], &len);
    const uint8_t *needle = arg_data(family, args[1], &nlen);
    size_t start = arg_bound(family, s, len, n_args, args, 2, false);
    size_t end = arg_bound(family, s, len, n_args, args, 3, true);
    if (end < start || start_past_end(family, s, len, n_args, args)) {
        return ov_obj_new_small_int(0);
    }
    // An empty needle is counted before every character or byte and once at the end:
    // 'abc'.count('') is 4.
    if (nlen == 0) {
        size_t n = family == &ov_type_str ? utf8_charlen(s + start, end - start) : end - start;
        return ov_obj_new_small_int((ov_int_t)n + 1);
    }
    ov_int_t n = 0;
    const uint8_t *p = s + start, *top = s + end;
    // The condition keeps memcmp inside the range; once fewer than nlen bytes remain no match is
    // possible.
    while ((size_t)(top - p) >= nlen) {
        if (memcmp(p, needle, nlen) == 0) {
            n++;
            // Skipping the whole match makes the count non-overlapping: 'aaaa'.count('aa') is 2.
            p += nlen;
        } else {
            p = family == &ov_type_str ? utf8_next_char(p) : p + 1;
        }
    }
    return ov_obj_new_small_int(n);
}

// Tests one prefix or suffix, or a tuple of them, against the range chosen by the optional bounds.
// Alternatives are examined in order and the first match ends the search, so an empty tuple gives
// false.
static bool str_fix_match(size_t n_args, const ov_obj_t *args, bool at_end) {
    const ov_obj_type_t *family = str_family(args[0]);
    size_t len;
    const uint8_t *s = str_data(args[0], &len);
    size_t start = arg_bound(family, s, len, n_args, args, 2, false);
    size_t end = arg_bound(family, s, len, n_args, args, 3, true);
    if (end < start) {
        return false;
    }
    size_t n_fix = 1;
    // A single argument is treated as an array of length 1, which lets one loop serve both forms.
    ov_obj_t *fixes = (ov_obj_t *)&args[1];
    if (ov_obj_is_exact_type(args[1], &ov_type_tuple)) {
        ov_obj_tuple_get(args[1], &n_fix, &fixes);
    }
    for (size_t i = 0; i < n_fix; i++) {
        size_t flen;
        const uint8_t *fix = arg_data(family, fixes[i], &flen);
        // The length test has to come first: for a longer suffix, s + end - flen would point
        // before the range.
        if (flen <= end - start &&
            memcmp(at_end ? s + end - flen : s + start, fix, flen) == 0) {
            return true;
        }
    }
    return false;
}

ov_obj_t ov_obj_str_startswith(size_t n_args, const ov_obj_t *args) {
    return ov_obj_new_bool(str_fix_match(n_args, args, false));
}
ov_obj_t ov_obj_str_endswith(size_t n_args, const ov_obj_t *args) {
    return ov_obj_new_bool(str_fix_match(n_args, args, true));
}

// ---- joining and splitting ----------------------------------------------------------------------

ov_obj_t ov_obj_str_join(ov_obj_t self, ov_obj_t iterable) {
    const ov_obj_type_t *family = str_family(self);
    size_t sep_len;
    const uint8_t *sep = str_data(self, &sep_len);
    size_t n;
    ov_obj_t *items;
    if (ov_obj_is_exact_type(iterable, &ov_type_tuple)) {
        ov_obj_tuple_get(iterable, &n, &items);
    } else {
        // Other iterables are collected into a list first, since an iterator can be walked only
        // once and two passes are needed.
        if (!ov_obj_is_exact_type(iterable, &ov_type_list)) {
            iterable = ov_obj_list_make_new(&ov_type_list, 1, 0, &iterable);
        }
        ov_obj_list_get(iterable, &n, &items);
    }
    // First pass: check the items and measure.
    uint64_t total = n > 0 ? (uint64_t)sep_len * (n - 1) : 0;
    for (size_t i = 0; i < n; i++) {
        if (str_family(items[i]) != family) {
            ov_raise_TypeError(
                OV_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t l;
        (void)str_data(items[i], &l);
        total += l;
    }
    // The 64-bit sum is capped before it is narrowed, so on a 32-bit target an excessive size
    // stays excessive instead of wrapping to a small one.
    size_t len = ov_seq_multiply_len(1, total > SIZE_MAX ? SIZE_MAX : (size_t)total, 1);
    vstr_t vstr;
    vstr_init(&vstr, len + 1);
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            vstr_add_strn(&vstr, (const char *)sep, sep_len);
        }
        size_t l;
        const uint8_t *d = str_data(items[i], &l);
        vstr_add_strn(&vstr, (const char *)d, l);
    }
    return ov_obj_new_str_type_from_vstr(family, &vstr);
}

// Without the argument the limit is -1. The loops stop splitting when the counter is exactly 0, so
// a negative start counts further down and never stops them.
static ov_int_t arg_maxsplit(size_t n_args, const ov_obj_t *args) {
    return n_args > 2 ? ov_obj_get_int(args[2]) : -1;
}

ov_obj_t ov_obj_str_split(size_t n_args, const ov_obj_t *args) {
    const ov_obj_type_t *family = str_family(args[0]);
    size_t len;
    const uint8_t *s = str_data(args[0], &len);
    const uint8_t *top = s + len;
    ov_int_t maxsplit = arg_maxsplit(n_args, args);
    ov_obj_t result = ov_obj_new_list(0, nullptr);
    // With None the empty text gives an empty list, whereas splitting it on an explicit separator
    // gives a list holding one empty text.
    if (n_args < 2 || args[1] == ov_const_none) {
        // Runs of whitespace separate; leading and trailing whitespace is ignored.
        const uint8_t *p = s;
        while (p < top && unichar_isspace(*p)) {
            p++;
        }
        while (p < top) {
            // Once the limit is used up, the rest is kept whole, trailing whitespace included: 'a
            // b c '.split(None, 1) gives 'a' and 'b c '.
            if (maxsplit == 0) {
                ov_obj_list_append(result, new_like(family, p, (size_t)(top - p)));
                break;
            }
            const uint8_t *q = p;
            while (q < top && !unichar_isspace(*q)) {
                q++;
            }
            ov_obj_list_append(result, new_like(family, p, (size_t)(q - p)));
            maxsplit--;
            p = q;
            while (p < top && unichar_isspace(*p)) {
                p++;
            }
        }
        return result;
    }
    size_t sep_len;
    const uint8_t *sep = arg_data(family, args[1], &sep_len);
    // An empty separator would match at p every time without advancing, and the loop would never
    // end.
    if (sep_len == 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("empty separator"));
    }
    const uint8_t *p = s;
    for (;;) {
        // Neighbouring separators are not merged: 'a,,b' gives 'a', '' and 'b'. The piece after
        // the last separator is always appended, even when it is empty.
        const uint8_t *q = maxsplit != 0 ? find_subbytes(p, (size_t)(top - p), sep, sep_len, 1) : nullptr;
        if (q == nullptr) {
            ov_obj_list_append(result, new_like(family, p, (size_t)(top - p)));
            return result;
        }
        ov_obj_list_append(result, new_like(family, p, (size_t)(q - p)));
        p = q + sep_len;
        maxsplit--;
    }
}

// The direction matters only when the number of splits is limited, so calls without a limit are
// passed to ov_obj_str_split.
ov_obj_t ov_obj_str_rsplit(size_t n_args, const ov_obj_t *args) {
    ov_int_t maxsplit = arg_maxsplit(n_args, args);
    if (n_args < 3 || maxsplit < 0) {
        return ov_obj_str_split(n_args, args);
    }
    if (args[1] == ov_const_none) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("rsplit(None,n)"));
    }
    const ov_obj_type_t *family = str_family(args[0]);
    size_t len, sep_len;
    const uint8_t *s = str_data(args[0], &len);
    const uint8_t *sep = arg_data(family, args[1], &sep_len);
    if (sep_len == 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("empty separator"));
    }
    ov_obj_t result = ov_obj_new_list(0, nullptr);
    const uint8_t *end = s + len;
    for (;;) {
        // Takes pieces off the right end, so they are collected last to first. For 'a,b,c' and a
        // limit of 1, q is offset 3: 'c' is appended, end moves to 3, and 'a,b' follows as the
        // remainder.
        const uint8_t *q = maxsplit != 0 ? find_subbytes(s, (size_t)(end - s), sep, sep_len, -1) : nullptr;
        if (q == nullptr) {
            ov_obj_list_append(result, new_like(family, s, (size_t)(end - s)));
            break;
        }
        ov_obj_list_append(result, new_like(family, q + sep_len, (size_t)(end - q - sep_len)));
        end = q;
        maxsplit--;
    }
    // Restores text order after the backward collection, giving 'a,b' and then 'c' in the example
    // above.
    ov_obj_list_reverse(result);
    return result;
}

ov_obj_t ov_obj_str_splitlines(size_t n_args, const ov_obj_t *args) {
    const ov_obj_type_t *family = str_family(args[0]);
    bool keepends = n_args > 1 && ov_obj_is_true(args[1]);
    size_t len;
    const uint8_t *s = str_data(args[0], &len);
    const uint8_t *top = s + len, *p = s;
    ov_obj_t result = ov_obj_new_list(0, nullptr);
    // The loop ends when the text does, so a final line break adds no empty line: 'a\r\nb\n' gives
    // 'a' and 'b'. Empty text gives an empty list.
    while (p < top) {
        const uint8_t *q = p;
        while (q < top && *q != '\n' && *q != '\r') {
            q++;
        }
        const uint8_t *next = q;
        if (q < top) {
            // A carriage return followed by a newline is one break. The q + 1 < top test prevents
            // reading the byte after a final carriage return.
            next = q + ((*q == '\r' && q + 1 < top && q[1] == '\n') ? 2 : 1);
        }
        // q is the end of the line's text and next is the end of its break, so keepends only
        // chooses which of the two closes the piece.
        ov_obj_list_append(result, new_like(family, p, (size_t)((keepends ? next : q) - p)));
        p = next;
    }
    return result;
}

// Returns three parts in every case. Without a match the whole text goes first for partition and
// last for rpartition: 'abc' gives ('abc', '', '') or ('', '', 'abc').
static ov_obj_t str_partitioner(ov_obj_t self, ov_obj_t sep_in, int direction) {
    const ov_obj_type_t *family = str_family(self);
    size_t len, sep_len;
    const uint8_t *s = str_data(self, &len);
    const uint8_t *sep = arg_data(family, sep_in, &sep_len);
    if (sep_len == 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("empty separator"));
    }
    ov_obj_t empty = empty_of(family);
    ov_obj_t parts[3];
    const uint8_t *q = find_subbytes(s, len, sep, sep_len, direction);
    if (q == nullptr) {
        parts[0] = direction > 0 ? self : empty;
        parts[1] = empty;
        parts[2] = direction > 0 ? empty : self;
    } else {
        parts[0] = new_like(family, s, (size_t)(q - s));
        // The separator object passed in is placed in the tuple itself, without making a new one.
        parts[1] = sep_in;
        parts[2] = new_like(family, q + sep_len, (size_t)(s + len - q - sep_len));
    }
    return ov_obj_new_tuple(3, parts);
}

ov_obj_t ov_obj_str_partition(ov_obj_t self, ov_obj_t sep) {
    return str_partitioner(self, sep, 1);
}
ov_obj_t ov_obj_str_rpartition(ov_obj_t self, ov_obj_t sep) {
    return str_partitioner(self, sep, -1);
}

// ---- stripping, replacing, padding and case ----------------------------------------------------

// True when the character at p (one byte for bytes) is one of chars.
static bool in_chars(const ov_obj_type_t *family, const uint8_t *p, size_t n, const uint8_t *chars,
                     size_t chars_len) {
    if (family == &ov_type_bytes) {
        return memchr(chars, *p, chars_len) != nullptr;
    }
    // Whole characters only, so stripping never splits a multi-byte character.
    const uint8_t *c = chars, *top = chars + chars_len;
    while (c < top) {
        const uint8_t *cn = utf8_next_char(c);
        if ((size_t)(cn - c) == n && memcmp(c, p, n) == 0) {
            return true;
        }
        c = cn;
    }
    return false;
}

static ov_obj_t str_stripper(size_t n_args, const ov_obj_t *args, bool left, bool right) {
    const ov_obj_type_t *family = str_family(args[0]);
    size_t len, chars_len;
    const uint8_t *s = str_data(args[0], &len);
    const uint8_t *chars;
    if (n_args < 2 || args[1] == ov_const_none) {
        // The default set is these six ASCII whitespace characters, one byte each, hence the
        // length of 6 without the closing zero.
        chars = (const uint8_t *)" \t\n\r\v\f";
        chars_len = 6;
    } else {
        chars = arg_data(family, args[1], &chars_len);
    }
    const uint8_t *p = s, *top = s + len;
    if (left) {
        while (p < top) {
            const uint8_t *n = family == &ov_type_str ? utf8_next_char(p) : p + 1;
            if (!in_chars(family, p, (size_t)(n - p), chars, chars_len)) {
                break;
            }
            p = n;
        }
    }
    if (right) {
        // Stops at p, where the left side ended, so text made up only of strippable characters
        // becomes empty and the two ends never cross.
        while (top > p) {
            const uint8_t *c = top - 1;
            // Finds the lead byte of the last character by moving back over continuation bytes, so
            // that in_chars receives a whole character. For bytes the loop does not run and c is
            // the last byte.
            while (family == &ov_type_str && c > p && utf8_is_cont(*c)) {
                c--;
            }
            if (!in_chars(family, c, (size_t)(top - c), chars, chars_len)) {
                break;
            }
            top = c;
        }
    }
    // If nothing was removed the same object is returned, subclass type included; otherwise the
    // result is a plain value of the family.
    if (p == s && top == s + len) {
        return args[0];
    }
    return new_like(family, p, (size_t)(top - p));
}

ov_obj_t ov_obj_str_strip(size_t n_args, const ov_obj_t *args) {
    return str_stripper(n_args, args, true, true);
}
ov_obj_t ov_obj_str_lstrip(size_t n_args, const ov_obj_t *args) {
    return str_stripper(n_args, args, true, false);
}
ov_obj_t ov_obj_str_rstrip(size_t n_args, const ov_obj_t *args) {
    return str_stripper(n_args, args, false, true);
}

ov_obj_t ov_obj_str_replace(size_t n_args, const ov_obj_t *args) {
    const ov_obj_type_t *family = str_family(args[0]);
    // A negative limit, the default, replaces every occurrence.
    ov_int_t max = n_args > 3 ? ov_obj_get_int(args[3]) : -1;
    size_t len, old_len, new_len;
    const uint8_t *s = str_data(args[0], &len);
    const uint8_t *old = arg_data(family, args[1], &old_len);
    const uint8_t *rep = arg_data(family, args[2], &new_len);
    // The text is also returned unchanged when old is longer than it, since no match can fit.
    if (max == 0 || len < old_len) {
        return args[0];
    }
    const uint8_t *top = s + len;
    // An empty old matches before every character (every byte for bytes) and at the end.
    auto advance = [&](const uint8_t *p) {
        return family == &ov_type_str ? utf8_next_char(p) : p + 1;
    };
    // Pass 1 counts the replacements, pass 2 fills a buffer of the exact size.
    uint64_t count = 0;
    // p <= top, not p < top, so that an empty old can also match at the very end. 'ab'.replace('',
    // '-') counts offsets 0, 1 and 2 and results in '-a-b-'.
    for (const uint8_t *p = s; p <= top && (max < 0 || count < (uint64_t)max);) {
        const uint8_t *q = old_len == 0 ? p : find_subbytes(p, (size_t)(top - p), old, old_len, 1);
        if (q == nullptr) {
            break;
        }
        count++;
        if (old_len == 0) {
            // The match at the end is the last one; advancing from there would leave the text.
            if (q == top) {
                break;
            }
            p = advance(q);
        } else {
            p = q + old_len;
        }
    }
    if (count == 0) {
        return args[0];
    }
    // Adding before subtracting keeps the unsigned value from going below zero, as the replaced
    // parts are never longer than the text. Replacing x by 'yz' in 'axbx' gives 4 + 2 * 2 - 2 * 1
    // = 6.
    uint64_t total = (uint64_t)len + count * new_len - count * old_len;
    size_t out_len = ov_seq_multiply_len(1, total > SIZE_MAX ? SIZE_MAX : (size_t)total, 1);
    vstr_t vstr;
    vstr_init(&vstr, out_len + 1);
    const uint8_t *p = s;
    // Repeats the searches of the first pass from the same positions, so each one finds its match
    // again and q is not null. Both loops must advance alike for the computed size to hold.
    for (uint64_t done = 0; done < count; done++) {
        const uint8_t *q = old_len == 0 ? p : find_subbytes(p, (size_t)(top - p), old, old_len, 1);
        vstr_add_strn(&vstr, (const char *)p, (size_t)(q - p));
        vstr_add_strn(&vstr, (const char *)rep, new_len);
        if (old_len == 0) {
            if (q == top) {
                p = top;
                break;
            }
            // With an empty old nothing is removed, so the character after the insertion is copied
            // here before moving on.
            const uint8_t *n = advance(q);
            vstr_add_strn(&vstr, (const char *)q, (size_t)(n - q));
            p = n;
        } else {
            p = q + old_len;
        }
    }
    // Copies what follows the last replacement, including matches left alone because of the limit.
    vstr_add_strn(&vstr, (const char *)p, (size_t)(top - p));
    return ov_obj_new_str_type_from_vstr(family, &vstr);
}

ov_obj_t ov_obj_str_center(ov_obj_t self, ov_obj_t width_in) {
    const ov_obj_type_t *family = str_family(self);
    size_t len;
    const uint8_t *s = str_data(self, &len);
    // The width is measured in characters, whereas the buffer below is sized in bytes.
    size_t count = family == &ov_type_str ? utf8_charlen(s, len) : len;
    ov_int_t width = ov_obj_get_int(width_in);
    if (width <= 0 || (size_t)width <= count) {
        return self;
    }
    // An odd number of spaces puts the extra one on the right: 'ab' centred in 5 has pad 3 and
    // left 1, giving one space before and two after.
    size_t pad = (size_t)width - count, left = pad / 2;
    vstr_t vstr;
    vstr_init(&vstr, len + pad + 1);
    for (size_t i = 0; i < left; i++) {
        vstr_add_byte(&vstr, ' ');
    }
    vstr_add_strn(&vstr, (const char *)s, len);
    for (size_t i = left; i < pad; i++) {
        vstr_add_byte(&vstr, ' ');
    }
    return ov_obj_new_str_type_from_vstr(family, &vstr);
}

// Converts byte for byte, so the result has the same length and the buffer can be set to full size
// in advance. Only ASCII letters change; é stays as it is in either direction.
static ov_obj_t str_case(ov_obj_t self, unichar (*convert)(unichar)) {
    size_t len;
    const uint8_t *s = str_data(self, &len);
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    for (size_t i = 0; i < len; i++) {
        vstr.buf[i] = (char)convert(s[i]);  // bytes >= 0x80 are no letters: unchanged
    }
    return ov_obj_new_str_type_from_vstr(str_family(self), &vstr);
}

ov_obj_t ov_obj_str_lower(ov_obj_t self) {
    return str_case(self, unichar_tolower);
}
ov_obj_t ov_obj_str_upper(ov_obj_t self) {
    return str_case(self, unichar_toupper);
}

// Applies the test to each byte, not each character, and stops at the first failure. Empty text
// gives false, although no byte fails the test.
static ov_obj_t str_all_in_class(ov_obj_t self, bool (*in_class)(unichar)) {
    size_t len;
    const uint8_t *s = str_data(self, &len);
    if (len == 0) {
        return ov_const_false;
    }
    for (size_t i = 0; i < len; i++) {
        if (!in_class(s[i])) {
            return ov_const_false;
        }
    }
    return ov_const_true;
}

ov_obj_t ov_obj_str_isspace(ov_obj_t self) {
    return str_all_in_class(self, unichar_isspace);
}
ov_obj_t ov_obj_str_isalpha(ov_obj_t self) {
    return str_all_in_class(self, unichar_isalpha);
}
ov_obj_t ov_obj_str_isdigit(ov_obj_t self) {
    return str_all_in_class(self, unichar_isdigit);
}

// Non-empty, at least one letter, and every letter in the case.
static ov_obj_t str_is_case(ov_obj_t self, bool upper) {
    size_t len;
    const uint8_t *s = str_data(self, &len);
    bool letter = false;
    for (size_t i = 0; i < len; i++) {
        if (unichar_isalpha(s[i])) {
            letter = true;
            if ((upper ? unichar_isupper(s[i]) : unichar_islower(s[i])) == false) {
                return ov_const_false;
            }
        }
    }
    return ov_obj_new_bool(letter);
}

ov_obj_t ov_obj_str_isupper(ov_obj_t self) {
    return str_is_case(self, true);
}
ov_obj_t ov_obj_str_islower(ov_obj_t self) {
    return str_is_case(self, false);
}

// ---- encoding and hex ---------------------------------------------------------------------------

ov_obj_t ov_obj_str_encode(size_t n_args, const ov_obj_t *args) {
    ov_obj_t a[3] = {args[0], n_args > 1 ? args[1] : ov_obj_new_qstr(OV_QSTR_utf_hyphen_8),
                     n_args > 2 ? args[2] : ov_const_none};
    return ov_obj_bytes_make_new(&ov_type_bytes, n_args > 2 ? 3 : 2, 0, a);
}

// The reverse of encode: with the default encoding filled in, the str constructor takes its
// decoding path. With a single argument it would print the b'...' form instead.
ov_obj_t ov_obj_bytes_decode(size_t n_args, const ov_obj_t *args) {
    ov_obj_t a[3] = {args[0], n_args > 1 ? args[1] : ov_obj_new_qstr(OV_QSTR_utf_hyphen_8),
                     n_args > 2 ? args[2] : ov_const_none};
    return ov_obj_str_make_new(&ov_type_str, n_args > 2 ? 3 : 2, 0, a);
}

ov_obj_t ov_obj_bytes_hex(size_t n_args, const ov_obj_t *args) {
    size_t len;
    const uint8_t *s = str_data(args[0], &len);
    // The separator is the first character of sep: a whole UTF-8 sequence for a str, so the
    // result stays valid text; a bytes separator's first byte is checked with the result.
    const char *sep = nullptr;
    size_t sep_len = 0;
    bool sep_trusted = true;
    if (n_args > 1) {
        size_t n;
        sep = ov_obj_str_get_data(args[1], &n);
        if (n > 0) {
            sep_trusted = ov_obj_is_str(args[1]);
            // An empty separator leaves sep_len at 0 and has the same effect as none.
            sep_len = sep_trusted ? (size_t)(utf8_next_char((const uint8_t *)sep) - (const uint8_t *)sep) : 1;
        }
    }
    if (len == 0) {
        return ov_const_empty_str;
    }
    static const char digits[] = "0123456789abcdef";
    vstr_t vstr;
    // Reserves a separator for every byte although the first has none: two bytes with ':' reserve
    // 2 * 3 + 1 = 7, and '0a:ff' uses 5.
    vstr_init(&vstr, len * (2 + sep_len) + 1);
    for (size_t i = 0; i < len; i++) {
        if (i > 0 && sep_len != 0) {
            vstr_add_strn(&vstr, sep, sep_len);
        }
        // The high half of the byte comes first: 0x0a gives digits[0] and digits[10], which is
        // '0a'.
        vstr_add_byte(&vstr, (uint8_t)digits[s[i] >> 4]);
        vstr_add_byte(&vstr, (uint8_t)digits[s[i] & 15]);
    }
    // Digits and a separator taken from a str are valid text, so only a separator byte from a
    // bytes object makes the check necessary.
    return sep_trusted ? ov_obj_new_str_from_utf8_vstr(&vstr) : ov_obj_new_str_from_vstr(&vstr);
}

// The caller must have tested the character with unichar_isxdigit, as other characters give
// meaningless numbers. 'F' is lowered to 'f' and yields 5 + 10 = 15.
static int hex_value(uint8_t c) {
    return unichar_isdigit(c) ? c - '0' : (unichar_tolower(c) - 'a' + 10);
}

// Accepts str or bytes as input. Whitespace may stand between pairs but not inside one: '0a ff'
// gives two bytes, while '0 a' raises ValueError because a space follows the first digit.
ov_obj_t ov_obj_bytes_fromhex(ov_obj_t type, ov_obj_t text) {
    (void)type;
    size_t len;
    const uint8_t *s = (const uint8_t *)ov_obj_str_get_data(text, &len);
    vstr_t vstr;
    vstr_init(&vstr, len / 2 + 1);
    for (size_t i = 0; i < len;) {
        if (unichar_isspace(s[i])) {
            i++;
            continue;
        }
        // The length test comes first, so a single digit left at the end is an error and s[i + 1]
        // is not read beyond the text.
        if (i + 1 >= len || !unichar_isxdigit(s[i]) || !unichar_isxdigit(s[i + 1])) {
            vstr_clear(&vstr);
            ov_raise_ValueError(OV_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr, (uint8_t)(hex_value(s[i]) * 16 + hex_value(s[i + 1])));
        i += 2;
    }
    if (vstr.len == 0) {
        vstr_clear(&vstr);
        return ov_const_empty_bytes;
    }
    return ov_obj_new_bytes_from_vstr(&vstr);
}

// ---- method tables -------------------------------------------------------------------------------

static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, ov_obj_str_find);
// The two numbers are the least and most arguments, self included. The functions rely on them: the
// finders read args[1] without testing n_args and look only for the bounds in args[2] and args[3].
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, ov_obj_str_rfind);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, ov_obj_str_index);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, ov_obj_str_rindex);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, ov_obj_str_count);
static OV_DEFINE_CONST_FUN_OBJ_2(str_join_obj, ov_obj_str_join);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, ov_obj_str_split);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, ov_obj_str_rsplit);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_splitlines_obj, 1, 2, ov_obj_str_splitlines);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, ov_obj_str_startswith);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, ov_obj_str_endswith);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, ov_obj_str_strip);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, ov_obj_str_lstrip);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, ov_obj_str_rstrip);
static OV_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, ov_obj_str_format);
// Self, old and new are required, so ov_obj_str_replace tests only for the optional limit.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, ov_obj_str_replace);
static OV_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, ov_obj_str_partition);
static OV_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, ov_obj_str_rpartition);
static OV_DEFINE_CONST_FUN_OBJ_2(str_center_obj, ov_obj_str_center);
static OV_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, ov_obj_str_lower);
static OV_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, ov_obj_str_upper);
static OV_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, ov_obj_str_isspace);
static OV_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, ov_obj_str_isalpha);
static OV_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, ov_obj_str_isdigit);
static OV_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, ov_obj_str_isupper);
static OV_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, ov_obj_str_islower);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, ov_obj_str_encode);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, ov_obj_bytes_decode);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_obj, 1, 2, ov_obj_bytes_hex);
static OV_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, ov_obj_bytes_fromhex);
// Wraps the two-argument function for use through the type, so fromhex receives the type first and
// the text second.
static OV_DEFINE_CONST_TYPE_FUN_OBJ(bytes_fromhex_obj, ov_type_bytes, bytes_fromhex_fun_obj);

// The methods str and bytes share, in one list for both tables.
#define STR_COMMON_METHODS                                                       \
    {OV_ROM_QSTR(OV_QSTR_find), OV_ROM_PTR(&str_find_obj)},                      \
    {OV_ROM_QSTR(OV_QSTR_rfind), OV_ROM_PTR(&str_rfind_obj)},                    \
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&str_index_obj)},                    \
    {OV_ROM_QSTR(OV_QSTR_rindex), OV_ROM_PTR(&str_rindex_obj)},                  \
    {OV_ROM_QSTR(OV_QSTR_join), OV_ROM_PTR(&str_join_obj)},                      \
    {OV_ROM_QSTR(OV_QSTR_split), OV_ROM_PTR(&str_split_obj)},                    \
    {OV_ROM_QSTR(OV_QSTR_splitlines), OV_ROM_PTR(&str_splitlines_obj)},          \
    {OV_ROM_QSTR(OV_QSTR_rsplit), OV_ROM_PTR(&str_rsplit_obj)},                  \
    {OV_ROM_QSTR(OV_QSTR_startswith), OV_ROM_PTR(&str_startswith_obj)},          \
    {OV_ROM_QSTR(OV_QSTR_endswith), OV_ROM_PTR(&str_endswith_obj)},              \
    {OV_ROM_QSTR(OV_QSTR_strip), OV_ROM_PTR(&str_strip_obj)},                    \
    {OV_ROM_QSTR(OV_QSTR_lstrip), OV_ROM_PTR(&str_lstrip_obj)},                  \
    {OV_ROM_QSTR(OV_QSTR_rstrip), OV_ROM_PTR(&str_rstrip_obj)},                  \
    {OV_ROM_QSTR(OV_QSTR_format), OV_ROM_PTR(&str_format_obj)},                  \
    {OV_ROM_QSTR(OV_QSTR_replace), OV_ROM_PTR(&str_replace_obj)},                \
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&str_count_obj)},                    \
    {OV_ROM_QSTR(OV_QSTR_partition), OV_ROM_PTR(&str_partition_obj)},            \
    {OV_ROM_QSTR(OV_QSTR_rpartition), OV_ROM_PTR(&str_rpartition_obj)},          \
    {OV_ROM_QSTR(OV_QSTR_center), OV_ROM_PTR(&str_center_obj)},                  \
    {OV_ROM_QSTR(OV_QSTR_lower), OV_ROM_PTR(&str_lower_obj)},                    \
    {OV_ROM_QSTR(OV_QSTR_upper), OV_ROM_PTR(&str_upper_obj)},                    \
    {OV_ROM_QSTR(OV_QSTR_isspace), OV_ROM_PTR(&str_isspace_obj)},                \
    {OV_ROM_QSTR(OV_QSTR_isalpha), OV_ROM_PTR(&str_isalpha_obj)},                \
    {OV_ROM_QSTR(OV_QSTR_isdigit), OV_ROM_PTR(&str_isdigit_obj)},                \
    {OV_ROM_QSTR(OV_QSTR_isupper), OV_ROM_PTR(&str_isupper_obj)},                \
    {OV_ROM_QSTR(OV_QSTR_islower), OV_ROM_PTR(&str_islower_obj)}

// encode exists only on str and decode only on bytes, so each conversion is offered in one
// direction. A method meant for both belongs in the shared list.
static const ov_rom_map_elem_t str_locals_table[] = {
    STR_COMMON_METHODS,
    {OV_ROM_QSTR(OV_QSTR_encode), OV_ROM_PTR(&str_encode_obj)},
};
static OV_DEFINE_CONST_DICT(str_locals_dict, str_locals_table);

// hex, fromhex and decode treat the value as raw bytes and are therefore not offered on str.
static const ov_rom_map_elem_t bytes_locals_table[] = {
    STR_COMMON_METHODS,
    {OV_ROM_QSTR(OV_QSTR_hex), OV_ROM_PTR(&bytes_hex_obj)},
    {OV_ROM_QSTR(OV_QSTR_fromhex), OV_ROM_PTR(&bytes_fromhex_obj)},
    {OV_ROM_QSTR(OV_QSTR_decode), OV_ROM_PTR(&bytes_decode_obj)},
};
static OV_DEFINE_CONST_DICT(bytes_locals_dict, bytes_locals_table);

// ---- the types ----------------------------------------------------------------------------------

#define STR_TYPE_SLOTS(mk, locals)                                                      \
    .slot_index_make_new = 1, .slot_index_print = 2, .slot_index_unary_op = 3,              \
    .slot_index_binary_op = 4, .slot_index_subscr = 5, .slot_index_iter = 6,                 \
    .slot_index_buffer = 7, .slot_index_locals_dict = 8,                                     \
    .slots = {{.make_new = mk}, {.print = str_print}, {.unary_op = str_unary_op},      \
              {.binary_op = str_binary_op}, {.subscr = str_subscr}, {.getiter = str_getiter}, \
              {.buffer = str_get_buffer}, {.locals_dict = &locals}}

// Both types get the same slot functions apart from the constructor and the method table. They
// must keep str_binary_op in its slot, because str_family recognises them by it.
const ov_obj_type_t ov_type_str = {.base = {&ov_type_type}, .flags = OV_TF_JSON,
    .name = OV_QSTR_str, STR_TYPE_SLOTS(ov_obj_str_make_new, str_locals_dict)};
const ov_obj_type_t ov_type_bytes = {.base = {&ov_type_type}, .flags = OV_TF_JSON,
    .name = OV_QSTR_bytes, STR_TYPE_SLOTS(ov_obj_bytes_make_new, bytes_locals_dict)};
