// Operator dispatch: fallbacks between in-place, plain and reflected forms, membership,
// bools in arithmetic, exception matching and the unsupported-operation messages.
#include <cstring>

#include "num_obj_test_util.h"
#include "py/objfloat.h"

namespace {

// Tests how ov_binary_op and ov_unary_op choose whom to ask when an operand declines an operator.
// Small hand-made types answer a few operators and return OV_NULL_OBJ for the rest, which sends
// the dispatcher on to the next form. Their handlers note the operator in this record, and the
// container also its left operand, so a test can see the last question asked as well as the
// result. The fixture ties each probe to its type and gives the types the names that appear in
// error messages.
struct probe_t {
    ov_obj_base_t base;
    ov_binary_op_t last_op;
    ov_obj_t last_lhs;
};

// Answers plain + with a small int (100 + rhs) and nothing else.
ov_obj_t adder_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    probe_t *p = (probe_t *)OV_OBJ_TO_PTR(lhs);
    // Recorded before the answer is decided, so declined requests leave a trace too.
    p->last_op = op;
    if (op == OV_BINARY_OP_ADD && ov_obj_is_small_int(rhs)) {
        return ov_obj_new_small_int(100 + ov_obj_small_int_value(rhs));
    }
    return OV_NULL_OBJ;
}

// Answers only the reflected forms of + and -: 1000 + the other operand, or 2000 for -.
ov_obj_t radder_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // For a reflected operator the dispatcher swaps the operands, so lhs is the probe itself even
    // though it was written on the right. In 1 + radder, rhs is 1 and the answer is 1001.
    probe_t *p = (probe_t *)OV_OBJ_TO_PTR(lhs);
    p->last_op = op;
    if (op == OV_BINARY_OP_REVERSE_ADD && ov_obj_is_small_int(rhs)) {
        return ov_obj_new_small_int(1000 + ov_obj_small_int_value(rhs));
    }
    // Takes any other operand, unlike the add case, which lets the tests put a float or a large
    // integer on the left.
    if (op == OV_BINARY_OP_REVERSE_SUBTRACT) {
        return ov_obj_new_small_int(2000);
    }
    return OV_NULL_OBJ;
}

// Answers membership itself: contains exactly the small int 7; remembers its left operand.
ov_obj_t container_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    probe_t *p = (probe_t *)OV_OBJ_TO_PTR(lhs);
    p->last_op = op;
    p->last_lhs = lhs;
    if (op == OV_BINARY_OP_CONTAINS) {
        // Comparing words is enough here because equal small ints have the same encoding.
        return ov_obj_new_bool(rhs == ov_obj_new_small_int(7));
    }
    return OV_NULL_OBJ;
}

// An iterable without a contains operator: yields 1, 2, 3.
struct count_iter_t {
    // The base must stay first, since the object pointer is cast straight to this struct.
    ov_obj_base_t base;
    ov_int_t next;
};
ov_obj_t count_iternext(ov_obj_t self) {
    count_iter_t *it = (count_iter_t *)OV_OBJ_TO_PTR(self);
    // OV_NULL_OBJ marks the end. Starting from 1, the calls give 1, 2 and 3, and the fourth finds
    // next at 4 and stops.
    return it->next > 3 ? OV_NULL_OBJ : ov_obj_new_small_int(it->next++);
}
// The flag says that the iter slot holds an iternext function rather than a getiter. Slot indexes
// count from 1, so 1 means slots[0], and an index left at 0 means the type has no such slot.
ov_obj_type_t count_iter_type = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_NEXT,
    .name = OV_QSTR_iterator,
    .slot_index_iter = 1,
    .slots = {{.iternext = count_iternext}},
};
ov_obj_t counter_getiter(ov_obj_t self, ov_obj_iter_buf_t *buf) {
    (void)self;
    // The iterator is built inside the caller's buffer, without a heap allocation, so count_iter_t
    // must fit in ov_obj_iter_buf_t and the iterator is valid only as long as that buffer.
    count_iter_t *it = (count_iter_t *)buf;
    it->base.type = &count_iter_type;
    it->next = 1;
    return OV_OBJ_FROM_PTR(it);
}

// The name stays 0 until SetUp interns the real one, which is why these types are not const.
ov_obj_type_t adder_type = {.base = {&ov_type_type}, .flags = 0, .name = 0, .slot_index_binary_op = 1,
                            .slots = {{.binary_op = adder_binary_op}}};
ov_obj_type_t radder_type = {.base = {&ov_type_type}, .flags = 0, .name = 0, .slot_index_binary_op = 1,
                             .slots = {{.binary_op = radder_binary_op}}};
ov_obj_type_t container_type = {.base = {&ov_type_type}, .flags = 0, .name = 0, .slot_index_binary_op = 1,
                                .slots = {{.binary_op = container_binary_op}}};
ov_obj_type_t counter_type = {.base = {&ov_type_type}, .flags = 0, .name = 0, .slot_index_iter = 1,
                              .slots = {{.getiter = counter_getiter}}};
// Has no slots, so every operator on it ends in a default or an error.
ov_obj_type_t plain_type = {.base = {&ov_type_type}, .flags = 0, .name = 0};

class Ops : public NumObj {
protected:
    // gtest builds a new fixture object for each test, so the recorded fields start over each
    // time.
    probe_t adder{{&adder_type}, OV_BINARY_OP_NUM, OV_NULL_OBJ};
    probe_t radder{{&radder_type}, OV_BINARY_OP_NUM, OV_NULL_OBJ};
    probe_t container{{&container_type}, OV_BINARY_OP_NUM, OV_NULL_OBJ};
    ov_obj_base_t counter{&counter_type};
    ov_obj_base_t plain{&plain_type};
    void SetUp() override {
        // The base setup runs before any name is interned. The types are globals that outlive the
        // fixture, so their names are set again for each test.
        NumObj::SetUp();
        adder_type.name = qstr_from_str("Adder");
        radder_type.name = qstr_from_str("RAdder");
        container_type.name = qstr_from_str("Box");
        counter_type.name = qstr_from_str("Counter");
        plain_type.name = qstr_from_str("Plain");
    }
};

ov_obj_t o(void *p) {
    return OV_OBJ_FROM_PTR(p);
}

TEST_F(Ops, InPlaceFallsBackToPlainAndPlainToReflected) {
    ov_obj_t one = ov_obj_new_small_int(1);
    // The adder declines the in-place form, is asked again with plain add and answers 100 + 1.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_INPLACE_ADD, o(&adder), one), ov_obj_new_small_int(101));
    EXPECT_EQ(adder.last_op, OV_BINARY_OP_ADD);  // asked again with the plain form
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_ADD, one, o(&radder)), ov_obj_new_small_int(1001));
    EXPECT_EQ(radder.last_op, OV_BINARY_OP_REVERSE_ADD);
    // The float declines both the in-place and the plain form, so the question reaches the right
    // operand as a reflected subtract.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_INPLACE_SUBTRACT, ov_obj_new_float(1.5f), o(&radder)),
              ov_obj_new_small_int(2000));
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_SUBTRACT, int_of("1099511627776"), o(&radder)), ov_obj_new_small_int(2000));
    // When every form declines the error names the operation as written.
    EXPECT_EQ(raised([&] { ov_binary_op(OV_BINARY_OP_SUBTRACT, o(&adder), one); }),
              "TypeError: unsupported types for __sub__: 'Adder', 'int'");
    // The message says __iadd__ even though plain add was also tried: the error keeps the operator
    // the caller used, not the last one attempted.
    EXPECT_EQ(raised([&] { ov_binary_op(OV_BINARY_OP_INPLACE_ADD, o(&adder), o(&plain)); }),
              "TypeError: unsupported types for __iadd__: 'Adder', 'Plain'");
    EXPECT_EQ(raised([&] { ov_binary_op(OV_BINARY_OP_MULTIPLY, one, o(&plain)); }),
              "TypeError: unsupported types for __mul__: 'int', 'Plain'");
    EXPECT_EQ(raised([&] { ov_binary_op(OV_BINARY_OP_LESS, o(&plain), one); }),
              "TypeError: unsupported types for __lt__: 'Plain', 'int'");
}

TEST_F(Ops, MembershipSwapsOperandsAndFallsBackToIteration) {
    // The item is written on the left, but the container is the one that must answer, so the
    // operands are swapped and the operator becomes contains. For not-in the same question is
    // asked and the answer inverted.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, ov_obj_new_small_int(7), o(&container)), ov_const_true);
    EXPECT_EQ(container.last_op, OV_BINARY_OP_CONTAINS);
    EXPECT_EQ(container.last_lhs, o(&container));
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_NOT_IN, ov_obj_new_small_int(8), o(&container)), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, ov_obj_new_small_int(2), o(&counter)), ov_const_true);
    // Iteration compares by equality and not by word, so 3.0 finds the small int 3.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, ov_obj_new_float(3.0f), o(&counter)), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, ov_obj_new_small_int(5), o(&counter)), ov_const_false);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_NOT_IN, ov_obj_new_small_int(5), o(&counter)), ov_const_true);
    // The error shows the swapped order, with the container first.
    EXPECT_EQ(raised([&] { ov_binary_op(OV_BINARY_OP_IN, ov_obj_new_small_int(1), o(&plain)); }),
              "TypeError: unsupported types for __contains__: 'Plain', 'int'");
}

TEST_F(Ops, BoolsInArithmetic) {
    // And, or and xor of two bools stay bool, but a bool mixed with an int counts as a number:
    // True and 3 gives 1. True shifted by 40 gives 1099511627776, far beyond the small-int range.
    struct {
        ov_binary_op_t op;
        ov_obj_t a, b;
        const char *out;
    } cases[] = {
        {OV_BINARY_OP_ADD, ov_const_true, ov_const_true, "2"},
        {OV_BINARY_OP_SUBTRACT, ov_const_false, ov_const_true, "-1"},
        {OV_BINARY_OP_AND, ov_const_true, ov_const_false, "False"},
        {OV_BINARY_OP_OR, ov_const_true, ov_const_false, "True"},
        {OV_BINARY_OP_XOR, ov_const_true, ov_const_true, "False"},
        {OV_BINARY_OP_AND, ov_const_true, ov_obj_new_small_int(3), "1"},
        {OV_BINARY_OP_MULTIPLY, ov_obj_new_small_int(5), ov_const_true, "5"},
        {OV_BINARY_OP_ADD, int_of("1099511627776"), ov_const_true, "1099511627777"},
        {OV_BINARY_OP_LSHIFT, ov_const_true, ov_obj_new_small_int(40), "1099511627776"},
        {OV_BINARY_OP_LESS, ov_const_false, ov_const_true, "True"},
        {OV_BINARY_OP_TRUE_DIVIDE, ov_const_true, ov_obj_new_small_int(4), "0.25"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(repr(ov_binary_op(c.op, c.a, c.b)), c.out) << c.out;
    }
    // False counts as 0 when it is the divisor.
    EXPECT_EQ(raised([] { ov_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, ov_obj_new_small_int(1), ov_const_false); }),
              "ZeroDivisionError: division by zero");
}

TEST_F(Ops, IdentityAndExceptionMatch) {
    ov_obj_t exc = ov_obj_new_exception(&ov_type_ZeroDivisionError);
    ov_obj_t arith = OV_OBJ_FROM_PTR(&ov_type_ArithmeticError);
    ov_obj_t type_err = OV_OBJ_FROM_PTR(&ov_type_TypeError);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, arith), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, type_err), ov_const_false);
    // A tuple on the right matches when one of its members does.
    ov_obj_t both = ov_obj_new_pair(type_err, arith);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, both), ov_const_true);
    ov_obj_t neither = ov_obj_new_pair(type_err, type_err);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, neither), ov_const_false);
    // The first member would match, yet the 1 after it still raises, so a match does not excuse an
    // invalid member.
    ov_obj_t mixed = ov_obj_new_pair(arith, ov_obj_new_small_int(1));
    // rfind with position 0 can match only at the start, so this checks the exception type and
    // leaves the rest of the message open.
    EXPECT_EQ(raised([&] { ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, mixed); }).rfind("TypeError", 0), 0u);
    EXPECT_EQ(raised([&] { ov_binary_op(OV_BINARY_OP_EXCEPTION_MATCH, exc, ov_obj_new_small_int(1)); })
                  .rfind("TypeError", 0),
              0u);

    ov_obj_t big = int_of("1099511627776");
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IS, big, big), ov_const_true);
    // Two integers built separately from the same digits are distinct objects beyond the small-int
    // range, so identity fails where equality holds.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IS, big, int_of("1099511627776")), ov_const_false);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EQUAL, big, int_of("1099511627776")), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IS_NOT, ov_const_none, ov_const_none), ov_const_false);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_NOT_EQUAL, big, ov_obj_new_small_int(1)), ov_const_true);
}

TEST_F(Ops, UnaryFallbacks) {
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_BOOL, o(&plain)), ov_const_true);
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_NOT, o(&plain)), ov_const_false);
    // With no hash of its own the object hashes by its address, so the value is tied to this one
    // instance.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, o(&plain)), ov_obj_new_small_int((ov_int_t)(uintptr_t)&plain));
    // The maybe forms report a missing conversion with null instead of raising, so a caller can
    // try something else.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_INT_MAYBE, o(&plain)), OV_NULL_OBJ);
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_FLOAT_MAYBE, ov_const_none), OV_NULL_OBJ);
    EXPECT_EQ(raised([&] { ov_unary_op(OV_UNARY_OP_NEGATIVE, o(&plain)); }),
              "TypeError: unsupported type for __neg__: 'Plain'");
    EXPECT_EQ(raised([] { ov_unary_op(OV_UNARY_OP_INVERT, ov_obj_new_float(1.0f)); }),
              "TypeError: unsupported type for __invert__: 'float'");
    EXPECT_EQ(raised([] { ov_unary_op(OV_UNARY_OP_LEN, ov_obj_new_small_int(1)); }),
              "TypeError: unsupported type for __len__: 'int'");

    // A heap str hashes like the interned string of the same text, computing its hash once.
    static const uint8_t text[] = "hello";
    ov_obj_str_t *s = ov_obj_malloc(ov_obj_str_t, &ov_type_str);
    // Zero stands for a hash not yet computed. The first request fills the field in, which the
    // last check of this test confirms.
    s->hash = 0;
    // The length leaves out the terminating zero of the array.
    s->len = 5;
    s->data = text;
    // Both forms of a string compare equal, so they must also hash alike, or a lookup with one
    // would miss an entry stored under the other.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, o(s)), ov_unary_op(OV_UNARY_OP_HASH, qstr_obj("hello")));
    EXPECT_NE(s->hash, 0u);
}

}  // namespace
