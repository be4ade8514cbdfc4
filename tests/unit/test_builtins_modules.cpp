// Module objects and the core built-in modules: the tables, sys, gc and errno, reached through
// the runtime's attribute and call operations as Python code reaches them.
#include <gtest/gtest.h>
#include <string>
#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

// Print callback whose data pointer is the std::string to append to. It uses the given length and
// does not look for a terminator.
void to_string_sink(void *data, const char *str, size_t len) { ((std::string *)data)->append(str, len); }

// Prints an object into a string through the runtime's own printer. PRINT_EXC gives the form
// "Type: message" for an exception, while the default gives its constructor form, such as
// "SystemExit(3,)".
std::string repr(ov_obj_t o, ov_print_kind_t kind = PRINT_REPR) {
    std::string out;
    ov_print_t p = {&out, to_string_sink};
    ov_obj_print_helper(&p, o, kind);
    return out;
}

// Runs f and returns the exception it raised, or OV_NULL_OBJ if it finished. nlr_push returns 0
// when it is first called; a raise returns through it a second time with a nonzero value and the
// exception in ret_val. The normal path must call nlr_pop, or the handler chain would still point
// to buf after this function has returned.
template <typename F>
ov_obj_t catch_exc(F f) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        f();
        nlr_pop();
        return OV_NULL_OBJ;
    }
    return (ov_obj_t)buf.ret_val;
}

ov_obj_t mod(const ov_obj_module_t &m) { return OV_ROM_PTR(&m); }
// Interns the name on each call, so it needs the string table that SetUp creates.
ov_obj_t attr(ov_obj_t o, const char *name) { return ov_load_attr(o, qstr_from_str(name)); }

// Gives each test a fresh runtime state on one static heap. The state lives in the global
// ov_state_ctx, so whatever a test changes there has to be set again in SetUp or cleared in
// TearDown.
class Modules : public ::testing::Test {
protected:
    static constexpr size_t HEAP_SIZE = 32 * 1024;
    alignas(16) static inline uint8_t heap[HEAP_SIZE];
    // The order matters: the handler chain and the lock depth are reset first, then the heap is
    // set up, then the string table, and only then are the dicts and the path list created, since
    // the list is a heap object.
    void SetUp() override {
        ov_state_ctx.thread.nlr_top = nullptr;
        ov_state_ctx.thread.nlr_jump_callback_top = nullptr;
        ov_state_ctx.thread.gc_lock_depth = 0;
        gc_init(heap, heap + HEAP_SIZE);
        qstr_init();
        ov_obj_dict_init(&ov_state_ctx.vm.ov_loaded_modules_dict, 0);
        ov_obj_dict_init(&ov_state_ctx.vm.dict_main, 0);
        // An empty list built in place, with no item storage.
        ov_state_ctx.vm.ov_sys_argv_obj = {{&ov_type_list}, 0, 0, nullptr};
        ov_state_ctx.vm.sys_mutable[OV_SYS_MUTABLE_PATH] = ov_obj_new_list(0, nullptr);
    }
    void TearDown() override {
        // Drops the reference to the path list before its heap is shut down, so the global state
        // keeps no pointer into a heap that is no longer in use.
        ov_state_ctx.vm.sys_mutable[OV_SYS_MUTABLE_PATH] = OV_NULL_OBJ;
        ov_state_ctx.thread.gc_lock_depth = 0;
        qstr_reset();
        gc_deinit();
    }
};

TEST_F(Modules, SysFacts) {
    ov_obj_t sys = mod(ov_module_sys);
    struct Case {
        const char *name;
        const char *want;
    } cases[] = {
        {"__name__", "'sys'"},
        {"version", "'3.4.0; Tarnwick 11.0.0-alpha.1 on 2026-09-24'"},
        {"version_info", "(3, 4, 0)"},
        {"platform", "'Zephyr'"},
        {"byteorder", "'little'"},
        {"maxsize", "2147483647"},
        {"argv", "[]"},
        {"modules", "{}"},
        {"implementation",
         "(name='tarnwick', version=(11, 0, 0, ''), _machine='Raspberry Pi Pico 2 with rp2350a', _ovy=774)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(repr(attr(sys, c.name)), c.want) << c.name;
    }
    ov_obj_t impl = attr(sys, "implementation");
    EXPECT_EQ(repr(attr(impl, "name")), "'tarnwick'");
    // Passing OV_SENTINEL_OBJ as the value makes this a read. It shows that implementation can be
    // indexed like a tuple as well as read by field name.
    EXPECT_EQ(repr(ov_obj_subscr(impl, ov_obj_new_small_int(3), OV_SENTINEL_OBJ)), "774");
    // maxsize is a real big int: one more does not wrap.
    ov_obj_t more = ov_binary_op(OV_BINARY_OP_ADD, attr(sys, "maxsize"), ov_obj_new_small_int(1));
    EXPECT_EQ(repr(more), "2147483648");
}

TEST_F(Modules, SysExitAndPath) {
    ov_obj_t sys = mod(ov_module_sys);
    ov_obj_t exc = catch_exc([&] { ov_call_function_0(attr(sys, "exit")); });
    // Stops here if nothing was raised, since catch_exc then returns OV_NULL_OBJ and there is no
    // exception to print.
    ASSERT_TRUE(ov_obj_exception_match(exc, &ov_type_SystemExit));
    EXPECT_EQ(repr(exc), "SystemExit()");
    exc = catch_exc([&] { ov_call_function_1(attr(sys, "exit"), ov_obj_new_small_int(3)); });
    EXPECT_EQ(repr(exc), "SystemExit(3,)");

    ov_obj_t items[2] = {ov_obj_new_qstr(OV_QSTR_), ov_obj_new_qstr(OV_QSTR__slash_)};
    ov_obj_t path = ov_obj_new_list(2, items);
    ov_store_attr(sys, OV_QSTR_path, path);
    // Compares the objects themselves: sys.path must be the very list that was stored, not a copy.
    EXPECT_EQ(attr(sys, "path"), path);
    EXPECT_EQ(repr(attr(sys, "path")), "['', '/']");
    // Nothing else on sys can be stored.
    exc = catch_exc([&] { ov_store_attr(sys, OV_QSTR_platform, path); });
    EXPECT_EQ(repr(exc, PRINT_EXC), "AttributeError: can't set attribute 'platform'");
}

TEST_F(Modules, GcSwitchesAndFigures) {
    ov_obj_t gc = mod(ov_module_gc);
    // Switched off first and on last, so the test leaves collection enabled.
    ov_call_function_0(attr(gc, "disable"));
    EXPECT_EQ(ov_call_function_0(attr(gc, "isenabled")), ov_const_false);
    ov_call_function_0(attr(gc, "enable"));
    EXPECT_EQ(ov_call_function_0(attr(gc, "isenabled")), ov_const_true);

    ov_int_t before = ov_obj_get_int(ov_call_function_0(attr(gc, "mem_alloc")));
    ov_int_t free_before = ov_obj_get_int(ov_call_function_0(attr(gc, "mem_free")));
    volatile void *block = m_malloc(1024);
    ov_int_t after = ov_obj_get_int(ov_call_function_0(attr(gc, "mem_alloc")));
    // A lower bound only, because the heap hands out whole blocks and the figure may rise by more
    // than the 1024 bytes requested.
    EXPECT_GE(after - before, 1024);
    EXPECT_LE(ov_obj_get_int(ov_call_function_0(attr(gc, "mem_free"))), free_before - 1024);
    (void)block;
    EXPECT_EQ(ov_call_function_0(attr(gc, "collect")), ov_const_none);
}

TEST_F(Modules, TablesAndErrno) {
    // The second argument decides whether modules that a file may replace are included. sys is
    // found without it and also under the name usys, while errno is found only when it is true.
    EXPECT_EQ(ov_module_get_builtin(OV_QSTR_sys, false), mod(ov_module_sys));
    EXPECT_EQ(ov_module_get_builtin(OV_QSTR_usys, false), mod(ov_module_sys));
    EXPECT_EQ(ov_module_get_builtin(OV_QSTR_errno, false), OV_NULL_OBJ);  // a file may replace it
    EXPECT_EQ(ov_module_get_builtin(OV_QSTR_errno, true), mod(ov_module_errno));
    EXPECT_EQ(ov_module_get_builtin(qstr_from_str("nosuch"), false), OV_NULL_OBJ);
    ov_obj_t fut = ov_module_get_builtin(OV_QSTR___future__, false);
    EXPECT_EQ(attr(fut, "annotations"), ov_const_true);
    // __main__ is a view of the main name space.
    ov_obj_t main_mod = ov_module_get_builtin(OV_QSTR___main__, false);
    ASSERT_NE(main_mod, OV_NULL_OBJ);
    // The same dict object, not a copy, so a name stored in the main name space is visible through
    // the module at once.
    EXPECT_EQ(attr(main_mod, "__dict__"), OV_OBJ_FROM_PTR(&ov_state_ctx.vm.dict_main));

    ov_obj_t errno_mod = mod(ov_module_errno);
    // The expected codes are written out because they belong to the target, not to the host that
    // runs the test: Linux uses 115 for EINPROGRESS and 107 for ENOTCONN.
    EXPECT_EQ(ov_obj_get_int(attr(errno_mod, "EINPROGRESS")), 119);
    EXPECT_EQ(ov_obj_get_int(attr(errno_mod, "EROFS")), 30);
    ov_obj_t codes = attr(errno_mod, "errorcode");
    // errorcode maps numbers back to names, so this count has to change whenever an error code is
    // added or removed.
    EXPECT_EQ(ov_obj_dict_len(codes), 25u);
    EXPECT_EQ(repr(ov_obj_dict_get(codes, ov_obj_new_small_int(2))), "'ENOENT'");
    EXPECT_EQ(repr(ov_obj_dict_get(codes, ov_obj_new_small_int(128))), "'ENOTCONN'");
    ov_obj_t exc = catch_exc([&] { ov_store_attr(errno_mod, OV_QSTR_EIO, ov_const_none); });
    EXPECT_EQ(repr(exc, PRINT_EXC), "AttributeError: can't set attribute 'EIO'");
}

TEST_F(Modules, RunTimeModules) {
    qstr name = qstr_from_str("pkg.mod");
    ov_obj_t m = ov_obj_new_module(name);
    EXPECT_EQ(ov_obj_new_module(name), m);  // registered once, found again
    EXPECT_EQ(ov_obj_dict_get(OV_OBJ_FROM_PTR(&ov_state_ctx.vm.ov_loaded_modules_dict), ov_obj_new_qstr(name)), m);
    EXPECT_EQ(repr(m), "<module 'pkg.mod'>");
    ov_store_attr(m, OV_QSTR___file__, ov_obj_new_str("pkg/mod.py", 10));
    EXPECT_EQ(repr(m), "<module 'pkg.mod' from 'pkg/mod.py'>");
    ov_store_attr(m, OV_QSTR_value, ov_obj_new_small_int(5));
    EXPECT_EQ(attr(m, "value"), ov_obj_new_small_int(5));
    // Storing OV_NULL_OBJ removes the attribute. A second removal, further down, must raise
    // AttributeError because the name is already gone.
    ov_store_attr(m, OV_QSTR_value, OV_NULL_OBJ);  // delete
    ov_obj_t exc = catch_exc([&] { attr(m, "value"); });
    EXPECT_EQ(repr(exc, PRINT_EXC), "AttributeError: 'module' object has no attribute 'value'");
    exc = catch_exc([&] { ov_store_attr(m, OV_QSTR_value, OV_NULL_OBJ); });
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_AttributeError));

    // An allocation failure while creating leaves no entry behind.
    qstr other = qstr_from_str("other");
    // Makes the next allocation fail. The name was interned above, before this is armed, so the
    // failure falls inside ov_obj_new_module and not in the string table.
    gc_alloc_fail_countdown = 1;
    exc = catch_exc([&] { ov_obj_new_module(other); });
    // Disarmed before anything else runs, so that the checks below can allocate.
    gc_alloc_fail_countdown = 0;
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_MemoryError));
    // OV_MAP_LOOKUP only searches and adds nothing, so a null result shows that the failed
    // creation left no half-made module for a later import to find.
    EXPECT_EQ(ov_map_lookup(&ov_state_ctx.vm.ov_loaded_modules_dict.map, ov_obj_new_qstr(other), OV_MAP_LOOKUP), nullptr);
}

}  // namespace
