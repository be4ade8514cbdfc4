// Test fixture for the interpreter loop: a heap, a frame stack, interned strings, and
// functions built with the bytecode emitter from a lambda that drives it.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>
#include <functional>
#include <string>
#include <vector>
#include "py/emitbc.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace vmtest {

// pthread_attr_getstack reports the lowest address of the stack, so adding the size gives its
// upper end, where a downward-growing stack begins.
inline char *machine_stack_top() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

inline ov_obj_t I(ov_int_t v) { return ov_obj_new_small_int(v); }
inline qstr Q(const char *s) { return qstr_from_str(s); }
inline ov_obj_t QO(const char *s) { return ov_obj_new_qstr(qstr_from_str(s)); }

// The exception raised by f, or null when it returned.
template <typename F> ov_obj_t raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        // Reached only if f returned; after a raise control resumes below the if instead.
        nlr_pop();
        return OV_NULL_OBJ;
    }
    return (ov_obj_t)nlr.ret_val;
}

// Gives an empty string when the exception's value is not a string, so tests can compare the
// result directly.
inline std::string exc_text(ov_obj_t exc) {
    ov_obj_t v = ov_obj_exception_get_value(exc);
    if (!ov_obj_is_str(v)) {
        return "";
    }
    size_t len;
    const char *s = ov_obj_str_get_data(v, &len);
    return std::string(s, len);
}

struct Param {
    const char *name;
};

// One function's shape: parameters by name (positional then keyword-only, then *args and
// **kwargs slots), extra locals and cells.
struct Shape {
    std::vector<const char *> pos;
    std::vector<const char *> kwonly;
    // Counts the positional parameters that have defaults; the values themselves are given to make
    // through def_args.
    size_t n_def = 0;
    uint16_t flags = 0;  // OV_BC_SCOPE_FLAG_*
    size_t n_locals = 0; // total locals (at least the parameters)
    // Slot numbers of locals to be held in cells. A number may name a parameter or an extra local.
    std::vector<size_t> cells;
    const char *name = "f";
};

// A test compiles each function, calls finish once all of them are in, and then turns the raw code
// into callables with make. The compiled functions share common and ctx, so they use one set of
// constant tables and one globals dict.
class VmTest : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap[1024 * 1024];
    alignas(8) static inline uint8_t pystack[16 * 1024];
    ov_obj_module_t module;
    ov_module_context_t ctx;
    ov_emit_common_t common;

    // Order matters: the heap must exist before the globals dict is allocated, and strings must be
    // interned only after qstr_init, which is why Q is first used near the end.
    void SetUp() override {
        gc_init(heap, heap + sizeof(heap));
        ov_stack_set_top(machine_stack_top());
        ov_stack_set_limit(0);
        ov_pystack_init(pystack, pystack + sizeof(pystack));
        qstr_init();
        OV_STATE_THREAD(ov_pending_exception) = OV_NULL_OBJ;
        module.base.type = &ov_type_dict;  // only the globals field is read
        module.globals = (ov_obj_dict_t *)ov_obj_new_dict(4);
        OV_STATE_THREAD(dict_globals) = module.globals;
        OV_STATE_THREAD(dict_locals) = module.globals;
        ov_emit_common_init(&common, Q("test.py"));
        ctx.module = OV_OBJ_FROM_PTR(&module);
    }
    // The globals and locals pointers refer to a dict in the collected heap, so they are dropped
    // before that heap is torn down.
    void TearDown() override {
        ov_stack_set_limit(0);
        OV_STATE_THREAD(dict_globals) = nullptr;
        OV_STATE_THREAD(dict_locals) = nullptr;
        gc_deinit();
        gc_stack_set_top(nullptr);
    }

    // Raw code for shape with the body the lambda emits (called once per pass).
    ov_raw_code_t *compile(const Shape &sh, const std::function<void(emit_t *)> &body) {
        scope_t *sc = m_new0(scope_t, 1);
        sc->kind = SCOPE_FUNCTION;
        sc->simple_name = Q(sh.name);
        sc->scope_flags = sh.flags;
        sc->num_pos_args = (uint16_t)sh.pos.size();
        sc->num_kwonly_args = (uint16_t)sh.kwonly.size();
        sc->num_def_pos_args = (uint16_t)sh.n_def;
        size_t n_params = sh.pos.size() + sh.kwonly.size();
        size_t n_locals = std::max(sh.n_locals, n_params);
        sc->num_locals = (uint16_t)n_locals;
        // The extra entry keeps the array from having size zero when a function has neither
        // parameters nor cells.
        sc->id_info = m_new0(id_info_t, n_params + sh.cells.size() + 1);
        // Parameters take the first local slots in order. With pos {a, b} and kwonly {c}, i = 2
        // picks kwonly[0] and c gets slot 2. Slots for *args and **kwargs get no entry here and
        // must be counted in n_locals.
        for (size_t i = 0; i < n_params; ++i) {
            id_info_t *id = &sc->id_info[sc->id_info_len++];
            id->kind = ID_INFO_KIND_LOCAL;
            id->flags = ID_FLAG_IS_PARAM;
            id->local_num = (uint16_t)i;
            id->qst = Q(i < sh.pos.size() ? sh.pos[i] : sh.kwonly[i - sh.pos.size()]);
        }
        // A cell on a parameter's slot changes that entry in place and keeps its parameter flag;
        // any other slot gets a new entry under a placeholder name.
        for (size_t c : sh.cells) {
            bool found = false;
            for (size_t i = 0; i < sc->id_info_len; ++i) {
                if (sc->id_info[i].local_num == c) {
                    sc->id_info[i].kind = ID_INFO_KIND_CELL;
                    found = true;
                }
            }
            if (!found) {
                id_info_t *id = &sc->id_info[sc->id_info_len++];
                id->kind = ID_INFO_KIND_CELL;
                id->local_num = (uint16_t)c;
                id->qst = Q("cellvar");
            }
        }
        sc->raw_code = ov_emit_glue_new_raw_code();
        emit_t *e = ov_emit_bc_new(&common);
        // A body may use at most 16 labels.
        ov_emit_bc_set_max_num_labels(e, 16);
        ov_emit_bc_start_pass(e, OV_PASS_STACK_SIZE, sc);
        body(e);
        ov_emit_bc_end_pass(e);
        ov_emit_bc_start_pass(e, OV_PASS_CODE_SIZE, sc);
        body(e);
        ov_emit_bc_end_pass(e);
        // The emit pass repeats until end_pass reports that it is done. The body therefore runs at
        // least three times and must emit the same code each time, without side effects that build
        // up.
        do {
            ov_emit_bc_start_pass(e, OV_PASS_EMIT, sc);
            body(e);
        } while (!ov_emit_bc_end_pass(e));
        ov_emit_bc_free(e);
        return sc->raw_code;
    }

    // Builds the module tables once all functions are compiled.
    void finish() { ov_emit_common_build_constants(&common, &ctx.constants); }

    ov_obj_t make(ov_raw_code_t *rc, const ov_obj_t *def_args = nullptr) {
        return ov_make_function_from_proto_fun(rc, &ctx, def_args);
    }
    // Shortcut for a test with one function. When functions refer to each other, compile them all
    // before calling finish.
    ov_obj_t fun(const Shape &sh, const std::function<void(emit_t *)> &body) {
        ov_raw_code_t *rc = compile(sh, body);
        finish();
        return make(rc);
    }
    ov_obj_t global(const char *name) {
        return ov_obj_dict_get(OV_OBJ_FROM_PTR(module.globals), QO(name));
    }
    void set_global(const char *name, ov_obj_t v) {
        ov_obj_dict_store(OV_OBJ_FROM_PTR(module.globals), QO(name), v);
    }
};

}  // namespace vmtest
