// Shared fixture for the bytecode, emitter and .ovy tests: a collected heap, interned strings,
// an exception catcher and a driver that runs the emitter's passes over one scope.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>
#include <functional>
#include <string>
#include <vector>
#include "py/bc.h"
#include "py/emitbc.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace emit_test {

inline char *machine_stack_top() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

class HeapTest : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap[4 * 1024 * 1024];
    void SetUp() override {
        gc_init(heap, heap + sizeof(heap));
        gc_stack_set_top(machine_stack_top());
        OV_STATE_THREAD(stack_limit) = 0;
        qstr_init();
    }
    void TearDown() override {
        OV_STATE_THREAD(stack_limit) = 0;
        qstr_reset();
        gc_deinit();
        gc_stack_set_top(nullptr);
    }
};

// Leaves 32 KiB of machine stack below the caller's frame before the stack check fires.
inline void limit_stack_here() {
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    OV_STATE_THREAD(stack_limit) = (uintptr_t)OV_STATE_THREAD(stack_top) - here + 32 * 1024;
}

// The exception raised by f, or null when it returned.
inline ov_obj_t raised(const std::function<void()> &f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return OV_NULL_OBJ;
    }
    return (ov_obj_t)nlr.ret_val;
}

inline std::string message_of(ov_obj_t exc) {
    if (exc == OV_NULL_OBJ) {
        return "<no exception>";
    }
    ov_obj_t arg = ov_obj_exception_get_value(exc);
    if (ov_obj_is_qstr(arg)) {
        return qstr_str(ov_obj_qstr_value(arg));
    }
    if (arg == ov_const_none) {
        return "";
    }
    const ov_obj_str_t *s = (const ov_obj_str_t *)arg;
    return std::string((const char *)s->data, s->len);
}

inline const ov_obj_type_t *type_of_exc(ov_obj_t exc) {
    return ((const ov_obj_base_t *)exc)->type;
}

inline qstr Q(const char *s) {
    return qstr_from_str(s);
}

// A scope of the given shape; ids describe its identifiers (kind, flags, local number, name).
struct ScopeShape {
    qstr name;
    uint16_t num_pos_args = 0;
    uint16_t num_kwonly_args = 0;
    uint16_t num_def_pos_args = 0;
    uint16_t num_locals = 0;
    uint16_t flags = 0;
    std::vector<id_info_t> ids;
};

inline scope_t *make_scope(const ScopeShape &shape) {
    scope_t *s = (scope_t *)gc_alloc(sizeof(scope_t), 0);
    s->kind = SCOPE_FUNCTION;
    s->raw_code = ov_emit_glue_new_raw_code();
    s->simple_name = shape.name;
    s->scope_flags = shape.flags;
    s->num_pos_args = shape.num_pos_args;
    s->num_kwonly_args = shape.num_kwonly_args;
    s->num_def_pos_args = shape.num_def_pos_args;
    s->num_locals = shape.num_locals;
    s->id_info_len = (uint16_t)shape.ids.size();
    s->id_info_alloc = s->id_info_len;
    s->id_info = (id_info_t *)gc_alloc(sizeof(id_info_t) * (shape.ids.size() + 1), 0);
    for (size_t i = 0; i < shape.ids.size(); ++i) {
        s->id_info[i] = shape.ids[i];
    }
    return s;
}

// Runs the stack-size, code-size and emit passes (repeated until settled) with body as the
// code generator; returns the number of emit passes.
inline int run_passes(ov_emit_common_t *common, scope_t *scope,
                      const std::function<void(emit_t *)> &body, size_t labels = 64) {
    emit_t *e = ov_emit_bc_new(common);
    ov_emit_bc_set_max_num_labels(e, labels);
    for (pass_kind_t p : {OV_PASS_STACK_SIZE, OV_PASS_CODE_SIZE}) {
        ov_emit_bc_start_pass(e, p, scope);
        body(e);
        ov_emit_bc_end_pass(e);
    }
    int n = 0;
    do {
        ++n;
        ov_emit_bc_start_pass(e, OV_PASS_EMIT, scope);
        body(e);
    } while (!ov_emit_bc_end_pass(e));
    ov_emit_bc_free(e);
    return n;
}

inline std::vector<uint8_t> fun_data(const ov_raw_code_t *rc) {
    return std::vector<uint8_t>(rc->fun_data, rc->fun_data + rc->fun_data_len);
}

inline std::vector<uint8_t> bytes_of(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) {
        v.push_back((uint8_t)x);
    }
    return v;
}

}  // namespace emit_test

namespace emit_test {

// The two-line module "def f(a):\n    return a + 1" driven through the emitter as the code
// generator would; returns the module scope (its raw code's only child is f).
inline scope_t *emit_worked_example(ov_emit_common_t *common) {
    ScopeShape mod;
    mod.name = OV_QSTR__lt_module_gt_;
    scope_t *module = make_scope(mod);
    ScopeShape fs;
    fs.name = Q("f");
    fs.num_pos_args = 1;
    fs.num_locals = 1;
    fs.ids = {{ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 0, Q("a")}};
    scope_t *f = make_scope(fs);
    run_passes(common, module, [&](emit_t *e) {
        ov_emit_bc_set_source_line(e, 1);
        ov_emit_bc_make_function(e, f->raw_code, 0, 0);
        ov_emit_bc_store_global(e, Q("f"), ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    });
    run_passes(common, f, [&](emit_t *e) {
        ov_emit_bc_set_source_line(e, 2);
        ov_emit_bc_load_local(e, Q("a"), 0, ID_INFO_KIND_LOCAL);
        ov_emit_bc_load_const_small_int(e, 1);
        ov_emit_bc_binary_op(e, OV_BINARY_OP_ADD);
        ov_emit_bc_return_value(e);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    });
    return module;
}

}  // namespace emit_test
