// The .ovy writer and loader (format in persistentcode.h).
#include "py/persistentcode.h"
#include <cstring>
#include "py/bc.h"
#include "py/misc.h"
#include "py/mpz.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"
#include "py/formatfloat.h"
#include "py/vstr.h"
// Big integers and complex numbers come with their object types.
#if __has_include("py/objint.h") && __has_include("py/objfloat.h")
#include "py/objfloat.h"
#include "py/objint.h"
// Moves a compiled module between its in-memory form and a byte stream. Loading pulls single bytes
// from a source, checks the header, fills the string and constant tables, then reads the tree of
// code blocks, each checked against the table sizes before it is decoded. Saving writes the same
// sections in the same order through a print callback, so each save function has to stay the
// mirror of its load counterpart. Malformed input ends in a ValueError, and a callback registered
// before the first read closes the source on that path as well.
#define OVY_BIG_NUMBERS 1
#else
// In this configuration a big int or complex constant is reported as incompatible on loading,
// while small ints and floats still load.
#define OVY_BIG_NUMBERS 0
#endif

// ---- loading -----------------------------------------------------------------------------

namespace {

// Does not return, so callers holding a temporary buffer or mpz release it before calling.
[[noreturn]] void incompatible() {
    ov_raise_ValueError(OV_ERROR_TEXT("incompatible .ovy file"));
}

// Travels through the nested load functions. The two counts stay 0 until the table sizes are
// known, and load_raw_code uses them as limits, so the tables have to come before the code.
struct loader_t {
    ov_ovy_source_t *src;
    size_t n_qstr;
    size_t n_obj;
};

uint8_t read_byte(loader_t *ld) {
    ov_uint_t b = ld->src->readbyte(ld->src->data);
    // Compared at full width, before the narrowing cast, so the end marker is not mistaken for a
    // data byte.
    if (b == OV_OVY_SOURCE_EOF) {
        incompatible();  // a file that ends early
    }
    return (uint8_t)b;
}

void read_bytes(loader_t *ld, uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        buf[i] = read_byte(ld);
    }
}

// At most a machine word: a longer run of continuation bytes is malformed.
size_t read_uint(loader_t *ld) {
    // Seven bits per byte, highest group first, with the top bit set on all but the last byte:
    // 0x81 0x00 gives (1 << 7) | 0 = 128.
    ov_uint_t v = 0;
    for (;;) {
        // The next shift would push out the top seven bits, so they have to be clear.
        if ((v >> (sizeof(ov_uint_t) * 8 - 7)) != 0) {
            incompatible();
        }
        uint8_t b = read_byte(ld);
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            return v;
        }
    }
}

// Reads len bytes and the terminating zero into a fresh heap buffer.
char *read_text(loader_t *ld, size_t len) {
    // len + 1 would wrap to 0 for this value.
    if (len == (size_t)-1) {
        incompatible();
    }
    char *buf = (char *)m_malloc_without_collect(len + 1);
    read_bytes(ld, (uint8_t *)buf, len);
    read_byte(ld);  // the terminating zero, ignored
    // Written here rather than taken from the file, so the buffer ends in a zero whatever byte was
    // stored there.
    buf[len] = 0;
    return buf;
}

// The low bit selects the form. An odd value is the id of a static string (7 means id 3); an even
// one is twice the length of the text that follows (6 means three bytes and a zero).
qstr load_qstr(loader_t *ld) {
    size_t v = read_uint(ld);
    if (v & 1) {
        if ((v >> 1) >= OV_QSTRnumber_of_static) {
            incompatible();
        }
        return v >> 1;
    }
    size_t len = v >> 1;
    // Checked before read_text, so an overlong length causes no allocation.
    if (len > QSTR_MAX_LEN) {
        incompatible();
    }
    char *text = read_text(ld, len);
    if (!unicode_encoding_check(OV_ENCODING_UTF8, (const uint8_t *)text, len)) {
        m_free(text);
        incompatible();  // strings become str objects, which are always valid UTF-8
    }
    qstr q = qstr_from_strn(text, len);
    m_free(text);
    return q;
}

// Takes the decimal text written by save_number_text. Whether the result is a small int is decided
// by this build's range and not by the file. Each way out releases big first.
ov_obj_t load_int(const char *text, size_t len) {
    mpz_t big;
    mpz_init_zero(&big);
    ov_parsed_int_t parsed;
    ov_parse_int_result_t r = ov_parse_int_text(text, len, 10, &big, &parsed);
    if (r != OV_PARSE_INT_OK) {
        mpz_deinit(&big);
        incompatible();
    }
    if (!parsed.is_big) {
        mpz_deinit(&big);
        return ov_obj_new_small_int(parsed.small);
    }
#if OVY_BIG_NUMBERS
    ov_obj_t o = ov_obj_int_from_mpz(&big);
    mpz_deinit(&big);
    return o;
#else
    mpz_deinit(&big);
    incompatible();
#endif
}

// Constants without a payload return straight from the switch, and tuples recurse once per item.
// The remaining kinds share one layout, a length and then text, which is decoded after the switch.
ov_obj_t load_obj(loader_t *ld) {
    ov_stack_check();  // tuples nest
    uint8_t kind = read_byte(ld);
    switch (kind) {
        case OV_OVY_OBJ_NONE:
            return ov_const_none;
        case OV_OVY_OBJ_FALSE:
            return ov_const_false;
        case OV_OVY_OBJ_TRUE:
            return ov_const_true;
        case OV_OVY_OBJ_ELLIPSIS:
            return ov_const_ellipsis;
        case OV_OVY_OBJ_TUPLE: {
            size_t n = read_uint(ld);
            // Keeps the tuple header plus n items within size_t, since n comes straight from the
            // file.
            if (n > ((size_t)-1 - sizeof(ov_obj_tuple_t)) / sizeof(ov_obj_t)) {
                incompatible();
            }
            if (n == 0) {
                return ov_const_empty_tuple;
            }
            ov_obj_t t = ov_obj_new_tuple(n, nullptr);
            ov_obj_tuple_t *tt = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(t);
            for (size_t i = 0; i < n; ++i) {
                tt->items[i] = load_obj(ld);
            }
            return t;
        }
        case OV_OVY_OBJ_STR:
        case OV_OVY_OBJ_BYTES:
        case OV_OVY_OBJ_INT:
        case OV_OVY_OBJ_FLOAT:
        case OV_OVY_OBJ_COMPLEX:
            break;
        // Unknown kinds stop here, before any following bytes are taken for a length.
        default:
            incompatible();
    }
    size_t len = read_uint(ld);
    char *text = read_text(ld, len);
    ov_obj_t o;
    if (kind == OV_OVY_OBJ_STR) {
        if (!unicode_encoding_check(OV_ENCODING_UTF8, (const uint8_t *)text, len)) {
            m_free(text);
            incompatible();
        }
        o = ov_obj_new_str(text, len);
    } else if (kind == OV_OVY_OBJ_BYTES) {
        o = len == 0 ? ov_const_empty_bytes : ov_obj_new_bytes((const uint8_t *)text, len);
    } else if (kind == OV_OVY_OBJ_INT) {
        o = load_int(text, len);
    } else {
        ov_parsed_decimal_t dec;
        bool is_complex = kind == OV_OVY_OBJ_COMPLEX;
        // The flag is passed for both options: a float must be a single number without a j, while
        // a complex may have two parts, as in "1.5-2j".
        if (!ov_parse_decimal_text(text, len, is_complex, is_complex, &dec)) {
            m_free(text);
            incompatible();
        }
#if OVY_BIG_NUMBERS
        o = is_complex ? ov_obj_new_complex(dec.real, dec.imag) : ov_obj_new_float(dec.real);
#else
        if (is_complex) {
            m_free(text);
            incompatible();
        }
        o = ov_obj_new_float(dec.real);
#endif
    }
    m_free(text);
    return o;
}

// The first number packs the kind in bits 0-1, the children flag in bit 2 and the byte count
// above. A 100-byte function with children is 100 * 8 + 4 = 804. Its bytecode comes next, then the
// child count and the children, each read by this same function.
ov_raw_code_t *load_raw_code(loader_t *ld) {
    ov_stack_check();  // the code tree nests
    size_t kind_len = read_uint(ld);
    if ((kind_len & 3) != 0) {
        incompatible();  // only bytecode
    }
    bool has_children = (kind_len & 4) != 0;
    size_t len = kind_len >> 3;
    if (len == 0) {
        incompatible();
    }
    uint8_t *fun_data = (uint8_t *)m_malloc_without_collect(len);
    read_bytes(ld, fun_data, len);
    size_t n_children = 0;
    ov_raw_code_t **children = nullptr;
    if (has_children) {
        n_children = read_uint(ld);
        // A set flag with no children is malformed, as save_raw_code sets it only for a count
        // above 0. The second test keeps the array size from wrapping.
        if (n_children == 0 || n_children > (size_t)-1 / sizeof(ov_raw_code_t *)) {
            incompatible();
        }
        children = m_new0(ov_raw_code_t *, n_children);
        for (size_t i = 0; i < n_children; ++i) {
            children[i] = load_raw_code(ld);
        }
    }
    // Built after the children are read, because their number is one of the limits the bytecode is
    // checked against.
    ov_bc_check_limits_t limits = {ld->n_qstr, ld->n_obj, n_children};
    // Has to precede ov_bc_decode_prelude, which is given no length and so cannot tell where the
    // data ends.
    if (!ov_bc_check_fun_data(fun_data, len, &limits)) {
        incompatible();
    }
    // Decoding advances p, while fun_data must keep pointing at the start for the raw code below.
    const uint8_t *p = fun_data;
    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(&p, &pre);
    ov_raw_code_t *rc = ov_emit_glue_new_raw_code();
    // The raw code receives fun_data and children themselves, so neither is freed here.
    ov_emit_glue_assign_bytecode(rc, fun_data, len, children, n_children,
                                 (uint16_t)pre.scope_flags);
    return rc;
}

// node has to stay the first member: close_source gets the node's address and casts it back to the
// whole struct.
struct close_node_t {
    nlr_jump_callback_node_t node;
    ov_ovy_source_t *src;
};

void close_source(void *ctx) {
    ov_ovy_source_t *src = ((close_node_t *)ctx)->src;
    src->close(src->data);
}

}  // namespace

// The caller provides cm with its context already set. If loading raises, rc and the counts in cm
// keep their old values, although the context may already point at partly filled tables.
void ov_raw_code_load_source(ov_ovy_source_t *src, ov_compiled_module_t *cm) {
    close_node_t closer;
    closer.src = src;
    // Registered before the first read, so that an error in any nested loader still closes the
    // source. The node lives in this stack frame and therefore has to be popped before returning.
    nlr_push_jump_callback(&closer.node, close_source);
    loader_t ld = {src, 0, 0};

    uint8_t header[4];
    read_bytes(&ld, header, 4);
    // Tested ahead of the general header check, so that this magic gets its own message.
    if (header[0] == OV_OVY_FOREIGN_MAGIC) {
        ov_raise_ValueError(OV_ERROR_TEXT("Orvane .ovy file; use Tarnwick ovy-cross"));
    }
    // The architecture number has five bits: the low four come from bits 2-5 of the byte and the
    // fifth from bit 7. For example, 0x84 gives 1 | 0x10 = 17.
    unsigned arch = ((header[2] >> 2) & 0xf) | ((header[2] >> 3) & 0x10);
    if (header[0] != OV_OVY_MAGIC || header[1] != OV_OVY_VERSION ||
        (arch != 0 && (header[2] & 3) != OV_OVY_SUB_VERSION) ||
        header[3] > OV_OVY_SMALL_INT_BITS) {
        incompatible();
    }
    // Reached only when the sub-version matched, so other native files get the incompatible
    // message instead.
    if (arch != 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("native code in .ovy unsupported"));
    }
    if (header[2] & 0x40) {
        incompatible();
    }

    // One block: the string table (16-bit entries, whole words) then the constants.
    size_t n_qstr = read_uint(&ld);
    size_t n_obj = read_uint(&ld);
    const size_t word = sizeof(ov_obj_t);
    // Subtracting word leaves room for the rounding up in the next step.
    if (n_qstr == 0 || n_qstr > ((size_t)-1 - word) / sizeof(qstr_short_t)) {
        incompatible();  // entry 0, the source name, is always there
    }
    // Rounds up to whole words so that the constants after the table are aligned. Three 2-byte
    // entries with 4-byte words take (6 + 3) / 4 = 2 words.
    size_t qstr_words = (n_qstr * sizeof(qstr_short_t) + word - 1) / word;
    if (n_obj > (size_t)-1 / word - qstr_words) {
        incompatible();
    }
    ov_obj_t *block = m_new(ov_obj_t, qstr_words + n_obj);
    // The loads below allocate while the tables are still being filled, so entries not yet reached
    // should hold zero and not old heap contents.
    memset(block, 0, (qstr_words + n_obj) * word);
    ov_module_constants_t *mc = &cm->context->constants;
    mc->qstr_table = (qstr_short_t *)block;
    mc->obj_table = block + qstr_words;
    ld.n_qstr = n_qstr;
    ld.n_obj = n_obj;
    for (size_t i = 0; i < n_qstr; ++i) {
        mc->qstr_table[i] = (qstr_short_t)load_qstr(&ld);
    }
    for (size_t i = 0; i < n_obj; ++i) {
        mc->obj_table[i] = load_obj(&ld);
    }
    cm->rc = load_raw_code(&ld);
    cm->n_qstr = n_qstr;
    cm->n_obj = n_obj;
    nlr_pop_jump_callback(true);  // closes the source
}

namespace {

struct mem_source_t {
    const uint8_t *cur;
    const uint8_t *end;
};

// Keeps returning the end marker once cur reaches end, without moving further.
ov_uint_t mem_readbyte(void *data) {
    mem_source_t *m = (mem_source_t *)data;
    return m->cur < m->end ? *m->cur++ : OV_OVY_SOURCE_EOF;
}

// Nothing to release, since the buffer belongs to the caller, but the loader calls close on every
// source.
void mem_close(void *data) {
}

}  // namespace

// The loader copies what it needs byte by byte, so buf only has to last for the duration of this
// call.
void ov_raw_code_load_mem(const uint8_t *buf, size_t len, ov_compiled_module_t *cm) {
    mem_source_t m = {buf, buf + len};
    ov_ovy_source_t src = {&m, mem_readbyte, mem_close};
    ov_raw_code_load_source(&src, cm);
}

// ---- saving ------------------------------------------------------------------------------

namespace {

// All file output passes through here, which makes the print callback the only sink.
void save_bytes(const ov_print_t *print, const void *data, size_t len) {
    print->print_strn(print->data, (const char *)data, len);
}

void save_uint(const ov_print_t *print, ov_uint_t v) {
    uint8_t buf[OV_ENCODE_UINT_MAX_BYTES];
    save_bytes(print, buf, ov_encode_uint(buf, v));
}

void save_byte(const ov_print_t *print, uint8_t b) {
    save_bytes(print, &b, 1);
}

// The length does not count the final zero: "abc" becomes 3, the three letters and a 0 byte.
void save_text(const ov_print_t *print, const char *data, size_t len) {
    save_uint(print, len);
    save_bytes(print, data, len);
    save_byte(print, 0);
}

// Static strings are stored by id alone, so writer and reader must agree on the static table.
// Others cannot go through save_text, because their length is doubled to leave the low bit clear.
void save_qstr(const ov_print_t *print, qstr q) {
    if (q < OV_QSTRnumber_of_static) {
        save_uint(print, ((ov_uint_t)q << 1) | 1);
        return;
    }
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    save_uint(print, (ov_uint_t)len << 1);
    save_bytes(print, data, len);
    save_byte(print, 0);
}

// A number written as its own text (the form the loader parses back).
void save_number_text(const ov_print_t *print, uint8_t kind, ov_obj_t o) {
    vstr_t vstr;
    ov_print_t to_vstr;
    vstr_init_print(&vstr, 16, &to_vstr);
    if (kind == OV_OVY_OBJ_FLOAT) {
        // Nine significant digits bring every single-precision value back exactly.
        char buf[32];
        int n = ov_format_float(ov_obj_float_value(o), buf, sizeof(buf), 'g', 9, '\0');
        vstr_add_strn(&vstr, buf, (size_t)n);
    } else {
        ov_obj_print_helper(&to_vstr, o, PRINT_STR);
    }
    save_byte(print, kind);
    save_text(print, vstr.buf, vstr.len);
    vstr_clear(&vstr);
}

// The int, complex and tuple tests demand the exact type, so an instance of a subclass is not
// silently stored as its base. Small and big ints share one text form, which leaves the choice
// between them to the loader.
void save_obj(const ov_print_t *print, ov_obj_t o) {
    ov_stack_check();
    if (o == ov_const_none) {
        save_byte(print, OV_OVY_OBJ_NONE);
    } else if (o == ov_const_false) {
        save_byte(print, OV_OVY_OBJ_FALSE);
    } else if (o == ov_const_true) {
        save_byte(print, OV_OVY_OBJ_TRUE);
    } else if (o == ov_const_ellipsis) {
        save_byte(print, OV_OVY_OBJ_ELLIPSIS);
    } else if (ov_obj_is_small_int(o) || ov_obj_is_exact_type(o, &ov_type_int)) {
        save_number_text(print, OV_OVY_OBJ_INT, o);
    } else if (ov_obj_is_float(o)) {
        save_number_text(print, OV_OVY_OBJ_FLOAT, o);
#if OVY_BIG_NUMBERS
    } else if (ov_obj_is_exact_type(o, &ov_type_complex)) {
        save_byte(print, OV_OVY_OBJ_COMPLEX);
        char buf[80];
        float parts[2];
        ov_obj_complex_get(o, &parts[0], &parts[1]);
        int n = ov_format_float(parts[0], buf, 32, 'g', 9, '\0');
        // The '+' forces a sign on the imaginary part, which the parser needs to find the second
        // number: 1 and 2 become "1+2j". Two parts of at most 32 characters and the j fit in the
        // 80 bytes.
        int m = ov_format_float(parts[1], buf + n, 32, 'g', 9, '+');
        buf[n + m] = 'j';
        save_text(print, buf, (size_t)(n + m + 1));
#endif
    } else if (ov_obj_is_exact_type(o, &ov_type_tuple)) {
        const ov_obj_tuple_t *t = (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(o);
        save_byte(print, OV_OVY_OBJ_TUPLE);
        save_uint(print, t->len);
        for (size_t i = 0; i < t->len; ++i) {
            save_obj(print, t->items[i]);
        }
    } else if (ov_obj_is_str_or_bytes(o)) {
        size_t len;
        const char *data = ov_obj_str_get_data(o, &len);
        save_byte(print, ov_obj_is_str(o) ? OV_OVY_OBJ_STR : OV_OVY_OBJ_BYTES);
        save_text(print, data, len);
    } else {
        ov_raise_ValueError(OV_ERROR_TEXT("incompatible .ovy file"));  // not a constant kind
    }
}

// Writes a function before its children, in the order load_raw_code reads them. Bits 0-1 of the
// first number stay 0, the only kind the loader accepts.
void save_raw_code(const ov_print_t *print, const ov_raw_code_t *rc) {
    ov_stack_check();
    bool has_children = rc->n_children > 0;
    save_uint(print, ((ov_uint_t)rc->fun_data_len << 3) | (has_children ? 4 : 0));
    save_bytes(print, rc->fun_data, rc->fun_data_len);
    if (has_children) {
        save_uint(print, rc->n_children);
        for (size_t i = 0; i < rc->n_children; ++i) {
            save_raw_code(print, rc->children[i]);
        }
    }
}

}  // namespace

// Output is sent as it is produced, so if save_obj raises on an unsupported constant, part of the
// file has already been written and the caller has to discard it.
void ov_raw_code_save(const ov_compiled_module_t *cm, const ov_print_t *print) {
    const uint8_t header[4] = {OV_OVY_MAGIC, OV_OVY_VERSION, OV_OVY_FEATURES,
                               OV_OVY_SMALL_INT_BITS};
    save_bytes(print, header, 4);
    // Both counts come before either table because the loader sizes one block for the two
    // together.
    save_uint(print, cm->n_qstr);
    save_uint(print, cm->n_obj);
    const ov_module_constants_t *mc = &cm->context->constants;
    for (size_t i = 0; i < cm->n_qstr; ++i) {
        save_qstr(print, mc->qstr_table[i]);
    }
    for (size_t i = 0; i < cm->n_obj; ++i) {
        save_obj(print, mc->obj_table[i]);
    }
    save_raw_code(print, cm->rc);
}
