// Encoders and decoders of the bytecode format, the opcode table and the checker of untrusted
// function data (see bc.h for the layout).
#include "py/bc.h"
#include <cstring>
#include "py/misc.h"

// ---- opcode table ------------------------------------------------------------------------

namespace {

// Static description of one opcode below 0x70. For opcodes whose operand changes the effect, pops
// and pushes hold only the fixed part, which stack_effect() adjusts.
struct opcode_info_t {
    uint8_t value;
    const char *name;
    ov_bc_operand_kind_t kind;
    uint8_t pops;    // values taken from the stack (fixed-effect opcodes)
    uint8_t pushes;  // values left on the stack
};

// The opcode name is stringized for listings and the operand kind is pasted onto OV_BC_OPERAND_,
// so a misspelt kind fails to compile.
#define OP(v, n, k, po, pu) {v, #n, OV_BC_OPERAND_##k, po, pu}

// Opcodes whose effect depends on the operand are fixed up in stack_effect().
constexpr opcode_info_t opcode_list[] = {
    OP(0x10, LOAD_CONST_STRING, QSTR, 0, 1),
    OP(0x11, LOAD_NAME, QSTR, 0, 1),
    OP(0x12, LOAD_GLOBAL, QSTR, 0, 1),
    OP(0x13, LOAD_ATTR, QSTR, 1, 1),
    OP(0x14, LOAD_METHOD, QSTR, 1, 2),
    OP(0x15, LOAD_SUPER_METHOD, QSTR, 3, 2),
    OP(0x16, STORE_NAME, QSTR, 1, 0),
    OP(0x17, STORE_GLOBAL, QSTR, 1, 0),
    OP(0x18, STORE_ATTR, QSTR, 2, 0),
    OP(0x19, DELETE_NAME, QSTR, 0, 0),
    OP(0x1a, DELETE_GLOBAL, QSTR, 0, 0),
    OP(0x1b, IMPORT_NAME, QSTR, 2, 1),
    OP(0x1c, IMPORT_FROM, QSTR, 1, 2),
    OP(0x20, MAKE_CLOSURE, CHILD_BYTE, 0, 1),
    OP(0x21, MAKE_CLOSURE_DEFARGS, CHILD_BYTE, 2, 1),
    OP(0x22, LOAD_CONST_SMALL_INT, SINT, 0, 1),
    OP(0x23, LOAD_CONST_OBJ, CONST, 0, 1),
    OP(0x24, LOAD_FAST_N, LOCAL, 0, 1),
    OP(0x25, LOAD_DEREF, LOCAL, 0, 1),
    OP(0x26, STORE_FAST_N, LOCAL, 1, 0),
    OP(0x27, STORE_DEREF, LOCAL, 1, 0),
    OP(0x28, DELETE_FAST, LOCAL, 0, 0),
    OP(0x29, DELETE_DEREF, LOCAL, 0, 0),
    OP(0x2a, BUILD_TUPLE, UINT, 0, 1),
    OP(0x2b, BUILD_LIST, UINT, 0, 1),
    OP(0x2c, BUILD_MAP, UINT, 0, 1),
    OP(0x2d, BUILD_SET, UINT, 0, 1),
    OP(0x2e, BUILD_SLICE, UINT, 0, 1),
    OP(0x2f, STORE_COMP, UINT, 1, 0),
    OP(0x30, UNPACK_SEQUENCE, UINT, 1, 0),
    OP(0x31, UNPACK_EX, UINT, 1, 1),
    OP(0x32, MAKE_FUNCTION, CHILD, 0, 1),
    OP(0x33, MAKE_FUNCTION_DEFARGS, CHILD, 2, 1),
    OP(0x34, CALL_FUNCTION, UINT, 1, 1),
    OP(0x35, CALL_FUNCTION_VAR_KW, UINT, 2, 1),
    OP(0x36, CALL_METHOD, UINT, 2, 1),
    OP(0x37, CALL_METHOD_VAR_KW, UINT, 3, 1),
    OP(0x40, UNWIND_JUMP, SJUMP_BYTE, 0, 0),
    OP(0x42, JUMP, SJUMP, 0, 0),
    OP(0x43, POP_JUMP_IF_TRUE, SJUMP, 1, 0),
    OP(0x44, POP_JUMP_IF_FALSE, SJUMP, 1, 0),
    OP(0x45, JUMP_IF_TRUE_OR_POP, UJUMP, 1, 0),
    OP(0x46, JUMP_IF_FALSE_OR_POP, UJUMP, 1, 0),
    OP(0x47, SETUP_WITH, UJUMP, 1, 3),
    OP(0x48, SETUP_EXCEPT, UJUMP, 0, 0),
    OP(0x49, SETUP_FINALLY, UJUMP, 0, 0),
    OP(0x4a, POP_EXCEPT_JUMP, UJUMP, 0, 0),
    OP(0x4b, FOR_ITER, UJUMP, 0, 1),
    OP(0x50, LOAD_CONST_FALSE, NONE, 0, 1),
    OP(0x51, LOAD_CONST_NONE, NONE, 0, 1),
    OP(0x52, LOAD_CONST_TRUE, NONE, 0, 1),
    OP(0x53, LOAD_NULL, NONE, 0, 1),
    OP(0x54, LOAD_BUILD_CLASS, NONE, 0, 1),
    OP(0x55, LOAD_SUBSCR, NONE, 2, 1),
    OP(0x56, STORE_SUBSCR, NONE, 3, 0),
    OP(0x57, DUP_TOP, NONE, 1, 2),
    OP(0x58, DUP_TOP_TWO, NONE, 2, 4),
    OP(0x59, POP_TOP, NONE, 1, 0),
    OP(0x5a, ROT_TWO, NONE, 2, 2),
    OP(0x5b, ROT_THREE, NONE, 3, 3),
    OP(0x5c, WITH_CLEANUP, NONE, 3, 1),
    OP(0x5d, END_FINALLY, NONE, 1, 0),
    OP(0x5e, GET_ITER, NONE, 1, 1),
    OP(0x5f, GET_ITER_STACK, NONE, 1, 4),
    OP(0x62, STORE_MAP, NONE, 3, 1),
    OP(0x63, RETURN_VALUE, NONE, 1, 0),
    OP(0x64, RAISE_LAST, NONE, 0, 0),
    OP(0x65, RAISE_OBJ, NONE, 1, 0),
    OP(0x66, RAISE_FROM, NONE, 2, 0),
    OP(0x67, YIELD_VALUE, NONE, 1, 1),
    OP(0x68, YIELD_FROM, NONE, 2, 1),
    OP(0x69, IMPORT_STAR, NONE, 1, 0),
};
#undef OP

// Opcodes from 0x70 up form families recognised by range, so the table ends there.
struct opcode_table_t {
    opcode_info_t entries[0x70];
};

// Indexed by opcode byte; holes keep OV_BC_OPERAND_INVALID.
constexpr opcode_table_t build_opcode_table() {
    // Value-initialisation zeroes the holes, which therefore read as invalid only while
    // OV_BC_OPERAND_INVALID is the zero enumerator. Their name stays null, so the kind has to be
    // tested before a name is used.
    opcode_table_t t{};
    for (const opcode_info_t &e : opcode_list) {
        t.entries[e.value] = e;
    }
    return t;
}

// Built during compilation, so a listed opcode value of 0x70 or more would be an out-of-bounds
// write in a constant expression and stop the build.
constexpr opcode_table_t opcode_table_data = build_opcode_table();
constexpr const opcode_info_t *opcode_table = opcode_table_data.entries;

}  // namespace

ov_bc_operand_kind_t ov_bc_operand_kind(uint8_t op) {
    if (op < 0x70) {
        return opcode_table[op].kind;
    }
    if (op <= 0xcf) {
        return OV_BC_OPERAND_NONE;  // small-int, load-fast and store-fast families
    }
    if (op < OV_BC_UNARY_OP_MULTI + OV_BC_UNARY_OP_MULTI_NUM) {
        return OV_BC_OPERAND_NONE;
    }
    // The lower bound is tested too, so that a byte in a gap between the unary and binary families
    // is reported as invalid.
    if (op >= OV_BC_BINARY_OP_MULTI && op < OV_BC_BINARY_OP_MULTI + OV_BC_BINARY_OP_MULTI_NUM) {
        return OV_BC_OPERAND_NONE;
    }
    return OV_BC_OPERAND_INVALID;
}

const char *ov_bc_opcode_name(uint8_t op) {
    // Invalid bytes are sorted out first: the range tests below have no upper bounds of their own
    // and would otherwise give a hole or an unassigned byte a family name, or a null one.
    switch (ov_bc_operand_kind(op)) {
        case OV_BC_OPERAND_INVALID:
            return "?";
        default:
            break;
    }
    if (op < 0x70) {
        return opcode_table[op].name;
    }
    // The tests run in ascending order and rely on the families lying in the order small int, load
    // fast, store fast, unary, binary.
    if (op < OV_BC_LOAD_FAST_MULTI) {
        return "LOAD_CONST_SMALL_INT_MULTI";
    }
    if (op < OV_BC_STORE_FAST_MULTI) {
        return "LOAD_FAST_MULTI";
    }
    if (op < OV_BC_UNARY_OP_MULTI) {
        return "STORE_FAST_MULTI";
    }
    if (op < OV_BC_BINARY_OP_MULTI) {
        return "UNARY_OP_MULTI";
    }
    return "BINARY_OP_MULTI";
}

// ---- variable-length integers ------------------------------------------------------------

size_t ov_encode_uint_len(ov_uint_t val) {
    // Zero still takes one byte. For 300 one shift leaves 2 and the next leaves 0, giving two
    // bytes.
    size_t n = 1;
    while (val >>= 7) {
        ++n;
    }
    return n;
}

size_t ov_encode_uint(uint8_t *buf, ov_uint_t val) {
    size_t n = ov_encode_uint_len(val);
    // Filled from the last byte backwards because the highest group is stored first; every byte
    // but the last carries the continuation bit 0x80. 300 splits into 2 and 0x2c and becomes 0x82
    // 0x2c.
    for (size_t i = n; i-- > 0;) {
        buf[i] = (uint8_t)((val & 0x7f) | (i + 1 < n ? 0x80 : 0));
        val >>= 7;
    }
    return n;
}

// Reads without a bound until a byte lacks 0x80, and leaves *ptr just after it, so the data must
// be known to be well formed. Untrusted bytes go through ov_decode_uint_checked() instead.
ov_uint_t ov_decode_uint(const uint8_t **ptr) {
    ov_uint_t v = 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

ov_uint_t ov_decode_uint_value(const uint8_t *ptr) {
    // Only the local copy of the pointer advances; the caller's stays where it was.
    return ov_decode_uint(&ptr);
}

const uint8_t *ov_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

bool ov_decode_uint_checked(const uint8_t **ptr, const uint8_t *end, ov_uint_t *val) {
    const uint8_t *p = *ptr;
    ov_uint_t v = 0;
    for (;;) {
        // The top seven bits of v must be clear before the next shift, or the value would lose
        // bits. A missing final byte fails here too, and *ptr and *val are then left as they were.
        if (p >= end || (v >> (sizeof(ov_uint_t) * 8 - 7)) != 0) {
            return false;
        }
        uint8_t b = *p++;
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            break;
        }
    }
    *ptr = p;
    *val = v;
    return true;
}

size_t ov_encode_sint_len(ov_int_t val) {
    uint8_t tmp[OV_ENCODE_UINT_MAX_BYTES + 1];
    // Encodes into a scratch buffer and keeps only the length, so the sign-group rule lives in one
    // place.
    return ov_encode_sint(tmp, val);
}

size_t ov_encode_sint(uint8_t *buf, ov_int_t val) {
    // Groups from the low end, then a sign group when the top group's bit 0x40 disagrees.
    uint8_t tmp[OV_ENCODE_UINT_MAX_BYTES + 1];
    size_t n = 0;
    ov_int_t v = val;
    // Repeated arithmetic shifts end at 0 for a non-negative value and at -1 for a negative one,
    // so both stop the loop. The body runs at least once, which gives 0 and -1 their single byte.
    do {
        tmp[n++] = (uint8_t)(v & 0x7f);
        v >>= 7;  // arithmetic shift keeps the sign
    } while (v != 0 && v != -1);
    // The decoder takes the sign from bit 0x40 of the first byte. 64 yields the lone group 0x40,
    // which would read as negative, so a zero group goes in front: 0x80 0x40. Likewise -65 yields
    // 0x3f and becomes 0xff 0x3f.
    if (val >= 0 && (tmp[n - 1] & 0x40)) {
        tmp[n++] = 0x00;
    } else if (val < 0 && !(tmp[n - 1] & 0x40)) {
        tmp[n++] = 0x7f;
    }
    // The groups were collected lowest first and are written in reverse, as the decoder shifts in
    // the highest first.
    for (size_t i = 0; i < n; ++i) {
        buf[i] = (uint8_t)(tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

ov_int_t ov_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    // Starting from all ones makes the bits above the encoded groups come out as a sign extension:
    // 0xff 0x3f gives -128 + 63 = -65. The work is done unsigned so that shifting a negative
    // pattern is well defined.
    ov_uint_t v = (*p & 0x40) ? (ov_uint_t)-1 : 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return (ov_int_t)v;
}

bool ov_decode_sint_checked(const uint8_t **ptr, const uint8_t *end, ov_int_t *val) {
    const uint8_t *p = *ptr;
    // The sign is taken from the first byte before the loop, so that byte needs its own bound
    // test.
    if (p >= end) {
        return false;
    }
    ov_uint_t v = (*p & 0x40) ? (ov_uint_t)-1 : 0;
    for (size_t n = 0;; ++n) {
        // Length is limited by counting groups. The test of clear top bits used for unsigned
        // values cannot work here, since a negative value starts with all of them set.
        if (p >= end || n >= OV_ENCODE_UINT_MAX_BYTES) {
            return false;
        }
        uint8_t b = *p++;
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            break;
        }
    }
    *ptr = p;
    *val = (ov_int_t)v;
    return true;
}

// ---- jumps -------------------------------------------------------------------------------

bool ov_bc_jump_fits_one_byte(ov_int_t offset, bool is_signed) {
    // One byte leaves seven bits for the offset: -64 to 63 when signed, 0 to 127 when not.
    if (is_signed) {
        return offset >= -0x40 && offset <= 0x3f;
    }
    return offset >= 0 && offset <= 0x7f;
}

bool ov_bc_encode_jump(uint8_t *buf, ov_int_t offset, bool is_signed, size_t form) {
    // form is the number of bytes to write. Signed offsets are stored with a bias instead of a
    // sign bit, so -3 becomes 0x3d. The byte is written even when the offset does not fit; only
    // the return value tells.
    if (form == 1) {
        ov_int_t v = is_signed ? offset + 0x40 : offset;
        buf[0] = (uint8_t)(v & 0x7f);
        return ov_bc_jump_fits_one_byte(offset, is_signed);
    }
    // Two-byte form: 0x80 with the low seven bits first, then the next eight, the reverse of the
    // order used for variable-length integers. An unsigned 200 becomes 0xc8 0x01; a signed 200
    // gets the bias 0x4000 and becomes 0xc8 0x81.
    ov_int_t v = is_signed ? offset + 0x4000 : offset;
    buf[0] = (uint8_t)(0x80 | (v & 0x7f));
    buf[1] = (uint8_t)((v >> 7) & 0xff);
    return v >= 0 && v <= OV_BC_JUMP_TWO_BYTE_MAX;
}

ov_int_t ov_bc_decode_jump(const uint8_t **ptr, bool is_signed) {
    const uint8_t *p = *ptr;
    ov_int_t v = p[0];
    // Bit 0x80 of the first byte selects the two-byte form, and each form removes its own bias.
    // p[1] is read without a bound, so decode_insn() makes sure it exists before calling.
    if (v & 0x80) {
        v = (v & 0x7f) | ((ov_int_t)p[1] << 7);
        *ptr = p + 2;
        return is_signed ? v - 0x4000 : v;
    }
    *ptr = p + 1;
    return is_signed ? v - 0x40 : v;
}

// ---- prelude -----------------------------------------------------------------------------

size_t ov_bc_encode_signature(uint8_t *buf, const ov_bc_prelude_t *p) {
    // n_state is stored less one and must be at least 1, or the subtraction wraps.
    size_t S = p->n_state - 1, E = p->n_exc_stack, F = p->scope_flags & OV_BC_SCOPE_FLAG_MASK;
    size_t A = p->n_pos_args, K = p->n_kwonly_args, D = p->n_def_pos_args;
    size_t n = 0;
    // The first byte holds four bits of S, one of E and two of A, enough for small functions.
    // n_state 3 with one positional argument gives S = 2, A = 1 and the single byte 0x11.
    uint8_t z = (uint8_t)(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // Each byte is held back in z until it is known whether another follows, as only then can 0x80
    // be set. Later bytes carry two more bits of S and one of each other field; adding one default
    // argument to the example gives 0x91 0x01.
    while (S | E | F | A | K | D) {
        buf[n++] = z | 0x80;
        z = (uint8_t)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) |
                      ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    buf[n++] = z;
    return n;
}

size_t ov_bc_encode_size(uint8_t *buf, size_t n_info, size_t n_cell) {
    size_t n = 0;
    for (;;) {
        // Six bits of n_info and one of n_cell go into each byte, lowest bits first. n_info 70
        // with no cells gives 0x8c 0x02; two zeros still produce one byte.
        uint8_t z = (uint8_t)(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            buf[n++] = z | 0x80;
        } else {
            buf[n++] = z;
            return n;
        }
    }
}

namespace {

// Shared decoder; checked: untrusted data ending at end, fields capped at 16 bits.
bool decode_prelude(const uint8_t **ptr, const uint8_t *end, bool checked, ov_bc_prelude_t *p) {
    const uint8_t *ip = *ptr;
    auto next = [&](uint8_t *z) {
        if (checked && ip >= end) {
            return false;
        }
        *z = *ip++;
        return true;
    };
    // Adds bits at shift; false when they lie beyond what any field may hold.
    auto add = [](size_t *f, size_t bits, unsigned shift) {
        // Zero bits are accepted at any shift, so padding bytes that add nothing do not fail.
        if (bits == 0) {
            return true;
        }
        // The limit keeps the shifted bits inside a 32-bit size_t, so an oversized field reaches
        // the 16-bit cap below with its high bits intact instead of wrapping to a small value.
        if (shift >= 24) {
            return false;
        }
        *f |= bits << shift;
        return true;
    };
    uint8_t z;
    if (!next(&z)) {
        return false;
    }
    // These are the low bits from the first byte, which is why S continues at bit 4, A at bit 2
    // and E at bit 1 below, while F, K and D start at bit 0.
    size_t S = (z >> 3) & 0xf, E = (z >> 2) & 1, F = 0, A = z & 3, K = 0, D = 0;
    for (unsigned n = 0; z & 0x80; ++n) {
        // n counts the bytes after the first, hence the limit one below the maximum length.
        if (n >= OV_BC_SIGNATURE_MAX_BYTES - 1 || !next(&z)) {
            return false;
        }
        if (!add(&F, (z >> 6) & 1, n) || !add(&S, (z >> 4) & 3, 4 + 2 * n) ||
            !add(&K, (z >> 3) & 1, n) || !add(&A, (z >> 2) & 1, 2 + n) ||
            !add(&E, (z >> 1) & 1, 1 + n) || !add(&D, z & 1, n)) {
            return false;
        }
    }
    size_t I = 0, C = 0;
    for (unsigned n = 0;; ++n) {
        if (n >= OV_BC_SIZE_MAX_BYTES || !next(&z)) {
            return false;
        }
        if (!add(&I, (z >> 1) & 0x3f, 6 * n) || !add(&C, z & 1, n)) {
            return false;
        }
        if (!(z & 0x80)) {
            break;
        }
    }
    // S has the tighter limit because n_state is S + 1 and must itself fit in 16 bits.
    if (checked && (S >= 0xffff || E > 0xffff || A > 0xffff || K > 0xffff ||
                           D > 0xffff || I > 0xffff || C > 0xffff)) {
        return false;
    }
    // Results are stored only after both parts have been decoded, so a failure leaves *p and *ptr
    // unchanged.
    p->n_state = S + 1;
    p->n_exc_stack = E;
    p->scope_flags = F;
    p->n_pos_args = A;
    p->n_kwonly_args = K;
    p->n_def_pos_args = D;
    p->n_info = I;
    p->n_cell = C;
    *ptr = ip;
    return true;
}

}  // namespace

void ov_bc_decode_prelude(const uint8_t **ptr, ov_bc_prelude_t *p) {
    // The null end is not looked at in unchecked mode. The result is dropped, so the prelude must
    // be known to be well formed.
    decode_prelude(ptr, nullptr, false, p);
}

bool ov_bc_decode_prelude_checked(const uint8_t **ptr, const uint8_t *end, ov_bc_prelude_t *p) {
    return decode_prelude(ptr, end, true, p);
}

// ---- line table --------------------------------------------------------------------------

size_t ov_bc_encode_line_entry(uint8_t *buf, size_t *bytes, size_t *lines) {
    // Writes one entry and subtracts what it covers from *bytes and *lines, so the caller repeats
    // until both are zero. The short form is one byte with up to 31 bytes and 3 lines; the long
    // form is two bytes with up to 15 bytes and 2047 lines.
    size_t b, l, n;
    // Up to 6 lines fit in two short entries, no larger than one long entry. More than 15 bytes do
    // not fit the long form's four bits, so a short entry takes them first.
    if (*lines <= 6 || *bytes > 15) {
        b = *bytes < 31 ? *bytes : 31;
        // Lines are withheld while bytes remain for a later entry, because the reader adds an
        // entry's lines after skipping its bytes. 40 bytes and 2 lines give 0x1f, then 0x49.
        l = *bytes > 31 ? 0 : (*lines < 3 ? *lines : 3);
        buf[0] = (uint8_t)((l << 5) | b);
        n = 1;
    } else {
        b = *bytes;
        l = *lines < 2047 ? *lines : 2047;
        // 10 bytes and 300 lines give 0x9a 0x2c: the high three bits of the line count share the
        // first byte with the byte count.
        buf[0] = (uint8_t)(0x80 | ((l >> 8) << 4) | b);
        buf[1] = (uint8_t)(l & 0xff);
        n = 2;
    }
    *bytes -= b;
    *lines -= l;
    return n;
}

size_t ov_bc_encode_line_step(uint8_t *buf, size_t bytes, size_t lines) {
    size_t n = 0;
    uint8_t tmp[2];
    while (bytes > 0 || lines > 0) {
        size_t k = ov_bc_encode_line_entry(tmp, &bytes, &lines);
        // A null buf only measures the length. The entry is built in tmp, which holds the longest
        // form.
        if (buf) {
            memcpy(buf + n, tmp, k);
        }
        n += k;
    }
    return n;
}

ov_code_lineinfo_t ov_bc_decode_lineinfo(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    ov_code_lineinfo_t r;
    uint8_t z = *p++;
    if (z & 0x80) {
        r.bc_increment = z & 0xf;
        r.line_increment = ((size_t)((z >> 4) & 7) << 8) | *p++;
    } else {
        r.bc_increment = z & 0x1f;
        r.line_increment = z >> 5;
    }
    *ptr = p;
    return r;
}

size_t ov_bc_get_line(const uint8_t *ptr, const uint8_t *end, size_t bc_offset) {
    size_t line = 1;
    while (ptr < end) {
        // A long entry cut by the end of the table is ignored.
        if ((*ptr & 0x80) && ptr + 1 >= end) {
            break;
        }
        ov_code_lineinfo_t li = ov_bc_decode_lineinfo(&ptr);
        if (bc_offset < li.bc_increment) {
            break;
        }
        bc_offset -= li.bc_increment;
        line += li.line_increment;
    }
    return line;
}

// ---- checker -----------------------------------------------------------------------------

namespace {

// One decoded instruction.
struct insn_t {
    uint8_t op;
    size_t next;       // offset after the instruction
    ov_uint_t arg;     // uint/local/qstr/const/child operand
    ov_uint_t byte;    // the extra byte of MAKE_CLOSURE* and UNWIND_JUMP
    ov_int_t target;   // jump target offset (jumps only)
};

// Decodes the instruction at off of code[0..len); false when it is not well formed.
bool decode_insn(const uint8_t *code, size_t len, size_t off, insn_t *in) {
    const uint8_t *p = code + off, *end = code + len;
    // The opcode byte is read without a test, so off must be below len; both scans ensure that.
    in->op = *p++;
    in->arg = 0;
    in->byte = 0;
    in->target = -1;
    ov_int_t sval;
    switch (ov_bc_operand_kind(in->op)) {
        case OV_BC_OPERAND_INVALID:
            return false;
        case OV_BC_OPERAND_NONE:
            break;
        case OV_BC_OPERAND_QSTR:
        case OV_BC_OPERAND_UINT:
        case OV_BC_OPERAND_LOCAL:
        case OV_BC_OPERAND_CONST:
        case OV_BC_OPERAND_CHILD:
            if (!ov_decode_uint_checked(&p, end, &in->arg)) {
                return false;
            }
            break;
        case OV_BC_OPERAND_CHILD_BYTE:
            if (!ov_decode_uint_checked(&p, end, &in->arg) || p >= end) {
                return false;
            }
            in->byte = *p++;
            break;
        case OV_BC_OPERAND_SINT:
            // Only the encoding matters here; the value has no bearing on the flow and is dropped.
            if (!ov_decode_sint_checked(&p, end, &sval)) {
                return false;
            }
            break;
        case OV_BC_OPERAND_SJUMP:
        case OV_BC_OPERAND_SJUMP_BYTE:
        case OV_BC_OPERAND_UJUMP: {
            // The first byte tells whether a second belongs to the offset, and both must lie
            // inside the code before the unbounded decoder runs.
            if (p >= end || ((*p & 0x80) && p + 1 >= end)) {
                return false;
            }
            ov_int_t rel = ov_bc_decode_jump(&p, ov_bc_is_signed_jump(in->op));
            if (ov_bc_operand_kind(in->op) == OV_BC_OPERAND_SJUMP_BYTE) {
                if (p >= end) {
                    return false;
                }
                in->byte = *p++;
            }
            // Offsets count from the end of the whole instruction, including the extra byte. A
            // two-byte JUMP at offset 10 with -5 goes to 7. The result may lie outside the code;
            // reach() refuses it then.
            in->target = (ov_int_t)(p - code) + rel;
            break;
        }
    }
    in->next = (size_t)(p - code);
    return true;
}

// Stack effect of a decoded instruction: values popped, values pushed on the path that falls
// through. False when the operand makes the instruction meaningless.
bool stack_effect(const insn_t &in, size_t *pops, size_t *pushes) {
    if (in.op >= 0x70) {
        if (in.op < OV_BC_STORE_FAST_MULTI) {
            *pops = 0, *pushes = 1;  // small int, load fast
        } else if (in.op < OV_BC_UNARY_OP_MULTI) {
            *pops = 1, *pushes = 0;
        } else if (in.op < OV_BC_BINARY_OP_MULTI) {
            *pops = 1, *pushes = 1;
        } else {
            *pops = 2, *pushes = 1;
        }
        return true;
    }
    *pops = opcode_table[in.op].pops;
    *pushes = opcode_table[in.op].pushes;
    size_t n = in.arg;
    switch (in.op) {
        // BUILD_MAP is absent on purpose: its operand takes nothing from the stack, so the table
        // entry already holds.
        case OV_BC_BUILD_TUPLE:
        case OV_BC_BUILD_LIST:
        case OV_BC_BUILD_SET:
            *pops = n;
            break;
        case OV_BC_BUILD_SLICE:
            if (n != 2 && n != 3) {
                return false;
            }
            *pops = n;
            break;
        case OV_BC_STORE_COMP:
            // The low two bits choose the kind of collection, with 3 unassigned; a dict takes a
            // key and a value. The bits above are a stack distance, which depends on the depth and
            // is tested in step().
            if ((n & 3) == 3) {
                return false;
            }
            *pops = (n & 3) == OV_BC_STORE_COMP_DICT ? 2 : 1;
            break;
        case OV_BC_UNPACK_SEQUENCE:
            *pushes = n;
            break;
        case OV_BC_UNPACK_EX:
            *pushes = (n & 0xff) + (n >> 8) + 1;
            break;
        case OV_BC_MAKE_CLOSURE:
        case OV_BC_MAKE_CLOSURE_DEFARGS:
            *pops += in.byte;
            break;
        case OV_BC_CALL_FUNCTION:
        case OV_BC_CALL_FUNCTION_VAR_KW:
        case OV_BC_CALL_METHOD:
        case OV_BC_CALL_METHOD_VAR_KW:
            *pops += (n & 0xff) + 2 * (n >> 8);
            break;
        default:
            break;
    }
    return true;
}

// Per-offset flow state: the value-stack depth (UNSEEN: not reached yet) and the innermost
// active exception block (a setup index + 1, or 0 for none).
struct flow_t {
    uint16_t depth;
    uint16_t top;
};
// Has to remain all one bits, because the flow array is initialised bytewise with 0xff.
constexpr uint16_t UNSEEN = 0xffff;

// One SETUP_* instruction: the block it opens, as the paths reaching it agree on.
struct block_t {
    size_t offset;
    uint16_t parent;  // enclosing block (index + 1), UNSEEN until the setup is reached
    uint16_t saved;   // depth restored when the handler is entered
    uint16_t outer;   // depth outside the block, where an unwind jump out of it lands
};

// Worklist walk over the code. reach() records the state at an offset and queues it, and step()
// carries that state over one instruction to its successors. It ends because an offset is queued
// again only when its depth grows, and depth is capped. The arrays belong to
// ov_bc_check_fun_data(), which allocates and frees them.
struct checker_t {
    const uint8_t *code;
    size_t len;
    const uint8_t *is_start;  // one byte per offset: an instruction starts here
    flow_t *flow;
    block_t *blocks;
    size_t n_blocks;
    size_t *work;   // offsets waiting to be followed; each at most once (flow_t::queued)
    uint8_t *queued;
    size_t n_work;
    size_t max_depth;
    size_t max_exc;

    size_t block_of(size_t offset) const {
        // Binary search for the first block at or after offset; it needs the blocks in ascending
        // offset order, as they are recorded.
        size_t lo = 0, hi = n_blocks;
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (blocks[mid].offset < offset) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;  // the first scan recorded every setup, so this is exact
    }
    size_t nesting(uint16_t top) const {
        size_t n = 0;
        // Follows the parent links outwards. The bound on n stops the walk even if the links
        // formed a ring.
        for (; top != 0 && n <= n_blocks; ++n) {
            top = blocks[top - 1].parent;
        }
        return n;
    }

    // Records depth and block at off, merging depths by maximum; false when the paths
    // disagree on the block or a limit breaks.
    bool reach(ov_int_t off, ov_int_t depth, uint16_t top) {
        if (off < 0 || (size_t)off >= len || !is_start[off]) {
            return false;  // past the end, or inside an instruction
        }
        if (depth < 0 || (size_t)depth > max_depth) {
            return false;
        }
        flow_t &f = flow[off];
        if (f.depth != UNSEEN) {
            // One offset must have one innermost block whatever path leads there, or the end of a
            // block would unwind differently by path.
            if (f.top != top) {
                return false;
            }
            // Nothing new to pass on, which is what ends loops. An offset known at depth 2 ignores
            // an arrival at 1, but an arrival at 3 replaces the depth and queues it again.
            if (f.depth >= depth) {
                return true;
            }
        }
        f.depth = (uint16_t)depth;
        f.top = top;
        if (!queued[off]) {
            queued[off] = 1;
            work[n_work++] = (size_t)off;
        }
        return true;
    }

    // Opens block b at a setup reached with top; false when paths disagree or nest too deep.
    bool open(size_t b, uint16_t top, ov_int_t saved, ov_int_t outer) {
        block_t &blk = blocks[b];
        if (blk.parent == UNSEEN) {
            // The limit applies to this block plus those around it. Testing it on the first
            // arrival is enough, as later ones must bring the same parent.
            if (nesting(top) + 1 > max_exc) {
                return false;
            }
            blk.parent = top;
        } else if (blk.parent != top) {
            return false;
        }
        // Like the flow depths, these merge by maximum, so the handler and unwind targets are
        // followed at the deepest level seen.
        if (saved > blk.saved) {
            blk.saved = (uint16_t)saved;
        }
        if (outer > blk.outer) {
            blk.outer = (uint16_t)outer;
        }
        return true;
    }

    // Applies one instruction to the state recorded at off and passes the result to each
    // successor. False means the stack would underflow, a block is missing or a successor refused
    // the state.
    bool step(size_t off) {
        insn_t in;
        decode_insn(code, len, off, &in);  // well formed: checked by the first scan
        ov_int_t d = flow[off].depth;
        uint16_t t = flow[off].top;
        size_t pops, pushes;
        stack_effect(in, &pops, &pushes);
        if ((size_t)d < pops) {
            return false;
        }
        ov_int_t after = d - (ov_int_t)pops + (ov_int_t)pushes;
        ov_int_t next = (ov_int_t)in.next;
        switch (in.op) {
            // These end the path. Handlers need no edge from here, since each was already followed
            // from its setup instruction.
            case OV_BC_RETURN_VALUE:
            case OV_BC_RAISE_LAST:
            case OV_BC_RAISE_OBJ:
            case OV_BC_RAISE_FROM:
                return true;
            case OV_BC_JUMP:
                return reach(in.target, d, t);
            case OV_BC_UNWIND_JUMP: {
                // Leaves the innermost blocks; the destination lies outside the last one.
                size_t n = in.byte & OV_BC_UNWIND_DEPTH_MAX;
                // The flag also discards a loop iterator of four slots. Leaving a loop whose
                // iterator starts at depth 0 through a finally block gives outer = 4, so the
                // target is reached at 0.
                ov_int_t drop = (in.byte & OV_BC_UNWIND_ITER_FLAG) ? 4 : 0;
                ov_int_t dest = d;
                uint16_t b = t;
                for (size_t i = 0; i < n; ++i) {
                    if (b == 0) {
                        return false;
                    }
                    // Each block left replaces the depth with the one outside it, whatever had
                    // piled up inside. With no blocks to leave, the current depth stays.
                    dest = blocks[b - 1].outer;
                    b = blocks[b - 1].parent;
                }
                return reach(in.target, dest - drop, b);
            }
            case OV_BC_POP_JUMP_IF_TRUE:
            case OV_BC_POP_JUMP_IF_FALSE:
                return reach(in.target, after, t) && reach(next, after, t);
            case OV_BC_JUMP_IF_TRUE_OR_POP:
            case OV_BC_JUMP_IF_FALSE_OR_POP:
                // The jump keeps the tested value on the stack, while falling through pops it.
                return reach(in.target, d, t) && reach(next, after, t);
            case OV_BC_SETUP_EXCEPT:
            case OV_BC_SETUP_FINALLY:
            case OV_BC_SETUP_WITH: {
                // The handler runs over the saved stack with one marker pushed (the
                // exception, or None when a finally/with block is entered normally).
                size_t b = block_of(off);
                bool with = in.op == OV_BC_SETUP_WITH;
                // A with block entered at depth 1 saves 2, so both body and handler start at 3.
                // WITH_CLEANUP brings that to 1 and END_FINALLY to 0, which is the outer depth.
                ov_int_t saved = with ? d + 1 : d, outer = with ? d - 1 : d;
                uint16_t self = (uint16_t)(b + 1);
                // The order matters: open() may raise blocks[b].saved, which is then read for the
                // handler. The handler still runs with this block active, until POP_EXCEPT_JUMP or
                // END_FINALLY returns to the parent.
                return open(b, t, saved, outer) && reach(in.target, blocks[b].saved + 1, self) &&
                       reach(next, after, self);
            }
            case OV_BC_POP_EXCEPT_JUMP:
                return t != 0 && reach(in.target, d, blocks[t - 1].parent);
            case OV_BC_END_FINALLY:
                return t != 0 && reach(next, after, blocks[t - 1].parent);
            case OV_BC_FOR_ITER:
                // The iterator's four slots lie below; exhaustion drops them.
                return d >= 4 && reach(in.target, d - 4, t) && reach(next, after, t);
            // The extra slots are used only during the call, so the resting depth would not reveal
            // them and the headroom is tested separately.
            case OV_BC_WITH_CLEANUP:
                // Calls __exit__ with three arguments above the method slots.
                return (size_t)d + 2 <= max_depth && reach(next, after, t);
            case OV_BC_STORE_COMP:
                // The distance must name a slot that exists below the top at the current depth.
                if ((ov_int_t)(in.arg >> 2) >= d) {
                    return false;
                }
                return reach(next, after, t);
            default:
                return reach(next, after, t);
        }
    }
};

}  // namespace

// Checks the prelude and names, then scans the code linearly for well-formed instructions, then
// follows its paths. The second scan relies on the first, so the order cannot change. Code that no
// path reaches is only held to the first scan.
bool ov_bc_check_fun_data(const uint8_t *data, size_t len, const ov_bc_check_limits_t *limits) {
    const uint8_t *p = data, *end = data + len;
    ov_bc_prelude_t pre;
    if (!ov_bc_decode_prelude_checked(&p, end, &pre)) {
        return false;
    }
    // The sizes are subtracted one at a time from the space left instead of being added up; the
    // second subtraction cannot wrap because the test before it has passed.
    if (pre.n_def_pos_args > pre.n_pos_args || (size_t)(end - p) < pre.n_info ||
        (size_t)(end - p) - pre.n_info < pre.n_cell) {
        return false;
    }
    // Code info: name and parameter names index the string table.
    const uint8_t *info_end = p + pre.n_info;
    size_t n_params = pre.n_pos_args + pre.n_kwonly_args;
    // Runs once more than the parameter count, because the function's own name comes first.
    for (size_t i = 0; i <= n_params; ++i) {
        ov_uint_t q;
        if (!ov_decode_uint_checked(&p, info_end, &q) || q >= limits->n_qstr) {
            return false;
        }
    }
    p = info_end;  // the line table cannot mislead: lookups stop at the end of the section
    // Locals the code touches: the parameters, the cells and every local operand.
    size_t n_locals = n_params + ((pre.scope_flags & OV_BC_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                      ((pre.scope_flags & OV_BC_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    for (size_t i = 0; i < pre.n_cell; ++i, ++p) {
        // Each cell byte is the index of a local, so it can raise the number of slots needed.
        if ((size_t)*p + 1 > n_locals) {
            n_locals = (size_t)*p + 1;
        }
    }
    const uint8_t *code = p;
    size_t code_len = (size_t)(end - code);
    if (code_len == 0) {
        return false;  // a function must at least return
    }

    // First scan: every instruction well formed, operands in range.
    uint8_t *is_start = (uint8_t *)m_malloc0(code_len);
    bool ok = true;
    for (size_t off = 0; off < code_len && ok;) {
        insn_t in;
        if (!decode_insn(code, code_len, off, &in)) {
            ok = false;
            break;
        }
        // Marks instruction boundaries, so that the second scan can refuse jumps into the middle
        // of an operand.
        is_start[off] = 1;
        size_t pops, pushes;
        ok = stack_effect(in, &pops, &pushes);
        switch (ov_bc_operand_kind(in.op)) {
            case OV_BC_OPERAND_QSTR:
                ok = ok && in.arg < limits->n_qstr;
                break;
            case OV_BC_OPERAND_CONST:
                ok = ok && in.arg < limits->n_obj;
                break;
            case OV_BC_OPERAND_CHILD:
            case OV_BC_OPERAND_CHILD_BYTE:
                ok = ok && in.arg < limits->n_children;
                break;
            case OV_BC_OPERAND_LOCAL:
                // The cap keeps arg + 1 from wrapping to zero, which would slip past the
                // comparison with n_state.
                ok = ok && in.arg < 0xffff;
                if (ok && in.arg + 1 > n_locals) {
                    n_locals = in.arg + 1;
                }
                break;
            default:
                break;
        }
        if (in.op >= OV_BC_LOAD_FAST_MULTI && in.op < OV_BC_UNARY_OP_MULTI) {
            // The load and store families each cover sixteen locals, so the low four bits of the
            // distance give the index for both.
            size_t local = (in.op - OV_BC_LOAD_FAST_MULTI) & 0xf;
            if (local + 1 > n_locals) {
                n_locals = local + 1;
            }
        }
        off = in.next;
    }
    // Locals and the value stack share n_state. Refusing an excess here also keeps the later
    // subtraction for max_depth from wrapping.
    if (!ok || n_locals > pre.n_state) {
        m_free(is_start);
        return false;
    }

    // Second scan: follow every path from the entry with the value depth and the active
    // exception blocks.
    checker_t c;
    c.code = code;
    c.len = code_len;
    c.is_start = is_start;
    c.n_blocks = 0;
    for (size_t off = 0; off < code_len; ++off) {
        // The three setup opcodes are adjacent, so a range test finds them. is_start is needed
        // because an operand byte can have the same value.
        if (is_start[off] && code[off] >= OV_BC_SETUP_WITH && code[off] <= OV_BC_SETUP_FINALLY) {
            ++c.n_blocks;
        }
    }
    // One spare element keeps the request above zero when the code has no setup instruction.
    c.blocks = (block_t *)m_malloc((c.n_blocks + 1) * sizeof(block_t));
    for (size_t off = 0, b = 0; off < code_len; ++off) {
        if (is_start[off] && code[off] >= OV_BC_SETUP_WITH && code[off] <= OV_BC_SETUP_FINALLY) {
            // The depths start at 0 so that merging by maximum takes the first arrival's values.
            c.blocks[b++] = {off, UNSEEN, 0, 0};
        }
    }
    c.flow = (flow_t *)m_malloc(code_len * sizeof(flow_t));
    memset(c.flow, 0xff, code_len * sizeof(flow_t));
    // One entry per offset is enough, as the queued flags keep an offset from being in the list
    // twice.
    c.work = (size_t *)m_malloc(code_len * sizeof(size_t));
    c.queued = (uint8_t *)m_malloc0(code_len);
    c.n_work = 0;
    c.max_depth = pre.n_state - n_locals;
    c.max_exc = pre.n_exc_stack;
    // Block numbers are index + 1 in 16 bits, and the count limit keeps them distinct from UNSEEN.
    // The function starts at offset 0 with an empty value stack and no active block.
    ok = c.n_blocks < UNSEEN && c.reach(0, 0, 0);
    while (ok && c.n_work > 0) {
        size_t off = c.work[--c.n_work];
        // Cleared before the step, so that an instruction whose path leads back to itself at a
        // greater depth can be queued again.
        c.queued[off] = 0;
        ok = c.step(off);
    }
    // Success and failure of the second scan both arrive here, so the arrays are released in
    // either case.
    m_free(c.queued);
    m_free(c.work);
    m_free(c.flow);
    m_free(c.blocks);
    m_free(is_start);
    return ok;
}
