// The bytecode emitter driven directly, as the code generator drives it: the worked example
// byte for byte, operand forms, jump sizing across passes, dead code, line entries, stack and
// exception depths, and the refusals of fields the format cannot hold.
#include "test_emit_util.h"
#include "py/map.h"

using namespace emit_test;

namespace {

// Fixture whose common state is shared by the scopes a test emits. String and constant indices
// therefore carry on from one scope to the next, and a string used twice keeps its first index.
class Emit : public HeapTest {
protected:
    ov_emit_common_t common;
    void SetUp() override {
        HeapTest::SetUp();
        // Takes string index 0 for the file name, so the first scope name a test emits gets index
        // 1. This runs after the base set-up and is undone before the base tear-down, which keeps
        // common's lifetime inside the heap's.
        ov_emit_common_init(&common, Q("code.py"));
    }
    void TearDown() override {
        ov_emit_common_deinit(&common);
        HeapTest::TearDown();
    }
    // Emits body in a function scope without parameters and returns the bytecode proper
    // (after the prelude, code info and cells).
    std::vector<uint8_t> code_of(const std::function<void(emit_t *)> &body, scope_t **out = nullptr,
                                 uint16_t num_locals = 0) {
        ScopeShape shape;
        shape.name = Q("g");
        shape.num_locals = num_locals;
        scope_t *s = make_scope(shape);
        // Runs body once per pass, so body must emit the same sequence on each run and must not
        // depend on state that it changes itself.
        run_passes(&common, s, body);
        if (out) {
            *out = s;
        }
        // The function data is laid out as signature and sizes, code info, cell bytes, then
        // instructions. Decoding the prelude moves p past the first part; adding n_info and n_cell
        // skips the next two.
        const uint8_t *p = s->raw_code->fun_data;
        ov_bc_prelude_t pre;
        ov_bc_decode_prelude(&p, &pre);
        p += pre.n_info + pre.n_cell;
        return std::vector<uint8_t>(p, s->raw_code->fun_data + s->raw_code->fun_data_len);
    }
    static ov_bc_prelude_t prelude_of(const scope_t *s) {
        const uint8_t *p = s->raw_code->fun_data;
        ov_bc_prelude_t pre;
        ov_bc_decode_prelude(&p, &pre);
        return pre;
    }
    bool checks(const scope_t *s, size_t n_children = 0) {
        // The limits are read at the time of the call, so strings and constants added by earlier
        // scopes of the test count as valid too. Children are not kept in common, hence the
        // separate argument.
        ov_bc_check_limits_t lim = {ov_emit_common_qstr_count(&common), common.const_len,
                                    n_children};
        return ov_bc_check_fun_data(s->raw_code->fun_data, s->raw_code->fun_data_len, &lim);
    }
    // Writes exactly two bytes, 0x51 and 0x63. Several tests rely on that length when they cut the
    // tail off or work out where the last label lies.
    void ret_none(emit_t *e) {
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    }
};

// Two one-byte instructions that leave the stack as it was.
void filler(emit_t *e, size_t pairs) {
    // One pair is two bytes, so filler(e, 50) takes up 100 bytes of code. It needs live code:
    // after a jump or return without a label in between it would write nothing.
    for (size_t i = 0; i < pairs; ++i) {
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_pop_top(e);
    }
}

}  // namespace

TEST_F(Emit, WorkedExampleModuleAndFunction) {
    scope_t *module = emit_worked_example(&common);
    ASSERT_EQ(module->raw_code->n_children, 1u);
    ov_raw_code_t *frc = module->raw_code->children[0];
    EXPECT_EQ(fun_data(module->raw_code),
              bytes_of({0x00, 0x02, 0x01, 0x32, 0x00, 0x16, 0x02, 0x51, 0x63}));
    EXPECT_EQ(fun_data(frc), bytes_of({0x11, 0x06, 0x02, 0x03, 0x20, 0xb0, 0x81, 0xf2, 0x63}));
    EXPECT_EQ(module->raw_code->kind, OV_CODE_BYTECODE);
    EXPECT_EQ(frc->n_children, 0u);

    ov_module_constants_t mc;
    // The table is in order of first use: the file name from set-up, then the module's name, the
    // function name it stores, and last the parameter seen while emitting the function.
    ov_emit_common_build_constants(&common, &mc);
    ASSERT_EQ(ov_emit_common_qstr_count(&common), 4u);
    EXPECT_STREQ(qstr_str(mc.qstr_table[0]), "code.py");
    EXPECT_STREQ(qstr_str(mc.qstr_table[1]), "<module>");
    EXPECT_STREQ(qstr_str(mc.qstr_table[2]), "f");
    EXPECT_STREQ(qstr_str(mc.qstr_table[3]), "a");
    EXPECT_TRUE(checks(module, 1));
    // The function is reached as a child raw code and not as a scope, so checks() cannot be used
    // and the limits are given by hand: four strings, no constants, no children.
    ov_bc_check_limits_t lim = {4, 0, 0};
    EXPECT_TRUE(ov_bc_check_fun_data(frc->fun_data, frc->fun_data_len, &lim));
}

TEST_F(Emit, OperandFormsOfConstantsLocalsAndOperators) {
    struct {
        const char *what;
        std::function<void(emit_t *)> body;
        std::vector<uint8_t> code;
    } cases[] = {
        {"small ints at the one-byte limits",
         [](emit_t *e) {
             // A value from -16 to 47 is written as the single byte 0x80 + v: -16 gives 0x70 and
             // 47 gives 0xaf. Others take 0x22 and signed seven-bit groups, where 48 fits in 0x30
             // but 64 needs 0x80 0x40, since a lone 0x40 would read as negative.
             for (ov_int_t v : {-16, 47, -17, 48, 64}) {
                 ov_emit_bc_load_const_small_int(e, v);
                 ov_emit_bc_pop_top(e);
             }
         },
         {0x70, 0x59, 0xaf, 0x59, 0x22, 0x6f, 0x59, 0x22, 0x30, 0x59, 0x22, 0x80, 0x40, 0x59}},
        {"fast locals 15 and 16, cells and deletes",
         [](emit_t *e) {
             // Slot 15 is the last with a one-byte form, 0xb0 + 15 = 0xbf; slot 16 needs an opcode
             // and an operand. The kind argument picks between the fast opcodes and those that go
             // through a cell.
             ov_emit_bc_load_local(e, 0, 15, ID_INFO_KIND_LOCAL);
             ov_emit_bc_store_local(e, 0, 16, ID_INFO_KIND_LOCAL);
             ov_emit_bc_load_local(e, 0, 3, ID_INFO_KIND_CELL);
             ov_emit_bc_store_local(e, 0, 2, ID_INFO_KIND_FREE);
             ov_emit_bc_delete_local(e, 0, 4, ID_INFO_KIND_LOCAL);
             ov_emit_bc_delete_local(e, 0, 5, ID_INFO_KIND_CELL);
             ov_emit_bc_load_cell_obj(e, 3);  // the cell itself: a fast load of its slot
             ov_emit_bc_pop_top(e);
         },
         {0xbf, 0x26, 0x10, 0x25, 0x03, 0x27, 0x02, 0x28, 0x04, 0x29, 0x05, 0xb3, 0x59}},
        {"not-in and is-not become the operation and a not",
         [](emit_t *e) {
             ov_emit_bc_load_null(e);
             ov_emit_bc_load_null(e);
             // Neither negated operator has an opcode of its own: the plain operation comes first
             // (0xdd or 0xde), then 0xd3 negates the result.
             ov_emit_bc_binary_op(e, OV_BINARY_OP_NOT_IN);
             ov_emit_bc_load_null(e);
             ov_emit_bc_binary_op(e, OV_BINARY_OP_IS_NOT);
             ov_emit_bc_unary_op(e, OV_UNARY_OP_INVERT);
             ov_emit_bc_load_null(e);
             ov_emit_bc_binary_op(e, OV_BINARY_OP_INPLACE_OR);
             ov_emit_bc_pop_top(e);
         },
         {0x53, 0x53, 0xdd, 0xd3, 0x53, 0xde, 0xd3, 0xd2, 0x53, 0xe0, 0x59}},
        {"attribute and subscript deletes",
         [](emit_t *e) {
             ov_emit_bc_load_null(e);
             // A delete is written as a store of null. The null pushed by the emitter ends up on
             // top, so it is rotated below the object, or below object and index, to reach the
             // place where a store expects its value.
             ov_emit_bc_attr(e, OV_QSTR___class__, OV_EMIT_ATTR_DELETE);
             ov_emit_bc_load_null(e);
             ov_emit_bc_load_null(e);
             ov_emit_bc_subscr(e, OV_EMIT_SUBSCR_DELETE);
         },
         // "g" is string 1 here, "__class__" string 2
         {0x53, 0x53, 0x5a, 0x18, 0x02, 0x53, 0x53, 0x53, 0x5b, 0x56}},
        {"calls with keywords and star flags",
         [](emit_t *e) {
             ov_emit_bc_load_null(e);                      // function
             ov_emit_bc_load_null(e);                      // positional
             ov_emit_bc_load_null(e);                      // keyword name
             ov_emit_bc_load_null(e);                      // keyword value
             // The operand packs the keyword count above the positional count: 1 + (1 << 8) = 257,
             // which in seven-bit groups is 0x82 0x01. The keyword takes two stack slots, its name
             // and its value.
             ov_emit_bc_call_function(e, 1, 1, 0);
             ov_emit_bc_load_null(e);                      // method
             ov_emit_bc_load_null(e);                      // self
             ov_emit_bc_load_null(e);                      // *x
             ov_emit_bc_load_const_small_int(e, 1);        // star mask
             // A star flag selects another opcode, and the mask pushed just before is taken from
             // the stack along with the arguments.
             ov_emit_bc_call_method(e, 1, 0, 1);
             ov_emit_bc_pop_top(e);
             ov_emit_bc_pop_top(e);
         },
         {0x53, 0x53, 0x53, 0x53, 0x34, 0x82, 0x01, 0x53, 0x53, 0x53, 0x81, 0x37, 0x01, 0x59,
          0x59}},
        {"builds, unpacking and comprehension stores",
         [](emit_t *e) {
             ov_emit_bc_build(e, 0, OV_EMIT_BUILD_LIST);
             ov_emit_bc_load_null(e);
             ov_emit_bc_store_comp(e, OV_EMIT_BUILD_LIST, 1);
             // Unpacks into one item before the star, the starred list and two after it, four in
             // all. The counts share an operand as in calls: 1 + (2 << 8) = 513, written 0x84
             // 0x01.
             ov_emit_bc_unpack_ex(e, 1, 2);
             ov_emit_bc_build(e, 3, OV_EMIT_BUILD_TUPLE);
             // The 5 is a size and not a number of stack items: the map takes nothing and pushes
             // itself. That leaves three items here, of which the slice joins two, so two pops
             // finish the case.
             ov_emit_bc_build(e, 5, OV_EMIT_BUILD_MAP);
             ov_emit_bc_build(e, 2, OV_EMIT_BUILD_SLICE);
             ov_emit_bc_pop_top(e);
             ov_emit_bc_pop_top(e);
         },
         {0x2b, 0x00, 0x53, 0x2f, 0x04, 0x31, 0x84, 0x01, 0x2a, 0x03, 0x2c, 0x05, 0x2e, 0x02,
          0x59, 0x59}},
    };
    for (auto &c : cases) {
        // The cases share one common state, so their order matters where strings are used: the
        // attribute case finds "__class__" at index 2 because the cases before it add no string.
        // The 17 locals make slot 16 valid.
        std::vector<uint8_t> code = code_of([&](emit_t *e) {
            c.body(e);
            ret_none(e);
        }, nullptr, 17);
        std::vector<uint8_t> want = c.code;
        want.push_back(0x51);
        want.push_back(0x63);
        EXPECT_EQ(code, want) << c.what;
    }
}

TEST_F(Emit, DeadCodeAfterTransfersIsNotWrittenUntilTheNextLabel) {
    scope_t *s;
    std::vector<uint8_t> code = code_of([&](emit_t *e) {
        // The suppressed instructions take no room, so the jump goes to the byte right after
        // itself: distance 0, stored with a bias as 0 + 0x40.
        ov_emit_bc_jump(e, 0);
        ov_emit_bc_load_const_str(e, Q("dead"));  // suppressed, and no string index taken
        ov_emit_bc_pop_top(e);
        ov_emit_bc_label_assign(e, 0);
        ov_emit_bc_load_null(e);
        ov_emit_bc_raise_varargs(e, 1);
        ov_emit_bc_load_null(e);
        ov_emit_bc_return_value(e);
        // No jump targets this label, yet assigning it is enough to make code live again. The
        // second ret_none below follows a return and is dropped.
        ov_emit_bc_label_assign(e, 1);
        ret_none(e);
        ret_none(e);
    }, &s);
    EXPECT_EQ(code, bytes_of({0x42, 0x40, 0x53, 0x65, 0x51, 0x63}));
    // A string index taken by dead code would stay in the constant table with no instruction using
    // it, so the map itself is examined as well as the bytes.
    EXPECT_EQ(ov_map_lookup(&common.qstr_map, ov_obj_new_qstr(Q("dead")), OV_MAP_LOOKUP), nullptr);
    EXPECT_TRUE(checks(s));
}

TEST_F(Emit, EmptyFunctionHasOneStateSlot) {
    scope_t *s;
    code_of([&](emit_t *e) { ret_none(e); }, &s);
    EXPECT_EQ(prelude_of(s).n_state, 1u);
    EXPECT_EQ(s->raw_code->fun_data[0], 0x00);
    // No return value counted: the depth of a body that pushes nothing is still one slot.
    ScopeShape shape;
    shape.name = Q("h");
    scope_t *h = make_scope(shape);
    run_passes(&common, h, [&](emit_t *e) {
        // This raise takes no operand, so the tracked depth stays 0 and the slot comes from the
        // minimum of one, not from the body.
        ov_emit_bc_raise_varargs(e, 0);
    });
    EXPECT_EQ(prelude_of(h).n_state, 1u);
}

TEST_F(Emit, BackwardJumpBoundaryAtSixtyTwoBytes) {
    // A jump whose target lies 62 bytes before it is two bytes; 63 needs three.
    for (size_t before : {62, 63}) {
        std::vector<uint8_t> code = code_of([&](emit_t *e) {
            // Distances count from the end of the jump. With 62 bytes in between, the two-byte
            // jump needs -(62 + 2) = -64, the lowest value seven biased bits hold; with 63 it
            // would need -65, so it grows to three bytes and the distance becomes -66.
            ov_emit_bc_label_assign(e, 0);
            filler(e, before / 2);
            // Filler comes in pairs of bytes, so the odd distance takes 31 pairs and one extra
            // single-byte instruction.
            if (before & 1) {
                ov_emit_bc_rot_two(e);  // 0x5a on an empty stack is only counted, fine here
            }
            ov_emit_bc_jump(e, 0);
            // Without this label the closing ret_none would be dead code after the jump, and the
            // slice below would cut off two bytes of the jump instead.
            ov_emit_bc_label_assign(e, 1);
            ret_none(e);
        });
        std::vector<uint8_t> jump(code.begin() + before, code.end() - 2);
        if (before == 62) {
            EXPECT_EQ(jump, bytes_of({0x42, 0x00}));  // -64 + 0x40
        } else {
            // The biased value is 0x3fbe. Its low seven bits go first with the continuation bit
            // set, 0x3e | 0x80 = 0xbe, then the rest, 0x7f.
            EXPECT_EQ(jump, bytes_of({0x42, 0xbe, 0x7f}));  // -66 + 0x4000
        }
    }
}

TEST_F(Emit, ForwardJumpsShrinkOverRepeatedEmitPasses) {
    // Many forward jumps over the same code: the code-size pass sizes them against the
    // longest forms, so they shrink only once the emit passes see the real distances.
    const size_t n = 40;
    scope_t *s;
    ScopeShape shape;
    shape.name = Q("g");
    s = make_scope(shape);
    int passes = run_passes(&common, s, [&](emit_t *e) {
        // Jump i goes to label i, but the labels are assigned at one spot, so the distances fall
        // steadily. The last jump spans the 2 filler bytes and each earlier one 3 more; up to 63
        // fits one byte, so the last 21 jumps are short and the first 19 long.
        for (size_t i = 0; i < n; ++i) {
            ov_emit_bc_load_null(e);
            ov_emit_bc_pop_jump_if(e, true, i);
        }
        filler(e, 1);
        for (size_t i = 0; i < n; ++i) {
            ov_emit_bc_label_assign(e, i);
        }
        ret_none(e);
    });
    EXPECT_GE(passes, 2);  // the first emit pass still shrinks some jumps
    // Decode every jump and check it lands on the shared label, in its shortest form.
    const uint8_t *p = s->raw_code->fun_data;
    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(&p, &pre);
    const uint8_t *code = p + pre.n_info + pre.n_cell;
    const uint8_t *end = s->raw_code->fun_data + s->raw_code->fun_data_len;
    // The shared label sits just before ret_none, whose two bytes end the code.
    size_t label = (size_t)(end - code) - 2;
    const uint8_t *ip = code;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(*ip++, OV_BC_LOAD_NULL);
        ov_int_t at = (ov_int_t)(ip - code);
        ASSERT_EQ(*ip++, OV_BC_POP_JUMP_IF_TRUE);
        bool two = (*ip & 0x80) != 0;
        ov_int_t rel = ov_bc_decode_jump(&ip, true);
        // Decoding has moved ip past the operand, however long it is, and that is the point
        // distances count from.
        EXPECT_EQ((ov_int_t)(ip - code) + rel, (ov_int_t)label) << i;
        // The form is tested as if the operand were one byte, with at + 2 as the end of the
        // instruction. A jump must be long exactly when that shorter version could not reach the
        // label.
        EXPECT_EQ(two, !ov_bc_jump_fits_one_byte((ov_int_t)label - (at + 2), true)) << i;
    }
    EXPECT_TRUE(checks(s));
}

TEST_F(Emit, JumpsAcrossMoreThan32KiBOverflow) {
    ScopeShape shape;
    shape.name = Q("big");
    scope_t *s = make_scope(shape);
    ov_obj_t exc = raised([&] {
        run_passes(&common, s, [&](emit_t *e) {
            ov_emit_bc_jump(e, 0);
            // Makes the filler live. Otherwise it would be suppressed after the jump, the distance
            // would be 0 and nothing would overflow.
            ov_emit_bc_label_assign(e, 1);
            // 17000 pairs are 34000 bytes, too far for a two-byte distance.
            filler(e, 17000);
            ov_emit_bc_label_assign(e, 0);
            ret_none(e);
        });
    });
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_EQ(type_of_exc(exc), &ov_type_RuntimeError);
    EXPECT_EQ(message_of(exc), "bytecode overflow");
    // Just inside the two-byte range the same shape works.
    scope_t *t = make_scope(shape);
    raised([&] {
        run_passes(&common, t, [&](emit_t *e) {
            ov_emit_bc_jump(e, 0);
            ov_emit_bc_label_assign(e, 1);
            // 8000 pairs are 16000 bytes, below the 0x4000 that two-byte signed distances are
            // biased by.
            filler(e, 8000);
            ov_emit_bc_label_assign(e, 0);
            ret_none(e);
        });
    });
    EXPECT_EQ(t->raw_code->kind, OV_CODE_BYTECODE);
}

TEST_F(Emit, UnwindJumpsAndLoopExits) {
    std::vector<uint8_t> code = code_of([&](emit_t *e) {
        ov_emit_bc_load_null(e);
        ov_emit_bc_get_iter(e, true);
        ov_emit_bc_label_assign(e, 0);
        ov_emit_bc_for_iter(e, 1);
        ov_emit_bc_pop_top(e);
        // break at except depth 0 from a for loop: four pops and a jump
        ov_emit_bc_unwind_jump(e, 1 | OV_EMIT_BREAK_FROM_FOR, 0);
        ov_emit_bc_label_assign(e, 2);
        // break out of two blocks from a for loop: the depth byte carries the iterator flag
        ov_emit_bc_unwind_jump(e, 1 | OV_EMIT_BREAK_FROM_FOR, 2);
        ov_emit_bc_label_assign(e, 3);
        ov_emit_bc_jump(e, 0);
        ov_emit_bc_label_assign(e, 1);
        // Adds no bytes: it corrects the tracked depth, because the loop instruction has removed
        // the iterator by the time control arrives here.
        ov_emit_bc_for_iter_end(e);
        ret_none(e);
    });
    // Label 1 is at offset 16. The plain break ends at 11 and stores 5 + 0x40 = 0x45. The
    // unwinding one ends at 14, after its depth byte, and stores 2 + 0x40 = 0x42; its depth is 2 |
    // 0x80. The jump back also ends at 16 and stores -14 + 0x40 = 0x32, which leads to offset 2.
    EXPECT_EQ(code, bytes_of({0x53, 0x5f, 0x4b, 0x0c, 0x59, 0x59, 0x59, 0x59, 0x59, 0x42, 0x45,
                              0x40, 0x42, 0x82, 0x42, 0x32, 0x51, 0x63}));
}

TEST_F(Emit, StackAndExceptionDepthsOfBlocks) {
    // try: (with m: pass) except: pass -- nested blocks give E = 2; the with block's
    // cleanup calls __exit__ above its slots.
    scope_t *s;
    code_of([&](emit_t *e) {
        ov_emit_bc_setup_block(e, 0, OV_EMIT_SETUP_BLOCK_EXCEPT);
        ov_emit_bc_load_null(e);
        ov_emit_bc_setup_block(e, 1, OV_EMIT_SETUP_BLOCK_WITH);
        // Drops the entered value, one slot less before the cleanup starts, so the peak is 1 + 2 -
        // 1 + 1 + 2 = 5.
        ov_emit_bc_pop_top(e);
        ov_emit_bc_with_cleanup(e, 1);
        ov_emit_bc_end_finally(e);
        ov_emit_bc_pop_except_jump(e, 2);
        ov_emit_bc_label_assign(e, 0);
        ov_emit_bc_start_except_handler(e);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_pop_except_jump(e, 2);
        ov_emit_bc_end_except_handler(e);
        ov_emit_bc_label_assign(e, 2);
        ret_none(e);
    }, &s);
    ov_bc_prelude_t pre = prelude_of(s);
    EXPECT_EQ(pre.n_exc_stack, 2u);
    EXPECT_EQ(s->exc_stack_size, 2);
    EXPECT_EQ(s->stack_size, 5);  // manager 1, SETUP_WITH +2, None +1, __exit__ call +2 -> 5
    // The scope has no locals, so the state is just the stack.
    EXPECT_EQ(pre.n_state, 5u);
    EXPECT_TRUE(checks(s));
}

TEST_F(Emit, LineEntriesFollowTheRuleAndTheOptimisationLevel) {
    scope_t *s;
    code_of([&](emit_t *e) {
        ov_emit_bc_set_source_line(e, 1);  // not above the start line: no entry
        filler(e, 50);                      // 100 bytes
        ov_emit_bc_set_source_line(e, 3);  // 100 bytes, 2 lines
        ov_emit_bc_set_source_line(e, 2);  // going back: no entry
        filler(e, 3);
        ov_emit_bc_set_source_line(e, 10); // 6 bytes, 7 lines: long form
        ret_none(e);
    }, &s);
    const uint8_t *p = s->raw_code->fun_data;
    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(&p, &pre);
    std::vector<uint8_t> info(p, p + pre.n_info);
    // After the name index, a short entry holds up to 31 bytes of code, so 100 bytes become 3 * 31
    // with no line change and then 7 with 2 lines. Seven lines do not fit the short form, hence
    // the two-byte entry at the end.
    EXPECT_EQ(info, bytes_of({0x01, 0x1f, 0x1f, 0x1f, 0x47, 0x86, 0x07}));
    EXPECT_EQ(ov_bc_get_line(p + 1, p + pre.n_info, 99), 1u);
    EXPECT_EQ(ov_bc_get_line(p + 1, p + pre.n_info, 100), 3u);
    EXPECT_EQ(ov_bc_get_line(p + 1, p + pre.n_info, 106), 10u);

    // The level is held in common, so it affects the scope emitted next and not the one already
    // finished.
    common.opt_level = 3;
    code_of([&](emit_t *e) {
        ov_emit_bc_set_source_line(e, 5);
        ret_none(e);
    }, &s);
    pre = prelude_of(s);
    EXPECT_EQ(pre.n_info, 1u);  // the name only
}

TEST_F(Emit, ParameterNamesCellsAndSignatureFields) {
    // def k(x, y=1, *args, z, **kw) with y captured by an inner function.
    ScopeShape shape;
    shape.name = Q("k");
    shape.num_pos_args = 2;
    shape.num_kwonly_args = 1;
    shape.num_def_pos_args = 1;
    shape.num_locals = 5;
    shape.flags = OV_BC_SCOPE_FLAG_VARARGS | OV_BC_SCOPE_FLAG_VARKEYWORDS;
    // Local numbers differ from the written order: the keyword-only z gets slot 2, ahead of args
    // in 3 and kw in 4. The named arguments thus fill the first slots, and the star parameters
    // follow.
    shape.ids = {{ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 0, Q("x")},
                {ID_INFO_KIND_CELL, ID_FLAG_IS_PARAM, 1, Q("y")},
                {ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM, 3, Q("args")},
                {ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 2, Q("z")},
                {ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM, 4, Q("kw")}};
    scope_t *s = make_scope(shape);
    run_passes(&common, s, [&](emit_t *e) {
        // Pushes the cell and not its value, so the closure shares the variable with this scope.
        // The scope's own raw code serves as the child, since what matters here is the child index
        // and the count of closed cells.
        ov_emit_bc_load_cell_obj(e, 1);
        ov_emit_bc_make_closure(e, s->raw_code, 1, 0, 0);
        ov_emit_bc_pop_top(e);
        ret_none(e);
    });
    const uint8_t *p = s->raw_code->fun_data;
    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(&p, &pre);
    // Five locals and one stack slot.
    EXPECT_EQ(pre.n_state, 6u);
    EXPECT_EQ(pre.n_pos_args, 2u);
    EXPECT_EQ(pre.n_kwonly_args, 1u);
    EXPECT_EQ(pre.n_def_pos_args, 1u);
    EXPECT_EQ(pre.scope_flags, 0x06u);
    EXPECT_EQ(pre.n_cell, 1u);
    // name k, then x, y, z by position
    std::vector<uint8_t> names(p, p + 4);
    // These strings were used during the passes, so asking again returns their existing indices
    // and adds nothing.
    auto idx = [&](const char *t) { return (uint8_t)ov_emit_common_use_qstr(&common, Q(t)); };
    EXPECT_EQ(names, bytes_of({idx("k"), idx("x"), idx("y"), idx("z")}));
    p += pre.n_info;
    EXPECT_EQ(p[0], 1);  // the cell byte: local 1
    // A fast load of slot 1, 0xb0 + 1, then the closure instruction with child index 0 and one
    // closed cell.
    EXPECT_EQ(bytes_of({p[1], p[2], p[3], p[4]}), bytes_of({0xb1, 0x20, 0x00, 0x01}));
    EXPECT_TRUE(checks(s, 1));
}

TEST_F(Emit, FieldsTheFormatCannotHoldRaiseInsteadOfWrapping) {
    ScopeShape many_cells;
    many_cells.name = Q("c");
    many_cells.num_locals = 300;
    // Cell numbers are stored as one byte, so local 256 is the first that cannot be written.
    many_cells.ids = {{ID_INFO_KIND_CELL, 0, 256, Q("v")}};
    ScopeShape many_locals;
    many_locals.name = Q("l");
    many_locals.num_locals = 0xffff;
    ScopeShape plain;
    plain.name = Q("p");
    struct {
        const char *what;
        const ScopeShape *shape;
        std::function<void(emit_t *)> body;
    } cases[] = {
        {"cell number", &many_cells, [](emit_t *e) { ov_emit_bc_raise_varargs(e, 0); }},
        {"state size", &many_locals,
         [](emit_t *e) {
             // One stack slot on top of 0xffff locals makes a state of 0x10000, one more than 16
             // bits hold.
             ov_emit_bc_load_null(e);
             ov_emit_bc_return_value(e);
         }},
        {"stack size", &plain,
         [](emit_t *e) {
             ov_emit_bc_adjust_stack_size(e, 0x10000);
             // Brings the depth back to 0 before the raise; the peak is what counts, so the size
             // is still refused.
             ov_emit_bc_adjust_stack_size(e, -0x10000);
             ov_emit_bc_raise_varargs(e, 0);
         }},
        {"closure count", &plain,
         [](emit_t *e) {
             ov_emit_bc_adjust_stack_size(e, 256);
             ov_emit_bc_make_closure(e, nullptr, 256, 0, 0);
             ov_emit_bc_return_value(e);
         }},
        {"argument count", &plain,
         [](emit_t *e) {
             // Accounts for the function and its 256 arguments, so the count is what fails and not
             // the stack tracking.
             ov_emit_bc_adjust_stack_size(e, 257);
             ov_emit_bc_call_function(e, 256, 0, 0);
             ov_emit_bc_return_value(e);
         }},
        {"argument count", &plain,
         [](emit_t *e) {
             ov_emit_bc_adjust_stack_size(e, 513);
             ov_emit_bc_call_method(e, 0, 256, 0);
             ov_emit_bc_return_value(e);
         }},
        {"unwind depth", &plain,
         [](emit_t *e) {
             // The top bit of the depth byte is the iterator flag, which leaves seven bits and a
             // largest depth of 127.
             ov_emit_bc_unwind_jump(e, 0, 128);
             ov_emit_bc_label_assign(e, 0);
             ov_emit_bc_raise_varargs(e, 0);
         }},
    };
    // A refused scope is abandoned halfway through its passes, and the next one starts from the
    // same common state, so a failure must leave that state usable.
    for (const auto &c : cases) {
        scope_t *s = make_scope(*c.shape);
        ov_obj_t exc = raised([&] { run_passes(&common, s, c.body); });
        ASSERT_NE(exc, OV_NULL_OBJ) << c.what;
        EXPECT_EQ(type_of_exc(exc), &ov_type_RuntimeError) << c.what;
        EXPECT_EQ(message_of(exc), std::string(c.what) + " too large for bytecode");
    }
    // The largest values that fit are accepted.
    scope_t *s = make_scope(plain);
    ov_obj_t exc = raised([&] {
        run_passes(&common, s, [](emit_t *e) {
            // Room for the function, 255 positional arguments and 255 name and value pairs, 766
            // slots. The call replaces them with one result, which the return takes.
            ov_emit_bc_adjust_stack_size(e, 255 + 1 + 2 * 255);
            ov_emit_bc_call_function(e, 255, 255, 0);
            ov_emit_bc_unwind_jump(e, 0, 127);
            ov_emit_bc_label_assign(e, 0);
            ov_emit_bc_return_value(e);
        });
    });
    EXPECT_EQ(exc, OV_NULL_OBJ) << message_of(exc);
}

TEST_F(Emit, ConstantsShareIndicesByStrictEquality) {
    ov_obj_t f0 = ov_obj_new_float(0.0f), fm0 = ov_obj_new_float(-0.0f);
    size_t a = ov_emit_common_use_const_obj(&common, f0);
    size_t b = ov_emit_common_use_const_obj(&common, fm0);
    size_t c = ov_emit_common_use_const_obj(&common, ov_obj_new_float(0.0f));
    size_t d = ov_emit_common_use_const_obj(&common, ov_const_ellipsis);
    // The two zeros compare equal as numbers but differ in sign, so sharing an entry would turn
    // -0.0 into 0.0 in the running program.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(d, 2u);
    std::vector<uint8_t> code = code_of([&](emit_t *e) {
        // The indices handed out before the passes still hold: the ellipsis finds entry 2 and -0.0
        // entry 1, with no new entries made.
        ov_emit_bc_load_const_tok(e, OV_TOKEN_ELLIPSIS);
        ov_emit_bc_load_const_obj(e, fm0);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_return_value(e);
    });
    EXPECT_EQ(code, bytes_of({0x23, 0x02, 0x23, 0x01, 0x59, 0x63}));
}

TEST_F(Emit, CompiledShapesOfLoopsAndBlocksPassTheChecker) {
    // for x in a:
    //     for y in b:
    //         with m:
    //             break
    // try:
    //     pass
    // except E as e:
    //     pass
    // try:
    //     return x
    // finally:
    //     pass
    ScopeShape shape;
    shape.name = Q("shapes");
    shape.num_locals = 3;
    scope_t *s = make_scope(shape);
    enum { CONT1, EXIT1, CONT2, EXIT2, CLEAN, H, NEXT, F2, ELSE, END, FIN, N_LABELS };
    // The break labels follow the 11 named ones, so the 16 passed to run_passes covers them. The
    // flag travels inside the label value and is handed over both when jumping and when assigning.
    const size_t BRK1 = 11 | OV_EMIT_BREAK_FROM_FOR, BRK2 = 12 | OV_EMIT_BREAK_FROM_FOR;
    run_passes(&common, s, [&](emit_t *e) {
        ov_emit_bc_load_global(e, Q("a"), ID_INFO_KIND_GLOBAL_EXPLICIT);
        ov_emit_bc_get_iter(e, true);
        ov_emit_bc_label_assign(e, CONT1);
        ov_emit_bc_for_iter(e, EXIT1);
        ov_emit_bc_store_local(e, Q("x"), 0, ID_INFO_KIND_LOCAL);
        ov_emit_bc_load_global(e, Q("b"), ID_INFO_KIND_GLOBAL_EXPLICIT);
        ov_emit_bc_get_iter(e, true);
        ov_emit_bc_label_assign(e, CONT2);
        ov_emit_bc_for_iter(e, EXIT2);
        ov_emit_bc_store_local(e, Q("y"), 1, ID_INFO_KIND_LOCAL);
        ov_emit_bc_load_global(e, Q("m"), ID_INFO_KIND_GLOBAL_EXPLICIT);
        ov_emit_bc_setup_block(e, CLEAN, OV_EMIT_SETUP_BLOCK_WITH);
        ov_emit_bc_pop_top(e);
        // Leaves one block, the with, and drops the inner iterator through the flag. BRK2 must
        // therefore come after for_iter_end, where the iterator is gone on the normal path too.
        ov_emit_bc_unwind_jump(e, BRK2, 1);
        ov_emit_bc_with_cleanup(e, CLEAN);
        ov_emit_bc_end_finally(e);
        ov_emit_bc_jump(e, CONT2);
        ov_emit_bc_label_assign(e, EXIT2);
        ov_emit_bc_for_iter_end(e);
        ov_emit_bc_label_assign(e, BRK2);
        ov_emit_bc_jump(e, CONT1);
        ov_emit_bc_label_assign(e, EXIT1);
        ov_emit_bc_for_iter_end(e);
        ov_emit_bc_label_assign(e, BRK1);

        ov_emit_bc_setup_block(e, H, OV_EMIT_SETUP_BLOCK_EXCEPT);
        ov_emit_bc_pop_except_jump(e, ELSE);
        ov_emit_bc_label_assign(e, H);
        ov_emit_bc_adjust_stack_size(e, 1);  // the exception
        ov_emit_bc_dup_top(e);
        ov_emit_bc_load_global(e, Q("E"), ID_INFO_KIND_GLOBAL_EXPLICIT);
        ov_emit_bc_binary_op(e, OV_BINARY_OP_EXCEPTION_MATCH);
        ov_emit_bc_pop_jump_if(e, false, NEXT);
        ov_emit_bc_store_local(e, Q("e"), 2, ID_INFO_KIND_LOCAL);
        ov_emit_bc_setup_block(e, F2, OV_EMIT_SETUP_BLOCK_FINALLY);
        // On normal entry None takes the place an exception would have, which tells end_finally to
        // carry on instead of raising again.
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_label_assign(e, F2);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        // Binding e to None first lets the delete succeed even if the handler's body has already
        // deleted e.
        ov_emit_bc_store_local(e, Q("e"), 2, ID_INFO_KIND_LOCAL);
        ov_emit_bc_delete_local(e, Q("e"), 2, ID_INFO_KIND_LOCAL);
        ov_emit_bc_end_finally(e);
        ov_emit_bc_pop_except_jump(e, END);
        ov_emit_bc_label_assign(e, NEXT);
        ov_emit_bc_adjust_stack_size(e, 1);  // the unmatched exception is still there
        ov_emit_bc_end_finally(e);
        // There is no else clause, so both labels mark the same offset: the end of the try body
        // and the end of the handler meet here.
        ov_emit_bc_label_assign(e, ELSE);
        ov_emit_bc_label_assign(e, END);

        ov_emit_bc_setup_block(e, FIN, OV_EMIT_SETUP_BLOCK_FINALLY);
        ov_emit_bc_load_local(e, Q("x"), 0, ID_INFO_KIND_LOCAL);
        ov_emit_bc_return_value(e);
        // Follows a return, so it is not written; assigning FIN makes the code live again.
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_label_assign(e, FIN);
        ov_emit_bc_end_finally(e);
        ret_none(e);
    }, 16);
    (void)N_LABELS;
    // The two comes from the finally block set up inside the handler, whose own slot is held until
    // pop_except_jump. The with block and the last try need one each.
    EXPECT_EQ(s->exc_stack_size, 2);
    EXPECT_TRUE(checks(s));
    // The same code with one state slot fewer is refused.
    std::vector<uint8_t> d = fun_data(s->raw_code);
    ov_bc_prelude_t pre = prelude_of(s);
    // The state is three locals plus the deepest stack, so one slot fewer leaves the deepest point
    // without room.
    pre.n_state -= 1;
    uint8_t sig[OV_BC_SIGNATURE_MAX_BYTES];
    size_t n = ov_bc_encode_signature(sig, &pre);
    size_t old = 1;
    // The signature runs up to the first byte without the continuation bit. The new encoding may
    // differ in length, so the old bytes are erased and the new ones inserted; jumps are relative
    // and survive the shift.
    while (d[old - 1] & 0x80) {
        ++old;
    }
    d.erase(d.begin(), d.begin() + (long)old);
    d.insert(d.begin(), sig, sig + n);
    ov_bc_check_limits_t lim = {ov_emit_common_qstr_count(&common), 0, 0};
    EXPECT_FALSE(ov_bc_check_fun_data(d.data(), d.size(), &lim));
}
