// Bound methods: a method with the self it was looked up on.
#include "py/objfun.h"

#include "py/print.h"
#include "py/runtime.h"

// Calling a bound method comes down to calling its function with the stored self in front of the
// arguments, which this helper does through a temporary array on the pystack. The type's slots
// read the same pair of fields: printing shows both, hash and equality compare them by identity,
// and attribute reads go to the function.
ov_obj_t ov_call_method_self_n_kw(ov_obj_t meth, ov_obj_t self, size_t n_args, size_t n_kw,
                                  const ov_obj_t *args) {
    // A keyword argument takes two words, its name and its value: 2 positional and 1 keyword make
    // 4 words, so the buffer has 5 with self.
    size_t n_words = n_args + 2 * n_kw;
    ov_obj_t *buf = (ov_obj_t *)ov_pystack_alloc((1 + n_words) * sizeof(ov_obj_t));
    buf[0] = self;
    memcpy(buf + 1, args, n_words * sizeof(ov_obj_t));
    ov_obj_t res = ov_call_function_n_kw(meth, n_args + 1, n_kw, buf);
    ov_pystack_free(buf);
    return res;
}

static ov_obj_t bound_meth_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_bound_meth_t *self = (ov_obj_bound_meth_t *)self_in;
    return ov_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static void bound_meth_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_bound_meth_t *self = (ov_obj_bound_meth_t *)o;
    ov_printf(print, "<bound_method %p ", o);
    ov_obj_print_helper(print, self->self, PRINT_REPR);
    ov_print_str(print, ".");
    ov_obj_print_helper(print, self->meth, PRINT_REPR);
    ov_print_str(print, ">");
}

static ov_obj_t bound_meth_unary_op(ov_unary_op_t op, ov_obj_t o) {
    ov_obj_bound_meth_t *self = (ov_obj_bound_meth_t *)o;
    if (op == OV_UNARY_OP_HASH) {
        // Equality below tests the same two words by identity, so equal bound methods hash alike.
        return ov_obj_new_small_int((ov_int_t)(ov_obj_word(self->meth) ^ ov_obj_word(self->self)));
    }
    return OV_NULL_OBJ;
}

static ov_obj_t bound_meth_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op != OV_BINARY_OP_EQUAL || !ov_obj_is_exact_type(rhs, &ov_type_bound_meth)) {
        return OV_NULL_OBJ;
    }
    ov_obj_bound_meth_t *a = (ov_obj_bound_meth_t *)lhs;
    ov_obj_bound_meth_t *b = (ov_obj_bound_meth_t *)rhs;
    return ov_obj_new_bool(a->meth == b->meth && a->self == b->self);
}

static void bound_meth_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    // A non-null dest[0] asks for a store or delete; leaving dest as it was reports that as not
    // done.
    if (dest[0] != OV_NULL_OBJ) {
        return;
    }
    // Names are looked up on the function, not on self, so they describe the method.
    ov_load_method_maybe(((ov_obj_bound_meth_t *)self_in)->meth, attr, dest);
}

const ov_obj_type_t ov_type_bound_meth = {
    .base = {&ov_type_type},
    .flags = OV_TF_EQ_ANY_TYPE,
    .name = OV_QSTR_bound_method,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_attr = 5,
    .slots = {{.print = bound_meth_print},
              {.call = bound_meth_call},
              {.unary_op = bound_meth_unary_op},
              {.binary_op = bound_meth_binary_op},
              {.attr = bound_meth_attr}},
};

ov_obj_t ov_obj_new_bound_meth(ov_obj_t meth, ov_obj_t self) {
    ov_obj_bound_meth_t *o = ov_obj_malloc(ov_obj_bound_meth_t, &ov_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return OV_OBJ_FROM_PTR(o);
}
