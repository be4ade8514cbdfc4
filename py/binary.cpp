// Element codes and the conversions between typed memory and objects.
//
// Integers are written only when they fit the element: a small value is range-checked here,
// a big int goes through the integer's byte conversion with its overflow check. Both failures
// raise OverflowError "integer out of range", so a value is never silently truncated.
#include "py/binary.h"

#include <cstring>

#include "py/nlr.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

// Size of each code from 'A' to 'z'; 0 for codes that are not element codes.
size_t code_size(char c) {
    switch (c) {
        case OV_BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x':
            return 1;
        case 'h':
        case 'H':
        case 'e':
            return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

[[noreturn]] void raise_out_of_range(void) {
    ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("integer out of range"));
}

// The range a small value must lie in for code c (i, l, q take any small int).
void check_small_range(char c, ov_int_t v) {
    ov_int_t lo, hi;
    switch (c) {
        case OV_BYTEARRAY_TYPECODE:
        case 'B':
            lo = 0, hi = 255;
            break;
        case 'b':
            lo = -128, hi = 127;
            break;
        case 'H':
            lo = 0, hi = 65535;
            break;
        case 'h':
            lo = -32768, hi = 32767;
            break;
        case 'I':
        case 'L':
        case 'Q':
            lo = 0, hi = OV_SMALL_INT_MAX;
            break;
        default:
            return;
    }
    if (v < lo || v > hi) {
        raise_out_of_range();
    }
}

// Writes a big int into size bytes, raising "integer out of range" when it does not fit.
void big_int_to_bytes(ov_obj_t o, size_t size, uint8_t *dest, bool big_endian, bool is_signed) {
    uint8_t tmp[8];
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_int_to_bytes(o, size, tmp, big_endian, is_signed, true);
        nlr_pop();
    } else {
        ov_obj_t exc = (ov_obj_t)nlr.ret_val;
        if (ov_obj_exception_match(exc, &ov_type_OverflowError)) {
            raise_out_of_range();
        }
        nlr_jump(nlr.ret_val);
    }
    memcpy(dest, tmp, size);
}

// An element value from a 64-bit integer as the code reads it.
ov_obj_t int_to_obj(char c, int64_t v) {
    if (ov_binary_code_is_signed(c)) {
        return ov_obj_new_int_from_ll(v);
    }
    return ov_obj_new_int_from_ull((uint64_t)v);
}

// Stores value as an integer element of code c and size bytes at dest.
void store_int(char c, size_t size, uint8_t *dest, ov_obj_t value, bool big_endian) {
    bool is_signed = ov_binary_code_is_signed(c);
    if (ov_obj_is_exact_type(value, &ov_type_int)) {
        big_int_to_bytes(value, size, dest, big_endian, is_signed);
        return;
    }
    ov_int_t v = ov_obj_get_int(value);
    check_small_range(c, v);
    ov_binary_set_int(size, dest, sizeof(ov_int_t), v, big_endian);
}

float double_bits_to_float(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof(d));
    return (float)d;
}

uint64_t float_to_double_bits(float f) {
    double d = (double)f;
    uint64_t bits;
    memcpy(&bits, &d, sizeof(bits));
    return bits;
}

uint32_t float_bits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

float bits_float(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

}  // namespace

size_t ov_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = code_size(val_type);
    if (size == 0 || (struct_type != '@' && struct_type != '<' && struct_type != '>')) {
        ov_raise_ValueError(OV_ERROR_TEXT("bad typecode"));
    }
    if (palign != nullptr) {
        *palign = struct_type == '@' ? size : 1;
    }
    return size;
}

// ---- integers -------------------------------------------------------------------------------

int64_t ov_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; i++) {
        uint8_t b = big_endian ? src[i] : src[size - 1 - i];
        v = (v << 8) | b;
    }
    if (is_signed && size < 8 && (v >> (8 * size - 1)) & 1) {
        v |= ~(uint64_t)0 << (8 * size);
    }
    return (int64_t)v;
}

void ov_binary_set_int(size_t dest_sz, uint8_t *dest, size_t val_sz, int64_t val, bool big_endian) {
    // Normalise the significant part to a sign-extended 64-bit value.
    if (val_sz < 8) {
        uint64_t u = (uint64_t)val & ((~(uint64_t)0) >> (64 - 8 * val_sz));
        if ((u >> (8 * val_sz - 1)) & 1) {
            u |= ~(uint64_t)0 << (8 * val_sz);
        }
        val = (int64_t)u;
    }
    uint8_t fill = val < 0 ? 0xff : 0x00;
    for (size_t i = 0; i < dest_sz; i++) {
        uint8_t b = i < 8 ? (uint8_t)((uint64_t)val >> (8 * i)) : fill;
        dest[big_endian ? dest_sz - 1 - i : i] = b;
    }
}

// ---- half precision -------------------------------------------------------------------------

uint16_t ov_binary_float_to_half(float f) {
    uint32_t bits = float_bits(f);
    uint16_t sign = (uint16_t)((bits >> 16) & 0x8000);
    int exp = (int)((bits >> 23) & 0xff);
    uint32_t mant = bits & 0x7fffff;
    if (exp == 0xff) {
        // Infinity stays infinity; a NaN keeps a non-zero (quiet) mantissa.
        return (uint16_t)(sign | 0x7c00 | (mant != 0 ? 0x200 | (mant >> 13) : 0));
    }
    int e = exp - 127 + 15;
    if (e >= 31) {
        return (uint16_t)(sign | 0x7c00);
    }
    uint32_t half;
    if (e <= 0) {
        if (e < -10) {
            return sign;  // below half of the smallest subnormal
        }
        uint32_t full = mant | 0x800000;  // shift in the hidden bit
        int shift = 14 - e;
        half = full >> shift;
        half += (full >> (shift - 1)) & 1;  // round half up; may carry into the exponent
    } else {
        half = ((uint32_t)e << 10) | (mant >> 13);
        half += (mant >> 12) & 1;  // a carry out of the mantissa bumps the exponent
    }
    return (uint16_t)(sign | half);  // a carry to exponent 31 gives infinity
}

float ov_binary_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    int e = (h >> 10) & 31;
    uint32_t m = h & 0x3ff;
    if (e == 31) {
        return bits_float(sign | 0x7f800000 | (m << 13));
    }
    if (e == 0) {
        if (m == 0) {
            return bits_float(sign);
        }
        // Normalise the subnormal.
        e = 1;
        while (!(m & 0x400)) {
            m <<= 1;
            e--;
        }
        m &= 0x3ff;
    }
    return bits_float(sign | ((uint32_t)(e + 112) << 23) | (m << 13));
}

// ---- array elements -----------------------------------------------------------------------

ov_obj_t ov_binary_get_val_array(char typecode, const void *items, size_t index) {
    size_t size = code_size(typecode);
    const uint8_t *p = (const uint8_t *)items + index * size;
    switch (typecode) {
        case 'f': {
            float f;
            memcpy(&f, p, 4);
            return ov_obj_new_float(f);
        }
        case 'd': {
            uint64_t bits;
            memcpy(&bits, p, 8);
            return ov_obj_new_float(double_bits_to_float(bits));
        }
        default:
            return int_to_obj(typecode, ov_binary_get_int(size, ov_binary_code_is_signed(typecode), false, p));
    }
}

void ov_binary_set_val_array(char typecode, void *items, size_t index, ov_obj_t value) {
    size_t size = code_size(typecode);
    uint8_t *p = (uint8_t *)items + index * size;
    switch (typecode) {
        case 'f': {
            float f = ov_obj_get_float(value);
            memcpy(p, &f, 4);
            break;
        }
        case 'd': {
            uint64_t bits = float_to_double_bits(ov_obj_get_float(value));
            memcpy(p, &bits, 8);
            break;
        }
        default:
            store_int(typecode, size, p, value, false);
            break;
    }
}

// ---- packing --------------------------------------------------------------------------------

// Aligns *ptr for '@' and returns the element size.
static size_t prepare(char struct_type, char val_type, const uint8_t *p_base, uintptr_t *pos) {
    size_t align;
    size_t size = ov_binary_get_size(struct_type, val_type, &align);
    if (struct_type == '@') {
        uintptr_t off = *pos - (uintptr_t)p_base;
        *pos = (uintptr_t)p_base + (off + align - 1) / align * align;
    }
    return size;
}

ov_obj_t ov_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr) {
    uintptr_t pos = (uintptr_t)*ptr;
    size_t size = prepare(struct_type, val_type, p_base, &pos);
    const uint8_t *p = (const uint8_t *)pos;
    *ptr = p + size;
    bool big_endian = struct_type == '>';
    switch (val_type) {
        case 'x':
            return ov_const_none;
        case 'e':
            return ov_obj_new_float(ov_binary_half_to_float((uint16_t)ov_binary_get_int(2, false, big_endian, p)));
        case 'f':
            return ov_obj_new_float(bits_float((uint32_t)ov_binary_get_int(4, false, big_endian, p)));
        case 'd':
            return ov_obj_new_float(double_bits_to_float((uint64_t)ov_binary_get_int(8, false, big_endian, p)));
        default:
            return int_to_obj(val_type, ov_binary_get_int(size, ov_binary_code_is_signed(val_type), big_endian, p));
    }
}

void ov_binary_set_val(char struct_type, char val_type, ov_obj_t value, uint8_t *p_base, uint8_t **ptr) {
    uintptr_t pos = (uintptr_t)*ptr;
    size_t size = prepare(struct_type, val_type, p_base, &pos);
    uint8_t *p = (uint8_t *)pos;
    *ptr = p + size;
    bool big_endian = struct_type == '>';
    switch (val_type) {
        case 'x':
            *p = 0;
            break;
        case 'e':
            ov_binary_set_int(2, p, 2, ov_binary_float_to_half(ov_obj_get_float(value)), big_endian);
            break;
        case 'f':
            ov_binary_set_int(4, p, 4, float_bits(ov_obj_get_float(value)), big_endian);
            break;
        case 'd':
            ov_binary_set_int(8, p, 8, (int64_t)float_to_double_bits(ov_obj_get_float(value)), big_endian);
            break;
        default:
            store_int(val_type, size, p, value, big_endian);
            break;
    }
}
