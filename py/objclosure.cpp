// Closures: a function with its captured cells, which arrive as its first positional
// parameters.
#include "py/objfun.h"

#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"

// Calling a closure puts the captured cells in front of the caller's arguments and passes the
// joined array to the wrapped function. The cells count as positional arguments, so the function
// sees n_closed + n_args of them, and attribute loads and the printed name also come from that
// function. ov_obj_new_closure copies the cell references into the record, so the caller's array
// is not needed afterwards.
static ov_obj_t closure_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_closure_t *self = (ov_obj_closure_t *)self_in;
    size_t n_total = self->n_closed + n_args + 2 * n_kw;
    // Small calls use a buffer on the machine stack; larger ones a temporary heap array.
    ov_obj_t small[5];
    // Each keyword takes two entries, key and value: 2 cells, 1 positional and 1 keyword make 5
    // and still fit the stack buffer.
    ov_obj_t *buf = n_total <= 5 ? small : m_new(ov_obj_t, n_total);
    memcpy(buf, self->closed, self->n_closed * sizeof(ov_obj_t));
    memcpy(buf + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(ov_obj_t));
    ov_obj_t res = ov_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, buf);
    if (buf != small) {
        m_del(ov_obj_t, buf, n_total);
    }
    return res;
}

static void closure_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_closure_t *self = (ov_obj_closure_t *)o;
    ov_printf(print, "<closure %q at %p>", ov_obj_fun_get_name(self->fun), o);
}

static void closure_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // A non-null dest[0] asks for a store or delete; returning with dest untouched leaves it
    // unhandled.
    if (dest[0] != OV_NULL_OBJ) {
        return;
    }
    ov_load_method_maybe(((ov_obj_closure_t *)self_in)->fun, attr, dest);
}

const ov_obj_type_t ov_type_closure = {
    .base = {&ov_type_type},
    .flags = OV_TF_BINDS_SELF,
    .name = OV_QSTR_closure,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slot_index_attr = 3,
    .slots = {{.print = closure_print}, {.call = closure_call}, {.attr = closure_attr}},
};

ov_obj_t ov_obj_new_closure(ov_obj_t fun, size_t n_closed, const ov_obj_t *closed) {
    ov_obj_closure_t *c = ov_obj_malloc_var(ov_obj_closure_t, ov_obj_t, n_closed, &ov_type_closure);
    c->fun = fun;
    c->n_closed = n_closed;
    memcpy(c->closed, closed, n_closed * sizeof(ov_obj_t));
    return OV_OBJ_FROM_PTR(c);
}
