// Integer objects: small ints in the word, big ints as records over an mpz_t.
//
// Every operation returns a normalised result: a value that fits the small range is always a
// small int, so a big-int record always holds a value outside it. Errors raise through the
// non-local return; running out of memory for digits raises MemoryError.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/mpz.h"
#include "py/obj.h"
#include "py/print.h"

struct ov_obj_int_t {
    ov_obj_base_t base;
    mpz_t mpz;
};

// ---- construction ------------------------------------------------------------------------
ov_obj_t ov_obj_new_int(ov_int_t value);
ov_obj_t ov_obj_new_int_from_uint(ov_uint_t value);
ov_obj_t ov_obj_new_int_from_ll(long long value);
ov_obj_t ov_obj_new_int_from_ull(unsigned long long value);
// Truncates toward zero; NaN raises ValueError, infinities OverflowError.
ov_obj_t ov_obj_new_int_from_float(float value);
// Digits of base 2..36 from *str (advanced past them), no sign or prefix.
// The text of a str, bytes or other readable buffer, as int() and float() parse it; false when
// the object has none.
bool ov_obj_number_text(ov_obj_t o, const char **str, size_t *len);
ov_obj_t ov_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
// Unsigned value of len bytes in the given order.
ov_obj_t ov_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);
// A zero big-int record (a temporary until normalised).
ov_obj_int_t *ov_obj_int_new_mpz(void);
// The normalised object for an mpz result held in z (z's digits are taken over or copied).
ov_obj_t ov_obj_int_from_mpz(const mpz_t *z);

// ---- conversion --------------------------------------------------------------------------
// o is an int (small or big). OverflowError unless the magnitude is below 2^31.
ov_int_t ov_obj_int_get_checked(ov_const_obj_t o);
// Low 32 bits (the hash word of a big int).
ov_int_t ov_obj_int_get_truncated(ov_const_obj_t o);
float ov_obj_int_as_float_impl(ov_const_obj_t o);
int ov_obj_int_sign(ov_const_obj_t o);
// Writes len bytes of o; with overflow_check a value that does not fit raises OverflowError.
void ov_obj_int_to_bytes(ov_const_obj_t o, size_t len, uint8_t *buf, bool big_endian, bool is_signed,
    bool overflow_check);

// ---- operations --------------------------------------------------------------------------
// Left operand an int (small or big), right operand anything; null when unsupported.
ov_obj_t ov_obj_int_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
ov_obj_t ov_obj_int_binary_op_extra_cases(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
ov_obj_t ov_obj_int_unary_op(ov_unary_op_t op, ov_obj_t o);
// Three-argument pow: (base ** exp) % mod for ints, exp >= 0, mod != 0.
ov_obj_t ov_obj_int_pow3(ov_obj_t base, ov_obj_t exp, ov_obj_t mod);
// int.from_bytes(bytes, byteorder='big', *, signed=False); args[0] is the class.
ov_obj_t ov_obj_int_from_bytes(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args);
// Number of bits of the magnitude, as a small int.
ov_obj_t ov_obj_int_bit_length(ov_obj_t self);

// ---- text ---------------------------------------------------------------------------------
// Text of o in base 2..16. *buf (of *buf_size bytes) is used when large enough, otherwise a
// heap buffer replaces it (the caller frees it with m_del when *buf changed). Returns a pointer
// to the first character; *fmt_size is the length.
char *ov_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ov_const_obj_t o,
    unsigned int base, const char *prefix, char base_char, char comma);
void ov_obj_int_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind);
// Padded integer output for the formatting code: bases 2, 8, 10, 16; flags from print.h.
int ov_print_ov_int(const ov_print_t *print, ov_obj_t x, unsigned int base, char base_char,
    unsigned flags, char fill, int width, int prec);

// Whole-text integer parse (whitespace, sign, prefix, digits, whitespace). With a lexer the
// syntax error becomes a SyntaxError.
struct ov_lexer_t;
ov_obj_t ov_parse_num_integer(const char *str, size_t len, int base, ov_lexer_t *lex);

// int(), int(x), int(text, base).
ov_obj_t ov_obj_int_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
    const ov_obj_t *args);
