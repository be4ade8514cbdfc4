// Bytecode functions and built-in function objects: their types, calls and creation.
#include "py/objfun.h"

#include <cstdlib>

#include "py/bc.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// ---- built-in functions --------------------------------------------------------------------

// Positional count in [n_min, n_max]; keywords only when the signature takes them.
static void check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // Unpacks the signature word. A minimum of 2 and maximum of 3 without keywords is 2 << 17 | 3
    // << 1 = 262150, from which the shifts recover 2 and 3, and the clear low bit refuses
    // keywords.
    size_t n_min = sig >> 17;
    size_t n_max = (sig >> 1) & 0xffff;
    if (n_kw && !(sig & 1)) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_min == n_max) {
        if (n_args != n_min) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_min, (int)n_args);
        }
    } else if (n_args < n_min) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_min - n_args));
    } else if (n_args > n_max) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                (int)n_max, (int)n_args);
    }
}

static ov_obj_t fun_builtin_0_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)args;
    check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(0, 0, false));
    return ((ov_obj_fun_builtin_fixed_t *)self_in)->fun._0();
}
static ov_obj_t fun_builtin_1_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // The count is checked before args is read, because args[0] exists only when an argument was
    // passed. The two- and three-argument versions depend on the same order.
    check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(1, 1, false));
    return ((ov_obj_fun_builtin_fixed_t *)self_in)->fun._1(args[0]);
}
static ov_obj_t fun_builtin_2_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(2, 2, false));
    return ((ov_obj_fun_builtin_fixed_t *)self_in)->fun._2(args[0], args[1]);
}
static ov_obj_t fun_builtin_3_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    check_num_sig(n_args, n_kw, OV_OBJ_FUN_MAKE_SIG(3, 3, false));
    return ((ov_obj_fun_builtin_fixed_t *)self_in)->fun._3(args[0], args[1], args[2]);
}

static ov_obj_t fun_builtin_var_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_fun_builtin_var_t *self = (const ov_obj_fun_builtin_var_t *)self_in;
    check_num_sig(n_args, n_kw, self->sig);
    // The low signature bit also tells which member of the fun union is valid. The keyword pairs
    // start right after the positional values: with n_args = 1 and n_kw = 2 the map covers args[1]
    // to args[4]. The map is a local of this call, so the callee must not keep a pointer to it.
    if (self->sig & 1) {
        ov_map_t kw_args;
        ov_map_init_fixed_table(&kw_args, n_kw, (const ov_rom_map_elem_t *)(args + n_args));
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

// The generated types differ only in name suffix and call function. An object's type therefore
// decides how its fun union is read, and pairing a function with the wrong arity's type would call
// it through the wrong pointer.
#define BUILTIN_TYPE(n, call_fun)                                                          \
    const ov_obj_type_t ov_type_fun_builtin_##n = {                                        \
        .base = {&ov_type_type},                                                           \
        .flags = OV_TF_BINDS_SELF | OV_TF_NATIVE_FUN,                                      \
        .name = OV_QSTR_function,                                                          \
        .slot_index_call = 1,                                                              \
        .slots = {{.call = call_fun}},                                                     \
    };
BUILTIN_TYPE(0, fun_builtin_0_call)
BUILTIN_TYPE(1, fun_builtin_1_call)
BUILTIN_TYPE(2, fun_builtin_2_call)
BUILTIN_TYPE(3, fun_builtin_3_call)
BUILTIN_TYPE(var, fun_builtin_var_call)

// ---- bytecode functions --------------------------------------------------------------------

bool ov_obj_is_fun_bc(ov_const_obj_t o) {
    return ov_obj_is_exact_type(o, &ov_type_fun_bc) || ov_obj_is_exact_type(o, &ov_type_gen_wrap) ||
           ov_obj_is_exact_type(o, &ov_type_coro_wrap);
}

qstr ov_obj_fun_get_name(ov_const_obj_t fun) {
    // The cast is unchecked, so the argument must have the ov_obj_fun_bc_t layout; a closure does
    // not. Decoding moves ip past the prelude header to an encoded index, which selects the name
    // in the module's string table.
    const ov_obj_fun_bc_t *f = (const ov_obj_fun_bc_t *)fun;
    const uint8_t *ip = f->bytecode;
    ov_bc_prelude_t p;
    ov_bc_decode_prelude(&ip, &p);
    return f->context->constants.qstr_table[ov_decode_uint_value(ip)];
}

static void fun_bc_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<function %q at %p>", ov_obj_fun_get_name(o), o);
}

static ov_obj_t fun_bc_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // Nested calls of bytecode functions recurse on the C stack through ov_execute_bytecode, so
    // the depth is checked before a frame is allocated.
    ov_cstack_check();
    ov_obj_fun_bc_t *self = (ov_obj_fun_bc_t *)self_in;
    const uint8_t *code = self->bytecode;
    uint8_t sig = code[0];
    uint8_t sizes = code[1];
    ov_code_state_t *cs;
    // The fast path takes at most three arguments, as the count comes from two bits. For sig =
    // 0x1a the fields give 2 arguments, no exception entry and 3 + 1 = 4 state slots.
    if (((sig | sizes) & 0x80) == 0 && (sizes & 1) == 0 && n_kw == 0 && n_args == (size_t)(sig & 3)) {
        // One signature byte and one size byte: no flags, keyword-only or default parameters
        // and no cells, so exactly the positional arguments fill the first locals.
        size_t n_state = ((sig >> 3) & 0xf) + 1;
        size_t n_exc = (sig >> 2) & 1;
        cs = (ov_code_state_t *)ov_pystack_alloc(ov_code_state_size(n_state, n_exc));
        cs->fun_bc = self;
        cs->n_state = (uint16_t)n_state;
        // Locals run downwards from the last state slot. With four slots and two arguments,
        // args[0] lands in state[3] and args[1] in state[2], while state[1] and state[0] are set
        // to null.
        ov_obj_t *top = cs->state + n_state - 1;
        size_t i = 0;
        for (; i < n_args; ++i) {
            top[-(ptrdiff_t)i] = args[i];
        }
        for (; i < n_state; ++i) {
            top[-(ptrdiff_t)i] = OV_NULL_OBJ;
        }
        // The value stack grows upwards from state[0], towards the locals, so an empty stack
        // points one slot below it.
        cs->sp = cs->state - 1;
        cs->exc_sp_idx = 0;
        // Execution starts after the two header bytes and the number of bytes held in bits 1 to 6
        // of sizes. For sizes = 0x0a that is 5, so ip = code + 7.
        cs->ip = code + 2 + ((sizes >> 1) & 0x3f);
    } else {
        // Other signatures, and calls whose arguments do not match exactly, take the general
        // route. The prelude is decoded first to size the frame, and fun_bc and n_state must be
        // set before ov_setup_code_state, which relies on them.
        const uint8_t *ip = code;
        ov_bc_prelude_t p;
        ov_bc_decode_prelude(&ip, &p);
        cs = (ov_code_state_t *)ov_pystack_alloc(ov_code_state_size(p.n_state, p.n_exc_stack));
        cs->fun_bc = self;
        cs->n_state = (uint16_t)p.n_state;
        ov_setup_code_state(cs, n_args, n_kw, args);
    }
    // The body runs with the globals of its own module, not the caller's. The interpreter reports
    // an exception through its return kind, so the restore after it runs for both normal and
    // failing calls, and must stay ahead of the return and the jump.
    cs->old_globals = ov_globals_get();
    ov_state_ctx.thread.dict_globals = ((ov_obj_module_t *)self->context->module)->globals;
    ov_vm_return_kind_t kind = ov_execute_bytecode(cs, OV_NULL_OBJ);
    ov_state_ctx.thread.dict_globals = cs->old_globals;
    if (kind == OV_VM_RETURN_NORMAL) {
        // The result sits on top of the frame's value stack and must be read before the frame is
        // released.
        ov_obj_t result = *cs->sp;
        ov_pystack_free(cs);
        return result;
    }
    if (kind != OV_VM_RETURN_EXCEPTION) {
        abort();  // a plain function never yields
    }
    // On failure the exception is left in state[0]. It too is fetched before the free, because
    // nlr_jump does not come back to do any cleanup.
    ov_obj_t exc = cs->state[0];
    ov_pystack_free(cs);
    nlr_jump(exc);
}

static void fun_bc_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // A null dest[0] marks a load. Names not handled below leave it null, which means that nothing
    // was found here.
    if (dest[0] != OV_NULL_OBJ) {
        return;  // no stores or deletes
    }
    if (attr == OV_QSTR___name__) {
        dest[0] = ov_obj_new_qstr(ov_obj_fun_get_name(self_in));
    } else if (attr == OV_QSTR___globals__) {
        const ov_obj_fun_bc_t *f = (const ov_obj_fun_bc_t *)self_in;
        dest[0] = OV_OBJ_FROM_PTR(((ov_obj_module_t *)f->context->module)->globals);
    }
}

#define FUN_BC_TYPE(tname, qname)                                                          \
    const ov_obj_type_t tname = {                                                          \
        .base = {&ov_type_type},                                                           \
        .flags = OV_TF_BINDS_SELF,                                                         \
        .name = qname,                                                                     \
        .slot_index_print = 1,                                                             \
        .slot_index_call = 2,                                                              \
        .slot_index_attr = 3,                                                              \
        .slots = {{.print = fun_bc_print}, {.call = fun_bc_call}, {.attr = fun_bc_attr}},  \
    };
FUN_BC_TYPE(ov_type_fun_bc, OV_QSTR_function)

ov_obj_t ov_obj_new_fun_bc(const ov_obj_t *def_args, const uint8_t *bytecode,
                           const ov_module_context_t *context, ov_raw_code_t *const *child_table) {
    size_t n_def = 0;
    size_t n_extra = 0;
    ov_obj_t def_kw = OV_NULL_OBJ;
    // Sizes the trailing array. Two positional defaults plus a keyword dict give n_def = 2 and
    // n_extra = 3, stored as the two values and then the dict. With null def_args all counts stay
    // zero, which also keeps the copy below from touching the pointer.
    if (def_args != nullptr) {
        if (def_args[0] != OV_NULL_OBJ) {
            n_def = ((ov_obj_tuple_t *)def_args[0])->len;
        }
        def_kw = def_args[1];
        n_extra = n_def + (def_kw != OV_NULL_OBJ ? 1 : 0);
    }
    ov_obj_fun_bc_t *f = ov_obj_malloc_var(ov_obj_fun_bc_t, ov_obj_t, n_extra, &ov_type_fun_bc);
    f->context = context;
    f->child_table = child_table;
    f->bytecode = bytecode;
    if (n_def) {
        // The default values are copied out of the tuple, so the function keeps no reference to
        // the tuple itself.
        memcpy(f->extra_args, ((ov_obj_tuple_t *)def_args[0])->items, n_def * sizeof(ov_obj_t));
    }
    if (def_kw != OV_NULL_OBJ) {
        f->extra_args[n_def] = def_kw;
    }
    return OV_OBJ_FROM_PTR(f);
}

ov_obj_t ov_make_function_from_proto_fun(const ov_raw_code_t *rc, const ov_module_context_t *context,
                                         const ov_obj_t *def_args) {
    // Rejected before anything is allocated, since fun_data is used as bytecode from here on.
    if (rc->kind != OV_CODE_BYTECODE) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("opcode"));
    }
    ov_obj_t fun = ov_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // Generator and coroutine functions share the plain function's layout, so replacing the type
    // pointer is enough to change how the object is called. Left as a plain function, a body that
    // yields would reach the abort in fun_bc_call.
    if (rc->is_generator) {
        ((ov_obj_base_t *)fun)->type = rc->is_async ? &ov_type_coro_wrap : &ov_type_gen_wrap;
    }
    return fun;
}

ov_obj_t ov_make_closure_from_proto_fun(const ov_raw_code_t *rc, const ov_module_context_t *context,
                                        ov_uint_t n_closed_over, const ov_obj_t *args) {
    // With n_closed_over = 0x102, args[0] and args[1] are the defaults pair and the two cells are
    // args[2] and args[3]. With 0x002 there are no defaults and the cells start at args[0].
    if (n_closed_over & 0x100) {
        ov_obj_t fun = ov_make_function_from_proto_fun(rc, context, args);
        return ov_obj_new_closure(fun, n_closed_over & 0xff, args + 2);
    }
    ov_obj_t fun = ov_make_function_from_proto_fun(rc, context, nullptr);
    return ov_obj_new_closure(fun, n_closed_over & 0xff, args);
}
