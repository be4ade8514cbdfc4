// Declarative argument parsing for native functions, and the standard argument-error texts.
//
// A binding declares a constant table of ov_arg_t in positional order, an enum of ARG_<name>
// indices, and an output array of ov_arg_val_t of the same length; ov_arg_parse_all fills it
// or raises. Validators return the checked value and raise the system's own messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/obj.h"

#define OV_ARG_BOOL 0x001
#define OV_ARG_INT 0x002
#define OV_ARG_OBJ 0x003
#define OV_ARG_KIND_MASK 0x0ff
#define OV_ARG_REQUIRED 0x100  // no default: must be given
#define OV_ARG_KW_ONLY 0x200   // only by keyword

union ov_arg_val_t {
    bool u_bool;
    ov_int_t u_int;
    ov_obj_t u_obj;
    ov_const_obj_t u_rom_obj;
};
static_assert(sizeof(ov_arg_val_t) == sizeof(ov_obj_t), "one word");

struct ov_arg_t {
    uint16_t qst;
    uint16_t flags;
    ov_arg_val_t defval;
};

// Signature word: bit 0 takes keywords, bits 1..16 maximum positional count, bits 17.. minimum.
#define OV_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)(((uint32_t)(n_args_min) << 17) | ((uint32_t)(n_args_max) << 1) | ((takes_kw) ? 1u : 0u)))

void ov_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
void ov_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw);

// kws maps interned-string keys to values, or is null.
void ov_arg_parse_all(size_t n_pos, const ov_obj_t *pos, ov_map_t *kws, size_t n_allowed,
    const ov_arg_t *allowed, ov_arg_val_t *out_vals);
// The same for n_pos positional values followed by n_kw (name, value) pairs.
void ov_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ov_obj_t *args, size_t n_allowed,
    const ov_arg_t *allowed, ov_arg_val_t *out_vals);

ov_int_t ov_arg_validate_int(ov_int_t i, ov_int_t required_i, qstr arg_name);
ov_int_t ov_arg_validate_int_min(ov_int_t i, ov_int_t min, qstr arg_name);
ov_int_t ov_arg_validate_int_range(ov_int_t i, ov_int_t min, ov_int_t max, qstr arg_name);
size_t ov_arg_validate_length(size_t length, size_t required_length, qstr arg_name);
size_t ov_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
size_t ov_arg_validate_length_max(size_t length, size_t max, qstr arg_name);
size_t ov_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name);
ov_int_t ov_arg_validate_index_range(ov_int_t index, ov_int_t min, ov_int_t max, qstr arg_name);
// Exact type match; type must not be one whose values can be immediate words (bool, int, str,
// NoneType, float): the dedicated validators cover those.
ov_obj_t ov_arg_validate_type(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name);
ov_obj_t ov_arg_validate_type_or_none(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name);
ov_int_t ov_arg_validate_type_int(ov_obj_t obj, qstr arg_name);
float ov_arg_validate_type_float(ov_obj_t obj, qstr arg_name);
// A null float_in selects default_for_null; a negative value raises.
float ov_arg_validate_obj_float_non_negative(ov_obj_t float_in, float default_for_null, qstr arg_name);

[[noreturn]] void ov_arg_error_invalid(qstr arg_name);
[[noreturn]] void ov_arg_error_unimpl_kw(void);
[[noreturn]] void raise_deinited_error(void);
