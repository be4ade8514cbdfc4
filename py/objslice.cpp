// slice objects and their normalisation against a sequence length.
#include "py/sequence.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// Builds slice objects from three stored operands and turns them into integer bounds once a
// sequence length is known. The operands are kept as given, None included, so a zero step is
// refused only when ov_obj_slice_indices runs. The indices method of Python code goes through
// ov_obj_slice_indices_tuple, which checks the length, calls that same routine and packs the three
// numbers into a tuple. The type record at the end connects construction, printing, attribute
// reads and the method table to the runtime.
ov_obj_t ov_obj_new_slice(ov_obj_t start, ov_obj_t stop, ov_obj_t step) {
    ov_obj_slice_t *s = ov_obj_malloc(ov_obj_slice_t, &ov_type_slice);
    s->start = start;
    s->stop = stop;
    s->step = step;
    return OV_OBJ_FROM_PTR(s);
}

// Positive step: missing start 0, stop length; negative values count from the end; both
// clamp into 0..length. Negative step: missing start length - 1, stop -1 (before the first
// item); negative values count from the end and stay at least -1; values past the end become
// length - 1.
void ov_obj_slice_indices(ov_obj_t slice, size_t length, ov_bound_slice_t *result) {
    const ov_obj_slice_t *s = (const ov_obj_slice_t *)OV_OBJ_TO_PTR(slice);
    ov_int_t step = s->step == ov_const_none ? 1 : ov_obj_get_int(s->step);
    if (step == 0) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q step cannot be zero"), (qstr)OV_QSTR_slice);
    }
    // Bounds are computed in 64 bits, so adding the length to INT32_MIN or INT32_MAX cannot wrap
    // before the clamp.
    int64_t len = (int64_t)length;
    // With length 5, step 1 allows bounds 0..5 and step -1 allows -1..4. So slice(-2, None, 1)
    // gives 3 and 5, while slice(None, None, -1) gives 4 and -1.
    int64_t lo = step > 0 ? 0 : -1;
    int64_t hi = step > 0 ? len : len - 1;
    int64_t bound[2];
    const ov_obj_t args[2] = {s->start, s->stop};
    for (int k = 0; k < 2; k++) {
        if (args[k] == ov_const_none) {
            bound[k] = step > 0 ? (k == 0 ? 0 : len) : (k == 0 ? len - 1 : -1);
            continue;
        }
        // A big int bound lies beyond any length: it clamps like a very large small int.
        int64_t v = ov_obj_is_exact_type(args[k], &ov_type_int)
            ? (ov_obj_int_sign(args[k]) < 0 ? INT32_MIN : INT32_MAX)
            : (int64_t)ov_obj_get_int(args[k]);
        if (v < 0) {
            v += len;
        }
        bound[k] = v < lo ? lo : (v > hi ? hi : v);
    }
    result->start = (ov_int_t)bound[0];
    result->stop = (ov_int_t)bound[1];
    result->step = step;
}

ov_obj_t ov_obj_slice_indices_tuple(ov_obj_t slice, ov_obj_t length) {
    ov_int_t len = ov_obj_get_int(length);
    // A negative length would become a huge size_t in the cast below, so it is refused first.
    if (len < 0) {
        ov_raise_o(OV_ROM_PTR(&ov_type_ValueError));
    }
    ov_bound_slice_t b;
    ov_obj_slice_indices(slice, (size_t)len, &b);
    ov_obj_t items[3] = {ov_obj_new_small_int(b.start), ov_obj_new_small_int(b.stop),
                         ov_obj_new_small_int(b.step)};
    return ov_obj_new_tuple(3, items);
}

static void slice_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_slice_t *s = (const ov_obj_slice_t *)OV_OBJ_TO_PTR(o);
    ov_print_str(print, "slice(");
    ov_obj_print_helper(print, s->start, PRINT_REPR);
    ov_print_str(print, ", ");
    ov_obj_print_helper(print, s->stop, PRINT_REPR);
    ov_print_str(print, ", ");
    ov_obj_print_helper(print, s->step, PRINT_REPR);
    ov_print_str(print, ")");
}

static ov_obj_t slice_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ov_obj_t *args) {
    if (type != &ov_type_slice) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("Cannot subclass slice"));
    }
    if (n_kw != 0 || n_args < 1 || n_args > 3) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
    // A lone argument is the stop: slice(3) equals slice(None, 3, None).
    if (n_args == 1) {
        return ov_obj_new_slice(ov_const_none, args[0], ov_const_none);
    }
    return ov_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : ov_const_none);
}

// Follows the attribute protocol: dest[0] is null for a load and set for a store or delete.
// Returning with dest untouched reports that the request was not carried out.
static void slice_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_NULL_OBJ) {
        return;  // read-only
    }
    const ov_obj_slice_t *s = (const ov_obj_slice_t *)OV_OBJ_TO_PTR(self);
    if (attr == OV_QSTR_start) {
        dest[0] = s->start;
    } else if (attr == OV_QSTR_stop) {
        dest[0] = s->stop;
    } else if (attr == OV_QSTR_step) {
        dest[0] = s->step;
    } else {
        dest[1] = OV_SENTINEL_OBJ;  // methods come from the locals table
    }
}

static OV_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, ov_obj_slice_indices_tuple);

static const ov_rom_map_elem_t slice_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_indices), OV_ROM_PTR(&slice_indices_obj)},
};
static OV_DEFINE_CONST_DICT(slice_locals_dict, slice_locals_table);

// Each slot index is one more than the position of its entry in slots, so the indexes and the
// array must change together.
const ov_obj_type_t ov_type_slice = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_slice,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_attr = 3,
    .slot_index_locals_dict = 4,
    .slots = {{.make_new = slice_make_new}, {.print = slice_print}, {.attr = slice_attr},
              {.locals_dict = &slice_locals_dict}},
};
