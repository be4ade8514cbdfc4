// The interpreter loop on functions built with the emitter: locals, arithmetic, unwinding
// through finally/with/break, exception chaining, polling of pending work, recursion.
#include "vm_test_util.h"
#include "py/bc.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "supervisor/background_callback.h"

using namespace vmtest;

namespace {

// Writes function bodies straight through the bytecode emitter, with no source text or parser, and
// runs them in the interpreter. The macros need an emit_t named e in scope, so they belong inside
// the lambdas passed to fun or compile. fun gives a callable function; compile gives raw code,
// which make turns into a function after finish has been called. Beyond return values, the tests
// look at exceptions, globals changed by the body and the frame stack, which must be empty again
// after a call.
#define L(n) ov_emit_bc_load_local(e, OV_QSTRnull, n, ID_INFO_KIND_LOCAL)
#define S(n) ov_emit_bc_store_local(e, OV_QSTRnull, n, ID_INFO_KIND_LOCAL)
#define INT(v) ov_emit_bc_load_const_small_int(e, v)
#define BIN(op) ov_emit_bc_binary_op(e, op)
#define RET() ov_emit_bc_return_value(e)

class Vm : public VmTest {};

TEST_F(Vm, LocalsArithmeticAndComparison) {
    // def f(a, b): c = a * b - 3; return (c, a < b, c + 2**40 > c)
    Shape sh;
    sh.pos = {"a", "b"};
    sh.n_locals = 3;
    ov_obj_t f = fun(sh, [&](emit_t *e) {
        // The left operand is pushed first and each operator replaces two values with one: 6 * 7 -
        // 3 = 39 goes into local 2.
        L(0); L(1); BIN(OV_BINARY_OP_MULTIPLY); INT(3); BIN(OV_BINARY_OP_SUBTRACT); S(2);
        L(2); L(0); L(1); BIN(OV_BINARY_OP_LESS);
        // 2**40 is made at run time as 2**20 times 2**20, because INT emits small ints.
        L(2); INT(1 << 20); INT(1 << 20); BIN(OV_BINARY_OP_MULTIPLY); BIN(OV_BINARY_OP_ADD); L(2);
        BIN(OV_BINARY_OP_MORE);
        // Takes the three values still on the stack, in the order they were pushed: c, a < b and
        // the last comparison.
        ov_emit_bc_build(e, 3, OV_EMIT_BUILD_TUPLE);
        RET();
    });
    ov_obj_t args[2] = {I(6), I(7)};
    ov_obj_t r = ov_call_function_n_kw(f, 2, 0, args);
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(r, &len, &items);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(items[0], I(39));
    EXPECT_EQ(items[1], ov_const_true);
    EXPECT_EQ(items[2], ov_const_true);  // the sum left the small-int range
}

TEST_F(Vm, UnboundLocalAndUndefinedGlobal) {
    Shape sh;
    // One local slot but no parameter, so nothing has filled slot 0 when it is read.
    sh.n_locals = 1;
    ov_raw_code_t *local = compile(sh, [&](emit_t *e) { L(0); RET(); });
    ov_raw_code_t *glob = compile(sh, [&](emit_t *e) {
        ov_emit_bc_load_global(e, Q("nowhere"), ID_INFO_KIND_GLOBAL_EXPLICIT);
        RET();
    });
    // Called once after the last compile and before the first make.
    finish();
    ov_obj_t exc = raised([&] { ov_call_function_0(make(local)); });
    ASSERT_TRUE(ov_obj_exception_match(exc, &ov_type_NameError));
    EXPECT_EQ(exc_text(exc), "local variable referenced before assignment");
    exc = raised([&] { ov_call_function_0(make(glob)); });
    ASSERT_TRUE(ov_obj_exception_match(exc, &ov_type_NameError));
    EXPECT_EQ(exc_text(exc), "name 'nowhere' isn't defined");
    // The traceback names the file, the line and the function.
    ov_obj_traceback_t *tb = ((ov_obj_exception_t *)exc)->traceback;
    // One traceback entry takes three slots: file, line and function. A length of 3 therefore
    // means a single frame.
    ASSERT_EQ(tb->len, 3u);
    EXPECT_EQ(tb->data[0], Q("test.py"));
    EXPECT_EQ(tb->data[2], Q("f"));
}

// for x in seq: try: <inner> finally: n += 1   with the given loop body inside the try.
// Pushes 99 before the loop and returns (what the body leaves, 99 still under it) so that
// leaked iterator slots show as a wrong stack.
enum class Exit { Return, Break, Continue };

TEST_F(Vm, UnwindThroughFinallyInForLoop) {
    for (Exit how : {Exit::Return, Exit::Break, Exit::Continue}) {
        // Reset for each way out, since the counter is a global that lasts from one pass to the
        // next.
        set_global("n", I(0));
        Shape sh;
        sh.n_locals = 1;
        const size_t l_loop = 0, l_end = 1, l_fin = 2, l_cont = 3;
        ov_obj_t f = fun(sh, [&](emit_t *e) {
            INT(99);
            INT(1); INT(2); INT(3);
            ov_emit_bc_build(e, 3, OV_EMIT_BUILD_LIST);
            // With true, the iterator's state sits on the value stack above 99, so each way out of
            // the loop has to account for those slots.
            ov_emit_bc_get_iter(e, true);
            // Placed right before the fetch of the next item, so a continue lands where the loop
            // asks for more.
            ov_emit_bc_label_assign(e, l_cont);
            ov_emit_bc_for_iter(e, l_end);
            S(0);
            ov_emit_bc_setup_block(e, l_fin, OV_EMIT_SETUP_BLOCK_FINALLY);
            if (how == Exit::Return) {
                // The value is already on the stack when the finally body runs, and it must
                // survive that detour.
                L(0);
                RET();
            } else if (how == Exit::Break) {
                // The 1 is the number of handler blocks to leave, here the finally. The flag adds
                // the removal of the iterator, which a loop that runs out would do by itself.
                ov_emit_bc_unwind_jump(e, l_end | OV_EMIT_BREAK_FROM_FOR, 1);
            } else {
                // No flag here: the iterator must stay in place for the next pass.
                ov_emit_bc_unwind_jump(e, l_cont, 1);
            }
            // When control falls into the finally body, end_finally needs a None to see that no
            // exception or jump is waiting.
            ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
            ov_emit_bc_label_assign(e, l_fin);
            ov_emit_bc_load_global(e, Q("n"), ID_INFO_KIND_GLOBAL_EXPLICIT);
            INT(1);
            BIN(OV_BINARY_OP_INPLACE_ADD);
            ov_emit_bc_store_global(e, Q("n"), ID_INFO_KIND_GLOBAL_EXPLICIT);
            // Resumes what was interrupted: the return, the jump or a raised exception.
            ov_emit_bc_end_finally(e);
            ov_emit_bc_jump(e, l_cont);
            ov_emit_bc_label_assign(e, l_end);
            ov_emit_bc_for_iter_end(e);
            (void)l_loop;
            // After the loop: 99 must be on top.
            RET();
        });
        ov_obj_t r = ov_call_function_0(f);
        switch (how) {
            case Exit::Return:
                // The first item was 1, and the finally body ran once before the return completed.
                EXPECT_EQ(r, I(1));
                EXPECT_EQ(global("n"), I(1));
                break;
            case Exit::Break:
                EXPECT_EQ(r, I(99)) << "iterator slots left on the stack";
                EXPECT_EQ(global("n"), I(1));
                break;
            case Exit::Continue:
                EXPECT_EQ(r, I(99));
                // Each of the three items passes through the finally body once.
                EXPECT_EQ(global("n"), I(3));
                break;
        }
        // Nothing of the frame is left on the frame stack.
        EXPECT_EQ(OV_STATE_THREAD(pystack_cur), OV_STATE_THREAD(pystack_start));
    }
}

// A context manager recording its __exit__ arguments; __exit__ returns the global swallow.
ov_obj_t exit_args = OV_NULL_OBJ;
bool swallow = false;
// The 5 is what the with statement stores in its target, local 0.
ov_obj_t cm_enter(ov_obj_t self) { return I(5); }
// args[0] is the manager itself, so it's skipped: four arguments leave the three recorded values.
ov_obj_t cm_exit(size_t n_args, const ov_obj_t *args) {
    exit_args = ov_obj_new_tuple(n_args - 1, args + 1);
    return ov_obj_new_bool(swallow);
}
OV_DEFINE_CONST_FUN_OBJ_1(cm_enter_obj, cm_enter);
OV_DEFINE_CONST_FUN_OBJ_VAR(cm_exit_obj, 4, cm_exit);
const ov_rom_map_elem_t cm_table[] = {
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&cm_enter_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&cm_exit_obj)},
};
OV_DEFINE_CONST_DICT(cm_dict, cm_table);
// The slot index counts from 1, so 1 selects the first and only entry of slots.
const ov_obj_type_t cm_type = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_closure,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &cm_dict}},
};
ov_obj_base_t cm_obj = {&cm_type};

TEST_F(Vm, WithBlockExitsNormallyOnBreakAndOnException) {
    enum Body { Plain, Raise, BreakOut };
    for (Body body : {Plain, Raise, BreakOut}) {
        // Both answers are tried with each body, though swallow makes a difference only when an
        // exception is on its way.
        for (bool sw : {false, true}) {
            // Cleared so that the later null check proves __exit__ ran in this very pass.
            exit_args = OV_NULL_OBJ;
            swallow = sw;
            Shape sh;
            sh.n_locals = 1;
            ov_obj_t f = fun(sh, [&](emit_t *e) {
                const size_t l_with = 0, l_end = 1, l_top = 2;
                // A marker below everything the with block pushes: returning it shows that the
                // block cleaned up after itself.
                INT(99);
                ov_emit_bc_label_assign(e, l_top);
                ov_emit_bc_load_const_obj(e, OV_OBJ_FROM_PTR(&cm_obj));
                ov_emit_bc_setup_block(e, l_with, OV_EMIT_SETUP_BLOCK_WITH);
                // Entering the block leaves the result of __enter__ on the stack; storing it takes
                // it off again.
                S(0);
                if (body == Raise) {
                    ov_emit_bc_load_global(e, Q("ValueError"), ID_INFO_KIND_GLOBAL_EXPLICIT);
                    ov_emit_bc_raise_varargs(e, 1);
                } else if (body == BreakOut) {
                    // Jumps past the clean-up code, so __exit__ has to run as part of leaving the
                    // one block. There is no iterator here and so no loop flag.
                    ov_emit_bc_unwind_jump(e, l_end, 1);
                }
                // Cleanup comes first because it calls __exit__, whose answer decides whether
                // end_finally raises the exception again.
                ov_emit_bc_with_cleanup(e, l_with);
                ov_emit_bc_end_finally(e);
                ov_emit_bc_label_assign(e, l_end);
                RET();
            });
            // Setting the name after emission is enough, because the function looks it up when it
            // runs.
            set_global("ValueError", OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(&ov_type_ValueError)));
            ov_obj_t r = OV_NULL_OBJ;
            ov_obj_t exc = raised([&] { r = ov_call_function_0(f); });
            ASSERT_NE(exit_args, OV_NULL_OBJ);
            size_t len;
            ov_obj_t *items;
            ov_obj_tuple_get(exit_args, &len, &items);
            ASSERT_EQ(len, 3u);
            if (body == Raise) {
                // The order is type, instance, traceback, and the traceback is passed as None.
                EXPECT_EQ(items[0], OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(&ov_type_ValueError)));
                EXPECT_TRUE(ov_obj_exception_match(items[1], &ov_type_ValueError));
                if (sw) {
                    EXPECT_EQ(exc, OV_NULL_OBJ);
                    // A swallowed exception lets execution go on after the block, where 99 is
                    // returned.
                    EXPECT_EQ(r, I(99));
                } else {
                    // The very same exception object travels on, not a copy.
                    EXPECT_EQ(exc, items[1]);
                }
            } else {
                EXPECT_EQ(items[0], ov_const_none);
                EXPECT_EQ(items[1], ov_const_none);
                EXPECT_EQ(exc, OV_NULL_OBJ);
                EXPECT_EQ(r, I(99));
            }
            EXPECT_EQ(items[2], ov_const_none);
        }
    }
}

TEST_F(Vm, ExceptionContextCauseAndBareRaise) {
    // try: raise ValueError  except: raise KeyError [from TypeError]
    set_global("ValueError", OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(&ov_type_ValueError)));
    set_global("KeyError", OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(&ov_type_KeyError)));
    set_global("TypeError", OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(&ov_type_TypeError)));
    Shape sh;
    ov_raw_code_t *rcs[2];
    for (int with_cause = 0; with_cause < 2; ++with_cause) {
        rcs[with_cause] = compile(sh, [&](emit_t *e) {
            ov_emit_bc_setup_block(e, 0, OV_EMIT_SETUP_BLOCK_EXCEPT);
            ov_emit_bc_load_global(e, Q("ValueError"), ID_INFO_KIND_GLOBAL_EXPLICIT);
            ov_emit_bc_raise_varargs(e, 1);
            ov_emit_bc_label_assign(e, 0);
            ov_emit_bc_start_except_handler(e);
            // This takes the exception off the stack, but it's still being handled, which is why
            // the next raise records it as context.
            ov_emit_bc_pop_top(e);
            ov_emit_bc_load_global(e, Q("KeyError"), ID_INFO_KIND_GLOBAL_EXPLICIT);
            if (with_cause) {
                ov_emit_bc_load_global(e, Q("TypeError"), ID_INFO_KIND_GLOBAL_EXPLICIT);
            }
            // With 2, the exception lies below its cause on the stack, the order in which they
            // were pushed.
            ov_emit_bc_raise_varargs(e, with_cause ? 2 : 1);
            // The raise never comes back, so no code ends the handler. The emitter still counts
            // three slots for it, and they are taken off by hand to balance the depth.
            ov_emit_bc_adjust_stack_size(e, -3);
        });
    }
    ov_raw_code_t *bare = compile(sh, [&](emit_t *e) { ov_emit_bc_raise_varargs(e, 0); });
    finish();
    for (int with_cause = 0; with_cause < 2; ++with_cause) {
        ov_obj_t exc = raised([&] { ov_call_function_0(make(rcs[with_cause])); });
        ASSERT_TRUE(ov_obj_exception_match(exc, &ov_type_KeyError));
        ov_obj_exception_t *x = (ov_obj_exception_t *)exc;
        ASSERT_NE(x->context, OV_NULL_OBJ);
        // The context is recorded in both variants; naming a cause doesn't replace it.
        EXPECT_TRUE(ov_obj_exception_match(x->context, &ov_type_ValueError));
        if (with_cause) {
            ASSERT_NE(x->cause, OV_NULL_OBJ);
            EXPECT_TRUE(ov_obj_exception_match(x->cause, &ov_type_TypeError));
        } else {
            EXPECT_EQ(x->cause, OV_NULL_OBJ);
        }
    }
    // Outside any handler there's nothing to raise again, so a bare raise turns into an error of
    // its own.
    ov_obj_t exc = raised([&] { ov_call_function_0(make(bare)); });
    ASSERT_TRUE(ov_obj_exception_match(exc, &ov_type_RuntimeError));
    EXPECT_EQ(exc_text(exc), "no active exception to reraise");
}

// A background callback that counts and, on its third run, asks for a keyboard interrupt.
background_callback_t cb;
int cb_runs = 0;
void cb_fun(void *) {
    if (++cb_runs < 3) {
        // The callback queues itself while it is running, so the queue must accept an entry that
        // is just being served.
        background_callback_add(&cb, cb_fun, nullptr);
    } else {
        // Written straight into the thread state; the interpreter loop has to notice it at its
        // next poll.
        OV_STATE_THREAD(ov_pending_exception) = ov_obj_new_exception(&ov_type_KeyboardInterrupt);
    }
}

TEST_F(Vm, EndlessLoopRunsCallbacksAndMeetsPendingException) {
    // while True: pass
    Shape sh;
    ov_obj_t f = fun(sh, [&](emit_t *e) {
        ov_emit_bc_label_assign(e, 0);
        // The jump is the whole loop, so pending work can run only if the jump itself polls for
        // it.
        ov_emit_bc_jump(e, 0);
    });
    cb_runs = 0;
    background_callback_add(&cb, cb_fun, nullptr);
    ov_obj_t exc = raised([&] { ov_call_function_0(f); });
    // Exactly three runs: the third doesn't queue another, and its exception ends the loop.
    EXPECT_EQ(cb_runs, 3);
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_KeyboardInterrupt));
    // The exception must be cleared when it is raised, or the next function would meet it again.
    EXPECT_EQ(OV_STATE_THREAD(ov_pending_exception), OV_NULL_OBJ);
}

TEST_F(Vm, RecursionEndsWithRuntimeErrorAndInterpreterStaysUsable) {
    // def f(n): return f(n + 1)
    Shape sh;
    sh.pos = {"n"};
    ov_obj_t f = fun(sh, [&](emit_t *e) {
        // The function finds itself through the global name at run time, so f can be set after its
        // code was built.
        ov_emit_bc_load_global(e, Q("f"), ID_INFO_KIND_GLOBAL_EXPLICIT);
        L(0); INT(1); BIN(OV_BINARY_OP_ADD);
        ov_emit_bc_call_function(e, 1, 0, 0);
        RET();
    });
    set_global("f", f);
    // Which resource runs out first depends on the limit, the C stack or the frame stack, so
    // either message is accepted.
    for (size_t limit : {size_t(0), size_t(40 * 1024)}) {
        ov_stack_set_limit(limit);
        ov_obj_t exc = raised([&] { ov_call_function_1(f, I(0)); });
        ASSERT_TRUE(ov_obj_exception_match(exc, &ov_type_RuntimeError));
        std::string text = exc_text(exc);
        EXPECT_TRUE(text == "maximum recursion depth exceeded" || text == "pystack exhausted") << text;
        // The error passes through many nested frames, and each must give back its share of the
        // frame stack.
        EXPECT_EQ(OV_STATE_THREAD(pystack_cur), OV_STATE_THREAD(pystack_start));
    }
    ov_obj_t ok = fun(Shape{}, [&](emit_t *e) { INT(4); RET(); });
    // This call still runs under the second limit, 40 * 1024, and must work as usual.
    EXPECT_EQ(ov_call_function_0(ok), I(4));
}

TEST_F(Vm, UndefinedOpcodeLeavesPastHandlers) {
    // A handler around the bad byte must not catch the "opcode" error.
    Shape sh;
    // Uses compile, not fun, because the test needs the raw bytes to change one before the
    // function is made.
    ov_raw_code_t *rc = compile(sh, [&](emit_t *e) {
        ov_emit_bc_setup_block(e, 0, OV_EMIT_SETUP_BLOCK_EXCEPT);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);  // patched into an undefined opcode
        ov_emit_bc_pop_top(e);
        ov_emit_bc_pop_except_jump(e, 1);
        ov_emit_bc_label_assign(e, 0);
        ov_emit_bc_start_except_handler(e);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_pop_except_jump(e, 1);
        ov_emit_bc_adjust_stack_size(e, -3);
        ov_emit_bc_label_assign(e, 1);
        // If the handler did catch the error, the function would return 1 and there would be no
        // exception to examine below.
        INT(1);
        RET();
    });
    finish();
    const uint8_t *ip = rc->fun_data;
    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(&ip, &pre);
    // Decoding has moved ip past the prelude header; skipping the info and cell bytes leads to the
    // first opcode.
    ip += pre.n_info + pre.n_cell;
    ASSERT_EQ(*ip, OV_BC_SETUP_EXCEPT);
    // Two bytes on, past the set-up opcode and its one-byte label, is the load that gets
    // overwritten. The check above guards the starting point of this step.
    uint8_t *p = const_cast<uint8_t *>(ip) + 2;
    ASSERT_NE(p, nullptr);
    *p = 0x01;
    ov_obj_t exc = raised([&] { ov_call_function_0(make(rc)); });
    ASSERT_TRUE(ov_obj_exception_match(exc, &ov_type_NotImplementedError));
    EXPECT_EQ(exc_text(exc), "opcode");
}

}  // namespace
