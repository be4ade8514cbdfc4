// Generic operations on any object, dispatched through its type record.
#include "py/obj.h"
#include <cstring>
#include "py/objclass.h"
#include "py/objint.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/runtime.h"

// Types of other files that the generic paths recognise when they are linked in.
[[gnu::weak]] extern const ov_obj_type_t ov_type_list;
// Weak, so its address is null when nothing defines it; test the address before comparing against
// it, as ov_obj_len_maybe does.
[[gnu::weak]] extern const ov_obj_type_t ov_type_bytes;

// Big ints come from the int code; a port may point this elsewhere (or at null to refuse).
ov_obj_new_int_from_uint_fun_t ov_obj_new_int_from_uint_hook = ov_obj_new_int_from_uint;

// Bits 3 and 4 of a qstr or immediate word pick its type.
static const ov_obj_type_t *const immediate_types[4] = {
    &ov_type_str, &ov_type_NoneType, &ov_type_str, &ov_type_bool,
};

// Decodes the tag in the low bits of the word, and only a word ending in 00 is dereferenced. The
// null object has no tag of its own and would be read as a pointer, so callers must rule it out
// first.
const ov_obj_type_t *ov_obj_get_type(ov_const_obj_t o) {
    uintptr_t w = ov_obj_word(o);
    if (w & 1) {
        return &ov_type_int;
    }
    if ((w & 3) == 0) {
        return ((const ov_obj_base_t *)o)->type;
    }
    // Must come before the float fallback, which takes every other word ending in 10. For example
    // 0x0e ends in 110 and has 01 in bits 3 and 4, giving entry 1, NoneType; 0x1e has 11 there and
    // gives bool.
    if ((w & 0xff800007) == 6) {
        return immediate_types[(w >> 3) & 3];
    }
    return &ov_type_float;
}

const char *ov_obj_get_type_str(ov_const_obj_t o) {
    return qstr_str(ov_obj_get_type(o)->name);
}

ov_obj_t ov_obj_id(ov_obj_t o) {
    ov_uint_t v = (ov_uint_t)ov_obj_word(o);
    // Addresses on the host are often at or above 2^30: only those that fit stay small ints.
    if (v <= (ov_uint_t)OV_SMALL_INT_MAX) {
        return ov_obj_new_small_int((ov_int_t)v);
    }
    if (ov_obj_new_int_from_uint_hook == nullptr) {
        ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("small int overflow"));
    }
    return ov_obj_new_int_from_uint_hook(v);
}

ov_obj_t ov_identity(ov_obj_t o) {
    return o;
}

bool ov_obj_is_callable(ov_obj_t o) {
    const ov_obj_type_t *t = ov_obj_get_type(o);
    // Every user class has a call slot; its instances are callable only with a __call__.
    if (t->flags & OV_TF_USER_CLASS) {
        return ov_obj_instance_is_callable(o);
    }
    return OV_OBJ_TYPE_HAS_SLOT(t, call);
}

void ov_obj_print_helper(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    // Compares with the one static keyboard-interrupt object, so any other pending exception still
    // lets output through.
    if (ov_state_ctx.thread.ov_pending_exception != OV_NULL_OBJ &&
        ov_state_ctx.thread.ov_pending_exception == OV_OBJ_FROM_PTR(&ov_state_ctx.vm.ov_kbd_exception)) {
        return;  // a keyboard interrupt is on its way: print nothing more
    }
    if (o == OV_NULL_OBJ) {
        ov_print_str(print, "(nil)");
        return;
    }
    const ov_obj_type_t *t = ov_obj_get_type(o);
    // Checked before the print slot is used, because a type without the flag may well have a print
    // function whose text is not JSON.
    if (kind == PRINT_JSON && !(t->flags & OV_TF_JSON)) {
        ov_raise_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("can't convert %q to %q"), (qstr)t->name,
                          (qstr)OV_QSTR_json);
    }
    if (OV_OBJ_TYPE_HAS_SLOT(t, print)) {
        OV_OBJ_TYPE_GET_SLOT(t, print)(print, o, kind);
    } else {
        ov_printf(print, "<%q>", (qstr)t->name);
    }
}

// Tries the cheapest answers first: the constants, then small ints, then the type's own truth
// test, and finally the length.
bool ov_obj_is_true(ov_obj_t o) {
    if (o == ov_const_false || o == ov_const_none) {
        return false;
    }
    if (o == ov_const_true) {
        return true;
    }
    if (ov_obj_is_small_int(o)) {
        return ov_obj_small_int_value(o) != 0;
    }
    const ov_obj_type_t *t = ov_obj_get_type(o);
    if (OV_OBJ_TYPE_HAS_SLOT(t, unary_op)) {
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(t, unary_op)(OV_UNARY_OP_BOOL, o);
        // Null means the type has no truth test of its own, so the length decides. Any other
        // answer is final, and only the True object itself counts as true.
        if (r != OV_NULL_OBJ) {
            return r == ov_const_true;
        }
    }
    ov_obj_t len = ov_obj_len_maybe(o);
    // An object with neither a truth test nor a length is true; one with a length is false only
    // when that length is 0.
    return len == OV_NULL_OBJ || ov_obj_small_int_value(len) != 0;
}

static bool is_str_obj(ov_obj_t o) {
    return ov_obj_is_qstr(o) || ov_obj_is_exact_type(o, &ov_type_str);
}

// Gives both string forms one view: a qstr's bytes come from the qstr table, a heap string's from
// its object. The bytes are borrowed, not copied.
static const uint8_t *str_data(ov_obj_t o, size_t *len, size_t *hash) {
    if (ov_obj_is_qstr(o)) {
        qstr q = ov_obj_qstr_value(o);
        *hash = qstr_hash(q);
        return qstr_data(q, len);
    }
    ov_obj_str_t *s = (ov_obj_str_t *)OV_OBJ_TO_PTR(o);
    *len = s->len;
    *hash = s->hash;
    return s->data;
}

static bool str_equal(ov_obj_t a, ov_obj_t b) {
    if (ov_obj_is_qstr(a) && ov_obj_is_qstr(b)) {
        return a == b;  // one text, one number
    }
    size_t la, lb, ha, hb;
    const uint8_t *da = str_data(a, &la, &ha);
    const uint8_t *db = str_data(b, &lb, &hb);
    // A zero hash means unknown and proves nothing, so hashes settle the matter only when both are
    // set and differ: 5 against 9 is unequal without reading a byte, while 0 against 9 goes on to
    // lengths and bytes.
    if (ha != 0 && hb != 0 && ha != hb) {
        return false;
    }
    return la == lb && memcmp(da, db, la) == 0;
}

// Asks the left operand's type first, then the right's, and falls back to identity when neither
// answers. op must be the equal or not-equal operator; the two result objects are chosen up front
// so that later exits need not test it again.
ov_obj_t ov_obj_equal_not_equal(ov_binary_op_t op, ov_obj_t o1, ov_obj_t o2) {
    ov_obj_t eq_result = op == OV_BINARY_OP_NOT_EQUAL ? ov_const_false : ov_const_true;
    ov_obj_t ne_result = op == OV_BINARY_OP_NOT_EQUAL ? ov_const_true : ov_const_false;
    // Identity proves equality except for types flagged irreflexive, whose values may differ from
    // themselves, as a float NaN does.
    if (o1 == o2 && (ov_obj_is_small_int(o1) || !(ov_obj_get_type(o1)->flags & OV_TF_EQ_IRREFLEXIVE))) {
        return eq_result;
    }
    bool swapped = false;
    if (is_str_obj(o1)) {
        if (is_str_obj(o2)) {
            return str_equal(o1, o2) ? eq_result : ne_result;
        }
        ov_obj_t t = o1;
        o1 = o2;
        o2 = t;
        // Marking the exchange as already done means the string's own type is never asked about a
        // non-string; only the other operand's type gets a say. Small ints are treated the same
        // way below, so 3 == 3.0 is put to the float with the int on the right.
        swapped = true;
    } else if (ov_obj_is_small_int(o1)) {
        if (ov_obj_is_small_int(o2)) {
            return ne_result;  // identical words were handled above
        }
        ov_obj_t t = o1;
        o1 = o2;
        o2 = t;
        swapped = true;
    }
    for (;;) {
        const ov_obj_type_t *t = ov_obj_get_type(o1);
        // Unless its type declares that it can compare with anything, a slot sees only operands of
        // its own type and need not check the right-hand one.
        if (OV_OBJ_TYPE_HAS_SLOT(t, binary_op) &&
            ((t->flags & OV_TF_EQ_ANY_TYPE) || ov_obj_get_type(o2) == t)) {
            ov_binary_op_fun_t f = OV_OBJ_TYPE_GET_SLOT(t, binary_op);
            // A null answer here is not final: the type is still asked for equality, and that
            // answer is inverted.
            if (op == OV_BINARY_OP_NOT_EQUAL && (t->flags & OV_TF_EQ_OWN_NE)) {
                ov_obj_t r = f(OV_BINARY_OP_NOT_EQUAL, o1, o2);
                if (r != OV_NULL_OBJ) {
                    return r;
                }
            }
            ov_obj_t r = f(OV_BINARY_OP_EQUAL, o1, o2);
            if (r != OV_NULL_OBJ) {
                // Equality hands back the slot's object unchanged, which need not be a bool;
                // inequality has to reduce it to a truth value before inverting it.
                if (op == OV_BINARY_OP_EQUAL) {
                    return r;
                }
                return ov_obj_new_bool(!ov_obj_is_true(r));
            }
        }
        // Both sides have had their turn. Identity can still hold here for an irreflexive type
        // that gave no answer.
        if (swapped) {
            return o1 == o2 ? eq_result : ne_result;
        }
        ov_obj_t tmp = o1;
        o1 = o2;
        o2 = tmp;
        swapped = true;
    }
}

bool ov_obj_equal(ov_obj_t o1, ov_obj_t o2) {
    return ov_obj_equal_not_equal(OV_BINARY_OP_EQUAL, o1, o2) == ov_const_true;
}

// Returns null rather than raising when there is no length, which lets ov_obj_is_true probe any
// object. Callers unpack the result as a small int.
ov_obj_t ov_obj_len_maybe(ov_obj_t o) {
    if (&ov_type_bytes != nullptr && ov_obj_is_exact_type(o, &ov_type_bytes)) {
        return ov_obj_new_small_int((ov_int_t)((ov_obj_str_t *)OV_OBJ_TO_PTR(o))->len);
    }
    const ov_obj_type_t *t = ov_obj_get_type(o);
    if (OV_OBJ_TYPE_HAS_SLOT(t, unary_op)) {
        return OV_OBJ_TYPE_GET_SLOT(t, unary_op)(OV_UNARY_OP_LEN, o);
    }
    return OV_NULL_OBJ;
}

ov_obj_t ov_obj_len(ov_obj_t o) {
    ov_obj_t len = ov_obj_len_maybe(o);
    if (len == OV_NULL_OBJ) {
        ov_raise_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("object of type '%s' has no len()"),
                          ov_obj_get_type_str(o));
    }
    return len;
}

// One entry point for three operations, told apart by value: null deletes, the sentinel loads, and
// anything else is stored.
ov_obj_t ov_obj_subscr(ov_obj_t o, ov_obj_t index, ov_obj_t value) {
    const ov_obj_type_t *t = ov_obj_get_type(o);
    if (OV_OBJ_TYPE_HAS_SLOT(t, subscr)) {
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(t, subscr)(o, index, value);
        // A null result means the type refuses this operation, and is reported just like a missing
        // slot.
        if (r != OV_NULL_OBJ) {
            return r;
        }
    }
    if (value == OV_NULL_OBJ) {
        ov_raise_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("'%s' object doesn't support item deletion"),
                          ov_obj_get_type_str(o));
    } else if (value == OV_SENTINEL_OBJ) {
        ov_raise_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("'%s' object isn't subscriptable"),
                          ov_obj_get_type_str(o));
    } else {
        ov_raise_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("'%s' object doesn't support item assignment"),
                          ov_obj_get_type_str(o));
    }
}

// False means the object is not integer-like, and *value is then left unwritten. An integer too
// large for a machine word raises instead of returning false.
bool ov_obj_get_int_maybe(ov_const_obj_t o, ov_int_t *value) {
    if (o == ov_const_false) {
        *value = 0;
    } else if (o == ov_const_true) {
        *value = 1;
    } else if (ov_obj_is_small_int(o)) {
        *value = ov_obj_small_int_value(o);
    } else if (ov_obj_is_exact_type(o, &ov_type_int)) {
        *value = ov_obj_int_get_checked(o);  // OverflowError unless it fits a machine word
    } else {
        const ov_obj_type_t *t = ov_obj_get_type(o);
        if (!OV_OBJ_TYPE_HAS_SLOT(t, unary_op)) {
            return false;
        }
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(t, unary_op)(OV_UNARY_OP_INT_MAYBE, (ov_obj_t)o);
        // The slot's answer is accepted only if it is itself an int; any other object counts as
        // not convertible.
        if (r == OV_NULL_OBJ || !(ov_obj_is_small_int(r) || ov_obj_is_exact_type(r, &ov_type_int))) {
            return false;
        }
        *value = ov_obj_int_get_checked(r);
    }
    return true;
}

ov_int_t ov_obj_get_int(ov_const_obj_t o) {
    ov_int_t v;
    if (!ov_obj_get_int_maybe(o, &v)) {
        ov_raise_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("can't convert %s to int"),
                          ov_obj_get_type_str(o));
    }
    return v;
}

ov_int_t ov_obj_get_int_truncated(ov_const_obj_t o) {
    // Only heap ints are truncated: 2**32 + 5 gives 5 here, where ov_obj_get_int would raise
    // OverflowError. Everything else follows the ordinary conversion and its errors.
    if (ov_obj_is_exact_type(o, &ov_type_int)) {
        return ov_obj_int_get_truncated(o);  // the low 32 bits
    }
    return ov_obj_get_int(o);
}

// Heap ints have no branch of their own and go through the type's slot. Small ints beyond 2^24 may
// be rounded, since a float has 24 significant bits: 16777217 becomes 16777216.0.
bool ov_obj_get_float_maybe(ov_obj_t o, float *value) {
    if (o == ov_const_false) {
        *value = 0.0f;
    } else if (o == ov_const_true) {
        *value = 1.0f;
    } else if (ov_obj_is_small_int(o)) {
        *value = (float)ov_obj_small_int_value(o);
    } else if (ov_obj_is_float(o)) {
        *value = ov_obj_float_value(o);
    } else {
        const ov_obj_type_t *t = ov_obj_get_type(o);
        if (!OV_OBJ_TYPE_HAS_SLOT(t, unary_op)) {
            return false;
        }
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(t, unary_op)(OV_UNARY_OP_FLOAT_MAYBE, o);
        if (r == OV_NULL_OBJ || !ov_obj_is_float(r)) {
            return false;
        }
        *value = ov_obj_float_value(r);
    }
    return true;
}

float ov_obj_get_float(ov_obj_t o) {
    float v;
    if (!ov_obj_get_float_maybe(o, &v)) {
        ov_raise_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("can't convert %s to float"),
                          ov_obj_get_type_str(o));
    }
    return v;
}

size_t ov_get_index(const ov_obj_type_t *type, size_t len, ov_obj_t index, bool is_slice) {
    ov_int_t i;
    if (ov_obj_is_small_int(index)) {
        i = ov_obj_small_int_value(index);
    } else if (!ov_obj_get_int_maybe(index, &i)) {
        ov_raise_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("%q indices must be integers, not %s"),
                          (qstr)type->name, ov_obj_get_type_str(index));
    }
    // Negative values count from the end: with len 5, -1 becomes 4, while -7 becomes -2 and is
    // still out of range for the checks below.
    if (i < 0) {
        i += (ov_int_t)len;
    }
    // Slice bounds are clamped and may equal len: with len 5, 9 becomes 5 and -2 becomes 0. A
    // plain index must be below len, so 5 raises IndexError. The sign is tested before each cast
    // to size_t, where a negative value would turn huge.
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if ((size_t)i > len) {
            i = (ov_int_t)len;
        }
    } else if (i < 0 || (size_t)i >= len) {
        ov_raise_msg_varg(&ov_type_IndexError, OV_ERROR_TEXT("%q out of range"), (qstr)OV_QSTR_index);
    }
    return (size_t)i;
}

bool ov_get_buffer(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    const ov_obj_type_t *t = ov_obj_get_type(obj);
    // The slot returns 0 on success. It is passed only the access bits, because the raise flag is
    // handled here.
    if (OV_OBJ_TYPE_HAS_SLOT(t, buffer) &&
        OV_OBJ_TYPE_GET_SLOT(t, buffer)(obj, bufinfo, flags & OV_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & OV_BUFFER_RAISE_IF_UNSUPPORTED) {
        ov_raise_TypeError(OV_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void ov_get_buffer_raise(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    (void)ov_get_buffer(obj, bufinfo, flags | OV_BUFFER_RAISE_IF_UNSUPPORTED);
}

const void *ov_proto_get(uint16_t name, ov_const_obj_t o) {
    const ov_obj_type_t *t = ov_obj_get_type(o);
    if (!OV_OBJ_TYPE_HAS_SLOT(t, protocol)) {
        return nullptr;
    }
    const void *proto = OV_OBJ_TYPE_GET_SLOT(t, protocol);
    // A protocol record must begin with its 16-bit name, which is read here before the record's
    // real type is known. A type has one protocol slot, so a different name means unsupported.
    return *(const uint16_t *)proto == name ? proto : nullptr;
}

const void *ov_proto_get_or_throw(uint16_t name, ov_const_obj_t o) {
    const void *proto = ov_proto_get(name, o);
    if (proto == nullptr) {
        ov_raise_msg_varg(&ov_type_TypeError, OV_ERROR_TEXT("'%q' object does not support '%q'"),
                          (qstr)ov_obj_get_type(o)->name, (qstr)name);
    }
    return proto;
}

// ---- generic subscript iteration ------------------------------------------------------------

struct subscript_iter_t {
    // Must stay first: ov_obj_get_type reads the type from the start of any heap object.
    ov_obj_base_t base;
    // Called by polymorph_iternext, so other iterators can share that type if they keep this field
    // in the same place.
    ov_iternext_fun_t iternext;
    ov_obj_t obj;
    ov_obj_t cur;  // small int counter
};
static_assert(sizeof(subscript_iter_t) <= sizeof(ov_obj_iter_buf_t), "fits the caller's buffer");

// A polymorphic iterator: the next function is held in the object itself.
static ov_obj_t polymorph_iternext(ov_obj_t self) {
    subscript_iter_t *it = (subscript_iter_t *)OV_OBJ_TO_PTR(self);
    return it->iternext(self);
}

const ov_obj_type_t ov_type_polymorph_iter = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_NEXT,
    .name = OV_QSTR_iterator,
    .slot_index_iter = 1,
    .slots = {{.iternext = polymorph_iternext}},
};

static ov_obj_t subscript_iternext(ov_obj_t self) {
    subscript_iter_t *it = (subscript_iter_t *)OV_OBJ_TO_PTR(self);
    // Re-read the length each step: the sequence may change while it is iterated.
    ov_int_t n = ov_obj_small_int_value(ov_obj_len(it->obj));
    ov_int_t i = ov_obj_small_int_value(it->cur);
    // The counter stays put at the end, so a sequence that grows afterwards yields its new items
    // on the next call.
    if (i >= n) {
        return OV_NULL_OBJ;
    }
    ov_obj_t v = ov_obj_subscr(it->obj, it->cur, OV_SENTINEL_OBJ);
    // Advanced only after the load succeeds; if the subscript raises, the counter still names the
    // same item.
    it->cur = ov_obj_new_small_int(i + 1);
    return v;
}

// Builds the iterator inside the caller's buffer without allocating, so the buffer must outlive
// every use of the result. Nothing is checked here: an object without a length raises TypeError at
// the first step.
ov_obj_t ov_obj_generic_subscript_getiter(ov_obj_t o, ov_obj_iter_buf_t *iter_buf) {
    subscript_iter_t *it = (subscript_iter_t *)iter_buf;
    it->base.type = &ov_type_polymorph_iter;
    it->iternext = subscript_iternext;
    it->obj = o;
    it->cur = ov_obj_new_small_int(0);
    return OV_OBJ_FROM_PTR(it);
}

// ---- allocation --------------------------------------------------------------------------------

void *ov_obj_malloc_helper(size_t num_bytes, const ov_obj_type_t *type) {
    ov_obj_base_t *base = (ov_obj_base_t *)m_malloc(num_bytes);
    base->type = type;
    return base;
}

// Same contract as ov_obj_malloc_helper, for objects that need clean-up when the collector frees
// them.
void *ov_obj_malloc_with_finaliser_helper(size_t num_bytes, const ov_obj_type_t *type) {
    ov_obj_base_t *base = (ov_obj_base_t *)m_malloc_with_finaliser(num_bytes);
    base->type = type;
    return base;
}
