// Fixture for the class tests: compiles a source text and runs it as a module with a small
// builtins table (the class machinery plus out(), which records its arguments' str forms on a
// line, and repr(), len(), hash(), callable() over the runtime's own operations). The output
// of a run is what out() recorded, then "!Type: message" when an exception escaped.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objclass.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

namespace classtest {

// An inline function's static is one object for the whole program, so out_fun, run() and tests in
// different source files share this buffer. It is global to the tests, hence the clearing in both
// SetUp and run().
inline std::string &out_text() {
    static std::string s;
    return s;
}

// data is the string whose address to_text put into the printer. Text is appended by length, so an
// embedded zero byte does not cut it short.
inline void sink(void *data, const char *str, size_t len) { ((std::string *)data)->append(str, len); }

inline std::string to_text(ov_obj_t o, ov_print_kind_t kind) {
    std::string s;
    ov_print_t p = {&s, sink};
    ov_obj_print_helper(&p, o, kind);
    return s;
}

// Called with no arguments it still records an empty line. PRINT_STR leaves top-level strings
// unquoted, whereas strings inside a list or tuple show their quotes.
inline ov_obj_t out_fun(size_t n_args, const ov_obj_t *args) {
    for (size_t i = 0; i < n_args; i++) {
        if (i) {
            out_text() += ' ';
        }
        out_text() += to_text(args[i], PRINT_STR);
    }
    out_text() += '\n';
    return ov_const_none;
}
inline ov_obj_t repr_fun(ov_obj_t o) {
    std::string s = to_text(o, PRINT_REPR);
    return ov_obj_new_str(s.data(), s.size());
}
inline ov_obj_t len_fun(ov_obj_t o) { return ov_obj_len(o); }
// Goes through the runtime's own hash operation, so the TypeError for an unhashable instance comes
// from the code under test and not from this helper.
inline ov_obj_t hash_fun(ov_obj_t o) { return ov_unary_op(OV_UNARY_OP_HASH, o); }
inline ov_obj_t callable_fun(ov_obj_t o) { return ov_obj_new_bool(ov_obj_is_callable(o)); }
inline OV_DEFINE_CONST_FUN_OBJ_VAR(out_obj, 0, out_fun);
inline OV_DEFINE_CONST_FUN_OBJ_1(repr_obj, repr_fun);
inline OV_DEFINE_CONST_FUN_OBJ_1(len_obj, len_fun);
inline OV_DEFINE_CONST_FUN_OBJ_1(hash_obj, hash_fun);
inline OV_DEFINE_CONST_FUN_OBJ_1(callable_obj, callable_fun);

// pthread_attr_getstack reports the lowest address of the stack, so the end where a
// downward-growing stack begins is addr + size. The collector and the stack check both measure
// from this point; a top taken from a local variable's address would miss the frames above it.
inline char *machine_stack_top() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    // pthread_getattr_np fills attr with resources of its own, which have to be released here.
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

class ClassTest : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap[1024 * 1024];
    alignas(8) static inline uint8_t pystack[32 * 1024];
    // Kept in the fixture because the compiled code's context points to it, and functions or
    // finalisers can still run after run() has returned.
    ov_obj_module_t module;

    // The heap comes first because the builtins dict and the interned names need it. The rest
    // resets state that is global to the process, such as the optimisation level and a pending
    // exception, so one test cannot affect the next.
    void SetUp() override {
        gc_init(heap, heap + sizeof(heap));
        gc_stack_set_top(machine_stack_top());
        ov_stack_set_top(machine_stack_top());
        ov_stack_set_limit(0);
        ov_pystack_init(pystack, pystack + sizeof(pystack));
        qstr_init();
        OV_STATE_VM(ov_optimise_value) = 0;
        OV_STATE_THREAD(ov_pending_exception) = OV_NULL_OBJ;
        OV_STATE_VM(ov_module_builtins_override_dict) = nullptr;
        gc_finaliser_hook = ov_obj_gc_finaliser;
        out_text().clear();

        ov_obj_t b = ov_obj_new_dict(0);
        // The table mixes types, function objects and a singleton, so it holds untyped addresses.
        // A source can use only these builtins; a test that needs another one has to add it here.
        struct {
            const char *name;
            const void *obj;
        } entries[] = {
            {"__build_class__", &ov_builtin___build_class___obj},
            {"isinstance", &ov_builtin_isinstance_obj},
            {"issubclass", &ov_builtin_issubclass_obj},
            {"object", &ov_type_object},
            {"type", &ov_type_type},
            {"super", &ov_type_super},
            {"property", &ov_type_property},
            {"staticmethod", &ov_type_staticmethod},
            {"classmethod", &ov_type_classmethod},
            {"int", &ov_type_int},
            {"str", &ov_type_str},
            {"list", &ov_type_list},
            {"dict", &ov_type_dict},
            {"tuple", &ov_type_tuple},
            {"range", &ov_type_range},
            {"bool", &ov_type_bool},
            {"Exception", &ov_type_Exception},
            {"ValueError", &ov_type_ValueError},
            {"TypeError", &ov_type_TypeError},
            {"AttributeError", &ov_type_AttributeError},
            {"IndexError", &ov_type_IndexError},
            {"KeyError", &ov_type_KeyError},
            {"StopIteration", &ov_type_StopIteration},
            {"NotImplementedError", &ov_type_NotImplementedError},
            {"NotImplemented", &ov_const_notimplemented_obj},
            {"out", &out_obj},
            {"repr", &repr_obj},
            {"len", &len_obj},
            {"hash", &hash_obj},
            {"callable", &callable_obj},
        };
        for (auto &e : entries) {
            // Keys must be interned strings, the form in which compiled code looks names up.
            ov_obj_dict_store(b, ov_obj_new_qstr(qstr_from_str(e.name)), OV_ROM_PTR(e.obj));
        }
        ov_builtins_dict = (ov_obj_dict_t *)OV_OBJ_TO_PTR(b);
    }
    // The dict pointers refer to objects on the collected heap, so they are cleared before
    // gc_deinit ends that heap's life.
    void TearDown() override {
        ov_builtins_dict = nullptr;
        OV_STATE_THREAD(dict_globals) = nullptr;
        OV_STATE_THREAD(dict_locals) = nullptr;
        gc_deinit();
        gc_finaliser_hook = nullptr;
        gc_stack_set_top(nullptr);
    }

    // Compiles and runs src as a fresh module; returns what out() recorded in this run, plus the
    // escaped error.
    std::string run(const std::string &src) {
        // Several calls in one test each return only their own output.
        out_text().clear();
        module.base.type = &ov_type_dict;  // only the globals field is read
        module.globals = (ov_obj_dict_t *)OV_OBJ_TO_PTR(ov_obj_new_dict(4));
        // A class body reads __name__ to fill in __module__, so a class statement would fail
        // without this entry.
        ov_obj_dict_store(OV_OBJ_FROM_PTR(module.globals), ov_obj_new_qstr(OV_QSTR___name__),
                          ov_obj_new_qstr(OV_QSTR___main__));
        OV_STATE_THREAD(dict_globals) = module.globals;
        // At module level locals and globals are the same dict; the class builder swaps in another
        // one while a body runs and has to put this one back.
        OV_STATE_THREAD(dict_locals) = module.globals;
        nlr_buf_t nlr;
        // nlr_push returns 0 when first called and nonzero when an exception jumps back to it.
        // Lexing, parsing and compiling are inside too, so a syntax error is reported like a
        // runtime one.
        if (nlr_push(&nlr) == 0) {
            ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<t>"), src.data(), src.size(), 0);
            ov_parse_tree_t tree = ov_parse(lex, OV_PARSE_FILE_INPUT);
            ov_module_context_t *ctx = m_new0(ov_module_context_t, 1);
            ctx->module = OV_OBJ_FROM_PTR(&module);
            ov_compiled_module_t cm = {ctx, nullptr, 0, 0};
            ov_compile_to_module(&tree, qstr_from_str("<t>"), false, &cm);
            ov_obj_t f = ov_make_function_from_proto_fun(cm.rc, ctx, nullptr);
            ov_call_function_0(f);
            // Only the normal path pops; a jump has already removed the buffer.
            nlr_pop();
        } else {
            ov_obj_t exc = (ov_obj_t)nlr.ret_val;
            out_text() += "!" + std::string(ov_obj_get_type_str(exc));
            std::string msg = to_text(exc, PRINT_STR);
            // An exception with no text gives '!TypeError' without a colon, as CreationErrors
            // expects.
            if (!msg.empty()) {
                out_text() += ": " + msg;
            }
            out_text() += "\n";
        }
        return out_text();
    }
};

}  // namespace classtest
