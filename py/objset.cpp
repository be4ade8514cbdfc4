// set and frozenset objects and their iterator.
//
// Both share one representation, an object header and an embedded ov_set_t; they differ in
// mutability and hashability. Iteration and printing follow slot order.
#include "py/map.h"
#include "py/objfun.h"
#include "py/stackctrl.h"
#include "py/print.h"
#include "py/runtime.h"

// Implements set and frozenset on top of the ov_set_t hash table, whose lookup function also adds,
// removes and toggles elements according to its mode. Static helpers work on two sets at a time,
// and both the Python methods and the operators are built from them. Methods accept any iterable,
// which set_from_arg turns into a temporary set where needed and set_release frees again;
// operators accept only sets and frozensets. A result that is a new set takes the type of the left
// operand. set_of is a plain cast, so callers must already know that the object is a set or
// frozenset.
static ov_obj_set_t *set_of(ov_obj_t o) {
    return (ov_obj_set_t *)OV_OBJ_TO_PTR(o);
}

// Only the two exact types count. Anything else, even if it behaves like a set, is handled by
// callers as an ordinary iterable.
bool ov_obj_is_set_or_frozenset(ov_const_obj_t o) {
    return ov_obj_is_exact_type(o, &ov_type_set) || ov_obj_is_exact_type(o, &ov_type_frozenset);
}

// n is the room reserved, not a length; the new set holds no elements yet.
static ov_obj_set_t *set_new(const ov_obj_type_t *type, size_t n) {
    ov_obj_set_t *s = ov_obj_malloc(ov_obj_set_t, type);
    ov_set_init(&s->set, n);
    return s;
}

// Duplicates collapse in the lookup, so three items 1, 1, 2 reserve room for three but leave two
// elements.
ov_obj_t ov_obj_new_set(size_t n_args, const ov_obj_t *items) {
    ov_obj_set_t *s = set_new(&ov_type_set, n_args);
    for (size_t i = 0; i < n_args; ++i) {
        ov_set_lookup(&s->set, items[i], OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return OV_OBJ_FROM_PTR(s);
}

// No type check is made, so the caller must pass a set, or a frozenset it is still building.
void ov_obj_set_store(ov_obj_t self, ov_obj_t item) {
    ov_set_lookup(&set_of(self)->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// Same type, the table copied slot for slot.
static ov_obj_set_t *set_copy_as(const ov_obj_type_t *type, ov_obj_set_t *src) {
    // The copy is given the same number of slots as the source, because the elements are copied by
    // position and are not hashed again.
    ov_obj_set_t *dst = set_new(type, src->set.alloc);
    // used has to be copied by hand, as the memcpy below goes around the lookup that normally
    // keeps the count.
    dst->set.used = src->set.used;
    if (src->set.alloc > 0) {
        memcpy(dst->set.table, src->set.table, src->set.alloc * sizeof(ov_obj_t));
    }
    return dst;
}

// ---- element-wise operations over another set ------------------------------------------------

static void set_update(ov_obj_set_t *dst, ov_obj_set_t *src) {
    // Walks all slots, not just used of them, since filled slots can lie anywhere in the table.
    // src may be dst itself, because each element is then already present.
    for (size_t i = 0; i < src->set.alloc; ++i) {
        if (ov_set_slot_is_filled(&src->set, i)) {
            ov_set_lookup(&dst->set, src->set.table[i], OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
}

// Looks up each element of src in dst, so the cost follows the size of src's table. Elements that
// dst lacks are ignored.
static void set_difference_update(ov_obj_set_t *dst, ov_obj_set_t *src) {
    // Removing a set from itself would change the table being walked, so the known result, an
    // empty set, is produced directly.
    if (dst == src) {
        ov_set_clear(&dst->set);
        return;
    }
    for (size_t i = 0; i < src->set.alloc; ++i) {
        if (ov_set_slot_is_filled(&src->set, i)) {
            ov_set_lookup(&dst->set, src->set.table[i], OV_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
}

// Toggles each element of src in dst: a present one is removed and an absent one is added. With
// dst {1, 2} and src {2, 3} the result is {1, 3}. src must not hold an element twice, or the
// second toggle would undo the first, so iterables are turned into sets beforehand.
static void set_symmetric_difference_update(ov_obj_set_t *dst, ov_obj_set_t *src) {
    // Toggling a set against itself empties it; doing so directly avoids changing the table during
    // the walk.
    if (dst == src) {
        ov_set_clear(&dst->set);
        return;
    }
    for (size_t i = 0; i < src->set.alloc; ++i) {
        if (ov_set_slot_is_filled(&src->set, i)) {
            ov_set_lookup(&dst->set, src->set.table[i],
                          OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
        }
    }
}

// A new set of a's type holding the elements of a that are also in b, in a's slot order.
static ov_obj_set_t *set_intersection(ov_obj_set_t *a, ov_obj_set_t *b) {
    // A set intersected with itself is all of itself. The result must still be a separate object,
    // because callers may clear the original afterwards.
    if (a == b) {
        return set_copy_as(a->base.type, a);
    }
    ov_obj_set_t *out = set_new(a->base.type, 0);
    for (size_t i = 0; i < a->set.alloc; ++i) {
        if (ov_set_slot_is_filled(&a->set, i)
            && ov_set_lookup(&b->set, a->set.table[i], OV_MAP_LOOKUP) != OV_NULL_OBJ) {
            ov_set_lookup(&out->set, a->set.table[i], OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return out;
}

// Every element of a is in b; with proper, the sizes must also differ.
static bool set_is_subset(ov_obj_set_t *a, ov_obj_set_t *b, bool proper) {
    // The sizes settle many cases without a lookup: a larger set cannot be a subset of a smaller
    // one, and a proper subset must be strictly smaller.
    if (a->set.used > b->set.used || (proper && a->set.used == b->set.used)) {
        return false;
    }
    // Nested frozensets compare recursively through the element lookups.
    ov_stack_check();
    for (size_t i = 0; i < a->set.alloc; ++i) {
        if (ov_set_slot_is_filled(&a->set, i)
            && ov_set_lookup(&b->set, a->set.table[i], OV_MAP_LOOKUP) == OV_NULL_OBJ) {
            return false;
        }
    }
    return true;
}

// ---- methods -------------------------------------------------------------------------------
// The Python methods of set that change it, self first.

ov_obj_t ov_set_add(ov_obj_t self, ov_obj_t item) {
    ov_set_lookup(&set_of(self)->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return ov_const_none;
}

// The result of the lookup is ignored, so an absent item is no error; ov_set_remove is the variant
// that raises.
ov_obj_t ov_set_discard(ov_obj_t self, ov_obj_t item) {
    ov_set_lookup(&set_of(self)->set, item, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    return ov_const_none;
}

// The lookup returns null when there was nothing to remove, and the missing item then becomes the
// argument of the KeyError.
ov_obj_t ov_set_remove(ov_obj_t self, ov_obj_t item) {
    if (ov_set_lookup(&set_of(self)->set, item, OV_MAP_LOOKUP_REMOVE_IF_FOUND) == OV_NULL_OBJ) {
        ov_raise_type_arg(&ov_type_KeyError, item);
    }
    return ov_const_none;
}

// A null from the table marks an empty set and becomes a KeyError. Otherwise the caller gets an
// element in table order, not insertion order.
ov_obj_t ov_set_pop(ov_obj_t self) {
    ov_obj_t item = ov_set_remove_first(&set_of(self)->set);
    if (item == OV_NULL_OBJ) {
        ov_raise_msg_varg(&ov_type_KeyError, OV_ERROR_TEXT("pop from empty %q"), (qstr)OV_QSTR_set);
    }
    return item;
}

ov_obj_t ov_set_clear_method(ov_obj_t self) {
    ov_set_clear(&set_of(self)->set);
    return ov_const_none;
}

// Adds every element an iterable yields.
static void set_update_from(ov_obj_set_t *dst, ov_obj_t src) {
    // Sets are read straight from their table, without an iterator object.
    if (ov_obj_is_set_or_frozenset(src)) {
        set_update(dst, set_of(src));
        return;
    }
    // The iterator may be built inside buf, so buf has to stay in scope until the loop has
    // finished.
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_map_arg_getiter(src, &buf);
    for (ov_obj_t item; (item = ov_map_arg_iternext(it)) != OV_NULL_OBJ;) {
        ov_set_lookup(&dst->set, item, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
}

// A set or frozenset argument as it is; any other iterable as a new temporary set.
static ov_obj_set_t *set_from_arg(ov_obj_t arg, bool *temporary) {
    *temporary = !ov_obj_is_set_or_frozenset(arg);
    // This is the caller's own set, not a copy, so it must not be modified through the returned
    // pointer and set_release must leave it alone.
    if (!*temporary) {
        return set_of(arg);
    }
    ov_obj_set_t *tmp = set_new(&ov_type_set, 0);
    set_update_from(tmp, arg);
    return tmp;
}

// Undoes set_from_arg, and must be given the flag that call produced. With the wrong flag it would
// empty and free a set that the program still uses.
static void set_release(ov_obj_set_t *s, bool temporary) {
    if (temporary) {
        ov_set_clear(&s->set);
        m_del_obj(ov_obj_set_t, s);
    }
}

// Frozensets take none of the mutating methods; their table is fixed once built.
static ov_obj_set_t *set_mutable(ov_obj_t self) {
    // The bulk update methods call this before touching their arguments. A frozenset gets a
    // TypeError that names both types: self must be of type set, not frozenset.
    if (!ov_obj_is_exact_type(self, &ov_type_set)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)OV_QSTR_self,
                                (qstr)OV_QSTR_set, (qstr)ov_obj_get_type(self)->name);
    }
    return set_of(self);
}

ov_obj_t ov_set_copy(ov_obj_t self) {
    return OV_OBJ_FROM_PTR(set_copy_as(set_of(self)->base.type, set_of(self)));
}

// Arguments are merged one at a time, so if a later one raises, the elements added from the
// earlier ones stay in the set.
ov_obj_t ov_set_update(size_t n_args, const ov_obj_t *args) {
    ov_obj_set_t *self = set_mutable(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        set_update_from(self, args[i]);
    }
    return ov_const_none;
}

// Works on a copy of the first set and adds the other arguments to it. With no other arguments it
// is just a copy.
ov_obj_t ov_set_union(size_t n_args, const ov_obj_t *args) {
    ov_obj_set_t *out = set_copy_as(set_of(args[0])->base.type, set_of(args[0]));
    for (size_t i = 1; i < n_args; ++i) {
        set_update_from(out, args[i]);
    }
    return OV_OBJ_FROM_PTR(out);
}

// Removes from dst what every other argument holds. An argument that is the original set
// itself empties the result.
static void set_difference_args(ov_obj_set_t *dst, ov_obj_t self, size_t n_args,
    const ov_obj_t *args) {
    for (size_t i = 1; i < n_args; ++i) {
        if (args[i] == self) {
            // The result is already known to be empty, but the loop goes on, so a later argument
            // that cannot be iterated still raises.
            ov_set_clear(&dst->set);
            continue;
        }
        bool temporary;
        ov_obj_set_t *other = set_from_arg(args[i], &temporary);
        set_difference_update(dst, other);
        set_release(other, temporary);
    }
}

// dst is a copy here, while self is still the original object. That is why set_difference_args
// compares arguments with self and not with dst.
ov_obj_t ov_set_difference(size_t n_args, const ov_obj_t *args) {
    ov_obj_set_t *out = set_copy_as(set_of(args[0])->base.type, set_of(args[0]));
    set_difference_args(out, args[0], n_args, args);
    return OV_OBJ_FROM_PTR(out);
}

// Here dst and self are the same object, so a set passed as its own argument is cleared. Starting
// from {1, 2, 3}, the arguments [2] and [3] leave {1}.
ov_obj_t ov_set_difference_update(size_t n_args, const ov_obj_t *args) {
    set_difference_args(set_mutable(args[0]), args[0], n_args, args);
    return ov_const_none;
}

ov_obj_t ov_set_intersection(ov_obj_t self, ov_obj_t other) {
    bool temporary;
    ov_obj_set_t *o = set_from_arg(other, &temporary);
    ov_obj_set_t *out = set_intersection(set_of(self), o);
    // The result has its own table holding the shared elements, so the temporary can be freed
    // before returning.
    set_release(o, temporary);
    return OV_OBJ_FROM_PTR(out);
}

ov_obj_t ov_set_intersection_update(ov_obj_t self, ov_obj_t other) {
    // Checking mutability first makes a frozenset fail before the other argument is iterated.
    ov_obj_set_t *s = set_mutable(self);
    // The whole result is built before self is cleared. Clearing first would lose the elements,
    // and would also empty other when both are the same set.
    ov_obj_set_t *out = set_of(ov_set_intersection(self, other));
    ov_set_clear(&s->set);
    // self takes over the result's table; out is not used again, so the table keeps a single
    // owner.
    s->set = out->set;
    return ov_const_none;
}

ov_obj_t ov_set_symmetric_difference(ov_obj_t self, ov_obj_t other) {
    ov_obj_set_t *out = set_copy_as(set_of(self)->base.type, set_of(self));
    bool temporary;
    ov_obj_set_t *o = set_from_arg(other, &temporary);
    // When other is self, the copy is passed as both operands, which takes the shortcut that
    // simply clears it.
    set_symmetric_difference_update(out, o == set_of(self) ? out : o);
    set_release(o, temporary);
    return OV_OBJ_FROM_PTR(out);
}

ov_obj_t ov_set_symmetric_difference_update(ov_obj_t self, ov_obj_t other) {
    ov_obj_set_t *s = set_mutable(self);
    bool temporary;
    ov_obj_set_t *o = set_from_arg(other, &temporary);
    // When other is self, s and o are the same pointer and the set ends up empty.
    set_symmetric_difference_update(s, o);
    set_release(o, temporary);
    return ov_const_none;
}

// Builds the full intersection and checks that it is empty. It does not stop at the first common
// element. An empty set is disjoint even from itself.
ov_obj_t ov_set_isdisjoint(ov_obj_t self, ov_obj_t other) {
    bool temporary;
    ov_obj_set_t *o = set_from_arg(other, &temporary);
    ov_obj_set_t *common = set_intersection(set_of(self), o);
    set_release(o, temporary);
    return ov_obj_new_bool(common->set.used == 0);
}

// Equal sets count as subsets, since proper is false. An iterable is made into a set first, so its
// repeated elements do not distort the size comparison.
ov_obj_t ov_set_issubset(ov_obj_t self, ov_obj_t other) {
    bool temporary;
    ov_obj_set_t *o = set_from_arg(other, &temporary);
    bool result = set_is_subset(set_of(self), o, false);
    set_release(o, temporary);
    return ov_obj_new_bool(result);
}

// The subset test with its operands swapped: self is a superset when each element of other is
// found in self.
ov_obj_t ov_set_issuperset(ov_obj_t self, ov_obj_t other) {
    bool temporary;
    ov_obj_set_t *o = set_from_arg(other, &temporary);
    bool result = set_is_subset(o, set_of(self), false);
    set_release(o, temporary);
    return ov_obj_new_bool(result);
}

ov_obj_t ov_set_contains(ov_obj_t self, ov_obj_t item) {
    return ov_obj_new_bool(ov_set_lookup(&set_of(self)->set, item, OV_MAP_LOOKUP) != OV_NULL_OBJ);
}

static ov_obj_t set_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
    const ov_obj_t *args) {
    if (n_kw > 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args > 1) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                1, (int)n_args);
    }
    // type decides whether a set or a frozenset is made. The elements go in through
    // set_update_from, which does not check mutability, so a frozenset can be filled while it is
    // being built.
    ov_obj_set_t *s = set_new(type, 0);
    if (n_args == 1) {
        set_update_from(s, args[0]);
    }
    return OV_OBJ_FROM_PTR(s);
}

// ---- type slots ---------------------------------------------------------------------------

static void set_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    ov_obj_set_t *self = set_of(self_in);
    bool frozen = self->base.type == &ov_type_frozenset;
    if (self->set.used == 0) {
        ov_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    ov_print_str(print, frozen ? "frozenset({" : "{");
    bool first = true;
    for (size_t i = 0; i < self->set.alloc; ++i) {
        if (ov_set_slot_is_filled(&self->set, i)) {
            if (!first) {
                ov_print_str(print, ", ");
            }
            first = false;
            // Elements are printed in their repr form whatever kind was asked for, so strings keep
            // their quotes.
            ov_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    ov_print_str(print, frozen ? "})" : "}");
}

static ov_obj_t set_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    ov_obj_set_t *self = set_of(self_in);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(self->set.used != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int((ov_int_t)self->set.used);
        case OV_UNARY_OP_HASH: {
            // Only a frozenset may be hashed: a set's elements can change, and with them the hash.
            if (self->base.type != &ov_type_frozenset) {
                return OV_NULL_OBJ;  // a set is unhashable
            }
            // A start value of the frozenset type's own (from its name, so the same in every
            // run and build position), plus the elements' hashes; the sum wraps and is cut to
            // a small int. Addition makes it independent of slot order.
            ov_uint_t h = (ov_uint_t)qstr_hash(OV_QSTR_frozenset) << 16;
            for (size_t i = 0; i < self->set.alloc; ++i) {
                if (ov_set_slot_is_filled(&self->set, i)) {
                    h += ov_map_key_hash(self->set.table[i]);
                }
            }
            // Shifting left and back drops the top bit and extends the sign from the one below.
            // With 32-bit words, 0x7FFFFFFF becomes 0xFFFFFFFE and then -1, which fits a small
            // int.
            return ov_obj_new_small_int((ov_int_t)(h << 1) >> 1);
        }
        default:
            return OV_NULL_OBJ;
    }
}

// Null means that the operation is not supported for these operands. In-place operators are first
// mapped to their plain form, so one switch serves both, and in_place then decides whether the
// left operand or a copy of it receives the result.
static ov_obj_t set_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_set_t *self = set_of(lhs);
    // Must come before the type check, because here rhs is the element being sought and can be of
    // another type.
    if (op == OV_BINARY_OP_CONTAINS) {
        return ov_obj_new_bool(ov_set_lookup(&self->set, rhs, OV_MAP_LOOKUP) != OV_NULL_OBJ);
    }
    // Operators do not convert iterables: a set combined with a list gets null here, although the
    // methods would accept the list.
    if (!ov_obj_is_set_or_frozenset(rhs)) {
        return OV_NULL_OBJ;
    }
    ov_obj_set_t *other = set_of(rhs);
    bool update = op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER;
    if (update) {
        op = (ov_binary_op_t)(op + OV_BINARY_OP_INPLACE_DISTANCE);
    }
    // The in-place forms change a set itself; a frozenset gets a new object.
    bool in_place = update && self->base.type == &ov_type_set;
    switch (op) {
        case OV_BINARY_OP_LESS:
            return ov_obj_new_bool(set_is_subset(self, other, true));
        case OV_BINARY_OP_MORE:
            // Greater-than is the subset test with swapped operands. Two sets of which neither
            // contains the other give false for both orderings.
            return ov_obj_new_bool(set_is_subset(other, self, true));
        case OV_BINARY_OP_LESS_EQUAL:
            return ov_obj_new_bool(set_is_subset(self, other, false));
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(set_is_subset(other, self, false));
        case OV_BINARY_OP_EQUAL:
            // With equal sizes and no duplicates, one subset test is enough; the other direction
            // follows.
            return ov_obj_new_bool(self->set.used == other->set.used
                                   && set_is_subset(self, other, false));
        case OV_BINARY_OP_OR: {
            ov_obj_set_t *out = in_place ? self : set_copy_as(self->base.type, self);
            set_update(out, other);
            return OV_OBJ_FROM_PTR(out);
        }
        case OV_BINARY_OP_XOR: {
            ov_obj_set_t *out = in_place ? self : set_copy_as(self->base.type, self);
            // For s ^= s, out and other are the same set, and the helper clears it. For s ^ s, out
            // is a copy, and toggling each element of s empties that copy.
            set_symmetric_difference_update(out, other);
            return OV_OBJ_FROM_PTR(out);
        }
        case OV_BINARY_OP_SUBTRACT: {
            ov_obj_set_t *out = in_place ? self : set_copy_as(self->base.type, self);
            set_difference_update(out, other);
            return OV_OBJ_FROM_PTR(out);
        }
        case OV_BINARY_OP_AND: {
            // The result is complete before self is cleared below, which also makes s &= s work,
            // as the intersection of a set with itself is a copy.
            ov_obj_set_t *out = set_intersection(self, other);
            if (!in_place) {
                return OV_OBJ_FROM_PTR(out);
            }
            ov_set_clear(&self->set);
            self->set = out->set;  // take over the result's table
            return lhs;
        }
        default:
            return OV_NULL_OBJ;
    }
}

// ---- iteration ----------------------------------------------------------------------------

static ov_obj_t set_it_iternext(ov_obj_t self_in) {
    ov_obj_set_it_t *it = (ov_obj_set_it_t *)OV_OBJ_TO_PTR(self_in);
    ov_set_t *set = &it->set->set;
    for (size_t i = it->cur; i < set->alloc; ++i) {
        if (ov_set_slot_is_filled(set, i)) {
            // Stores the slot after the one returned, so the next call does not yield the same
            // element again.
            it->cur = i + 1;
            return set->table[i];
        }
    }
    it->cur = set->alloc;
    return OV_NULL_OBJ;
}

const ov_obj_type_t ov_type_set_it = {.base = {&ov_type_type}, .flags = OV_TF_ITER_NEXT,
    .name = OV_QSTR_iterator, .slot_index_iter = 1,
    .slots = {{.iternext = set_it_iternext}}};

// Builds the iterator in the caller's buffer when there is one and allocates it otherwise. The
// iterator refers to the set itself, not to a copy of its elements.
static ov_obj_t set_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(ov_obj_set_it_t) <= sizeof(ov_obj_iter_buf_t),
                  "a set iterator fits an iterator buffer");
    ov_obj_set_it_t *it = iter_buf != nullptr
        ? (ov_obj_set_it_t *)(void *)iter_buf
        : ov_obj_malloc(ov_obj_set_it_t, &ov_type_set_it);
    // A caller's buffer arrives without a type, so the header is written here for both cases.
    it->base.type = &ov_type_set_it;
    it->iternext = set_it_iternext;
    it->set = set_of(self_in);
    it->cur = 0;
    return OV_OBJ_FROM_PTR(it);
}

// ---- method tables --------------------------------------------------------------------------

static OV_DEFINE_CONST_FUN_OBJ_2(set_add_obj, ov_set_add);
static OV_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, ov_set_clear_method);
static OV_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, ov_set_copy);
static OV_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, ov_set_discard);
// The 1 is the least number of arguments, self, so difference and union may be called without
// others and then return a copy.
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, ov_set_difference);
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, ov_set_difference_update);
static OV_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, ov_set_intersection);
static OV_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, ov_set_intersection_update);
static OV_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, ov_set_isdisjoint);
static OV_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, ov_set_issubset);
static OV_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, ov_set_issuperset);
static OV_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, ov_set_pop);
static OV_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, ov_set_remove);
static OV_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, ov_set_symmetric_difference);
static OV_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, ov_set_symmetric_difference_update);
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_union_obj, 1, ov_set_union);
static OV_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, ov_set_update);
static OV_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, ov_set_contains);

// The methods that leave the set as it is; frozenset has only these.
#define SET_READ_METHODS                                                                         \
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&set_copy_obj)},                                      \
    {OV_ROM_QSTR(OV_QSTR_difference), OV_ROM_PTR(&set_difference_obj)},                          \
    {OV_ROM_QSTR(OV_QSTR_intersection), OV_ROM_PTR(&set_intersection_obj)},                      \
    {OV_ROM_QSTR(OV_QSTR_isdisjoint), OV_ROM_PTR(&set_isdisjoint_obj)},                          \
    {OV_ROM_QSTR(OV_QSTR_issubset), OV_ROM_PTR(&set_issubset_obj)},                              \
    {OV_ROM_QSTR(OV_QSTR_issuperset), OV_ROM_PTR(&set_issuperset_obj)},                          \
    {OV_ROM_QSTR(OV_QSTR_symmetric_difference), OV_ROM_PTR(&set_symmetric_difference_obj)},      \
    {OV_ROM_QSTR(OV_QSTR_union), OV_ROM_PTR(&set_union_obj)},                                    \
    {OV_ROM_QSTR(OV_QSTR___contains__), OV_ROM_PTR(&set_contains_obj)}

// The shared macro supplies the reading methods, so a method added there appears on both types,
// while the mutating ones below belong to set alone.
static const ov_rom_map_elem_t set_locals_table[] = {
    SET_READ_METHODS,
    {OV_ROM_QSTR(OV_QSTR_add), OV_ROM_PTR(&set_add_obj)},
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_PTR(&set_clear_obj)},
    {OV_ROM_QSTR(OV_QSTR_discard), OV_ROM_PTR(&set_discard_obj)},
    {OV_ROM_QSTR(OV_QSTR_difference_update), OV_ROM_PTR(&set_difference_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_intersection_update), OV_ROM_PTR(&set_intersection_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&set_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&set_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_symmetric_difference_update), OV_ROM_PTR(&set_symmetric_difference_update_obj)},
    {OV_ROM_QSTR(OV_QSTR_update), OV_ROM_PTR(&set_update_obj)},
};
static OV_DEFINE_CONST_DICT(set_locals_dict, set_locals_table);

static const ov_rom_map_elem_t frozenset_locals_table[] = {
    SET_READ_METHODS,
};
static OV_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_table);

// ---- the types ------------------------------------------------------------------------------

#define SET_TYPE_SLOTS(locals)                                                            \
    .slot_index_make_new = 1, .slot_index_print = 2, .slot_index_unary_op = 3,            \
    .slot_index_binary_op = 4, .slot_index_iter = 5, .slot_index_locals_dict = 6,         \
    .slots = {{.make_new = set_make_new}, {.print = set_print},                            \
              {.unary_op = set_unary_op}, {.binary_op = set_binary_op},                    \
              {.getiter = set_getiter}, {.locals_dict = &locals}}

// Both types use the same functions in the same slots and differ in their locals dict, name and
// flags. The functions tell them apart by comparing the object's type pointer.
const ov_obj_type_t ov_type_set = {.base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_set,
    SET_TYPE_SLOTS(set_locals_dict)};
// A frozenset compares equal to a set with the same elements.
const ov_obj_type_t ov_type_frozenset = {.base = {&ov_type_type}, .flags = OV_TF_EQ_ANY_TYPE,
    .name = OV_QSTR_frozenset, SET_TYPE_SLOTS(frozenset_locals_dict)};
