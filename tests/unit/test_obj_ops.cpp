// Generic object operations, exceptions and the raise helpers.
#include <gtest/gtest.h>
#include <string>
#include "py/gc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// Exercises the object layer through its public calls and judges many results by their printed
// text. print_to_string gives the printer this sink, which appends each piece to a std::string,
// and catch_exc turns a raise into an ordinary returned object that can be matched or printed. The
// handler chain, callback chain and lock depth live in the global ov_state_ctx, so the fixture
// resets them and rebuilds the heap and the qstr table around each test.
void to_string_sink(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

// The printer holds only the address of out, which the sink receives as its data argument, so the
// string has to outlive the print call.
std::string print_to_string(ov_obj_t o, ov_print_kind_t kind) {
    std::string out;
    ov_print_t p = {&out, to_string_sink};
    ov_obj_print_helper(&p, o, kind);
    return out;
}

class ObjOps : public ::testing::Test {
protected:
    // One static 16 KiB buffer serves every test in the fixture; gc_init starts it afresh, so no
    // object may be kept from one test to the next.
    static constexpr size_t HEAP_SIZE = 16 * 1024;
    alignas(16) static inline uint8_t heap[HEAP_SIZE];
    void SetUp() override {
        ov_state_ctx.thread.nlr_top = nullptr;
        ov_state_ctx.thread.nlr_jump_callback_top = nullptr;
        ov_state_ctx.thread.gc_lock_depth = 0;
        gc_init(heap, heap + HEAP_SIZE);
        qstr_init();
    }
    void TearDown() override {
        // Clears the lock in case a test ended while holding it, then takes things down in the
        // reverse order of SetUp, the qstr table before the heap.
        ov_state_ctx.thread.gc_lock_depth = 0;
        qstr_reset();
        gc_deinit();
    }
};

// Runs f; returns the exception it raised, or null.
template <typename F>
ov_obj_t catch_exc(F f) {
    // nlr_push returns 0 when the handler is first set. A raise inside f comes back to the same
    // place with a nonzero result and the raised object in ret_val. Only the normal path pops,
    // because a jump has already unlinked the handler.
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        f();
        nlr_pop();
        return OV_NULL_OBJ;
    }
    return (ov_obj_t)buf.ret_val;
}

// A type with no slots at all, used to reach the defaults for printing, truth and equality.
const ov_obj_type_t no_slot_type = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_object,
};
// Two separate instances of one type, so that equality by identity can be told apart from equality
// by type.
const ov_obj_base_t no_slot_a = {&no_slot_type}, no_slot_b = {&no_slot_type};

TEST_F(ObjOps, TypesOfEveryKindOfWord) {
    // Words that are not pointers have no record to read a type from, so their type must follow
    // from the encoding. The last row checks that a type is itself an object, whose type is
    // ov_type_type.
    struct {
        ov_obj_t o;
        const ov_obj_type_t *t;
    } cases[] = {
        {ov_obj_new_small_int(-5), &ov_type_int},   {ov_obj_new_qstr(OV_QSTR_print), &ov_type_str},
        {ov_obj_new_qstr(OV_QSTR_), &ov_type_str},  {ov_const_none, &ov_type_NoneType},
        {ov_const_true, &ov_type_bool},             {ov_const_false, &ov_type_bool},
        {ov_obj_new_float(1.5f), &ov_type_float},   {ov_const_ellipsis, &ov_type_ellipsis},
        {ov_const_empty_tuple, &ov_type_tuple},     {OV_ROM_PTR(&ov_type_int), &ov_type_type},
    };
    for (auto c : cases) {
        EXPECT_EQ(ov_obj_get_type(c.o), c.t) << std::hex << ov_obj_word(c.o);
    }
    EXPECT_STREQ(ov_obj_get_type_str(ov_const_none), "NoneType");
}

TEST_F(ObjOps, PrintForms) {
    // The print kind changes the text for one and the same value: None becomes null in JSON, and a
    // newline string in repr form gains quotes and an escape.
    struct {
        ov_obj_t o;
        ov_print_kind_t kind;
        const char *text;
    } cases[] = {
        {OV_NULL_OBJ, PRINT_REPR, "(nil)"},
        {ov_const_none, PRINT_REPR, "None"},
        {ov_const_none, PRINT_JSON, "null"},
        {ov_const_true, PRINT_STR, "True"},
        {ov_const_false, PRINT_JSON, "false"},
        {ov_obj_new_small_int(-42), PRINT_STR, "-42"},
        {ov_obj_new_qstr(OV_QSTR__lt_module_gt_), PRINT_STR, "<module>"},
        {ov_obj_new_qstr(OV_QSTR__0x0a_), PRINT_REPR, "'\\n'"},
        {OV_ROM_PTR(&ov_type_bool), PRINT_REPR, "<class 'bool'>"},
        {OV_OBJ_FROM_PTR((void *)&no_slot_a), PRINT_REPR, "<object>"},  // no print slot
        {ov_const_empty_tuple, PRINT_REPR, "()"},
    };
    for (auto c : cases) {
        EXPECT_EQ(print_to_string(c.o, c.kind), c.text);
    }
    // JSON mode refuses types not marked printable as JSON.
    ov_obj_t exc = catch_exc([] { print_to_string(ov_const_ellipsis, PRINT_JSON); });
    // catch_exc returns null when nothing was raised, so this stops the test before a null object
    // is matched or printed.
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_TypeError));
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "TypeError: can't convert ellipsis to json");
}

TEST_F(ObjOps, Truth) {
    EXPECT_FALSE(ov_obj_is_true(ov_const_none));
    EXPECT_FALSE(ov_obj_is_true(ov_const_false));
    EXPECT_TRUE(ov_obj_is_true(ov_const_true));
    EXPECT_FALSE(ov_obj_is_true(ov_obj_new_small_int(0)));
    EXPECT_TRUE(ov_obj_is_true(ov_obj_new_small_int(-1)));
    EXPECT_FALSE(ov_obj_is_true(ov_obj_new_qstr(OV_QSTR_)));
    EXPECT_TRUE(ov_obj_is_true(ov_obj_new_qstr(OV_QSTR_print)));
    EXPECT_FALSE(ov_obj_is_true(ov_const_empty_tuple));
    EXPECT_TRUE(ov_obj_is_true(OV_OBJ_FROM_PTR((void *)&no_slot_a)));  // no length at all
}

TEST_F(ObjOps, Equality) {
    ov_obj_t one = ov_obj_new_small_int(1);
    ov_obj_t nan = ov_obj_new_float(__builtin_nanf(""));
    ov_obj_t a = OV_OBJ_FROM_PTR((void *)&no_slot_a), b = OV_OBJ_FROM_PTR((void *)&no_slot_b);
    // A str record built by hand on the stack, with hash 0 and length 5. It holds the same text as
    // the qstr print but is a different word, so equality has to look at the characters.
    ov_obj_str_t heap_str = {{&ov_type_str}, 0, 5, (const uint8_t *)"print"};
    struct {
        ov_obj_t x, y;
        bool eq;
    } cases[] = {
        {one, ov_obj_new_float(1.0f), true},   // int against float through the float type
        {ov_obj_new_float(1.0f), one, true},
        {ov_const_true, one, true},
        {one, ov_const_true, true},
        {ov_const_false, ov_obj_new_small_int(0), true},
        {one, ov_obj_new_small_int(2), false},
        {nan, nan, false},                     // irreflexive: no identity shortcut
        {a, a, true},                          // no binary_op: identity decides
        {a, b, false},
        {ov_obj_new_qstr(OV_QSTR_print), OV_OBJ_FROM_PTR(&heap_str), true},  // qstr vs heap str
        {ov_obj_new_qstr(OV_QSTR_print), ov_obj_new_qstr(OV_QSTR_int), false},
        {ov_obj_new_qstr(OV_QSTR_print), one, false},
        {ov_const_none, ov_const_false, false},
    };
    for (auto c : cases) {
        EXPECT_EQ(ov_obj_equal(c.x, c.y), c.eq) << print_to_string(c.x, PRINT_REPR) << " == "
                                                 << print_to_string(c.y, PRINT_REPR);
        // Not-equal must be the exact opposite in each row, including NaN, which is unequal to
        // itself and so answers True here.
        EXPECT_EQ(ov_obj_equal_not_equal(OV_BINARY_OP_NOT_EQUAL, c.x, c.y), ov_obj_new_bool(!c.eq));
    }
}

TEST_F(ObjOps, SubscriptAndLengthErrorsNameTheOperation) {
    ov_obj_t o = ov_obj_new_small_int(3);
    // The third argument of ov_obj_subscr selects the operation: the sentinel loads, null deletes
    // and any other object is stored. Each one has its own error text.
    struct {
        ov_obj_t value;
        const char *text;
    } cases[] = {
        {OV_SENTINEL_OBJ, "TypeError: 'int' object isn't subscriptable"},
        {OV_NULL_OBJ, "TypeError: 'int' object doesn't support item deletion"},
        {ov_const_none, "TypeError: 'int' object doesn't support item assignment"},
    };
    for (auto c : cases) {
        ov_obj_t exc = catch_exc([&] { ov_obj_subscr(o, ov_obj_new_small_int(0), c.value); });
        ASSERT_NE(exc, OV_NULL_OBJ);
        EXPECT_EQ(print_to_string(exc, PRINT_EXC), c.text);
    }
    ov_obj_t exc = catch_exc([&] { ov_obj_len(o); });
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "TypeError: object of type 'int' has no len()");
}

TEST_F(ObjOps, IndexNormalisation) {
    ov_obj_t minus1 = ov_obj_new_small_int(-1);
    // A negative index counts from the end, so -1 in a length of 5 gives 4, and True counts as 1.
    EXPECT_EQ(ov_get_index(&ov_type_tuple, 5, minus1, false), 4u);
    EXPECT_EQ(ov_get_index(&ov_type_tuple, 5, ov_const_true, false), 1u);
    // With the last argument true, an index out of range is clamped instead of raising: -9 becomes
    // 0, and 9 becomes 5, one past the last item, as a slice bound may be.
    EXPECT_EQ(ov_get_index(&ov_type_tuple, 5, ov_obj_new_small_int(-9), true), 0u);
    EXPECT_EQ(ov_get_index(&ov_type_tuple, 5, ov_obj_new_small_int(9), true), 5u);
    ov_obj_t exc = catch_exc([] { ov_get_index(&ov_type_tuple, 5, ov_obj_new_small_int(5), false); });
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "IndexError: index out of range");
    exc = catch_exc([] { ov_get_index(&ov_type_tuple, 5, ov_const_none, false); });
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "TypeError: tuple indices must be integers, not NoneType");
}

TEST_F(ObjOps, IdOfWordsAndHighAddresses) {
    ov_obj_t q = ov_obj_new_qstr(OV_QSTR_print);
    EXPECT_EQ(ov_obj_id(q), ov_obj_new_small_int((ov_int_t)ov_obj_word(q)));
    // An address at or above 2^30 does not fit a small int: it must not be truncated.
    ov_obj_t high = ov_obj_from_word(0xc0000000u);
    // Without the hook there is no way to build an integer this large, so the call has to raise.
    // With it, the result must be something other than a small int. The test accepts either setup.
    if (ov_obj_new_int_from_uint_hook == nullptr) {
        ov_obj_t exc = catch_exc([&] { ov_obj_id(high); });
        ASSERT_NE(exc, OV_NULL_OBJ);
        EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_OverflowError));
    } else {
        EXPECT_FALSE(ov_obj_is_small_int(ov_obj_id(high)));
    }
}

TEST_F(ObjOps, ExceptionsPrintAndMatch) {
    ov_obj_t exc = ov_obj_new_exception(&ov_type_ValueError);
    // With no arguments the exception form still prints the colon and space after the type name.
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "ValueError: ");
    EXPECT_EQ(print_to_string(exc, PRINT_REPR), "ValueError()");
    EXPECT_EQ(ov_obj_exception_get_value(exc), ov_const_none);
    ov_obj_t args[2] = {ov_obj_new_small_int(2), ov_obj_new_qstr(OV_QSTR_print)};
    // Only the first entry of args is passed, and the repr shows it as a one-item tuple with its
    // trailing comma.
    exc = ov_obj_new_exception_args(&ov_type_OSError, 1, args);
    EXPECT_EQ(print_to_string(exc, PRINT_REPR), "OSError(2,)");
    exc = ov_obj_new_exception_args(&ov_type_OSError, 2, args);
    EXPECT_EQ(print_to_string(exc, PRINT_STR), "[Errno 2] No such file/directory: print");
    args[0] = ov_obj_new_small_int(99);  // a number without a text prints as the args tuple
    exc = ov_obj_new_exception_args(&ov_type_OSError, 2, args);
    EXPECT_EQ(print_to_string(exc, PRINT_STR), "(99, 'print')");

    exc = ov_obj_new_exception(&ov_type_BrokenPipeError);
    // Walks the whole parent chain, from the exception's own type up to the root, so a wrong
    // parent at any level shows up by name.
    for (const ov_obj_type_t *t : {&ov_type_BrokenPipeError, &ov_type_ConnectionError, &ov_type_OSError,
                                   &ov_type_Exception, &ov_type_BaseException}) {
        EXPECT_TRUE(ov_obj_exception_match(exc, t)) << qstr_str(t->name);
    }
    EXPECT_FALSE(ov_obj_exception_match(exc, &ov_type_ValueError));
    // Matching also accepts an exception type in place of an instance. KeyboardInterrupt sits
    // outside Exception, so a handler for Exception lets it through.
    EXPECT_TRUE(ov_obj_exception_match(OV_ROM_PTR(&ov_type_KeyError), &ov_type_LookupError));
    EXPECT_FALSE(ov_obj_exception_match(OV_ROM_PTR(&ov_type_KeyboardInterrupt), &ov_type_Exception));
    EXPECT_TRUE(ov_obj_is_exception_instance(exc));
    EXPECT_FALSE(ov_obj_is_exception_instance(ov_const_none));
}

TEST_F(ObjOps, RaiseHelpersFormatTheirMessages) {
    // The casts give the variadic arguments the type that %q reads; a variadic call does no
    // conversion to the expected type by itself.
    ov_obj_t exc = catch_exc([] { ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %q to %q"),
                                                          (qstr)OV_QSTR_int, (qstr)OV_QSTR_str); });
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "TypeError: can't convert int to str");
    exc = catch_exc([] { ov_raise_OSError(5); });
    EXPECT_EQ(print_to_string(exc, PRINT_REPR), "OSError(5,)");
    exc = catch_exc([] { ov_raise_o(OV_ROM_PTR(&ov_type_StopIteration)); });
    // The type was raised rather than an instance, and what arrives is an instance of it, so
    // raising a type creates the object on the way.
    EXPECT_TRUE(ov_obj_is_exact_type(exc, &ov_type_StopIteration));
    exc = catch_exc([] { ov_raise_ZeroDivisionError(); });
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "ZeroDivisionError: division by zero");
}

TEST_F(ObjOps, MallocFailTexts) {
    ov_obj_t exc = catch_exc([] { m_malloc_fail(1234); });
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "MemoryError: memory allocation failed, allocating 1234 bytes");
    // With the heap locked nothing can be allocated: the emergency exception stands in.
    ov_state_ctx.thread.gc_lock_depth = 2;
    exc = catch_exc([] { m_malloc_fail(16); });
    // Unlocks before any check runs, so the lock covers only the call under test.
    ov_state_ctx.thread.gc_lock_depth = 0;
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_MemoryError));
    // Compares identity, not just type: the object must be the one kept ready in ov_state_ctx,
    // since a new one could not have been allocated.
    EXPECT_EQ(exc, OV_OBJ_FROM_PTR(&ov_state_ctx.vm.ov_emergency_exception_obj));
}

// With the heap exhausted, creating an exception still succeeds (it may lose its message).
TEST_F(ObjOps, ExceptionCreationNeverFails) {
    // Arms the allocation failure for the single call below. Setting it back to 0 keeps the
    // failure away from later allocations.
    gc_alloc_fail_countdown = 1;
    ov_obj_t exc = ov_obj_new_exception_msg(&ov_type_ValueError, OV_ERROR_TEXT("division by zero"));
    gc_alloc_fail_countdown = 0;
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_ValueError));
}

}  // namespace
