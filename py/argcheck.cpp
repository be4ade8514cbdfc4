// Argument-count checks, the declarative parser and the validators.
#include "py/argcheck.h"

#include "py/map.h"
#include "py/runtime.h"

// Checks the arguments of native functions and raises a Python-style exception on the first
// mismatch. Count checks work on a packed signature; the declarative parser instead walks a table
// of allowed arguments, fills one output slot per entry from a positional, a keyword or the
// default, and then compares how many it consumed with how many were given. The validators test a
// single value and hand it back, so a call can sit inside an expression. Errors leave through the
// ov_raise functions, and the code after each such call relies on their not returning.
void ov_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // Bit 0 allows keywords, bits 1 to 16 hold the maximum and the bits from 17 up the minimum.
    // One to two positionals without keywords is (1 << 17) | (2 << 1) = 131076.
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    if (n_kw != 0 && !(sig & 1)) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count has its own message, naming the expected and the given number; the two tests
    // below serve functions with optional arguments.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_args_min, (int)n_args);
        }
        return;
    }
    if (n_args < n_args_min) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    }
    if (n_args > n_args_max) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                (int)n_args_max, (int)n_args);
    }
}

// Packs the limits and shares the check above, so the maximum has to fit the 16 bits that are
// unpacked there.
void ov_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    ov_arg_check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw));
}

// The interned name of a keyword key (keys are normally interned already).
static qstr key_qstr(ov_obj_t key) {
    if (ov_obj_is_qstr(key)) {
        return ov_obj_qstr_value(key);
    }
    if (ov_obj_is_exact_type(key, &ov_type_str)) {
        const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(key);
        return qstr_from_strn((const char *)s->data, s->len);
    }
    // 0 stands for "no name"; raise_extra_keyword then uses the message without one.
    return 0;
}

// Called once the counts show a surplus keyword, to find which one to name. The search starts at
// n_pos, so a keyword repeating an argument already given by position is reported as unexpected.
[[noreturn]] static void raise_extra_keyword(size_t n_pos, ov_map_t *kws, size_t n_allowed,
    const ov_arg_t *allowed) {
    size_t cur = 0;
    for (ov_map_elem_t *e; (e = ov_map_iter_next(kws, &cur)) != nullptr;) {
        bool matched = false;
        for (size_t i = n_pos; i < n_allowed; i++) {
            if (ov_obj_equal(e->key, ov_obj_new_qstr(allowed[i].qst))) {
                matched = true;
                break;
            }
        }
        if (!matched) {
            qstr q = key_qstr(e->key);
            if (q != 0) {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("unexpected keyword argument '%q'"), q);
            }
            ov_raise_TypeError(OV_ERROR_TEXT("unexpected keyword argument"));
        }
    }
    // Reached when each key matches an allowed name, as with the same keyword passed twice: the
    // parser counts it once, but the map holds two entries.
    ov_raise_TypeError(OV_ERROR_TEXT("extra keyword arguments given"));
}

// Entry i of the table takes positional i when there is one, otherwise the keyword of its name.
// Slots are written as the walk proceeds, so out_vals may be partly filled when an error is
// raised.
void ov_arg_parse_all(size_t n_pos, const ov_obj_t *pos, ov_map_t *kws, size_t n_allowed,
    const ov_arg_t *allowed, ov_arg_val_t *out_vals) {
    size_t pos_found = 0, kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        ov_obj_t given;
        if (i < n_pos) {
            // Positionals fill the table from the front, so reaching a keyword-only entry with one
            // in hand means too many were passed.
            if (allowed[i].flags & OV_ARG_KW_ONLY) {
                ov_raise_TypeError(OV_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            ov_map_elem_t *kw = kws == nullptr
                                    ? nullptr
                                    : ov_map_lookup(kws, ov_obj_new_qstr(allowed[i].qst), OV_MAP_LOOKUP);
            if (kw == nullptr) {
                if (allowed[i].flags & OV_ARG_REQUIRED) {
                    ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default skips the switch below, so the table must already hold it in the
                // member that matches the entry's kind.
                out_vals[i] = allowed[i].defval;  // stored unconverted
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // Kinds other than bool and int pass the object through unchecked; the caller has to
        // validate its type.
        switch (allowed[i].flags & OV_ARG_KIND_MASK) {
            case OV_ARG_BOOL:
                out_vals[i].u_bool = ov_obj_is_true(given);
                break;
            case OV_ARG_INT:
                out_vals[i].u_int = ov_obj_get_int(given);
                break;
            default:
                out_vals[i].u_obj = given;
                break;
        }
    }
    // Only n_allowed positionals can be consumed: with 3 given and 2 allowed, pos_found stops at 2
    // and this raises.
    if (pos_found < n_pos) {
        ov_raise_TypeError(OV_ERROR_TEXT("extra positional arguments given"));
    }
    // Unknown keywords are never looked up, so they show only as a difference in counts: two
    // keywords given and one matched leaves 1 < 2.
    if (kws != nullptr && kws_found < kws->used) {
        raise_extra_keyword(n_pos, kws, n_allowed, allowed);
    }
}

void ov_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ov_obj_t *args, size_t n_allowed,
    const ov_arg_t *allowed, ov_arg_val_t *out_vals) {
    ov_map_t kw_args;
    // Expects the positionals first, then key and value alternating: with n_pos 2 and n_kw 1,
    // args[2] is the key and args[3] its value. The cast views each such pair as one map element.
    ov_map_init_fixed_table(&kw_args, n_kw, (const ov_rom_map_elem_t *)(const void *)(args + n_pos));
    ov_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

// ---- validators ---------------------------------------------------------------------------------

ov_int_t ov_arg_validate_int(ov_int_t i, ov_int_t required_i, qstr arg_name) {
    if (i != required_i) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be %d"), arg_name, (int)required_i);
    }
    return i;
}

ov_int_t ov_arg_validate_int_min(ov_int_t i, ov_int_t min, qstr arg_name) {
    if (i < min) {
        // The comparison uses the full ov_int_t; only the limit printed in the message is narrowed
        // to int.
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

ov_int_t ov_arg_validate_int_range(ov_int_t i, ov_int_t min, ov_int_t max, qstr arg_name) {
    // Both ends are allowed: for 1 to 8, the values 1 and 8 pass while 0 and 9 raise.
    if (i < min || i > max) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

size_t ov_arg_validate_length(size_t length, size_t required_length, qstr arg_name) {
    if (length != required_length) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q length must be %d"), arg_name, (int)required_length);
    }
    return length;
}

size_t ov_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

size_t ov_arg_validate_length_max(size_t length, size_t max, qstr arg_name) {
    if (length > max) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q length must be <= %d"), arg_name, (int)max);
    }
    return length;
}

size_t ov_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name) {
    if (length < min || length > max) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q length must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return length;
}

// Raises IndexError where the other range checks raise ValueError. max is inclusive, so for a
// sequence of n items the caller passes n - 1.
ov_int_t ov_arg_validate_index_range(ov_int_t index, ov_int_t min, ov_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

ov_obj_t ov_arg_validate_type(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name) {
    if (!ov_obj_is_exact_type(obj, type)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)ov_obj_get_type(obj)->name);
    }
    return obj;
}

ov_obj_t ov_arg_validate_type_or_none(ov_obj_t obj, const ov_obj_type_t *type, qstr arg_name) {
    // None is let through and returned as it is, so the caller must test for it before using the
    // object as the given type.
    if (obj != ov_const_none && !ov_obj_is_exact_type(obj, type)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                                (qstr)type->name, (qstr)OV_QSTR_None, (qstr)ov_obj_get_type(obj)->name);
    }
    return obj;
}

// Accepts whatever ov_obj_get_int_maybe can convert and returns the converted number, not the
// object.
ov_int_t ov_arg_validate_type_int(ov_obj_t obj, qstr arg_name) {
    ov_int_t v;
    if (!ov_obj_get_int_maybe(obj, &v)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)OV_QSTR_int,
                                (qstr)ov_obj_get_type(obj)->name);
    }
    return v;
}

float ov_arg_validate_type_float(ov_obj_t obj, qstr arg_name) {
    float v;
    if (!ov_obj_get_float_maybe(obj, &v)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), arg_name,
                                (qstr)OV_QSTR_float, (qstr)ov_obj_get_type(obj)->name);
    }
    return v;
}

float ov_arg_validate_obj_float_non_negative(ov_obj_t float_in, float default_for_null, qstr arg_name) {
    // A null object means the argument was omitted. The default also passes through the sign test
    // below, so a negative default raises.
    float v = float_in == OV_NULL_OBJ ? default_for_null : ov_arg_validate_type_float(float_in, arg_name);
    // NaN compares false here and is returned like a valid value.
    if (v < 0.0f) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return v;
}

void ov_arg_error_invalid(qstr arg_name) {
    ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), arg_name);
}

void ov_arg_error_unimpl_kw(void) {
    ov_raise_NotImplementedError(OV_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

void raise_deinited_error(void) {
    ov_raise_ValueError(OV_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}
