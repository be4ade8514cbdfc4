// Argument binding and the generator protocol on emitter-built functions.
#include "vm_test_util.h"
#include "py/bc.h"
#include "py/objtuple.h"

using namespace vmtest;

namespace {

// Functions are built here by driving the bytecode emitter directly, with no source text or
// parser, and then called through the runtime to check argument binding, closures and generators.
// A Shape describes the signature, compile() runs a lambda that emits the body, finish() follows
// once the needed raw code exists, and only then does make() turn raw code into a callable object.
// The generator tests share one emitted body whose handler records what it caught in the global
// "seen", which the tests read back after resuming or closing the generator.
class Fun : public VmTest {};

// Expects an emitter pointer named e in the calling scope; the slot number alone picks the local,
// since the name passed is the null qstr.
#define L(n) ov_emit_bc_load_local(e, OV_QSTRnull, n, ID_INFO_KIND_LOCAL)

// def f(a, b=2, *c, d, e=5, **g): return (a, b, c, d, e, g)
TEST_F(Fun, BindsDefaultsKeywordOnlyStarAndDoubleStar) {
    Shape sh;
    sh.pos = {"a", "b"};
    sh.kwonly = {"d", "e"};
    // One default for two positionals belongs to the last of them, so b is optional and a stays
    // required.
    sh.n_def = 1;
    sh.flags = OV_BC_SCOPE_FLAG_VARARGS | OV_BC_SCOPE_FLAG_VARKEYWORDS | OV_BC_SCOPE_FLAG_DEFKWARGS;
    sh.n_locals = 6;
    ov_raw_code_t *rc = compile(sh, [&](emit_t *e) {
        // Slots follow binding order, not source order: a=0, b=1, d=2, e=3, then *c=4 and **g=5.
        // Loading 4 before 2 and 3 puts the result tuple back in source order, so the checks below
        // index it as a, b, c, d, e, g.
        for (size_t i : {0, 1, 4, 2, 3, 5}) {  // a, b, c, d, e, g
            L(i);
        }
        ov_emit_bc_build(e, 6, OV_EMIT_BUILD_TUPLE);
        ov_emit_bc_return_value(e);
    });
    finish();
    ov_obj_t two = I(2);
    ov_obj_t pos_defs = ov_obj_new_tuple(1, &two);
    ov_obj_t kw_defs = ov_obj_new_dict(1);
    ov_obj_dict_store(kw_defs, QO("e"), I(5));
    // The order is fixed: the positional defaults tuple first, the keyword-only defaults dict
    // second.
    ov_obj_t defs[2] = {pos_defs, kw_defs};
    ov_obj_t f = make(rc, defs);

    ov_obj_t args[] = {I(1), QO("d"), I(4)};
    // The counts are one positional and one keyword pair, so args holds 1 + 2*1 = 3 entries.
    ov_obj_t r = ov_call_function_n_kw(f, 1, 1, args);
    size_t len;
    ov_obj_t *it;
    ov_obj_tuple_get(r, &len, &it);
    ASSERT_EQ(len, 6u);
    EXPECT_EQ(it[0], I(1));
    EXPECT_EQ(it[1], I(2));
    EXPECT_EQ(it[2], ov_const_empty_tuple);
    EXPECT_EQ(it[3], I(4));
    EXPECT_EQ(it[4], I(5));
    // With no surplus keywords **g is still bound, to an empty dict.
    EXPECT_EQ(ov_obj_dict_len(it[5]), 0u);

    // Surplus positionals go to *c, unknown keywords to **g.
    ov_obj_t args2[] = {I(1), I(7), I(8), QO("d"), I(4), QO("zz"), I(9)};
    // Three positionals and two pairs make 3 + 2*2 = 7 entries. 1 goes to a, 7 replaces b's
    // default, and 8 is left over for *c.
    r = ov_call_function_n_kw(f, 3, 2, args2);
    ov_obj_tuple_get(r, &len, &it);
    EXPECT_EQ(it[1], I(7));
    size_t clen;
    ov_obj_t *c;
    ov_obj_tuple_get(it[2], &clen, &c);
    ASSERT_EQ(clen, 1u);
    EXPECT_EQ(c[0], I(8));
    EXPECT_EQ(ov_obj_dict_get(it[5], QO("zz")), I(9));
}

struct BindCase {
    std::vector<const char *> pos;
    std::vector<const char *> kwonly;
    size_t n_def;
    // A function rather than a stored vector, so the objects are created when the case runs and
    // not while the table is being built.
    std::vector<ov_obj_t> (*args)();  // positional values then name/value pairs
    // n_kw counts name/value pairs, so args() must return n_args + 2 * n_kw entries.
    size_t n_args, n_kw;
    const char *message;
};

TEST_F(Fun, BindingErrorsTable) {
    // The count in the message depends on which limit is broken: too many arguments reports the
    // maximum (2 for a, b), while too few reports the minimum, which for two parameters with one
    // default is 2 - 1 = 1.
    const BindCase cases[] = {
        {{"a", "b"}, {}, 0, [] { return std::vector<ov_obj_t>{I(1), I(2), I(3)}; }, 3, 0,
         "function takes 2 positional arguments but 3 were given"},
        {{"a", "b"}, {}, 1, [] { return std::vector<ov_obj_t>{}; }, 0, 0,
         "function takes 1 positional arguments but 0 were given"},
        {{"a"}, {}, 0, [] { return std::vector<ov_obj_t>{I(1), QO("a"), I(2)}; }, 1, 1,
         "function got multiple values for argument 'a'"},
        {{}, {}, 0, [] { return std::vector<ov_obj_t>{QO("x"), I(1)}; }, 0, 1,
         "unexpected keyword argument 'x'"},
        {{"a", "b", "c"}, {}, 0, [] { return std::vector<ov_obj_t>{QO("b"), I(1)}; }, 0, 1,
         "function missing required positional argument #2"},
        {{}, {"k"}, 0, [] { return std::vector<ov_obj_t>{}; }, 0, 0,
         "function missing keyword-only argument"},
        {{"a"}, {"k"}, 0, [] { return std::vector<ov_obj_t>{QO("a"), I(1)}; }, 0, 1,
         "function missing required keyword argument 'k'"},
    };
    for (const BindCase &bc : cases) {
        Shape sh;
        sh.pos = bc.pos;
        sh.kwonly = bc.kwonly;
        sh.n_def = bc.n_def;
        ov_raw_code_t *rc = compile(sh, [&](emit_t *e) {
            // The body is a bare "return None", because binding is expected to fail before it
            // runs.
            ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
            ov_emit_bc_return_value(e);
        });
        finish();
        ov_obj_t defs[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
        if (bc.n_def) {
            ov_obj_t zero = I(0);
            defs[0] = ov_obj_new_tuple(1, &zero);
        }
        ov_obj_t f = make(rc, defs);
        std::vector<ov_obj_t> args = bc.args();
        ov_obj_t exc = raised([&] { ov_call_function_n_kw(f, bc.n_args, bc.n_kw, args.data()); });
        // Stops here when nothing was raised, so the checks below do not inspect a null object.
        ASSERT_NE(exc, OV_NULL_OBJ) << bc.message;
        EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_TypeError));
        EXPECT_EQ(exc_text(exc), bc.message);
        // A failed binding must give back whatever it took from the pystack; anything left would
        // also carry over into the next case.
        EXPECT_EQ(OV_STATE_THREAD(pystack_cur), OV_STATE_THREAD(pystack_start));
    }
}

TEST_F(Fun, CapturedParameterBecomesCellAndClosureSeesIt) {
    // def outer(x): def inner(): return x;  x = x + 1; return inner
    Shape in_sh;
    in_sh.pos = {"x"};  // the free variable arrives as the first parameter
    in_sh.name = "inner";
    ov_raw_code_t *inner = compile(in_sh, [&](emit_t *e) {
        ov_emit_bc_load_local(e, Q("x"), 0, ID_INFO_KIND_FREE);
        ov_emit_bc_return_value(e);
    });
    Shape out_sh;
    out_sh.pos = {"x"};
    // Local slot 0, the parameter x, is wrapped in a cell on entry so that outer and inner share
    // one variable.
    out_sh.cells = {0};
    ov_raw_code_t *outer = compile(out_sh, [&](emit_t *e) {
        // Pushes the cell itself, not the value in it; a captured value would stay at 10 and miss
        // the later store.
        ov_emit_bc_load_cell_obj(e, 0);
        ov_emit_bc_make_closure(e, inner, 1, 0, 0);
        ov_emit_bc_load_local(e, Q("x"), 0, ID_INFO_KIND_CELL);
        ov_emit_bc_load_const_small_int(e, 1);
        ov_emit_bc_binary_op(e, OV_BINARY_OP_ADD);
        ov_emit_bc_store_local(e, Q("x"), 0, ID_INFO_KIND_CELL);
        // The closure has been lying on the stack beneath the x = x + 1 sequence, which leaves the
        // depth unchanged, so it is what gets returned.
        ov_emit_bc_return_value(e);
    });
    finish();
    ov_obj_t clo = ov_call_function_1(make(outer), I(10));
    EXPECT_TRUE(ov_obj_is_exact_type(clo, &ov_type_closure));
    EXPECT_EQ(ov_call_function_0(clo), I(11));  // the store after creation is seen
}

// def g(): try: x = yield 1; yield x + 1  except GeneratorExit: <ignore: yield 7 | swallow>
class Gen : public VmTest {
protected:
    // Label 0 is the handler and label 1 the common exit. The handler tests no exception type, so
    // it also catches the ValueError used with pend_throw. With yield_on_exit it yields 7 after
    // catching; otherwise it falls through to the return.
    ov_raw_code_t *gen(bool yield_on_exit) {
        Shape sh;
        sh.flags = OV_BC_SCOPE_FLAG_GENERATOR;
        sh.n_locals = 1;
        return compile(sh, [&, yield_on_exit](emit_t *e) {
            ov_emit_bc_setup_block(e, 0, OV_EMIT_SETUP_BLOCK_EXCEPT);
            ov_emit_bc_load_const_small_int(e, 1);
            ov_emit_bc_yield(e, OV_EMIT_YIELD_VALUE);
            // On resumption the sent value is on the stack as the result of the yield, and becomes
            // x.
            ov_emit_bc_store_local(e, OV_QSTRnull, 0, ID_INFO_KIND_LOCAL);
            ov_emit_bc_load_local(e, OV_QSTRnull, 0, ID_INFO_KIND_LOCAL);
            ov_emit_bc_load_const_small_int(e, 1);
            ov_emit_bc_binary_op(e, OV_BINARY_OP_ADD);
            ov_emit_bc_yield(e, OV_EMIT_YIELD_VALUE);
            ov_emit_bc_pop_top(e);
            // Leaves the try block and jumps over the handler to label 1.
            ov_emit_bc_pop_except_jump(e, 1);
            ov_emit_bc_label_assign(e, 0);
            ov_emit_bc_start_except_handler(e);
            // Takes the exception off the stack and keeps it in a global, where the tests can
            // compare its identity.
            ov_emit_bc_store_global(e, Q("seen"), ID_INFO_KIND_GLOBAL_EXPLICIT);
            if (yield_on_exit) {
                ov_emit_bc_load_const_small_int(e, 7);
                ov_emit_bc_yield(e, OV_EMIT_YIELD_VALUE);
                ov_emit_bc_pop_top(e);
            }
            ov_emit_bc_pop_except_jump(e, 1);
            ov_emit_bc_adjust_stack_size(e, -3);
            ov_emit_bc_label_assign(e, 1);
            ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
            ov_emit_bc_return_value(e);
        });
    }
    ov_obj_t call_meth(ov_obj_t o, const char *name, ov_obj_t arg = OV_NULL_OBJ) {
        ov_obj_t dest[3];
        // Fills the first two entries with the method and its self, leaving dest[2] for the single
        // optional argument.
        ov_load_method(o, Q(name), dest);
        dest[2] = arg;
        return ov_call_method_n_kw(arg == OV_NULL_OBJ ? 0 : 1, 0, dest);
    }
};

TEST_F(Gen, SendNextAndExhaustion) {
    ov_raw_code_t *rc = gen(false);
    finish();
    ov_obj_t g = ov_call_function_0(make(rc));
    ov_obj_t exc = raised([&] { call_meth(g, "send", I(5)); });
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_EQ(exc_text(exc), "can't send non-None value to a just-started generator");
    // The rejected send did not start or finish the generator, so it still delivers its first
    // value.
    EXPECT_EQ(ov_iternext(g), I(1));
    // 41 becomes x, and the second yield gives 41 + 1 = 42.
    EXPECT_EQ(call_meth(g, "send", I(41)), I(42));
    EXPECT_EQ(ov_iternext(g), OV_NULL_OBJ);
    EXPECT_EQ(ov_iternext(g), OV_NULL_OBJ);  // stays finished
    exc = raised([&] { call_meth(g, "send", ov_const_none); });
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_StopIteration));
}

TEST_F(Gen, CloseThrowsAFreshGeneratorExitEachTime) {
    ov_raw_code_t *rc = gen(false);
    finish();
    ov_obj_t seen[2];
    for (int i = 0; i < 2; ++i) {
        ov_obj_t g = ov_call_function_0(make(rc));
        EXPECT_EQ(ov_iternext(g), I(1));
        EXPECT_EQ(call_meth(g, "close"), ov_const_none);
        // Saved now because the next round overwrites the global.
        seen[i] = global("seen");
        EXPECT_TRUE(ov_obj_exception_match(seen[i], &ov_type_GeneratorExit));
        EXPECT_TRUE(gc_ptr_on_heap(seen[i])) << "the thrown exception lives on the collected heap";
    }
    // One shared, reused exception instance would make these equal.
    EXPECT_NE(seen[0], seen[1]);
    // The first one keeps its own traceback after the second close.
    EXPECT_GT(((ov_obj_exception_t *)seen[0])->traceback->len, 0u);
}

TEST_F(Gen, IgnoredGeneratorExitAndThrowAndPendThrow) {
    ov_raw_code_t *rc = gen(true);
    finish();
    ov_obj_t g = ov_call_function_0(make(rc));
    EXPECT_EQ(ov_iternext(g), I(1));
    // The handler answers GeneratorExit by yielding 7, which close() must report as an error.
    ov_obj_t exc = raised([&] { call_meth(g, "close"); });
    ASSERT_TRUE(ov_obj_exception_match(exc, &ov_type_RuntimeError));
    EXPECT_EQ(exc_text(exc), "generator ignored GeneratorExit");

    // A thrown exception reaches the generator's handler while it is suspended in the try.
    ov_obj_t g2 = ov_call_function_0(make(rc));
    EXPECT_EQ(ov_iternext(g2), I(1));
    ov_obj_t ge = ov_obj_new_exception(&ov_type_GeneratorExit);
    // throw() resumes the generator and returns what it yields next, here the handler's 7.
    EXPECT_EQ(call_meth(g2, "throw", ge), I(7));
    EXPECT_EQ(global("seen"), ge);

    // pend_throw: raised at the next resumption instead of the sent value.
    ov_obj_t g3 = ov_call_function_0(make(rc));
    EXPECT_EQ(ov_iternext(g3), I(1));
    ov_obj_t ve = ov_obj_new_exception(&ov_type_ValueError);
    // Only stores the exception: the call returns None, and the 7 does not appear until the next
    // resumption.
    EXPECT_EQ(call_meth(g3, "pend_throw", ve), ov_const_none);
    EXPECT_EQ(ov_iternext(g3), I(7));  // its handler caught the pending exception
    EXPECT_EQ(global("seen"), ve);
}

}  // namespace
