// Fixture and helpers for the number-object, operator and argument tests: a fresh collected
// heap and interned strings per test, printing to text, and catching raised exceptions.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

inline void num_test_sink(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

inline std::string repr(ov_obj_t o, ov_print_kind_t kind = PRINT_REPR) {
    std::string out;
    ov_print_t p = {&out, num_test_sink};
    ov_obj_print_helper(&p, o, kind);
    return out;
}

// Runs f and returns "" when it returned, else the raised exception as "Type: message".
template <typename F>
std::string raised(F f) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        f();
        nlr_pop();
        return "";
    }
    return repr((ov_obj_t)buf.ret_val, PRINT_EXC);
}

// An int object from decimal text.
inline ov_obj_t int_of(const std::string &text) {
    return ov_parse_num_integer(text.data(), text.size(), 10, nullptr);
}

inline ov_obj_t qstr_obj(const char *s) {
    return ov_obj_new_qstr(qstr_from_str(s));
}

class NumObj : public ::testing::Test {
protected:
    static constexpr size_t HEAP_SIZE = 512 * 1024;
    alignas(16) static inline uint8_t heap[HEAP_SIZE];
    void SetUp() override {
        ov_state_ctx.thread.nlr_top = nullptr;
        ov_state_ctx.thread.nlr_jump_callback_top = nullptr;
        ov_state_ctx.thread.gc_lock_depth = 0;
        gc_init(heap, heap + HEAP_SIZE);
        // The test body runs in a frame at the depth of this one: scan a little above it.
        gc_stack_set_top((char *)__builtin_frame_address(0) + 512);
        qstr_init();
    }
    void TearDown() override {
        gc_alloc_fail_countdown = 0;
        ov_state_ctx.thread.gc_lock_depth = 0;
        qstr_reset();
        gc_deinit();
        gc_stack_set_top(nullptr);
    }
};
