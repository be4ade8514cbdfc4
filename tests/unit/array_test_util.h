// Helpers for the array, bytearray and memoryview tests on top of the sequence fixture.
#pragma once
#include "seq_test_util.h"
#include "py/binary.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/runtime_ops.h"

namespace arraytest {

using namespace seqtest;

// Bytes with embedded zeros.
inline ov_obj_t BN(const char *s, size_t n) { return ov_obj_new_bytes((const uint8_t *)s, n); }
inline ov_obj_t BA(const char *s, size_t n) { return ov_obj_new_bytearray(n, s); }
inline ov_obj_t BA(const char *s) { return ov_obj_new_bytearray(strlen(s), s); }
inline ov_obj_t array(const char *code, args_t items) {
    ov_obj_t list = list_of(items);
    return make_new(&ov_type_array, {Q(code), list});
}
inline ov_obj_t view(ov_obj_t o) { return make_new(&ov_type_memoryview, {o}); }
inline void store(ov_obj_t o, ov_obj_t index, ov_obj_t value) { ov_obj_subscr(o, index, value); }

// Calls the method name of self through the type's method table.
inline ov_obj_t call(ov_obj_t self, const char *name, args_t args = {}) {
    ov_obj_t dest[8];
    ov_load_method(self, qstr_from_str(name), dest);
    size_t i = 2;
    for (ov_obj_t a : args) {
        dest[i++] = a;
    }
    return ov_call_method_n_kw(args.size(), 0, dest);
}

// The raw bytes of any readable buffer.
inline std::string bytes_of(ov_obj_t o) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(o, &info, OV_BUFFER_READ);
    return std::string((const char *)info.buf, info.len);
}

inline ov_obj_array_t *rec(ov_obj_t o) { return (ov_obj_array_t *)OV_OBJ_TO_PTR(o); }

}  // namespace arraytest
