// Weak stand-ins for records and routines of other files that the map, dict and set tests link
// against before those files exist: the int, float, str and tuple types (names only, no
// slots), the empty tuple, the float formatter and the object allocator. Any real (strong)
// definition linked into the tests wins; the tests never rely on a stand-in's behaviour beyond
// what the real one also does (a type's identity and name, a zeroed typed allocation).
#include <cstddef>
#include <cstdio>
#include "py/misc.h"
#include "py/obj.h"

[[gnu::weak]] extern const ov_obj_type_t ov_type_int = {
    .base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_int};
[[gnu::weak]] extern const ov_obj_type_t ov_type_float = {
    .base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_float};
[[gnu::weak]] extern const ov_obj_type_t ov_type_str = {
    .base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_str};
[[gnu::weak]] extern const ov_obj_type_t ov_type_tuple = {
    .base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_tuple};
[[gnu::weak]] extern const ov_obj_tuple_t ov_const_empty_tuple_obj = {{&ov_type_tuple}, 0, {}};

[[gnu::weak]] int ov_format_float(float f, char *buf, size_t buf_size, char fmt, int prec,
                                  char sign) {
    return snprintf(buf, buf_size, "%g", (double)f);
}

[[gnu::weak]] void *ov_obj_malloc_helper(size_t num_bytes, const ov_obj_type_t *type) {
    ov_obj_base_t *base = (ov_obj_base_t *)m_malloc(num_bytes);
    base->type = type;
    return base;
}
