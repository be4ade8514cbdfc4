// str and bytes: one representation (ov_obj_str_t, or an interned word for str), shared slots.
//
// str data is always valid UTF-8: every path that makes a str from outside bytes validates
// (UnicodeError without message otherwise). A str whose text is already interned is always the
// interned word, so equal interned names compare by identity. A heap string's hash is the
// interned-string hash of its bytes, computed on first use (0 = not yet), so an interned and a
// heap string with the same text hash alike and compare equal.
#pragma once
#include "py/obj.h"
#include "py/vstr.h"

extern const ov_obj_str_t ov_const_empty_bytes_obj;
#define ov_const_empty_bytes OV_ROM_PTR(&ov_const_empty_bytes_obj)
#define ov_const_empty_str ov_obj_new_qstr(OV_QSTR_)

// Validates; the interned word when one exists with these bytes, otherwise a heap copy.
ov_obj_t ov_obj_new_str(const char *data, size_t len);
// Validates and always interns.
ov_obj_t ov_obj_new_str_via_qstr(const char *data, size_t len);
ov_obj_t ov_obj_new_str_from_cstr(const char *str);
// Always a heap copy of type (str, bytes or a subclass) with its hash; no validation.
ov_obj_t ov_obj_new_str_copy(const ov_obj_type_t *type, const uint8_t *data, size_t len);
ov_obj_t ov_obj_new_bytes(const uint8_t *data, size_t len);
ov_obj_t ov_obj_new_bytes_of_zeros(size_t len);
// str (validated, interned when possible), bytes, or a subclass of either.
ov_obj_t ov_obj_new_str_of_type(const ov_obj_type_t *type, const uint8_t *data, size_t len);
// Builder forms: the builder's buffer is adopted (shrunk to len + 1 and zero-terminated) or,
// for a str already interned, freed; the builder is left empty.
ov_obj_t ov_obj_new_str_from_vstr(vstr_t *vstr);       // validates
ov_obj_t ov_obj_new_str_from_utf8_vstr(vstr_t *vstr);  // trusted UTF-8
ov_obj_t ov_obj_new_bytes_from_vstr(vstr_t *vstr);
ov_obj_t ov_obj_new_str_type_from_vstr(const ov_obj_type_t *type, vstr_t *vstr);

// True for str, bytes (interned or heap) and their subclasses.
bool ov_obj_is_str_or_bytes(ov_const_obj_t o);
// True for str (interned or heap) and its subclasses.
bool ov_obj_is_str(ov_const_obj_t o);
// Data of a str or bytes; TypeError "can't convert '%q' object to %q implicitly" otherwise.
const char *ov_obj_str_get_data(ov_obj_t self, size_t *len);
const char *ov_obj_str_get_str(ov_obj_t self);  // zero-terminated
// Interns a str (exact str or interned word only).
qstr ov_obj_str_get_qstr(ov_obj_t self);
bool ov_obj_str_equal(ov_obj_t a, ov_obj_t b);
// The interned word for a str or bytes' text.
ov_obj_t ov_obj_str_intern_checked(ov_obj_t self);
// The stored or pool hash (computed and stored on first use).
size_t ov_obj_str_get_hash(ov_obj_t self);

// Plain scan for needle from the start (direction 1) or the end (-1); an empty needle
// matches at the first position tried. Null when absent.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle,
                             size_t nlen, int direction);

// str.format: args[0] is the format string, then the positional arguments; kwargs may be
// null. The % operator: pattern % values, with the result of the pattern's type.
struct ov_map_t;
ov_obj_t ov_obj_str_format(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs);
ov_obj_t ov_obj_str_modulo(ov_obj_t pattern, ov_obj_t values);

ov_obj_t ov_obj_str_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ov_obj_t *args);
ov_obj_t ov_obj_bytes_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ov_obj_t *args);

// Methods of str and bytes; args[0] is self, optional arguments may be left off.
ov_obj_t ov_obj_str_find(size_t n_args, const ov_obj_t *args);    // sub[, start[, end]]
ov_obj_t ov_obj_str_rfind(size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_str_index(size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_str_rindex(size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_str_count(size_t n_args, const ov_obj_t *args);   // sub[, start[, end]]
ov_obj_t ov_obj_str_join(ov_obj_t self, ov_obj_t iterable);
ov_obj_t ov_obj_str_split(size_t n_args, const ov_obj_t *args);   // [sep[, maxsplit]]
ov_obj_t ov_obj_str_rsplit(size_t n_args, const ov_obj_t *args);  // [sep[, maxsplit]]
ov_obj_t ov_obj_str_splitlines(size_t n_args, const ov_obj_t *args);  // [keepends]
ov_obj_t ov_obj_str_startswith(size_t n_args, const ov_obj_t *args);  // prefix[, start[, end]]
ov_obj_t ov_obj_str_endswith(size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_str_strip(size_t n_args, const ov_obj_t *args);   // [chars]
ov_obj_t ov_obj_str_lstrip(size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_str_rstrip(size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_str_replace(size_t n_args, const ov_obj_t *args); // old, new[, count]
ov_obj_t ov_obj_str_partition(ov_obj_t self, ov_obj_t sep);
ov_obj_t ov_obj_str_rpartition(ov_obj_t self, ov_obj_t sep);
ov_obj_t ov_obj_str_center(ov_obj_t self, ov_obj_t width);
ov_obj_t ov_obj_str_lower(ov_obj_t self);
ov_obj_t ov_obj_str_upper(ov_obj_t self);
ov_obj_t ov_obj_str_isspace(ov_obj_t self);
ov_obj_t ov_obj_str_isalpha(ov_obj_t self);
ov_obj_t ov_obj_str_isdigit(ov_obj_t self);
ov_obj_t ov_obj_str_isupper(ov_obj_t self);
ov_obj_t ov_obj_str_islower(ov_obj_t self);
ov_obj_t ov_obj_str_encode(size_t n_args, const ov_obj_t *args);  // [encoding[, errors]]
ov_obj_t ov_obj_bytes_decode(size_t n_args, const ov_obj_t *args);  // [encoding[, errors]]
ov_obj_t ov_obj_bytes_hex(size_t n_args, const ov_obj_t *args);   // [sep]
ov_obj_t ov_obj_bytes_fromhex(ov_obj_t type, ov_obj_t text);
