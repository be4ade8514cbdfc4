// Generators and coroutines: the instance holds a complete code state, resumed by the
// interpreter loop with a sent value or a thrown exception.
#include "py/bc.h"
#include "py/objfun.h"
#include "py/print.h"
#include "py/runtime.h"

// ---- generator functions -------------------------------------------------------------------

static ov_obj_t gen_wrap_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // Calling a generator function runs none of its body. It allocates an instance, binds the
    // arguments into that instance's code state and returns it; the body first executes when
    // ov_obj_gen_resume is called on the result.
    ov_obj_fun_bc_t *fun = (ov_obj_fun_bc_t *)self_in;
    const uint8_t *ip = fun->bytecode;
    ov_bc_prelude_t p;
    ov_bc_decode_prelude(&ip, &p);
    // The embedded code state varies in length with the function, so its fixed sizeof is taken out
    // and replaced by the size computed from this prelude's state and exception-stack counts.
    size_t n_bytes = sizeof(ov_obj_gen_instance_t) - sizeof(ov_code_state_t) +
                     ov_code_state_size(p.n_state, p.n_exc_stack);
    // Both wrapper types share this call slot; the exact type of the callee alone decides which
    // kind of instance comes out.
    bool is_coro = ov_obj_is_exact_type(self_in, &ov_type_coro_wrap);
    ov_obj_gen_instance_t *g = (ov_obj_gen_instance_t *)ov_obj_malloc_helper(
        n_bytes, is_coro ? &ov_type_coro_instance : &ov_type_gen_instance);
    // pend_exc has three meanings: None is idle with nothing queued, OV_NULL_OBJ is currently
    // running, and anything else is an exception to raise at the next resume. Starting with
    // OV_NULL_OBJ would make the first resume fail as already executing.
    g->pend_exc = ov_const_none;
    g->code_state.fun_bc = fun;
    g->code_state.n_state = (uint16_t)p.n_state;
    g->code_state.old_globals = nullptr;
    ov_setup_code_state(&g->code_state, n_args, n_kw, args);
    return OV_OBJ_FROM_PTR(g);
}

extern const ov_obj_type_t ov_type_fun_bc;

// Printing, attributes and the binding of self are those of plain functions.
static void gen_wrap_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    OV_OBJ_TYPE_GET_SLOT(&ov_type_fun_bc, print)(print, o, kind);
}
static void gen_wrap_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    OV_OBJ_TYPE_GET_SLOT(&ov_type_fun_bc, attr)(self_in, attr, dest);
}

// Each slot_index value is a one-based position in slots, so index 1 selects slots[0]. Reordering
// the array means renumbering the indices with it.
const ov_obj_type_t ov_type_gen_wrap = {
    .base = {&ov_type_type},
    .flags = OV_TF_BINDS_SELF,
    .name = OV_QSTR_generator,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slot_index_attr = 3,
    .slots = {{.print = gen_wrap_print}, {.call = gen_wrap_call}, {.attr = gen_wrap_attr}},
};

const ov_obj_type_t ov_type_coro_wrap = {
    .base = {&ov_type_type},
    .flags = OV_TF_BINDS_SELF,
    .name = OV_QSTR_coroutine,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slot_index_attr = 3,
    .slots = {{.print = gen_wrap_print}, {.call = gen_wrap_call}, {.attr = gen_wrap_attr}},
};

// ---- resumption ------------------------------------------------------------------------------

ov_vm_return_kind_t ov_obj_gen_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value,
                                      ov_obj_t *ret_val) {
    // One generator may resume another, nesting C calls each time, so the stack depth is checked
    // before any state of the instance changes.
    ov_cstack_check();
    ov_obj_gen_instance_t *self = (ov_obj_gen_instance_t *)self_in;
    ov_code_state_t *cs = &self->code_state;
    // A null ip marks a body that has returned or raised. Resuming it again, even with a throw
    // value, reports a normal return of None, which is why close() on a finished generator
    // succeeds quietly.
    if (cs->ip == nullptr) {
        *ret_val = ov_const_none;
        return OV_VM_RETURN_NORMAL;
    }
    // Catches a body that resumes its own instance, directly or through other calls, before the
    // code state in use can be disturbed.
    if (self->pend_exc == OV_NULL_OBJ) {
        ov_raise_ValueError(OV_ERROR_TEXT("generator already executing"));
    }
    // An sp one below state means the value stack is empty, so no yield is waiting for a result.
    // Once suspended, sp points at the slot of the yielded value, and the sent value goes there.
    if (cs->sp == cs->state - 1) {
        if (send_value != OV_NULL_OBJ && send_value != ov_const_none) {
            ov_raise_TypeError(OV_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else if (send_value != OV_NULL_OBJ) {
        *cs->sp = send_value;  // the value of the suspended yield
    }
    // An exception queued by pend_throw takes precedence over whatever the caller passed to throw.
    if (self->pend_exc != ov_const_none) {
        throw_value = self->pend_exc;
    }
    // Marked as running only after the checks above: had one of them raised later than this, the
    // instance would stay locked as executing.
    self->pend_exc = OV_NULL_OBJ;
    ov_obj_dict_t *old_globals = ov_globals_get();
    // The body must see the globals of the module that defined it, not those of whoever resumes
    // it. The caller's dict is put back right after execution.
    ov_state_ctx.thread.dict_globals = ((ov_obj_module_t *)cs->fun_bc->context->module)->globals;
    // Exceptions from the body come back as a return kind, not as a jump, so the two restoring
    // lines below run in that case too.
    ov_vm_return_kind_t kind = ov_execute_bytecode(cs, throw_value);
    ov_state_ctx.thread.dict_globals = old_globals;
    self->pend_exc = ov_const_none;
    switch (kind) {
        case OV_VM_RETURN_NORMAL:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            break;
        // The yielded value is read from the stack top and the slot is then nulled. A resume by
        // throw leaves it null, while a send fills it.
        case OV_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            *cs->sp = OV_NULL_OBJ;
            break;
        default:
            // On an exception the interpreter leaves the exception object in state[0], not at sp.
            // The generator is finished from here on.
            cs->ip = nullptr;
            *ret_val = cs->state[0];
            // A StopIteration escaping the body would look to a consumer like ordinary exhaustion,
            // so it is turned into a RuntimeError. A plain return is unaffected, since it arrives
            // as the normal kind.
            if (ov_obj_exception_match(*ret_val, &ov_type_StopIteration)) {
                *ret_val = ov_obj_new_exception_msg(&ov_type_RuntimeError,
                                                    OV_ERROR_TEXT("generator raised StopIteration"));
            }
            break;
    }
    return kind;
}

// send/throw: a return becomes StopIteration (no argument for None), exceptions propagate.
static ov_obj_t gen_resume_and_raise(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value) {
    ov_obj_t ret;
    switch (ov_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case OV_VM_RETURN_NORMAL:
            ov_raise_StopIteration(ret == ov_const_none ? OV_NULL_OBJ : ret);
        case OV_VM_RETURN_YIELD:
            return ret;
        default:
            nlr_jump(ret);
    }
}

static ov_obj_t gen_iternext(ov_obj_t self_in) {
    ov_obj_t ret;
    switch (ov_obj_gen_resume(self_in, ov_const_none, OV_NULL_OBJ, &ret)) {
        case OV_VM_RETURN_NORMAL:
            // Exhaustion is signalled to the iteration protocol without raising: the return value
            // is parked in the thread state and a null object is returned. A return of None is
            // stored as null, meaning no argument.
            ov_state_ctx.thread.stop_iteration_arg = ret == ov_const_none ? OV_NULL_OBJ : ret;
            return OV_NULL_OBJ;
        case OV_VM_RETURN_YIELD:
            return ret;
        default:
            nlr_jump(ret);
    }
}

static ov_obj_t gen_send(ov_obj_t self_in, ov_obj_t value) {
    return gen_resume_and_raise(self_in, value, OV_NULL_OBJ);
}
static OV_DEFINE_CONST_FUN_OBJ_2(gen_send_obj, gen_send);

// throw(exc) or throw(type, value[, tb]): the value when given and not None, else the first.
static ov_obj_t gen_throw(size_t n_args, const ov_obj_t *args) {
    ov_obj_t exc = args[1];
    // args[0] is the generator, so args[2] is the optional value. A traceback in args[3] is
    // accepted but not used.
    if (n_args > 2 && args[2] != ov_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], OV_NULL_OBJ, exc);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_throw_obj, 2, 4, gen_throw);

static ov_obj_t gen_close(ov_obj_t self_in) {
    // A fresh instance each time: the traceback the generator attaches lives with it on the
    // heap, reachable from this frame, and never outlives the call on a shared object.
    ov_obj_t exit_exc = ov_obj_new_exception(&ov_type_GeneratorExit);
    ov_obj_t ret;
    switch (ov_obj_gen_resume(self_in, OV_NULL_OBJ, exit_exc, &ret)) {
        // The body caught GeneratorExit and yielded again, so it is still suspended and not
        // closed.
        case OV_VM_RETURN_YIELD:
            ov_raise_RuntimeError(OV_ERROR_TEXT("generator ignored GeneratorExit"));
        case OV_VM_RETURN_EXCEPTION:
            // GeneratorExit coming back out is the expected way to end; any other exception goes
            // on to the caller of close().
            if (ov_obj_exception_match(ret, &ov_type_GeneratorExit)) {
                return ov_const_none;
            }
            nlr_jump(ret);
        default:
            return ov_const_none;
    }
}
static OV_DEFINE_CONST_FUN_OBJ_1(gen_close_obj, gen_close);

static ov_obj_t gen_pend_throw(ov_obj_t self_in, ov_obj_t exc) {
    ov_obj_gen_instance_t *self = (ov_obj_gen_instance_t *)self_in;
    // While the body runs, pend_exc is the running marker, and overwriting it would disable the
    // re-entry check.
    if (self->pend_exc == OV_NULL_OBJ) {
        ov_raise_ValueError(OV_ERROR_TEXT("generator already executing"));
    }
    // The exception is only queued here and raised by the next resume. Passing None cancels a
    // queued one, and the previous entry is returned so that the caller can restore it.
    ov_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static OV_DEFINE_CONST_FUN_OBJ_2(gen_pend_throw_obj, gen_pend_throw);

// A coroutine is its own awaitable, so awaiting it drives the same iternext, send and throw as the
// generator methods.
static ov_obj_t coro_await(ov_obj_t self_in) { return self_in; }
static OV_DEFINE_CONST_FUN_OBJ_1(coro_await_obj, coro_await);

static void gen_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_gen_instance_t *self = (ov_obj_gen_instance_t *)o;
    const char *fmt = ov_obj_is_exact_type(o, &ov_type_coro_instance) ? "<coroutine object '%q' at %p>"
                                                                       : "<generator object '%q' at %p>";
    ov_printf(print, fmt, ov_obj_fun_get_name(self->code_state.fun_bc), o);
}

static const ov_rom_map_elem_t gen_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&gen_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&gen_send_obj)},
    {OV_ROM_QSTR(OV_QSTR_throw), OV_ROM_PTR(&gen_throw_obj)},
    {OV_ROM_QSTR(OV_QSTR_pend_throw), OV_ROM_PTR(&gen_pend_throw_obj)},
};
static OV_DEFINE_CONST_DICT(gen_locals_dict, gen_locals_table);

static const ov_rom_map_elem_t coro_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&gen_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_send), OV_ROM_PTR(&gen_send_obj)},
    {OV_ROM_QSTR(OV_QSTR_throw), OV_ROM_PTR(&gen_throw_obj)},
    {OV_ROM_QSTR(OV_QSTR_pend_throw), OV_ROM_PTR(&gen_pend_throw_obj)},
    {OV_ROM_QSTR(OV_QSTR___await__), OV_ROM_PTR(&coro_await_obj)},
};
static OV_DEFINE_CONST_DICT(coro_locals_dict, coro_locals_table);

const ov_obj_type_t ov_type_gen_instance = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_NEXT,
    .name = OV_QSTR_generator,
    .slot_index_print = 1,
    .slot_index_iter = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.print = gen_print}, {.iternext = gen_iternext}, {.locals_dict = &gen_locals_dict}},
};

const ov_obj_type_t ov_type_coro_instance = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_NEXT,
    .name = OV_QSTR_coroutine,
    .slot_index_print = 1,
    .slot_index_iter = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.print = gen_print}, {.iternext = gen_iternext}, {.locals_dict = &coro_locals_dict}},
};
