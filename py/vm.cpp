// The bytecode interpreter loop. One activation runs until it returns, yields or lets an
// exception escape; every operation on objects is delegated to the runtime.
//
// Dispatch: DISPATCH() stores ip and jumps to the handler of the next opcode; ENTRY(op) and
// ENTRY_RANGE(name, first, last) mark handlers. With OV_VM_COMPUTED_GOTO (GCC labels as
// values) the jump goes through a 256-entry table, otherwise through one switch; the handler
// code is the same in both forms.
#include "py/vm.h"

#include "py/bc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/sequence.h"
#include "py/smallint.h"
#include "supervisor/background_callback.h"

#ifndef OV_VM_COMPUTED_GOTO
#define OV_VM_COMPUTED_GOTO 1
#endif

// Value-stack slots that one loop iterator occupies. GET_ITER_STACK, FOR_ITER, the StopIteration
// path and the unwind flag must all use the same number, and an ov_obj_iter_buf_t must fit in it.
#define ITER_NSLOTS 4

// Inline forms of the operand decoders: the handlers decode an operand on almost every opcode.
static inline __attribute__((always_inline)) ov_uint_t vm_decode_uint(const uint8_t **ptr) {
    // Seven bits per byte, most significant group first, with the high bit set on every byte but
    // the last: 0x81 0x00 decodes to 128. The caller's pointer ends just past the operand.
    const uint8_t *p = *ptr;
    ov_uint_t v = *p++;
    if (v & 0x80) {
        v &= 0x7f;
        uint8_t b;
        do {
            b = *p++;
            v = (v << 7) | (b & 0x7f);
        } while (b & 0x80);
    }
    *ptr = p;
    return v;
}

// One or two bytes, low seven bits first. Signed offsets are stored with a bias, 0x40 in the short
// form and 0x4000 in the long one: the byte 0x45 means +5, and 0x80 0x80 gives 0x4000, which means
// 0. Callers add the result to the ip that follows the operand.
static inline __attribute__((always_inline)) ov_int_t vm_decode_jump(const uint8_t **ptr, bool is_signed) {
    const uint8_t *p = *ptr;
    ov_int_t v = p[0];
    if (v & 0x80) {
        v = (v & 0x7f) | ((ov_int_t)p[1] << 7);
        *ptr = p + 2;
        return is_signed ? v - 0x4000 : v;
    }
    *ptr = p + 1;
    return is_signed ? v - 0x40 : v;
}

// The active exception: prev_exc of the topmost entry (at or below e) that has one.
static ov_obj_t active_exception(ov_exc_stack_t *e, ov_exc_stack_t *bottom) {
    // An empty exception stack has e one below bottom, so the loop does not run and the result is
    // null.
    for (; e >= bottom; --e) {
        if (e->prev_exc != OV_NULL_OBJ) {
            return e->prev_exc;
        }
    }
    return OV_NULL_OBJ;
}

static void set_context(ov_obj_t exc, ov_obj_t context) {
    // An exception must not become its own context, which happens when the active exception is
    // raised again. A null context leaves an earlier one in place.
    if (context != OV_NULL_OBJ && context != exc && ov_obj_is_exception_instance(exc)) {
        ov_obj_exception_get_native(exc)->context = context;  // user subclasses keep it in their native part
    }
}

// Traceback entry for the instruction at ip: (source file, line, function name).
static void add_traceback(ov_obj_t exc, ov_code_state_t *cs, const uint8_t *ip) {
    // The prelude is followed by the info bytes, the cell bytes and then the code. The info bytes
    // hold the function name, one name per argument and the line table, so the names are stepped
    // over to reach the table. The offset looked up counts from the first opcode.
    const ov_obj_fun_bc_t *fun = cs->fun_bc;
    const uint8_t *p = fun->bytecode;
    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(&p, &pre);
    const uint8_t *info_end = p + pre.n_info;
    const qstr_short_t *qt = fun->context->constants.qstr_table;
    qstr block = qt[ov_decode_uint(&p)];
    for (size_t i = 0; i < pre.n_pos_args + pre.n_kwonly_args; ++i) {
        p = ov_decode_uint_skip(p);
    }
    const uint8_t *code_start = info_end + pre.n_cell;
    size_t line = ov_bc_get_line(p, info_end, (size_t)(ip - code_start));
    ov_obj_exception_add_traceback(exc, qt[0], line, block);
}

// The words of an active finally block beneath the top n words: its (value, small int) pair
// of a pending unwind or return, or its single None / exception marker. Removes them.
static ov_obj_t *cancel_active_finally(ov_obj_t *sp, size_t n_top) {
    // With one word kept and the stack ending in value, -1, dest, the marker is the small int -1,
    // so two words go and dest lands where value was. With None, dest, only one word goes.
    ov_obj_t *marker = sp - n_top;
    size_t drop = ov_obj_is_small_int(*marker) ? 2 : 1;
    for (size_t i = 1; i <= n_top; ++i) {
        marker[i - drop] = marker[i];
    }
    return sp - drop;
}

#if OV_VM_COMPUTED_GOTO
// Between dispatches code_state->ip stays at the start of the running opcode even though the local
// ip moves on through the operands. The exception path, the traceback and the tests for running
// handlers depend on that.
#define DISPATCH()                         \
    do {                                   \
        code_state->ip = ip;               \
        goto *entry_table[*ip];            \
    } while (0)
#define ENTRY(op) entry_##op:
#define ENTRY_RANGE(name, first, last) entry_##name:
#define ENTRY_DEFAULT entry_default:
#else
#define DISPATCH() goto dispatch_loop
#define ENTRY(op) case op:
#define ENTRY_RANGE(name, first, last) case first ... last:
#define ENTRY_DEFAULT default:
#endif

// sp points at the top item, not at the free slot above it, so an empty stack has sp one below its
// first slot.
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
// The decoding macros declare a variable, so a handler can use each of them only once per scope.
#define DECODE_UINT ov_uint_t unum = vm_decode_uint(&ip)
#define DECODE_QSTR qstr qst = qstr_table[vm_decode_uint(&ip)]
#define DECODE_SJUMP ov_int_t jump_off = vm_decode_jump(&ip, true)
#define DECODE_UJUMP ov_int_t jump_off = vm_decode_jump(&ip, false)
// Locals run downwards from the last word of the state array, while the value stack grows upwards
// from the other end.
#define LOCAL(n) (fastn[-(ptrdiff_t)(n)])
// Background callbacks, then a pending exception, at jumps and after method calls.
#define PENDING_CHECK_AND_DISPATCH()                                     \
    do {                                                                 \
        if (background_callback_pending() ||                             \
            OV_STATE_THREAD(ov_pending_exception) != OV_NULL_OBJ) {      \
            code_state->sp = sp;                                         \
            background_callback_run_all();                               \
            ov_handle_pending(OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); \
        }                                                                \
        DISPATCH();                                                      \
    } while (0)

// Runs or resumes the activation held in code_state. A returned or yielded value is left at
// code_state->sp, and an escaping exception in state[0]. A non-null inject_exc_in is raised at the
// point of resumption, or handed to the inner iterator when the activation is waiting in
// YIELD_FROM.
ov_vm_return_kind_t ov_execute_bytecode(ov_code_state_t *code_state, ov_obj_t inject_exc_in) {
    // Read again after a non-local return, so kept in memory.
    volatile ov_obj_t inject_exc = inject_exc_in;
#if OV_VM_COMPUTED_GOTO
    // Filled by the first call and kept for later ones. Every slot gets the default handler first,
    // so an opcode without a handler of its own still has a valid jump target, and a non-null slot
    // 0 marks the table as built.
    static const void *entry_table[256];
    if (entry_table[0] == nullptr) {
        for (size_t i = 0; i < 256; ++i) {
            entry_table[i] = &&entry_default;
        }
#define SET_ENTRY(op) entry_table[op] = &&entry_##op
        SET_ENTRY(OV_BC_LOAD_CONST_FALSE); SET_ENTRY(OV_BC_LOAD_CONST_NONE); SET_ENTRY(OV_BC_LOAD_CONST_TRUE);
        SET_ENTRY(OV_BC_LOAD_CONST_SMALL_INT); SET_ENTRY(OV_BC_LOAD_CONST_STRING); SET_ENTRY(OV_BC_LOAD_CONST_OBJ);
        SET_ENTRY(OV_BC_LOAD_NULL); SET_ENTRY(OV_BC_LOAD_FAST_N); SET_ENTRY(OV_BC_LOAD_DEREF);
        SET_ENTRY(OV_BC_LOAD_NAME); SET_ENTRY(OV_BC_LOAD_GLOBAL); SET_ENTRY(OV_BC_LOAD_ATTR);
        SET_ENTRY(OV_BC_LOAD_METHOD); SET_ENTRY(OV_BC_LOAD_SUPER_METHOD); SET_ENTRY(OV_BC_LOAD_BUILD_CLASS);
        SET_ENTRY(OV_BC_LOAD_SUBSCR); SET_ENTRY(OV_BC_STORE_FAST_N); SET_ENTRY(OV_BC_STORE_DEREF);
        SET_ENTRY(OV_BC_STORE_NAME); SET_ENTRY(OV_BC_STORE_GLOBAL); SET_ENTRY(OV_BC_STORE_ATTR);
        SET_ENTRY(OV_BC_STORE_SUBSCR); SET_ENTRY(OV_BC_DELETE_FAST); SET_ENTRY(OV_BC_DELETE_DEREF);
        SET_ENTRY(OV_BC_DELETE_NAME); SET_ENTRY(OV_BC_DELETE_GLOBAL); SET_ENTRY(OV_BC_DUP_TOP);
        SET_ENTRY(OV_BC_DUP_TOP_TWO); SET_ENTRY(OV_BC_POP_TOP); SET_ENTRY(OV_BC_ROT_TWO);
        SET_ENTRY(OV_BC_ROT_THREE); SET_ENTRY(OV_BC_JUMP); SET_ENTRY(OV_BC_POP_JUMP_IF_TRUE);
        SET_ENTRY(OV_BC_POP_JUMP_IF_FALSE); SET_ENTRY(OV_BC_JUMP_IF_TRUE_OR_POP);
        SET_ENTRY(OV_BC_JUMP_IF_FALSE_OR_POP); SET_ENTRY(OV_BC_SETUP_WITH); SET_ENTRY(OV_BC_WITH_CLEANUP);
        SET_ENTRY(OV_BC_UNWIND_JUMP); SET_ENTRY(OV_BC_SETUP_EXCEPT); SET_ENTRY(OV_BC_SETUP_FINALLY);
        SET_ENTRY(OV_BC_END_FINALLY); SET_ENTRY(OV_BC_GET_ITER); SET_ENTRY(OV_BC_GET_ITER_STACK);
        SET_ENTRY(OV_BC_FOR_ITER); SET_ENTRY(OV_BC_POP_EXCEPT_JUMP); SET_ENTRY(OV_BC_BUILD_TUPLE);
        SET_ENTRY(OV_BC_BUILD_LIST); SET_ENTRY(OV_BC_BUILD_MAP); SET_ENTRY(OV_BC_STORE_MAP);
        SET_ENTRY(OV_BC_BUILD_SET); SET_ENTRY(OV_BC_BUILD_SLICE); SET_ENTRY(OV_BC_STORE_COMP);
        SET_ENTRY(OV_BC_UNPACK_SEQUENCE); SET_ENTRY(OV_BC_UNPACK_EX); SET_ENTRY(OV_BC_MAKE_FUNCTION);
        SET_ENTRY(OV_BC_MAKE_FUNCTION_DEFARGS); SET_ENTRY(OV_BC_MAKE_CLOSURE);
        SET_ENTRY(OV_BC_MAKE_CLOSURE_DEFARGS); SET_ENTRY(OV_BC_CALL_FUNCTION);
        SET_ENTRY(OV_BC_CALL_FUNCTION_VAR_KW); SET_ENTRY(OV_BC_CALL_METHOD); SET_ENTRY(OV_BC_CALL_METHOD_VAR_KW);
        SET_ENTRY(OV_BC_RETURN_VALUE); SET_ENTRY(OV_BC_RAISE_LAST); SET_ENTRY(OV_BC_RAISE_OBJ);
        SET_ENTRY(OV_BC_RAISE_FROM); SET_ENTRY(OV_BC_YIELD_VALUE); SET_ENTRY(OV_BC_YIELD_FROM);
        SET_ENTRY(OV_BC_IMPORT_NAME); SET_ENTRY(OV_BC_IMPORT_FROM); SET_ENTRY(OV_BC_IMPORT_STAR);
#undef SET_ENTRY
        // These opcode ranges carry their operand in the opcode itself, so every opcode of a range
        // shares one handler, which subtracts the base.
        for (size_t i = 0; i < 64; ++i) {
            entry_table[OV_BC_LOAD_CONST_SMALL_INT_MULTI + i] = &&entry_small_int_multi;
        }
        for (size_t i = 0; i < OV_BC_FAST_MULTI_NUM; ++i) {
            entry_table[OV_BC_LOAD_FAST_MULTI + i] = &&entry_load_fast_multi;
            entry_table[OV_BC_STORE_FAST_MULTI + i] = &&entry_store_fast_multi;
        }
        for (size_t i = 0; i < OV_BC_UNARY_OP_MULTI_NUM; ++i) {
            entry_table[OV_BC_UNARY_OP_MULTI + i] = &&entry_unary_op_multi;
        }
        for (size_t i = 0; i < OV_BC_BINARY_OP_MULTI_NUM; ++i) {
            entry_table[OV_BC_BINARY_OP_MULTI + i] = &&entry_binary_op_multi;
        }
    }
#endif

    // exc_sp_idx counts the active blocks and the pointer addresses the topmost one, so a count of
    // 0 gives one below the base. It is volatile because it changes after nlr_push and is read
    // again after a jump back to it.
    ov_exc_stack_t *volatile exc_sp_v = ov_code_state_exc_stack(code_state) + code_state->exc_sp_idx - 1;

    nlr_buf_t nlr;
// Entered again after each exception that is caught here or taken as the end of an iteration: the
// nlr buffer is pushed anew and the locals below are reloaded from code_state, so the exception
// path has to store its new ip and sp there first.
outer_loop:
    if (nlr_push(&nlr) == 0) {
        ov_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
        ov_exc_stack_t *const exc_stack = ov_code_state_exc_stack(code_state);
        const qstr_short_t *const qstr_table = code_state->fun_bc->context->constants.qstr_table;
        ov_obj_t *const obj_table = code_state->fun_bc->context->constants.obj_table;
        const uint8_t *ip = code_state->ip;
        ov_obj_t *sp = code_state->sp;
        ov_exc_stack_t *exc_sp = exc_sp_v;
        ov_obj_t obj_shared;
        // Raised inside the nlr block so that the function's own handlers can catch it. It is
        // cleared first, since otherwise the next pass through outer_loop would raise it again.
        if (inject_exc != OV_NULL_OBJ && *ip != OV_BC_YIELD_FROM) {
            ov_obj_t exc = inject_exc;
            inject_exc = OV_NULL_OBJ;
            nlr_jump(ov_make_raise_obj(exc));
        }

#if OV_VM_COMPUTED_GOTO
        DISPATCH();
#else
    dispatch_loop:
        code_state->ip = ip;
        switch (*ip) {
#endif
        // Keep the exception-stack pointer where the exception path finds it.
#define SYNC_EXC() (exc_sp_v = exc_sp)

        ENTRY(OV_BC_LOAD_CONST_FALSE) { ++ip; PUSH(ov_const_false); DISPATCH(); }
        ENTRY(OV_BC_LOAD_CONST_NONE) { ++ip; PUSH(ov_const_none); DISPATCH(); }
        ENTRY(OV_BC_LOAD_CONST_TRUE) { ++ip; PUSH(ov_const_true); DISPATCH(); }
        ENTRY(OV_BC_LOAD_NULL) { ++ip; PUSH(OV_NULL_OBJ); DISPATCH(); }
        ENTRY(OV_BC_LOAD_CONST_SMALL_INT) {
            ++ip;
            PUSH(ov_obj_new_small_int(ov_decode_sint(&ip)));
            DISPATCH();
        }
        ENTRY_RANGE(small_int_multi, OV_BC_LOAD_CONST_SMALL_INT_MULTI, OV_BC_LOAD_CONST_SMALL_INT_MULTI_LAST) {
            PUSH(ov_obj_new_small_int((ov_int_t)*ip - OV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
            ++ip;
            DISPATCH();
        }
        ENTRY(OV_BC_LOAD_CONST_STRING) { ++ip; DECODE_QSTR; PUSH(ov_obj_new_qstr(qst)); DISPATCH(); }
        ENTRY(OV_BC_LOAD_CONST_OBJ) { ++ip; DECODE_UINT; PUSH(obj_table[unum]); DISPATCH(); }

        ENTRY(OV_BC_LOAD_FAST_N) {
            ++ip;
            DECODE_UINT;
            // A null slot is an unbound local. All three local loads share the check at
            // load_check, and DELETE_FAST and DELETE_DEREF jump to its error branch.
            obj_shared = LOCAL(unum);
            goto load_check;
        }
        ENTRY_RANGE(load_fast_multi, OV_BC_LOAD_FAST_MULTI, OV_BC_LOAD_FAST_MULTI + 15) {
            obj_shared = LOCAL(*ip - OV_BC_LOAD_FAST_MULTI);
            ++ip;
        load_check:
            if (obj_shared == OV_NULL_OBJ) {
            local_name_error:
                ov_raise_msg(&ov_type_NameError, OV_ERROR_TEXT("local variable referenced before assignment"));
            }
            PUSH(obj_shared);
            DISPATCH();
        }
        ENTRY(OV_BC_LOAD_DEREF) {
            ++ip;
            DECODE_UINT;
            // The slot holds a cell shared with closures; the variable's value, or null when
            // unbound, is inside the cell.
            obj_shared = ov_obj_cell_get(LOCAL(unum));
            goto load_check;
        }
        ENTRY(OV_BC_STORE_FAST_N) { ++ip; DECODE_UINT; LOCAL(unum) = POP(); DISPATCH(); }
        ENTRY_RANGE(store_fast_multi, OV_BC_STORE_FAST_MULTI, OV_BC_STORE_FAST_MULTI + 15) {
            LOCAL(*ip - OV_BC_STORE_FAST_MULTI) = POP();
            ++ip;
            DISPATCH();
        }
        ENTRY(OV_BC_STORE_DEREF) { ++ip; DECODE_UINT; ov_obj_cell_set(LOCAL(unum), POP()); DISPATCH(); }
        ENTRY(OV_BC_DELETE_FAST) {
            ++ip;
            DECODE_UINT;
            if (LOCAL(unum) == OV_NULL_OBJ) {
                goto local_name_error;
            }
            // Storing null makes the variable unbound, so a later load or a second delete raises
            // NameError.
            LOCAL(unum) = OV_NULL_OBJ;
            DISPATCH();
        }
        ENTRY(OV_BC_DELETE_DEREF) {
            ++ip;
            DECODE_UINT;
            if (ov_obj_cell_get(LOCAL(unum)) == OV_NULL_OBJ) {
                goto local_name_error;
            }
            ov_obj_cell_set(LOCAL(unum), OV_NULL_OBJ);
            DISPATCH();
        }

        ENTRY(OV_BC_LOAD_NAME) { ++ip; DECODE_QSTR; PUSH(ov_load_name(qst)); DISPATCH(); }
        ENTRY(OV_BC_LOAD_GLOBAL) { ++ip; DECODE_QSTR; PUSH(ov_load_global(qst)); DISPATCH(); }
        ENTRY(OV_BC_STORE_NAME) { ++ip; DECODE_QSTR; ov_store_name(qst, POP()); DISPATCH(); }
        ENTRY(OV_BC_STORE_GLOBAL) { ++ip; DECODE_QSTR; ov_store_global(qst, POP()); DISPATCH(); }
        ENTRY(OV_BC_DELETE_NAME) { ++ip; DECODE_QSTR; ov_delete_name(qst); DISPATCH(); }
        ENTRY(OV_BC_DELETE_GLOBAL) { ++ip; DECODE_QSTR; ov_delete_global(qst); DISPATCH(); }

        ENTRY(OV_BC_LOAD_ATTR) {
            ++ip;
            DECODE_QSTR;
            ov_obj_t top = TOP();
            const ov_obj_type_t *t = ov_obj_get_type(top);
            // A hit in the instance's own members ends the load without calling ov_load_attr. On a
            // miss, and for other types, ov_load_attr does the whole lookup.
            if (t->flags & OV_TF_USER_CLASS) {
                // Instance members first, without a call: the members dict follows the header.
                ov_map_t *members = (ov_map_t *)((ov_obj_base_t *)top + 1);
                ov_map_elem_t *e = ov_map_lookup(members, ov_obj_new_qstr(qst), OV_MAP_LOOKUP);
                if (e != nullptr) {
                    SET_TOP(e->value);
                    DISPATCH();
                }
            }
            SET_TOP(ov_load_attr(top, qst));
            DISPATCH();
        }
        ENTRY(OV_BC_LOAD_METHOD) {
            ++ip;
            DECODE_QSTR;
            // The object's slot is overwritten by the first word of a two-word result and the
            // second goes above it, which is the layout CALL_METHOD expects under the arguments.
            ov_load_method(*sp, qst, sp);
            sp += 1;
            DISPATCH();
        }
        ENTRY(OV_BC_LOAD_SUPER_METHOD) {
            ++ip;
            DECODE_QSTR;
            // (super, class, self) -> (method, self)
            sp[-2] = sp[-1];
            // Class and self move down one slot over the word for super, so three words become the
            // two that ov_load_super_method reads and then replaces.
            sp[-1] = sp[0];
            sp -= 1;
            ov_load_super_method(qst, sp - 1);
            DISPATCH();
        }
        ENTRY(OV_BC_LOAD_BUILD_CLASS) { ++ip; PUSH(ov_load_build_class()); DISPATCH(); }
        ENTRY(OV_BC_STORE_ATTR) {
            ++ip;
            DECODE_QSTR;
            // The object is on top and the value below it. Both stay on the stack until the store
            // has returned.
            ov_store_attr(sp[0], qst, sp[-1]);
            sp -= 2;
            DISPATCH();
        }
        ENTRY(OV_BC_LOAD_SUBSCR) {
            ++ip;
            ov_obj_t index = POP();
            ov_obj_t base = TOP();
            // A list or tuple at an in-range small int: read the item directly.
            if (ov_obj_is_small_int(index)) {
                ov_int_t i = ov_obj_small_int_value(index);
                // Only the exact types take the short path; a subclass may define its own
                // subscript and goes through ov_obj_subscr.
                if (ov_obj_is_exact_type(base, &ov_type_list)) {
                    ov_obj_list_t *l = (ov_obj_list_t *)base;
                    // With three items, index -1 becomes 2. An index still out of range, such as
                    // -4, falls through to ov_obj_subscr, as does any index that is not a small
                    // int.
                    if (i < 0) {
                        i += (ov_int_t)l->len;
                    }
                    if (i >= 0 && (size_t)i < l->len) {
                        SET_TOP(l->items[i]);
                        DISPATCH();
                    }
                } else if (ov_obj_is_exact_type(base, &ov_type_tuple)) {
                    ov_obj_tuple_t *t = (ov_obj_tuple_t *)base;
                    if (i < 0) {
                        i += (ov_int_t)t->len;
                    }
                    if (i >= 0 && (size_t)i < t->len) {
                        SET_TOP(t->items[i]);
                        DISPATCH();
                    }
                }
            }
            // The sentinel in the value position asks for a load; STORE_SUBSCR passes the value to
            // be stored there.
            SET_TOP(ov_obj_subscr(base, index, OV_SENTINEL_OBJ));
            DISPATCH();
        }
        ENTRY(OV_BC_STORE_SUBSCR) {
            ++ip;
            // The stack holds value, base and index, with the index on top.
            ov_obj_subscr(sp[-1], sp[0], sp[-2]);
            sp -= 3;
            DISPATCH();
        }

        // The temporary makes sure the old top is read before PUSH moves sp.
        ENTRY(OV_BC_DUP_TOP) { ++ip; obj_shared = TOP(); PUSH(obj_shared); DISPATCH(); }
        // Turns a b into a b a b. The indices count from the new top, so sp[-2] is the old top.
        ENTRY(OV_BC_DUP_TOP_TWO) { ++ip; sp += 2; sp[0] = sp[-2]; sp[-1] = sp[-3]; DISPATCH(); }
        ENTRY(OV_BC_POP_TOP) { ++ip; --sp; DISPATCH(); }
        ENTRY(OV_BC_ROT_TWO) {
            ++ip;
            ov_obj_t t = sp[0];
            sp[0] = sp[-1];
            sp[-1] = t;
            DISPATCH();
        }
        // Turns a b c into c a b: the top item goes under the other two.
        ENTRY(OV_BC_ROT_THREE) {
            ++ip;
            ov_obj_t t = sp[0];
            sp[0] = sp[-1];
            sp[-1] = sp[-2];
            sp[-2] = t;
            DISPATCH();
        }

        // The offset is signed, so this opcode can close a loop. The pending check lets background
        // callbacks run, and a pending exception get in, even when the loop body makes no calls.
        // An exception raised by that check belongs to the jump, because code_state->ip has not
        // moved yet.
        ENTRY(OV_BC_JUMP) {
            ++ip;
            DECODE_SJUMP;
            ip += jump_off;
            PENDING_CHECK_AND_DISPATCH();
        }
        ENTRY(OV_BC_POP_JUMP_IF_TRUE) {
            ++ip;
            DECODE_SJUMP;
            if (ov_obj_is_true(POP())) {
                ip += jump_off;
            }
            PENDING_CHECK_AND_DISPATCH();
        }
        ENTRY(OV_BC_POP_JUMP_IF_FALSE) {
            ++ip;
            DECODE_SJUMP;
            if (!ov_obj_is_true(POP())) {
                ip += jump_off;
            }
            PENDING_CHECK_AND_DISPATCH();
        }
        // Keeps the deciding value on the stack when it jumps and drops it otherwise, as the value
        // of an or expression needs. The offset is unsigned, so the jump only goes forward.
        ENTRY(OV_BC_JUMP_IF_TRUE_OR_POP) {
            ++ip;
            DECODE_UJUMP;
            if (ov_obj_is_true(TOP())) {
                ip += jump_off;
            } else {
                --sp;
            }
            PENDING_CHECK_AND_DISPATCH();
        }
        ENTRY(OV_BC_JUMP_IF_FALSE_OR_POP) {
            ++ip;
            DECODE_UJUMP;
            if (!ov_obj_is_true(TOP())) {
                ip += jump_off;
            } else {
                --sp;
            }
            PENDING_CHECK_AND_DISPATCH();
        }

        ENTRY(OV_BC_SETUP_EXCEPT)
        ENTRY(OV_BC_SETUP_FINALLY) {
            // Both opcodes share this handler, so the kind has to be read before ip moves on.
            bool is_finally = *ip == OV_BC_SETUP_FINALLY;
            ++ip;
            DECODE_UJUMP;
            // The entry records the handler's address and the present stack depth, with the
            // finally flag packed into the same word; OV_EXC_SP gives back the pointer. The null
            // prev_exc says that the block is not handling an exception. SYNC_EXC must follow
            // every change of exc_sp, or a raise would search an outdated stack.
            ++exc_sp;
            exc_sp->handler = ip + jump_off;
            exc_sp->val_sp = (uintptr_t)sp | (is_finally ? OV_EXC_SP_FINALLY_FLAG : 0);
            exc_sp->prev_exc = OV_NULL_OBJ;
            SYNC_EXC();
            DISPATCH();
        }
        ENTRY(OV_BC_SETUP_WITH) {
            ++ip;
            DECODE_UJUMP;
            ov_obj_t obj = TOP();
            // The object's slot and the one above take the __exit__ pair, which stays there for
            // the whole block. The __enter__ pair goes into the next two slots and is used up by
            // the call. Looking up __exit__ first means that a failed lookup stops the statement
            // before __enter__ has run.
            ov_load_method(obj, OV_QSTR___exit__, sp);
            ov_load_method(obj, OV_QSTR___enter__, sp + 2);
            ov_obj_t res = ov_call_method_n_kw(0, 0, sp + 2);
            sp += 1;
            // The entry is pushed only after __enter__ has returned, so an exception from
            // __enter__ does not lead to __exit__. The saved depth includes the __exit__ pair but
            // not the result pushed below, so the handler finds the pair right under its marker.
            ++exc_sp;
            exc_sp->handler = ip + jump_off;
            exc_sp->val_sp = (uintptr_t)sp | OV_EXC_SP_FINALLY_FLAG;
            exc_sp->prev_exc = OV_NULL_OBJ;
            SYNC_EXC();
            PUSH(res);
            DISPATCH();
        }
        ENTRY(OV_BC_WITH_CLEANUP) {
            ++ip;
            // Stack: __exit__, self, then None, an unwind pair (value, small int) or an exception.
            if (TOP() == ov_const_none) {
                // The None already on top serves as the first argument and these are the other
                // two. The call's three arguments and its pair shrink to one None, which
                // END_FINALLY reads as nothing pending.
                sp[1] = ov_const_none;
                sp[2] = ov_const_none;
                ov_call_method_n_kw(3, 0, sp - 2);
                sp -= 2;
                SET_TOP(ov_const_none);
            } else if (ov_obj_is_small_int(TOP())) {
                // A return or jump is passing through the block. Its two words sit where the
                // arguments must go, so they are saved, replaced by None for the call, and then
                // put back over the __exit__ pair for END_FINALLY. The result of __exit__ has no
                // effect here.
                ov_obj_t data = sp[-1];
                ov_obj_t count = sp[0];
                sp[-1] = sp[0] = sp[1] = ov_const_none;
                ov_call_method_n_kw(3, 0, sp - 3);
                sp[-3] = data;
                sp[-2] = count;
                sp -= 2;
            } else {
                ov_obj_t exc = TOP();
                // __exit__ gets the type, the instance and None in place of a traceback. A true
                // result swallows the exception by leaving None; otherwise the exception itself
                // stays on top for END_FINALLY to raise again.
                sp[0] = OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(ov_obj_get_type(exc)));
                sp[1] = exc;
                sp[2] = ov_const_none;
                ov_obj_t res = ov_call_method_n_kw(3, 0, sp - 2);
                sp -= 2;
                SET_TOP(ov_obj_is_true(res) ? ov_const_none : exc);
            }
            DISPATCH();
        }
        ENTRY(OV_BC_END_FINALLY) {
            ++ip;
            // Leaves the finished block. When a jump is pending, this entry has already been taken
            // off the count, so it must be gone before unwind_jump goes on counting.
            --exc_sp;
            SYNC_EXC();
            if (TOP() == ov_const_none) {
                --sp;
            } else if (ov_obj_is_small_int(TOP())) {
                ov_int_t cause = ov_obj_small_int_value(POP());
                // unwind_return pushes -1, so a negative number resumes a return whose value is
                // now on top. Zero or more is the remaining count of a jump, which goes back on
                // the stack because unwind_jump pops it.
                if (cause < 0) {
                    goto unwind_return;
                }
                PUSH(ov_obj_new_small_int(cause));
                goto unwind_jump;
            } else {
                // The finally block was entered by an exception that was not swallowed, so it goes
                // on outwards. No new traceback entry is added for this opcode.
                nlr_jump(TOP());
            }
            DISPATCH();
        }
        ENTRY(OV_BC_UNWIND_JUMP) {
            ++ip;
            DECODE_SJUMP;
            ov_uint_t depth = *ip++;
            // The offset counts from the byte after the depth operand, so both operands have to be
            // read before this address is formed. It is a raw code address in a stack slot, not an
            // object.
            PUSH((ov_obj_t)(ip + jump_off));  // destination
            PUSH(ov_obj_new_small_int((ov_int_t)depth));
            goto unwind_jump;
        }
        unwind_jump: {
            // Stack: destination, count (low 7 bits: entries to leave; 0x80: drop the
            // iterator slots at the destination). The flag travels with the remaining count.
            ov_uint_t unum = (ov_uint_t)ov_obj_small_int_value(POP());
            while ((unum & OV_BC_UNWIND_DEPTH_MAX) > 0) {
                // Counting down before running the handler keeps the stored number right. With a
                // count of 2, an idle finally inside an except block, the finally runs with 1 on
                // the stack; END_FINALLY pops its entry and comes back, the except entry is
                // dropped, and the jump is made.
                unum -= 1;
                if (OV_EXC_IS_FINALLY(exc_sp)) {
                    // A handler lies after the code it protects, so an address beyond the current
                    // opcode means that it has not started.
                    if (exc_sp->handler > code_state->ip) {
                        // Not running yet: run it, and come back through END_FINALLY or
                        // WITH_CLEANUP with the remaining count. Its entry stays until then.
                        ov_obj_t dest = TOP();
                        sp = OV_EXC_SP(exc_sp);
                        PUSH(dest);
                        PUSH(ov_obj_new_small_int((ov_int_t)unum));
                        ip = exc_sp->handler;
                        SYNC_EXC();
                        DISPATCH();
                    }
                    // This finally block is itself being left by the jump, so whatever it was
                    // going to resume is cancelled. Its words lie just beneath the destination,
                    // the one word to keep.
                    sp = cancel_active_finally(sp, 1);
                }
                --exc_sp;
            }
            SYNC_EXC();
            ip = (const uint8_t *)POP();
            // Set when the jump also leaves a for loop whose iterator lives in stack slots.
            // Without this the slots would stay behind and every later stack position would be off
            // by four.
            if (unum & OV_BC_UNWIND_ITER_FLAG) {
                sp -= ITER_NSLOTS;
            }
            PENDING_CHECK_AND_DISPATCH();
        }
        ENTRY(OV_BC_POP_EXCEPT_JUMP) {
            ++ip;
            DECODE_UJUMP;
            // Pops the block before jumping, so code at the target is no longer covered by its
            // handler.
            --exc_sp;
            SYNC_EXC();
            ip += jump_off;
            PENDING_CHECK_AND_DISPATCH();
        }

        ENTRY(OV_BC_GET_ITER) {
            ++ip;
            // The null buffer means that no stack slots are offered, so the iterator takes up a
            // single word.
            SET_TOP(ov_getiter(TOP(), nullptr));
            DISPATCH();
        }
        ENTRY(OV_BC_GET_ITER_STACK) {
            ++ip;
            ov_obj_t obj = POP();
            // The buffer starts in the slot the iterable has just left, so the iterable has to be
            // held in a local first.
            ov_obj_iter_buf_t *buf = (ov_obj_iter_buf_t *)(sp + 1);
            ov_obj_t it = ov_getiter(obj, buf);
            // An iterator that did not use the buffer is stored in the second slot with null in
            // the first. FOR_ITER tells the two forms apart by that null, since an object built in
            // the buffer starts with its type pointer.
            if (it != OV_OBJ_FROM_PTR(buf)) {
                sp[1] = OV_NULL_OBJ;
                sp[2] = it;
                sp[3] = OV_NULL_OBJ;
                sp[4] = OV_NULL_OBJ;
            }
            sp += ITER_NSLOTS;
            DISPATCH();
        }
        ENTRY(OV_BC_FOR_ITER) {
            ++ip;
            DECODE_UJUMP;
            // Stored because the iterator may end by raising StopIteration; the exception path
            // then takes the iterator slots off this saved pointer.
            code_state->sp = sp;
            ov_obj_t *slots = sp - (ITER_NSLOTS - 1);
            ov_obj_t it = slots[0] == OV_NULL_OBJ ? slots[1] : OV_OBJ_FROM_PTR(slots);
            ov_obj_t value = ov_iternext_allow_raise(it);
            // Null is the end of iteration without an exception. The effect matches the
            // StopIteration path: the four slots go and control moves past the loop.
            if (value == OV_NULL_OBJ) {
                sp -= ITER_NSLOTS;
                ip += jump_off;
            } else {
                PUSH(value);
            }
            DISPATCH();
        }

        ENTRY(OV_BC_BUILD_TUPLE) {
            ++ip;
            DECODE_UINT;
            // Moves sp to the first item, which the result then replaces. With three items it goes
            // down two; with none it goes up one and so makes room for the result. The cast keeps
            // the count of zero signed.
            sp -= (ptrdiff_t)unum - 1;
            SET_TOP(ov_obj_new_tuple(unum, sp));
            DISPATCH();
        }
        ENTRY(OV_BC_BUILD_LIST) {
            ++ip;
            DECODE_UINT;
            sp -= (ptrdiff_t)unum - 1;
            SET_TOP(ov_obj_new_list(unum, sp));
            DISPATCH();
        }
        ENTRY(OV_BC_BUILD_MAP) { ++ip; DECODE_UINT; PUSH(ov_obj_new_dict(unum)); DISPATCH(); }
        ENTRY(OV_BC_STORE_MAP) {
            ++ip;
            sp -= 2;
            // After the move the dict is at sp[0], the value at sp[1] and the key at sp[2]. The
            // dict stays on top for the next pair.
            ov_obj_dict_store(sp[0], sp[2], sp[1]);
            DISPATCH();
        }
        ENTRY(OV_BC_BUILD_SET) {
            ++ip;
            DECODE_UINT;
            sp -= (ptrdiff_t)unum - 1;
            SET_TOP(ov_obj_new_set(unum, sp));
            DISPATCH();
        }
        ENTRY(OV_BC_BUILD_SLICE) {
            ++ip;
            DECODE_UINT;
            ov_obj_t step = ov_const_none;
            // A count of 3 means that a step was pushed; otherwise the step is None.
            if (unum == 3) {
                step = POP();
            }
            ov_obj_t stop = POP();
            ov_obj_t start = TOP();
            // Looks ahead at the next opcode. With start still on top, sp[-1] is the object to be
            // subscripted, and its type must carry the flag, because the slice stops existing when
            // this handler ends.
            if ((*ip == OV_BC_LOAD_SUBSCR || *ip == OV_BC_STORE_SUBSCR) &&
                (ov_obj_get_type(sp[-1])->flags & OV_TF_STACK_SLICE)) {
                // The subscript takes the slice at once: build it on the machine stack.
                ov_obj_slice_t slice = {{&ov_type_slice}, start, stop, step};
                ov_obj_t s = OV_OBJ_FROM_PTR(&slice);
                // Takes over the following subscript opcode without a dispatch, so code_state->ip
                // still names BUILD_SLICE if the subscript raises.
                if (*ip++ == OV_BC_LOAD_SUBSCR) {
                    --sp;
                    SET_TOP(ov_obj_subscr(TOP(), s, OV_SENTINEL_OBJ));
                } else {
                    ov_obj_subscr(sp[-1], s, sp[-2]);
                    sp -= 3;
                }
                DISPATCH();
            }
            SET_TOP(ov_obj_new_slice(start, stop, step));
            DISPATCH();
        }
        ENTRY(OV_BC_STORE_COMP) {
            ++ip;
            DECODE_UINT;
            // The low two bits choose the collection kind and the rest give its distance below the
            // top: 13 is kind 1, three slots down. The collection stays where it is and only the
            // new item is popped.
            ov_uint_t kind = unum & 3;
            ov_obj_t coll = sp[-(ptrdiff_t)(unum >> 2)];
            if (kind == OV_BC_STORE_COMP_LIST) {
                ov_obj_list_append(coll, sp[0]);
                sp -= 1;
            } else if (kind == OV_BC_STORE_COMP_DICT) {
                // The key is on top and the value beneath it.
                ov_obj_dict_store(coll, sp[0], sp[-1]);
                sp -= 2;
            } else {
                ov_obj_set_store(coll, sp[0]);
                sp -= 1;
            }
            DISPATCH();
        }
        ENTRY(OV_BC_UNPACK_SEQUENCE) {
            ++ip;
            DECODE_UINT;
            ov_unpack_sequence(sp[0], unum, sp);
            // The sequence's own slot is reused, so n items add n - 1 slots. For zero items the
            // slot itself is dropped.
            sp += unum - 1;
            DISPATCH();
        }
        ENTRY(OV_BC_UNPACK_EX) {
            ++ip;
            DECODE_UINT;
            ov_unpack_ex(sp[0], unum, sp);
            // The two low bytes count the plain targets on either side of the starred one. For a,
            // *b, c the operand is 0x101: the sequence becomes three values, two slots more than
            // before.
            sp += (unum & 0xff) + ((unum >> 8) & 0xff);
            DISPATCH();
        }

        ENTRY(OV_BC_MAKE_FUNCTION) {
            ++ip;
            DECODE_UINT;
            PUSH(ov_make_function_from_proto_fun(code_state->fun_bc->child_table[unum],
                                                 code_state->fun_bc->context, nullptr));
            DISPATCH();
        }
        ENTRY(OV_BC_MAKE_FUNCTION_DEFARGS) {
            ++ip;
            DECODE_UINT;
            // Two words describing the default arguments lie on the stack. sp moves to the first
            // of them, which is passed on and then replaced by the function.
            sp -= 1;
            SET_TOP(ov_make_function_from_proto_fun(code_state->fun_bc->child_table[unum],
                                                    code_state->fun_bc->context, sp));
            DISPATCH();
        }
        ENTRY(OV_BC_MAKE_CLOSURE) {
            ++ip;
            DECODE_UINT;
            size_t n_closed = *ip++;
            // Moves to the first of the n_closed words, which the closure replaces. With none, sp
            // goes up one instead.
            sp -= (ptrdiff_t)n_closed - 1;
            SET_TOP(ov_make_closure_from_proto_fun(code_state->fun_bc->child_table[unum],
                                                   code_state->fun_bc->context, n_closed, sp));
            DISPATCH();
        }
        ENTRY(OV_BC_MAKE_CLOSURE_DEFARGS) {
            ++ip;
            DECODE_UINT;
            size_t n_closed = *ip++;
            // The two default-argument words lie beneath the closed-over ones, so three of the
            // latter make five words and sp goes down four. The 0x100 bit tells the callee that
            // the defaults are there.
            sp -= (ptrdiff_t)n_closed + 1;
            SET_TOP(ov_make_closure_from_proto_fun(code_state->fun_bc->child_table[unum],
                                                   code_state->fun_bc->context, 0x100 | n_closed, sp));
            DISPATCH();
        }

        ENTRY(OV_BC_CALL_FUNCTION) {
            ++ip;
            DECODE_UINT;
            // The low byte counts positional arguments and the next byte keyword pairs of two
            // words each. For 0x102 that is 2 + 2 * 1 = 4 words, which brings sp down to the
            // callable; the result replaces it.
            sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff);
            SET_TOP(ov_call_function_n_kw(*sp, unum & 0xff, (unum >> 8) & 0xff, sp + 1));
            DISPATCH();
        }
        ENTRY(OV_BC_CALL_FUNCTION_VAR_KW) {
            ++ip;
            DECODE_UINT;
            // One word more than in CALL_FUNCTION lies above the callable, for the starred
            // arguments.
            sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 1;
            SET_TOP(ov_call_method_n_kw_var(false, unum, sp));
            DISPATCH();
        }
        ENTRY(OV_BC_CALL_METHOD) {
            ++ip;
            DECODE_UINT;
            // The extra word is the self slot left by LOAD_METHOD, so sp ends on the method.
            sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 1;
            SET_TOP(ov_call_method_n_kw(unum & 0xff, (unum >> 8) & 0xff, sp));
            PENDING_CHECK_AND_DISPATCH();
        }
        ENTRY(OV_BC_CALL_METHOD_VAR_KW) {
            ++ip;
            DECODE_UINT;
            // Two extra words: the self slot and the one for the starred arguments.
            sp -= (unum & 0xff) + 2 * ((unum >> 8) & 0xff) + 2;
            SET_TOP(ov_call_method_n_kw_var(true, unum, sp));
            DISPATCH();
        }

        ENTRY(OV_BC_RETURN_VALUE) {
            ++ip;
            goto unwind_return;
        }
        unwind_return: {
            // Run every finally and with block that is not running yet, innermost first.
            while (exc_sp >= exc_stack) {
                // A handler address at or before the current opcode means that the finally block
                // is running already. A return from inside it therefore drops the entry and
                // replaces whatever was pending there; except entries are dropped as well.
                if (OV_EXC_IS_FINALLY(exc_sp) && exc_sp->handler > code_state->ip) {
                    ov_obj_t ret = TOP();
                    sp = OV_EXC_SP(exc_sp);
                    PUSH(ret);
                    // END_FINALLY sees -1 and comes back here with the return value on top. The
                    // entry stays until then, which is why this loop does not pop it.
                    PUSH(ov_obj_new_small_int(-1));
                    ip = exc_sp->handler;
                    SYNC_EXC();
                    DISPATCH();
                }
                --exc_sp;
            }
            SYNC_EXC();
            // The buffer lives in this C frame and has to be unlinked before the frame goes away.
            // Callbacks run after that, so an exception from them reaches the caller rather than
            // this function's handlers.
            nlr_pop();
            code_state->sp = sp;
            code_state->exc_sp_idx = 0;
            background_callback_run_all();
            return OV_VM_RETURN_NORMAL;
        }

        ENTRY(OV_BC_RAISE_LAST) {
            ++ip;
            // A bare raise takes the exception of the innermost block that is handling one, even
            // when a newer try block with nothing active lies on top.
            ov_obj_t active = active_exception(exc_sp, exc_stack);
            if (active == OV_NULL_OBJ) {
                active = ov_obj_new_exception_msg(&ov_type_RuntimeError,
                                                  OV_ERROR_TEXT("no active exception to reraise"));
            }
            nlr_jump(active);
        }
        ENTRY(OV_BC_RAISE_OBJ) {
            ++ip;
            ov_obj_t exc = ov_make_raise_obj(TOP());
            // Records the exception being handled at this moment as the context of the new one;
            // outside any handler the context is left alone.
            set_context(exc, active_exception(exc_sp, exc_stack));
            nlr_jump(exc);
        }
        ENTRY(OV_BC_RAISE_FROM) {
            ++ip;
            ov_obj_t cause = POP();
            ov_obj_t exc = ov_make_raise_obj(TOP());
            if (ov_obj_is_exception_instance(exc)) {
                ov_obj_exception_t *e = ov_obj_exception_get_native(exc);
                // Raising from None stores no cause, and suppress_context hides the context as
                // well, so the print-out shows no chained exception at all. The context is still
                // recorded below.
                e->cause = cause == ov_const_none ? OV_NULL_OBJ : ov_make_raise_obj(cause);
                e->suppress_context = true;
            }
            set_context(exc, active_exception(exc_sp, exc_stack));
            nlr_jump(exc);
        }

        ENTRY(OV_BC_YIELD_VALUE) {
            ++ip;
            goto yield;
        }
        yield: {
            nlr_pop();
            code_state->ip = ip;
            code_state->sp = sp;
            // Stored as a count, the form the entry code turns back into a pointer, so try blocks
            // stay active across the yield. The yielded value is on top at code_state->sp.
            code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
            return OV_VM_RETURN_YIELD;
        }
        ENTRY(OV_BC_YIELD_FROM) {
            const uint8_t *here = ip;
            ++ip;
            // Taken over and cleared at once, because it belongs to the inner iterator and must
            // not be raised again on a later pass.
            ov_obj_t t_exc = inject_exc;
            inject_exc = OV_NULL_OBJ;
            ov_obj_t send = POP();
            // Saved with the iterator on top and the sent value gone. If the iterator ends by
            // raising StopIteration, the exception path writes the result into this slot.
            code_state->sp = sp;
            ov_obj_t ret;
            ov_vm_return_kind_t k = ov_resume(TOP(), t_exc != OV_NULL_OBJ ? OV_NULL_OBJ : send, t_exc, &ret);
            if (k == OV_VM_RETURN_YIELD) {
                // Going back to the start of the opcode makes the next resumption run it again,
                // with the iterator still beneath the new top word.
                ip = here;  // resume here with the next sent value
                PUSH(ret);
                goto yield;
            }
            if (k == OV_VM_RETURN_NORMAL) {
                // When GeneratorExit was thrown in and the inner iterator simply finished, this
                // function has to be closed too, so the exception is raised here instead of going
                // on with the result.
                if (t_exc != OV_NULL_OBJ && ov_obj_exception_match(t_exc, &ov_type_GeneratorExit)) {
                    nlr_jump(ov_make_raise_obj(t_exc));
                }
                SET_TOP(ret);
                DISPATCH();
            }
            nlr_jump(ret);
        }

        ENTRY(OV_BC_IMPORT_NAME) {
            ++ip;
            DECODE_QSTR;
            // The list of names is on top and the import level beneath it; the module replaces the
            // level.
            ov_obj_t fromlist = POP();
            SET_TOP(ov_import_name(qst, fromlist, TOP()));
            DISPATCH();
        }
        ENTRY(OV_BC_IMPORT_FROM) {
            ++ip;
            DECODE_QSTR;
            // The module stays on the stack, so several names can be taken from one import.
            obj_shared = ov_import_from(TOP(), qst);
            PUSH(obj_shared);
            DISPATCH();
        }
        ENTRY(OV_BC_IMPORT_STAR) { ++ip; ov_import_all(POP()); DISPATCH(); }

        ENTRY_RANGE(unary_op_multi, OV_BC_UNARY_OP_MULTI, OV_BC_UNARY_OP_MULTI + OV_BC_UNARY_OP_MULTI_NUM - 1) {
            ov_unary_op_t op = (ov_unary_op_t)(*ip++ - OV_BC_UNARY_OP_MULTI);
            // Logical not is worked out here from the truth value; the other operators go to
            // ov_unary_op.
            SET_TOP(op == OV_UNARY_OP_NOT ? ov_obj_new_bool(!ov_obj_is_true(TOP())) : ov_unary_op(op, TOP()));
            DISPATCH();
        }
        ENTRY_RANGE(binary_op_multi, OV_BC_BINARY_OP_MULTI, OV_BC_BINARY_OP_MULTI + OV_BC_BINARY_OP_MULTI_NUM - 1) {
            ov_binary_op_t op = (ov_binary_op_t)(*ip++ - OV_BC_BINARY_OP_MULTI);
            ov_obj_t rhs = POP();
            ov_obj_t lhs = TOP();
            // Small ints: add, subtract and compare without a call while the result fits.
            if (ov_obj_is_small_int(lhs) && ov_obj_is_small_int(rhs)) {
                ov_int_t l = ov_obj_small_int_value(lhs);
                ov_int_t r = ov_obj_small_int_value(rhs);
                switch (op) {
                    case OV_BINARY_OP_ADD:
                    case OV_BINARY_OP_INPLACE_ADD:
                        // Two small ints cannot overflow the machine word when added or
                        // subtracted, so the test can follow the sum. 2^30 - 1 plus 1 no longer
                        // fits and goes on to ov_binary_op.
                        if (ov_small_int_fits(l + r)) {
                            SET_TOP(ov_obj_new_small_int(l + r));
                            DISPATCH();
                        }
                        break;
                    case OV_BINARY_OP_SUBTRACT:
                    case OV_BINARY_OP_INPLACE_SUBTRACT:
                        if (ov_small_int_fits(l - r)) {
                            SET_TOP(ov_obj_new_small_int(l - r));
                            DISPATCH();
                        }
                        break;
                    case OV_BINARY_OP_MULTIPLY:
                    case OV_BINARY_OP_INPLACE_MULTIPLY: {
                        ov_int_t m;
                        // A product can exceed the machine word, so the helper multiplies and
                        // tests in one step.
                        if (ov_small_int_mul(l, r, &m)) {
                            SET_TOP(ov_obj_new_small_int(m));
                            DISPATCH();
                        }
                        break;
                    }
                    case OV_BINARY_OP_MODULO:
                    case OV_BINARY_OP_INPLACE_MODULO:
                        // Zero divisors are left to ov_binary_op, here and in the floor division
                        // below. The remainder needs no range test because it is smaller in size
                        // than the divisor.
                        if (r != 0) {
                            SET_TOP(ov_obj_new_small_int(ov_small_int_modulo(l, r)));
                            DISPATCH();
                        }
                        break;
                    case OV_BINARY_OP_FLOOR_DIVIDE:
                    case OV_BINARY_OP_INPLACE_FLOOR_DIVIDE:
                        if (r != 0) {
                            ov_int_t q = ov_small_int_floor_divide(l, r);
                            if (ov_small_int_fits(q)) {  // -2^30 // -1 leaves the range
                                SET_TOP(ov_obj_new_small_int(q));
                                DISPATCH();
                            }
                        }
                        break;
                    // And, or and xor of two numbers in the small-int range stay inside it, so no
                    // test is needed.
                    case OV_BINARY_OP_AND:
                    case OV_BINARY_OP_INPLACE_AND: SET_TOP(ov_obj_new_small_int(l & r)); DISPATCH();
                    case OV_BINARY_OP_OR:
                    case OV_BINARY_OP_INPLACE_OR: SET_TOP(ov_obj_new_small_int(l | r)); DISPATCH();
                    case OV_BINARY_OP_XOR:
                    case OV_BINARY_OP_INPLACE_XOR: SET_TOP(ov_obj_new_small_int(l ^ r)); DISPATCH();
                    case OV_BINARY_OP_LESS: SET_TOP(ov_obj_new_bool(l < r)); DISPATCH();
                    case OV_BINARY_OP_MORE: SET_TOP(ov_obj_new_bool(l > r)); DISPATCH();
                    case OV_BINARY_OP_LESS_EQUAL: SET_TOP(ov_obj_new_bool(l <= r)); DISPATCH();
                    case OV_BINARY_OP_MORE_EQUAL: SET_TOP(ov_obj_new_bool(l >= r)); DISPATCH();
                    case OV_BINARY_OP_EQUAL: SET_TOP(ov_obj_new_bool(l == r)); DISPATCH();
                    case OV_BINARY_OP_NOT_EQUAL: SET_TOP(ov_obj_new_bool(l != r)); DISPATCH();
                    // Operators without a case here, such as shifts, leave the switch and reach
                    // ov_binary_op.
                    default:
                        break;
                }
            }
            // Two packed floats: the arithmetic and compares the float type does, inline.
            if (ov_obj_is_float(lhs) && ov_obj_is_float(rhs)) {
                float a = ov_obj_float_value(lhs);
                float b = ov_obj_float_value(rhs);
                switch (op) {
                    case OV_BINARY_OP_ADD:
                    case OV_BINARY_OP_INPLACE_ADD: SET_TOP(ov_obj_new_float(a + b)); DISPATCH();
                    case OV_BINARY_OP_SUBTRACT:
                    case OV_BINARY_OP_INPLACE_SUBTRACT: SET_TOP(ov_obj_new_float(a - b)); DISPATCH();
                    case OV_BINARY_OP_MULTIPLY:
                    case OV_BINARY_OP_INPLACE_MULTIPLY: SET_TOP(ov_obj_new_float(a * b)); DISPATCH();
                    case OV_BINARY_OP_TRUE_DIVIDE:
                    case OV_BINARY_OP_INPLACE_TRUE_DIVIDE:
                        // Also false for -0.0, so both zeros go to ov_binary_op.
                        if (b != 0.0f) {
                            SET_TOP(ov_obj_new_float(a / b));
                            DISPATCH();
                        }
                        break;
                    case OV_BINARY_OP_LESS: SET_TOP(ov_obj_new_bool(a < b)); DISPATCH();
                    case OV_BINARY_OP_MORE: SET_TOP(ov_obj_new_bool(a > b)); DISPATCH();
                    case OV_BINARY_OP_LESS_EQUAL: SET_TOP(ov_obj_new_bool(a <= b)); DISPATCH();
                    case OV_BINARY_OP_MORE_EQUAL: SET_TOP(ov_obj_new_bool(a >= b)); DISPATCH();
                    default:
                        break;
                }
            }
            // Reached by mixed operand types and by the cases that broke out above. Neither path
            // has changed the stack beyond popping the right operand.
            SET_TOP(ov_binary_op(op, lhs, rhs));
            DISPATCH();
        }

        ENTRY_DEFAULT {
            // Corrupt bytecode: leave at once, past the function's own handlers.
            nlr_pop();
            code_state->state[0] = ov_obj_new_exception_msg(&ov_type_NotImplementedError, OV_ERROR_TEXT("opcode"));
            return OV_VM_RETURN_EXCEPTION;
        }
#if !OV_VM_COMPUTED_GOTO
        }  // switch
#endif
    } else {
        // An operation raised: find a handler in this function, or leave with the exception.
        ov_obj_t exc = (ov_obj_t)nlr.ret_val;
        // The last dispatch left the address of the opcode that raised. The locals of the other
        // branch are lost, so everything needed comes from code_state and exc_sp_v.
        const uint8_t *ip = code_state->ip;
        ov_exc_stack_t *exc_sp = exc_sp_v;
        ov_exc_stack_t *const exc_stack = ov_code_state_exc_stack(code_state);

        if (ov_obj_exception_match(exc, &ov_type_StopIteration)) {
            // The operand is decoded again to find the end of the loop. Only an exception that
            // comes out of the iterator gets here, since FOR_ITER makes no other call.
            if (*ip == OV_BC_FOR_ITER) {
                const uint8_t *p = ip + 1;
                ov_int_t off = ov_bc_decode_jump(&p, false);
                code_state->ip = p + off;
                code_state->sp -= ITER_NSLOTS;
                goto outer_loop;
            }
            if (*ip == OV_BC_YIELD_FROM) {
                *code_state->sp = ov_obj_exception_get_value(exc);
                // The exception's value has replaced the iterator, so execution goes on after this
                // one-byte opcode as if the iterator had returned normally.
                code_state->ip = ip + 1;
                goto outer_loop;
            }
        }
        // These two opcodes pass on an exception that already has its traceback, so an entry here
        // would list the same function again.
        if (*ip != OV_BC_END_FINALLY && *ip != OV_BC_RAISE_LAST) {
            add_traceback(exc, code_state, ip);
        }
        // Drop the blocks whose handlers are already running.
        while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
            --exc_sp;
        }
        if (exc_sp >= exc_stack) {
            // Going back to the depth saved at setup throws away the half-finished operands of the
            // protected code.
            ov_obj_t *sp = OV_EXC_SP(exc_sp);
            code_state->ip = exc_sp->handler;
            // Must come before prev_exc is set below, or the search would find exc itself instead
            // of the exception an outer block is handling.
            set_context(exc, active_exception(exc_sp, exc_stack));
            exc_sp->prev_exc = exc;
            *++sp = exc;
            code_state->sp = sp;
            exc_sp_v = exc_sp;
            goto outer_loop;
        }
        // No handler is left in this function. The caller finds the exception in the first state
        // slot, and the zero count leaves no block active.
        code_state->state[0] = exc;
        code_state->exc_sp_idx = 0;
        return OV_VM_RETURN_EXCEPTION;
    }
}
