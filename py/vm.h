// The bytecode interpreter loop: runs one function activation on its code state until the
// function returns, yields or lets an exception escape.
//
// Code state layout: the header, then state[n_state] (the value stack grows up from state[0];
// local i lives at state[n_state - 1 - i]; an unbound local is the null word), then the
// exception stack, one ov_exc_stack_t per nesting level of exception blocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/obj.h"

struct ov_obj_fun_bc_t;

typedef enum : uint8_t {
    OV_VM_RETURN_NORMAL = 0,     // return value on top of the stack
    OV_VM_RETURN_YIELD = 1,      // yielded value on top of the stack; ip, sp, exc_sp_idx saved
    OV_VM_RETURN_EXCEPTION = 2,  // exception object in state[0]
} ov_vm_return_kind_t;

// One exception block. val_sp carries bit 1 for finally and with blocks.
struct ov_exc_stack_t {
    const uint8_t *handler;
    uintptr_t val_sp;
    ov_obj_t prev_exc;  // the exception this block is handling, or null
};
#define OV_EXC_SP_FINALLY_FLAG ((uintptr_t)2)
#define OV_EXC_SP(e) ((ov_obj_t *)((e)->val_sp & ~OV_EXC_SP_FINALLY_FLAG))
#define OV_EXC_IS_FINALLY(e) (((e)->val_sp & OV_EXC_SP_FINALLY_FLAG) != 0)

struct ov_code_state_t {
    ov_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;  // the opcode being run; null once a generator has finished
    ov_obj_t *sp;       // top element; state - 1 when empty
    uint16_t n_state;
    uint16_t exc_sp_idx;  // saved exception-stack depth while suspended
    ov_obj_dict_t *old_globals;
    ov_obj_t state[];
};

static inline ov_exc_stack_t *ov_code_state_exc_stack(ov_code_state_t *cs) {
    return (ov_exc_stack_t *)(cs->state + cs->n_state);
}
// Bytes of a code state with n_state slots and n_exc exception entries.
static inline size_t ov_code_state_size(size_t n_state, size_t n_exc) {
    return sizeof(ov_code_state_t) + n_state * sizeof(ov_obj_t) + n_exc * sizeof(ov_exc_stack_t);
}

// inject_exc: null for a start or resume, else an exception to raise at the current
// instruction (forwarded to the inner iterator at YIELD_FROM).
ov_vm_return_kind_t ov_execute_bytecode(ov_code_state_t *code_state, ov_obj_t inject_exc);
