// Shared fixture and helpers for the str, bytes and sequence tests: a fresh collected heap
// and interned-string pools per test, exception capture, printing to std::string and direct
// calls of type slots.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

namespace seqtest {

inline char *machine_stack_top() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

class SeqTest : public ::testing::Test {
protected:
    static constexpr size_t HEAP_SIZE = 512 * 1024;
    alignas(16) static inline uint8_t heap[HEAP_SIZE];
    void SetUp() override {
        ov_state_ctx.thread.nlr_top = nullptr;
        ov_state_ctx.thread.nlr_jump_callback_top = nullptr;
        ov_state_ctx.thread.gc_lock_depth = 0;
        gc_init(heap, heap + HEAP_SIZE);
        gc_stack_set_top(machine_stack_top());
        OV_STATE_THREAD(stack_limit) = 0;
        qstr_init();
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
        gc_stack_set_top(nullptr);
    }
};

inline ov_obj_t I(ov_int_t v) { return ov_obj_new_small_int(v); }
inline ov_obj_t S(const std::string &s) { return ov_obj_new_str(s.data(), s.size()); }
inline ov_obj_t B(const std::string &s) {
    return ov_obj_new_bytes((const uint8_t *)s.data(), s.size());
}
// A heap str even when the text is interned.
inline ov_obj_t HS(const std::string &s) {
    return ov_obj_new_str_copy(&ov_type_str, (const uint8_t *)s.data(), s.size());
}
// Text literals without a std::string temporary (none may be alive when a call raises).
inline ov_obj_t S(const char *s) { return ov_obj_new_str(s, strlen(s)); }
inline ov_obj_t B(const char *s) { return ov_obj_new_bytes((const uint8_t *)s, strlen(s)); }
inline ov_obj_t HS(const char *s) {
    return ov_obj_new_str_copy(&ov_type_str, (const uint8_t *)s, strlen(s));
}
inline ov_obj_t Q(const char *s) { return ov_obj_new_qstr(qstr_from_str(s)); }

inline void to_string_sink(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}
inline std::string print_str(ov_obj_t o, ov_print_kind_t kind = PRINT_STR) {
    std::string out;
    ov_print_t p = {&out, to_string_sink};
    ov_obj_print_helper(&p, o, kind);
    return out;
}
inline std::string repr(ov_obj_t o) { return print_str(o, PRINT_REPR); }

// The exception raised by f, or null when it returned.
template <typename F> ov_obj_t raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return OV_NULL_OBJ;
    }
    return (ov_obj_t)nlr.ret_val;
}

// "Type: message" of a raised exception ("Type" alone when it has no argument); "none"
// when f returned.
template <typename F> std::string error_of(F f) {
    ov_obj_t exc = raised(f);
    if (exc == OV_NULL_OBJ) {
        return "none";
    }
    std::string out = ov_obj_get_type_str(exc);
    ov_obj_exception_t *e = (ov_obj_exception_t *)OV_OBJ_TO_PTR(exc);
    if (e->args->len > 0) {
        out += ": " + print_str(e->args->items[0]);
    }
    return out;
}

inline ov_obj_t binop(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) {
    const ov_obj_type_t *t = ov_obj_get_type(a);
    return OV_OBJ_TYPE_GET_SLOT(t, binary_op)(op, a, b);
}
inline ov_obj_t unop(ov_unary_op_t op, ov_obj_t a) {
    const ov_obj_type_t *t = ov_obj_get_type(a);
    return OV_OBJ_TYPE_GET_SLOT(t, unary_op)(op, a);
}
inline ov_obj_t subscr(ov_obj_t o, ov_obj_t index) { return ov_obj_subscr(o, index, OV_SENTINEL_OBJ); }
inline ov_obj_t slice(ov_obj_t a, ov_obj_t b, ov_obj_t c) { return ov_obj_new_slice(a, b, c); }
// Argument lists are initializer lists (stack storage): a raising call jumps past destructors.
using args_t = std::initializer_list<ov_obj_t>;
inline ov_obj_t make_new(const ov_obj_type_t *t, args_t args) {
    return OV_OBJ_TYPE_GET_SLOT(t, make_new)(t, args.size(), 0, args.begin());
}
inline ov_obj_t list_of(args_t items) { return ov_obj_new_list(items.size(), items.begin()); }
inline ov_obj_t list_of(const std::vector<ov_obj_t> &items) {
    return ov_obj_new_list(items.size(), items.data());
}
inline ov_obj_t tuple_of(args_t items) { return ov_obj_new_tuple(items.size(), items.begin()); }

// Every item an iterator built by the type's get-iterator slot yields.
inline std::vector<ov_obj_t> iterate(ov_obj_t o) {
    const ov_obj_type_t *t = ov_obj_get_type(o);
    ov_obj_iter_buf_t buf;
    ov_obj_t it = OV_OBJ_TYPE_GET_SLOT_AS(t, iter, getiter)(o, &buf);
    const ov_obj_type_t *it_type = ov_obj_get_type(it);
    std::vector<ov_obj_t> out;
    ov_obj_t v;
    while ((v = OV_OBJ_TYPE_GET_SLOT_AS(it_type, iter, iternext)(it)) != OV_NULL_OBJ) {
        out.push_back(v);
    }
    return out;
}

// Python-style text for a None-or-int optional.
constexpr ov_int_t NONE = INT32_MIN;
inline ov_obj_t opt(ov_int_t v) { return v == NONE ? ov_const_none : I(v); }

}  // namespace seqtest
