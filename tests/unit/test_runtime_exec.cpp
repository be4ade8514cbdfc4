// The per-run state and the compile-and-run pipeline: what ov_init leaves behind, running
// source into given name spaces, the caller's name spaces coming back after an error, and
// raising without a message.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_exec.h"
#include "py/stackctrl.h"

namespace {

// Brings up a complete interpreter state for each test, runs source text through the lexer, parser
// and compiler, and inspects the name spaces and exceptions left behind. The fixture prepares
// heap, stacks and runtime in that order and takes them down again. Tests pass code to run,
// usually inside raised, which turns a raise into a returned exception object. Results are then
// compared as printed text or looked up with get.
void to_string_sink(void *data, const char *str, size_t len) { ((std::string *)data)->append(str, len); }

std::string repr(ov_obj_t o) {
    std::string out;
    ov_print_t p = {&out, to_string_sink};
    ov_obj_print_helper(&p, o, PRINT_REPR);
    return out;
}

// Returns the exception object that f raised, or OV_NULL_OBJ when f finished. A raise jumps back
// to nlr_push, which then returns non-zero, so nlr_pop belongs to the normal path alone.
template <typename F> ov_obj_t raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return OV_NULL_OBJ;
    }
    return (ov_obj_t)nlr.ret_val;
}

// pthread_attr_getstack reports the lowest address of the stack, so the size is added to reach the
// top, where a downward-growing stack begins.
char *machine_stack_top() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

// Compile errors are raised just like run-time errors, so a caller that expects either must wrap
// this in raised. The result matters for OV_PARSE_EVAL_INPUT, where it is the value of the
// expression.
ov_obj_t run(const char *src, ov_parse_input_kind_t kind, ov_obj_dict_t *globals, ov_obj_dict_t *locals) {
    ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<test>"), src, strlen(src), 0);
    return ov_parse_compile_execute(lex, kind, globals, locals);
}

// A plain lookup reports a missing name as null, which becomes OV_NULL_OBJ here so that tests can
// compare absent names directly.
ov_obj_t get(ov_obj_dict_t *d, const char *name) {
    ov_map_elem_t *e = ov_map_lookup(&d->map, ov_obj_new_qstr(qstr_from_str(name)), OV_MAP_LOOKUP);
    return e == nullptr ? OV_NULL_OBJ : e->value;
}

class RuntimeExec : public ::testing::Test {
protected:
    // Both buffers are static and shared by the tests, so bytes from an earlier test are still
    // there until SetUp initialises them again.
    alignas(16) static inline uint8_t heap[256 * 1024];
    alignas(8) static inline uint8_t pystack[16 * 1024];
    void SetUp() override {
        // The state context is global and outlives the fixture, so handlers or a heap lock left by
        // an earlier test are cleared before anything can raise or allocate.
        ov_state_ctx.thread.nlr_top = nullptr;
        ov_state_ctx.thread.nlr_jump_callback_top = nullptr;
        ov_state_ctx.thread.gc_lock_depth = 0;
        gc_init(heap, heap + sizeof(heap));
        ov_stack_set_top(machine_stack_top());
        ov_stack_set_limit(0);
        ov_pystack_init(pystack, pystack + sizeof(pystack));
        ov_init();
    }
    void TearDown() override {
        ov_deinit();
        // These global pointers are cleared before the heap goes away, so that the next test does
        // not start with references into the previous one.
        ov_state_ctx.vm.sys_mutable[OV_SYS_MUTABLE_PATH] = OV_NULL_OBJ;
        ov_state_ctx.thread.dict_globals = nullptr;
        ov_state_ctx.thread.dict_locals = nullptr;
        qstr_reset();
        gc_deinit();
    }
};

TEST_F(RuntimeExec, InitLeavesAFreshRunState) {
    EXPECT_EQ(repr(OV_OBJ_FROM_PTR(&ov_state_ctx.vm.ov_loaded_modules_dict)), "{}");
    EXPECT_EQ(repr(OV_OBJ_FROM_PTR(&ov_state_ctx.vm.dict_main)), "{'__name__': '__main__'}");
    // The check is on identity, not equal contents: at module level, globals and locals are the
    // very same dict.
    EXPECT_EQ(ov_globals_get(), &ov_state_ctx.vm.dict_main);
    EXPECT_EQ(ov_locals_get(), &ov_state_ctx.vm.dict_main);
    EXPECT_EQ(ov_state_ctx.vm.ov_module_builtins_override_dict, nullptr);
    EXPECT_EQ(repr(ov_state_ctx.vm.sys_mutable[OV_SYS_MUTABLE_PATH]), "['']");
    // The list starts with the empty entry alone, and this call adds the two fixed directories
    // after it.
    ov_sys_path_set_defaults();
    EXPECT_EQ(repr(ov_state_ctx.vm.sys_mutable[OV_SYS_MUTABLE_PATH]), "['', '/', '/lib']");
    EXPECT_EQ(repr(OV_OBJ_FROM_PTR(&ov_state_ctx.vm.ov_sys_argv_obj)), "[]");
}

TEST_F(RuntimeExec, StateFromAPreviousRunIsGone) {
    ASSERT_EQ(raised([] { run("import builtins\nbuiltins.leftover = 1\nx = 2", OV_PARSE_FILE_INPUT, ov_globals_get(), ov_locals_get()); }),
              OV_NULL_OBJ);
    // Storing an attribute on builtins creates the override dict, which InitLeavesAFreshRunState
    // shows to be null at first.
    ASSERT_NE(ov_state_ctx.vm.ov_module_builtins_override_dict, nullptr);
    // The heap is deliberately not set up again, so the clean state checked below comes from
    // ov_init itself.
    qstr_reset();
    ov_init();
    EXPECT_EQ(ov_state_ctx.vm.ov_module_builtins_override_dict, nullptr);
    EXPECT_EQ(get(&ov_state_ctx.vm.dict_main, "x"), OV_NULL_OBJ);
    // A bare name falls back to builtins, so a surviving override dict would make this lookup
    // succeed.
    ov_obj_t exc = raised([] { run("leftover", OV_PARSE_EVAL_INPUT, ov_globals_get(), ov_locals_get()); });
    EXPECT_TRUE(exc != OV_NULL_OBJ && ov_obj_exception_match(exc, &ov_type_NameError));
}

TEST_F(RuntimeExec, RunsInTheGivenNameSpacesAndRestoresTheCallers) {
    // Two separate dicts show which one is used: base is found in g, while the assignment to y
    // lands in l.
    ov_obj_dict_t *g = (ov_obj_dict_t *)ov_obj_new_dict(2);
    ov_obj_dict_t *l = (ov_obj_dict_t *)ov_obj_new_dict(2);
    ov_obj_dict_store(OV_OBJ_FROM_PTR(g), ov_obj_new_qstr(qstr_from_str("base")), ov_obj_new_small_int(40));
    ov_obj_t v = OV_NULL_OBJ;
    ASSERT_EQ(raised([&] { v = run("base + 2", OV_PARSE_EVAL_INPUT, g, l); }), OV_NULL_OBJ);
    EXPECT_EQ(repr(v), "42");
    ASSERT_EQ(raised([&] { run("y = base", OV_PARSE_FILE_INPUT, g, l); }), OV_NULL_OBJ);
    EXPECT_EQ(repr(get(l, "y")), "40");
    EXPECT_EQ(get(g, "y"), OV_NULL_OBJ);
    EXPECT_EQ(ov_globals_get(), &ov_state_ctx.vm.dict_main);

    // An error at run time and one at compile time both hand back the caller's pair.
    for (const char *src : {"z = 1\nundefined_name", "def (:"}) {
        // The first source fails after z = 1 has already run; the second is rejected before any of
        // it runs.
        ov_obj_t exc = raised([&] { run(src, OV_PARSE_FILE_INPUT, g, l); });
        ASSERT_NE(exc, OV_NULL_OBJ) << src;
        EXPECT_EQ(ov_globals_get(), &ov_state_ctx.vm.dict_main) << src;
        EXPECT_EQ(ov_locals_get(), &ov_state_ctx.vm.dict_main) << src;
    }
}

TEST_F(RuntimeExec, RaisingWithoutAMessageGivesNoArguments) {
    ov_obj_t exc = raised([] { ov_raise_TypeError(nullptr); });
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_TypeError));
    EXPECT_EQ(ov_obj_exception_get_value(exc), ov_const_none);
}

TEST_F(RuntimeExec, ReportsTheInnermostFrame) {
    ov_obj_t exc = raised([] {
        run("def f():\n    return 1 // 0\nf()", OV_PARSE_FILE_INPUT, ov_globals_get(), ov_locals_get());
    });
    ASSERT_NE(exc, OV_NULL_OBJ);
    int line = 0;
    const char *file = nullptr;
    ASSERT_TRUE(ov_obj_exception_innermost(exc, &line, &file));
    EXPECT_EQ(line, 2);
    EXPECT_STREQ(file, "<test>");
    EXPECT_STREQ(ov_obj_exception_type_name(exc), "ZeroDivisionError");
    // A first call without a buffer measures the text. The count excludes a terminator, as the
    // final comparison of exactly n bytes shows.
    size_t n = ov_print_exception_to(exc, nullptr, 0);
    std::string text(n, '\0');
    EXPECT_EQ(ov_print_exception_to(exc, text.data(), 10), n);  // bounded, full length reported
    ov_print_exception_to(exc, text.data(), n);
    EXPECT_EQ(text, "Traceback (most recent call last):\n  File \"<test>\", line 3, in <module>\n"
                    "  File \"<test>\", line 2, in f\nZeroDivisionError: division by zero\n");
}

}  // namespace
