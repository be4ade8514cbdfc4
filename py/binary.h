// Element codes: sizes, reading and writing typed values in arrays, and packing with alignment
// and byte order (shared by array, bytearray, memoryview and struct).
//
// Codes: b B (1 byte), x (pad, packing only), h H (2), e (half float, packing only),
// i I l L (4), f (float, 4), q Q (8), d (double, 8; computed in single precision).
// Lower-case integer codes are signed, upper-case unsigned. The internal code 1 is the
// unsigned byte of a bytearray. Struct types: '@' native (aligned to the element size),
// '<' little-endian and '>' big-endian (both unaligned).
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/obj.h"

// The bytearray element code (unsigned byte).
#define OV_BYTEARRAY_TYPECODE 1

// Size of an element of val_type; *palign (may be null) receives the alignment.
// ValueError "bad typecode" for an unknown struct type or code.
size_t ov_binary_get_size(char struct_type, char val_type, size_t *palign);
// True for the signed integer codes (lower-case letters).
static inline bool ov_binary_code_is_signed(char val_type) { return val_type > 'Z'; }
static inline bool ov_binary_code_is_float(char val_type) { return val_type == 'f' || val_type == 'd'; }

// Native-order element index of an array of code typecode.
ov_obj_t ov_binary_get_val_array(char typecode, const void *items, size_t index);
// OverflowError "integer out of range" when an int does not fit the element.
void ov_binary_set_val_array(char typecode, void *items, size_t index, ov_obj_t value);

// Packing: reads or writes one value at *ptr (first aligned relative to p_base for '@') and
// advances *ptr past it. The pad code 'x' writes a zero byte and reads as None.
ov_obj_t ov_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr);
void ov_binary_set_val(char struct_type, char val_type, ov_obj_t value, uint8_t *p_base, uint8_t **ptr);

// An integer of size bytes (1..8) in the given order, sign-extended when is_signed.
int64_t ov_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// Writes dest_sz bytes of val (whose significant part is its low val_sz bytes, sign-extended
// in the 64-bit word); bytes of dest beyond 8 get the sign fill.
void ov_binary_set_int(size_t dest_sz, uint8_t *dest, size_t val_sz, int64_t val, bool big_endian);

// IEEE half precision <-> single precision bit patterns.
uint16_t ov_binary_float_to_half(float f);
float ov_binary_half_to_float(uint16_t h);
