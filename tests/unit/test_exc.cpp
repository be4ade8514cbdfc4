// Exception objects: attributes, chaining stores, the traceback record, the print-out with its
// chain texts and frame limits, creation under memory pressure, and user subclasses.
#include <gtest/gtest.h>
#include <string>
#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objclass.h"
#include "py/objexcept.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/traceback.h"

namespace {

// Builds exception objects on a small collected heap and checks them through their printed text or
// their raw fields. Printing runs through an ov_print_t whose sink appends each piece to the
// std::string passed as data, so whole outputs can be compared at once. Attribute access goes
// through ov_obj_exception_attr, with a two-slot array that says whether it is a load or a store,
// and errors the runtime raises become plain return values in catch_exc. The static heap and
// ov_state_ctx are shared by the tests, so the fixture must have set them up before a helper
// creates an object, and no object outlives its test.
void to_string_sink(void *data, const char *str, size_t len) { ((std::string *)data)->append(str, len); }

std::string printed(ov_obj_t o, ov_print_kind_t kind = PRINT_STR) {
    std::string out;
    ov_print_t p = {&out, to_string_sink};
    ov_obj_print_helper(&p, o, kind);
    return out;
}

std::string traceback_text(ov_obj_t exc, ov_int_t limit = 0) {
    std::string out;
    ov_print_t p = {&out, to_string_sink};
    ov_obj_print_exception_with_limit(&p, exc, limit);
    return out;
}

// Runs f and hands back what it raised, or null when it returned. nlr_push yields 0 on the first
// pass; a raise inside f comes back to the same point with a nonzero result and the exception in
// ret_val. The jump runs no C++ destructors, so f should not own objects that need them when it
// raises.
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

ov_obj_t q(const char *s) { return ov_obj_new_qstr(qstr_from_str(s)); }
ov_obj_t i(ov_int_t v) { return ov_obj_new_small_int(v); }

// Null in dest[0] asks for a load. If the attribute does not exist, dest[0] stays null, which is
// distinct from an attribute whose value is None.
ov_obj_t load(ov_obj_t exc, qstr attr) {
    ov_obj_t dest[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
    ov_obj_exception_attr(exc, attr, dest);
    return dest[0];
}
// True when the store was taken.
bool store(ov_obj_t exc, qstr attr, ov_obj_t value) {
    // The sentinel in dest[0] asks for a store of dest[1], and a null dest[1] makes it a delete.
    // An accepted store sets dest[0] to null; a refused one leaves it non-null, while a value of
    // the wrong type raises instead.
    ov_obj_t dest[2] = {OV_SENTINEL_OBJ, value};
    ov_obj_exception_attr(exc, attr, dest);
    return dest[0] == OV_NULL_OBJ;
}

class Exc : public ::testing::Test {
protected:
    static constexpr size_t HEAP_SIZE = 32 * 1024;
    alignas(16) static inline uint8_t heap[HEAP_SIZE];
    void SetUp() override {
        ov_state_ctx.thread.nlr_top = nullptr;
        ov_state_ctx.thread.nlr_jump_callback_top = nullptr;
        // Cleared before the heap and the interned strings are set up, because a lock left by an
        // earlier test would make allocations fail.
        ov_state_ctx.thread.gc_lock_depth = 0;
        gc_init(heap, heap + HEAP_SIZE);
        qstr_init();
    }
    void TearDown() override {
        ov_state_ctx.thread.gc_lock_depth = 0;
        // Teardown runs in the reverse order of SetUp: the interned strings go before the heap.
        qstr_reset();
        gc_deinit();
    }
};

TEST_F(Exc, AttributesByTypeAndArgumentCount) {
    // Each case passes the first n_args entries of this one array. With three, the arguments are
    // (2, 'text', 'f1'), so filename is 'f1'; filename2 is read from the fifth entry, so four
    // arguments still give None.
    ov_obj_t a5[5] = {i(2), q("text"), q("f1"), i(0), q("f2")};
    struct Case {
        const ov_obj_type_t *type;
        size_t n_args;
        qstr attr;
        std::string want;  // repr of the value, or "-" when the attribute is not there
    } cases[] = {
        {&ov_type_ValueError, 0, OV_QSTR_args, "()"},
        {&ov_type_ValueError, 2, OV_QSTR_args, "(2, 'text')"},
        {&ov_type_ValueError, 0, OV_QSTR___cause__, "None"},
        {&ov_type_ValueError, 0, OV_QSTR___context__, "None"},
        {&ov_type_ValueError, 0, OV_QSTR___traceback__, "None"},
        {&ov_type_ValueError, 0, OV_QSTR___suppress_context__, "False"},
        {&ov_type_ValueError, 1, OV_QSTR_value, "-"},
        {&ov_type_ValueError, 1, OV_QSTR_errno, "-"},
        {&ov_type_StopIteration, 1, OV_QSTR_value, "2"},
        {&ov_type_StopIteration, 0, OV_QSTR_value, "None"},
        {&ov_type_OSError, 0, OV_QSTR_errno, "None"},
        {&ov_type_OSError, 1, OV_QSTR_errno, "2"},
        {&ov_type_OSError, 1, OV_QSTR_strerror, "'No such file/directory'"},
        {&ov_type_OSError, 2, OV_QSTR_strerror, "'text'"},
        {&ov_type_OSError, 0, OV_QSTR_strerror, "None"},
        {&ov_type_OSError, 2, OV_QSTR_filename, "None"},
        {&ov_type_OSError, 3, OV_QSTR_filename, "'f1'"},
        {&ov_type_OSError, 4, OV_QSTR_filename2, "None"},
        {&ov_type_OSError, 5, OV_QSTR_filename2, "'f2'"},
        {&ov_type_TimeoutError, 3, OV_QSTR_filename, "'f1'"},  // subclasses of OSError too
    };
    for (const Case &c : cases) {
        ov_obj_t exc = ov_obj_new_exception_args(c.type, c.n_args, a5);
        ov_obj_t v = load(exc, c.attr);
        // A missing attribute becomes "-", which no expected repr equals, so it cannot be confused
        // with None.
        EXPECT_EQ(v == OV_NULL_OBJ ? std::string("-") : printed(v, PRINT_REPR), c.want)
            << qstr_str(c.type->name) << "." << qstr_str(c.attr) << " with " << c.n_args;
    }
    // A one-argument OSError whose number has no text has no strerror.
    ov_obj_t unknown = i(99);
    EXPECT_EQ(load(ov_obj_new_exception_args(&ov_type_OSError, 1, &unknown), OV_QSTR_strerror), ov_const_none);
}

TEST_F(Exc, ChainingStoresAndTheirRefusals) {
    ov_obj_t exc = ov_obj_new_exception(&ov_type_ValueError);
    ov_obj_t other = ov_obj_new_exception(&ov_type_KeyError);
    ASSERT_TRUE(store(exc, OV_QSTR___context__, other));
    EXPECT_EQ(load(exc, OV_QSTR___context__), other);
    // Storing a context leaves the suppress flag alone, unlike storing a cause.
    EXPECT_EQ(load(exc, OV_QSTR___suppress_context__), ov_const_false);
    // Setting the cause, even to None, suppresses the context.
    ASSERT_TRUE(store(exc, OV_QSTR___cause__, ov_const_none));
    EXPECT_EQ(load(exc, OV_QSTR___cause__), ov_const_none);
    EXPECT_EQ(load(exc, OV_QSTR___suppress_context__), ov_const_true);
    // The flag is stored by truth value: the integer 0 goes in and the False object comes out.
    ASSERT_TRUE(store(exc, OV_QSTR___suppress_context__, i(0)));
    EXPECT_EQ(load(exc, OV_QSTR___suppress_context__), ov_const_false);

    ov_obj_t err = catch_exc([&] { store(exc, OV_QSTR___cause__, i(1)); });
    ASSERT_NE(err, OV_NULL_OBJ);
    EXPECT_EQ(printed(err, PRINT_EXC), "TypeError: __cause__ must be of type BaseException or None, not int");
    // This passes the KeyError class itself, not an instance, so the message names its type as
    // "type".
    err = catch_exc([&] { store(exc, OV_QSTR___context__, OV_ROM_PTR(&ov_type_KeyError)); });
    EXPECT_EQ(printed(err, PRINT_EXC), "TypeError: __context__ must be of type BaseException or None, not type");
    err = catch_exc([&] { store(exc, OV_QSTR___traceback__, i(1)); });
    EXPECT_EQ(printed(err, PRINT_EXC), "TypeError: __traceback__ must be of type traceback or None, not int");
    // Other attributes, and deletes, are not taken.
    EXPECT_FALSE(store(exc, OV_QSTR_args, ov_const_none));
    EXPECT_FALSE(store(exc, OV_QSTR___cause__, OV_NULL_OBJ));
}

TEST_F(Exc, TracebackGrowsOneTripleAtATimeAndClears) {
    ov_obj_t exc = ov_obj_new_exception(&ov_type_ValueError);
    // Each call appends three words: file, line and block. Five calls give 15 words, and the line
    // of entry k is at index 3 * k + 1, so the last one is words[13].
    for (size_t line = 1; line <= 5; line++) {
        ov_obj_exception_add_traceback(exc, OV_QSTR__lt_module_gt_, line, OV_QSTR_print);
    }
    size_t n;
    size_t *words;
    ov_obj_exception_get_traceback(exc, &n, &words);
    ASSERT_EQ(n, 15u);
    EXPECT_EQ(words[1], 1u);   // the first frame left is the innermost
    EXPECT_EQ(words[13], 5u);
    EXPECT_EQ(ov_obj_exception_get_native(exc)->traceback->alloc, 15u);
    ov_obj_t tb = load(exc, OV_QSTR___traceback__);
    EXPECT_TRUE(ov_obj_is_exact_type(tb, &ov_type_traceback));

    ASSERT_TRUE(store(exc, OV_QSTR___context__, ov_obj_new_exception(&ov_type_KeyError)));
    ov_obj_exception_clear_traceback(exc);
    ov_obj_exception_get_traceback(exc, &n, &words);
    EXPECT_EQ(n, 0u);
    // Clearing the traceback also resets the context that was stored just before.
    EXPECT_EQ(load(exc, OV_QSTR___context__), ov_const_none);
    // A traceback object can be given back.
    ASSERT_TRUE(store(exc, OV_QSTR___traceback__, tb));
    ov_obj_exception_get_traceback(exc, &n, &words);
    // All 15 words are back, so clearing only unlinked the record from the exception and left the
    // entries in the record itself.
    EXPECT_EQ(n, 15u);
}

TEST_F(Exc, CreationAndTracebackSurviveAnExhaustedHeap) {
    ov_state_ctx.thread.gc_lock_depth = 2;  // nothing can be allocated
    // With no heap available, creation falls back to the preallocated exception in the VM state.
    // The type is kept, but the message is lost, so nothing follows the colon.
    ov_obj_t exc = ov_obj_new_exception_msg(&ov_type_ValueError, OV_ERROR_TEXT("invalid exception"));
    EXPECT_EQ(OV_OBJ_TO_PTR(exc), &ov_state_ctx.vm.ov_emergency_exception_obj);
    EXPECT_EQ(printed(exc, PRINT_EXC), "ValueError: ");
    ov_obj_exception_add_traceback(exc, OV_QSTR__lt_module_gt_, 3, 0);  // no room for the data: dropped
    EXPECT_EQ(ov_obj_exception_get_native(exc)->traceback, &ov_state_ctx.vm.ov_emergency_traceback_obj);
    // The emergency traceback record is attached but holds no entries, so no "Traceback" header is
    // printed.
    EXPECT_EQ(traceback_text(exc), "ValueError: \n");
    ov_state_ctx.thread.gc_lock_depth = 0;

    // A failed growth drops the new entry and keeps the old ones.
    exc = ov_obj_new_exception(&ov_type_KeyError);
    ov_obj_exception_add_traceback(exc, OV_QSTR__lt_module_gt_, 1, 0);
    ov_state_ctx.thread.gc_lock_depth = 2;
    // Room for the first triple was allocated while the heap was unlocked; only this growth to six
    // words fails, leaving three.
    ov_obj_exception_add_traceback(exc, OV_QSTR__lt_module_gt_, 2, 0);
    ov_state_ctx.thread.gc_lock_depth = 0;
    size_t n;
    size_t *words;
    ov_obj_exception_get_traceback(exc, &n, &words);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(words[1], 1u);
}

ov_obj_t with_frames(const ov_obj_type_t *type, const char *msg, int first_line, int count) {
    ov_obj_t arg = q(msg);
    ov_obj_t exc = ov_obj_new_exception_args(type, 1, &arg);
    // Innermost first, as a raise records them; block 0 on the outermost.
    for (int k = 0; k < count; k++) {
        ov_obj_exception_add_traceback(exc, qstr_from_str("t.py"), first_line + k,
                                       k == count - 1 ? 0 : qstr_from_str(k == 0 ? "inner" : "mid"));
    }
    return exc;
}

TEST_F(Exc, PrintOutSelectsFramesByLimit) {
    ov_obj_t exc = with_frames(&ov_type_ValueError, "bad", 10, 3);
    const std::string head = "Traceback (most recent call last):\n";
    const std::string outer = "  File \"t.py\", line 12\n";
    const std::string mid = "  File \"t.py\", line 11, in mid\n";
    const std::string inner = "  File \"t.py\", line 10, in inner\n";
    const std::string tail = "ValueError: bad\n";
    EXPECT_EQ(traceback_text(exc, 0), head + outer + mid + inner + tail);
    EXPECT_EQ(traceback_text(exc, 1), head + outer + tail);
    EXPECT_EQ(traceback_text(exc, 2), head + outer + mid + tail);
    EXPECT_EQ(traceback_text(exc, -1), head + inner + tail);
    EXPECT_EQ(traceback_text(exc, -2), head + inner + mid + tail);
    EXPECT_EQ(traceback_text(exc, 9), head + outer + mid + inner + tail);
    EXPECT_EQ(traceback_text(ov_obj_new_exception(&ov_type_ValueError)), "ValueError: \n");
}

TEST_F(Exc, PrintOutOfChainsAndCycles) {
    const std::string during = "\nDuring handling of the above exception, another exception occurred:\n\n";
    const std::string cause = "\nThe above exception was the direct cause of the following exception:\n\n";
    ov_obj_t first = with_frames(&ov_type_KeyError, "k", 1, 1);
    ov_obj_t second = with_frames(&ov_type_ValueError, "v", 2, 1);
    const std::string first_text = "Traceback (most recent call last):\n  File \"t.py\", line 1\nKeyError: k\n";
    const std::string second_text = "Traceback (most recent call last):\n  File \"t.py\", line 2\nValueError: v\n";
    ASSERT_TRUE(store(second, OV_QSTR___context__, first));
    // The older exception is printed first, then the linking text, then the one being printed.
    EXPECT_EQ(traceback_text(second), first_text + during + second_text);
    // An explicit cause replaces the context and its text.
    ov_obj_t third = with_frames(&ov_type_OSError, "o", 3, 0);
    ASSERT_TRUE(store(second, OV_QSTR___cause__, third));
    EXPECT_EQ(traceback_text(second), "OSError: o\n" + cause + second_text);
    // `from None`: cause None and the context suppressed: nothing chained.
    ASSERT_TRUE(store(second, OV_QSTR___cause__, ov_const_none));
    EXPECT_EQ(traceback_text(second), second_text);

    // Two exceptions naming each other: each printed once, from either end, and repeatably.
    ASSERT_TRUE(store(second, OV_QSTR___suppress_context__, ov_const_false));
    ASSERT_TRUE(store(first, OV_QSTR___context__, second));
    // Printing from second goes to its context first, whose own context is second again. That one
    // is already marked as being visited, so the walk stops there.
    EXPECT_EQ(traceback_text(second), first_text + during + second_text);
    EXPECT_EQ(traceback_text(first), second_text + during + first_text);
    EXPECT_EQ(traceback_text(second), first_text + during + second_text);
    // A mark left set would make a later print skip this exception, so both must be clear once
    // printing ends.
    EXPECT_FALSE(ov_obj_exception_get_native(first)->marked);
    EXPECT_FALSE(ov_obj_exception_get_native(second)->marked);
    // An exception chained to itself.
    ov_obj_t self_loop = with_frames(&ov_type_ValueError, "v", 2, 1);
    ASSERT_TRUE(store(self_loop, OV_QSTR___context__, self_loop));
    // second_text can be reused because self_loop has the same type, message and line as second.
    EXPECT_EQ(traceback_text(self_loop), second_text);
}

TEST_F(Exc, OSErrorPrintsItsErrorText) {
    ov_obj_t args[3] = {i(2), q("x.txt"), q("more")};
    struct Case {
        const ov_obj_type_t *type;
        ov_obj_t first;
        size_t n;
        const char *want;
    } cases[] = {
        {&ov_type_OSError, i(2), 1, "OSError: [Errno 2] No such file/directory"},
        {&ov_type_OSError, i(2), 2, "OSError: [Errno 2] No such file/directory: x.txt"},
        {&ov_type_OSError, i(30), 1, "OSError: [Errno 30] Read-only filesystem"},
        {&ov_type_OSError, i(128), 1, "OSError: [Errno 128] ENOTCONN"},  // symbolic name
        {&ov_type_OSError, i(7), 1, "OSError: 7"},                      // no text: plain
        {&ov_type_OSError, i(2), 3, "OSError: (2, 'x.txt', 'more')"},
        {&ov_type_TimeoutError, i(2), 1, "TimeoutError: 2"},  // only OSError itself
    };
    for (const Case &c : cases) {
        // The first argument changes per case, while n decides how many entries are passed. One or
        // two arguments get the errno form, with the second added after the text; three fall back
        // to the plain tuple.
        args[0] = c.first;
        EXPECT_EQ(printed(ov_obj_new_exception_args(c.type, c.n, args), PRINT_EXC), c.want);
    }
}

TEST_F(Exc, ErrnoTexts) {
    char buf[50];
    EXPECT_STREQ(ov_common_errno_to_str(i(30), buf, sizeof(buf)), "Read-only filesystem");
    EXPECT_STREQ(ov_common_errno_to_str(i(22), buf, sizeof(buf)), "Invalid argument");
    EXPECT_STREQ(ov_common_errno_to_str(i(11), buf, sizeof(buf)), "EAGAIN");
    EXPECT_EQ(ov_common_errno_to_str(i(3), buf, sizeof(buf)), nullptr);
    // Only an integer is looked up; a string is refused even when it spells an errno name.
    EXPECT_EQ(ov_common_errno_to_str(q("ENOENT"), buf, sizeof(buf)), nullptr);
    EXPECT_EQ(ov_common_errno_to_str(i(30), buf, 4), nullptr);  // too small: no text, no overrun
}

// A user class deriving from ValueError, as class creation lays it out.
struct user_type_1slot_t {
    ov_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    // Maps each kind of slot to its position in slots, counted from one, with 0 for an absent
    // slot. The record below has 1 at index 10, which points at slots[0], the parent.
    uint8_t idx[12];
    ov_type_slot_t slots[1];
};
const user_type_1slot_t my_error_rec = {
    {&ov_type_type}, OV_TF_USER_CLASS, OV_QSTR_object, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
    {{.parent = &ov_type_ValueError}}};
// The cast relies on the struct above having the same field layout as the start of ov_obj_type_t,
// so the two must change together.
const ov_obj_type_t *const my_error = reinterpret_cast<const ov_obj_type_t *>(&my_error_rec);

TEST_F(Exc, UserSubclassCountsOnceItsNativePartExists) {
    EXPECT_TRUE(ov_obj_is_exception_type(OV_ROM_PTR(my_error)));
    EXPECT_FALSE(ov_obj_is_exception_type(OV_ROM_PTR(&ov_type_object)));
    // The extra ov_obj_t is room for subobj[0], the single native base part.
    ov_obj_instance_t *inst = (ov_obj_instance_t *)m_malloc(sizeof(ov_obj_instance_t) + sizeof(ov_obj_t));
    inst->base.type = my_error;
    ov_map_init(&inst->members, 0);
    // The init wrapper stands in as a placeholder until the native part is built, and while it is
    // there the object does not count as an exception instance.
    inst->subobj[0] = ov_native_base_init_wrapper;
    ov_obj_t obj = OV_OBJ_FROM_PTR(inst);
    EXPECT_FALSE(ov_obj_is_exception_instance(obj));
    // The init wrapper builds the native part from the arguments.
    ov_obj_t call_args[2] = {obj, q("why")};
    const ov_obj_type_t *wt = ((const ov_obj_base_t *)OV_OBJ_TO_PTR(ov_native_base_init_wrapper))->type;
    // The call passes two positional arguments and no keywords: the instance itself, then "why".
    // It replaces the placeholder in subobj[0] with a real exception, which the checks below then
    // reach through obj.
    OV_OBJ_TYPE_GET_SLOT(wt, call)(ov_native_base_init_wrapper, 2, 0, call_args);
    EXPECT_TRUE(ov_obj_is_exception_instance(obj));
    EXPECT_FALSE(ov_obj_is_native_exception_instance(obj));
    EXPECT_TRUE(ov_obj_exception_match(obj, &ov_type_Exception));
    EXPECT_FALSE(ov_obj_exception_match(obj, &ov_type_KeyError));
    EXPECT_EQ(ov_obj_exception_get_native(obj), OV_OBJ_TO_PTR(inst->subobj[0]));
    EXPECT_EQ(printed(ov_obj_exception_get_value(obj), PRINT_STR), "why");
    // Chaining stores reach the native part.
    ASSERT_TRUE(store(obj, OV_QSTR___context__, ov_obj_new_exception(&ov_type_KeyError)));
    EXPECT_TRUE(ov_obj_exception_match(load(obj, OV_QSTR___context__), &ov_type_KeyError));
    // The cast returns the native part when the requested type is the native base, and null for an
    // unrelated type such as KeyError.
    EXPECT_EQ(ov_obj_cast_to_native_base(obj, &ov_type_ValueError), inst->subobj[0]);
    EXPECT_EQ(ov_obj_cast_to_native_base(obj, &ov_type_KeyError), OV_NULL_OBJ);
}

}  // namespace
