// dict and OrderedDict objects, their views and iterators.
//
// Both types share one representation: an object header and an embedded ov_map_t, hashed for
// dict and ordered for OrderedDict. Iteration walks the slots in table order (hash order for
// a dict, insertion order for an OrderedDict), skipping empty and deleted slots.
#include "py/argcheck.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objtypefun.h"
#include "py/stackctrl.h"
#include "py/print.h"
#include "py/runtime.h"

// Nearly every operation here ends in ov_map_lookup on the embedded map, whose mode says whether
// to find, add or remove an entry. Code that changes an existing dict calls dict_check_mutable
// before it touches the table. The constructor, update() and |= feed their entries through the
// same helpers, so later values replace earlier ones in all three. Views and iterators keep a
// reference to the dict and a position in it, not a copy, so they show its current contents. The
// two types share their slot functions and differ in the map's is_ordered flag, the type pointer
// and the method table.
static ov_obj_dict_t *dict_of(ov_obj_t o) {
    return (ov_obj_dict_t *)OV_OBJ_TO_PTR(o);
}

bool ov_obj_is_dict_or_ordereddict(ov_const_obj_t o) {
    // Only the two exact types match; an instance of a class derived from them does not.
    return ov_obj_is_exact_type(o, &ov_type_dict) || ov_obj_is_exact_type(o, &ov_type_ordereddict);
}

// Every mutation of a dict over a constant table is refused with a bare TypeError.
static void dict_check_mutable(ov_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        ov_raise_o(OV_ROM_PTR(&ov_type_TypeError));
    }
}

[[noreturn]] static void dict_raise_key_error(ov_obj_t key) {
    // The exception carries the key object itself, not a text made from it.
    ov_raise_type_arg(&ov_type_KeyError, key);
}

// A new (key, value) tuple.
static ov_obj_t dict_new_pair(const ov_obj_t items[2]) {
    ov_obj_tuple_t *pair = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, 2, &ov_type_tuple);
    pair->len = 2;
    pair->items[0] = items[0];
    pair->items[1] = items[1];
    return OV_OBJ_FROM_PTR(pair);
}

// ---- iteration of arguments ------------------------------------------------------------------

ov_obj_t ov_map_arg_getiter(ov_obj_t o, ov_obj_iter_buf_t *iter_buf) { return ov_getiter(o, iter_buf); }

// Null marks the end, so the loops below compare with OV_NULL_OBJ and may still receive None as an
// ordinary item.
ov_obj_t ov_map_arg_iternext(ov_obj_t it) { return ov_iternext(it); }

// ---- C interface --------------------------------------------------------------------------

void ov_obj_dict_init(ov_obj_dict_t *dict, size_t n_args) {
    // For a record whose storage the caller provides: only the header and map are set up, nothing
    // is allocated for the record itself.
    dict->base.type = &ov_type_dict;
    ov_map_init(&dict->map, n_args);
}

// n_args is the number of entries to make room for at the start; the dict itself is empty.
ov_obj_t ov_obj_new_dict(size_t n_args) {
    ov_obj_dict_t *dict = ov_obj_malloc(ov_obj_dict_t, &ov_type_dict);
    ov_map_init(&dict->map, n_args);
    return OV_OBJ_FROM_PTR(dict);
}

size_t ov_obj_dict_len(ov_obj_t self) {
    return dict_of(self)->map.used;
}

ov_obj_t ov_obj_dict_get(ov_obj_t self, ov_obj_t key) {
    ov_map_elem_t *elem = ov_map_lookup(&dict_of(self)->map, key, OV_MAP_LOOKUP);
    // A plain lookup reports a missing key by null and adds nothing, so the error is raised here.
    if (elem == nullptr) {
        dict_raise_key_error(key);
    }
    return elem->value;
}

ov_obj_t ov_obj_dict_store(ov_obj_t self, ov_obj_t key, ov_obj_t value) {
    ov_obj_dict_t *dict = dict_of(self);
    dict_check_mutable(dict);
    // The lookup returns the entry of an existing key or a newly added one, and either way the
    // value is written through the returned pointer. The entry should not be kept beyond that, as
    // adding another key may move the table.
    ov_map_lookup(&dict->map, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self;
}

ov_obj_t ov_obj_dict_delete(ov_obj_t self, ov_obj_t key) {
    ov_obj_dict_t *dict = dict_of(self);
    dict_check_mutable(dict);
    ov_map_elem_t *elem = ov_map_lookup(&dict->map, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        dict_raise_key_error(key);
    }
    // The removed entry still holds its value after the lookup, which is what ov_dict_pop reads;
    // here it is cleared so that the table no longer refers to the object.
    elem->value = OV_NULL_OBJ;
    return self;
}

ov_obj_t ov_obj_dict_copy(ov_obj_t self) {
    ov_obj_dict_t *src = dict_of(self);
    // The copy keeps the type of the source, so copying an OrderedDict gives an OrderedDict. The
    // values are shared with the source, not copied.
    ov_obj_dict_t *dst = ov_obj_malloc(ov_obj_dict_t, src->base.type);
    // The new table needs the same number of slots, because the entries are copied slot for slot,
    // empty and deleted ones included, without hashing the keys again.
    ov_map_init(&dst->map, src->map.alloc);
    // Same slots, same flags: the copy of a fixed table is an ordinary, writable map.
    dst->map.used = src->map.used;
    // This flag describes the keys in the table, so it must travel with them.
    dst->map.all_keys_are_qstrs = src->map.all_keys_are_qstrs;
    dst->map.is_ordered = src->map.is_ordered;
    // A source without slots has no table to copy from.
    if (src->map.alloc > 0) {
        memcpy(dst->map.table, src->map.table, src->map.alloc * sizeof(ov_map_elem_t));
    }
    return OV_OBJ_FROM_PTR(dst);
}

// Adds every entry of src to dst, in src's iteration order.
void ov_obj_dict_update_from_dict(ov_obj_t dst, ov_obj_t src) {
    ov_obj_dict_t *d = dict_of(dst);
    dict_check_mutable(d);
    // Updating a dict from itself changes nothing, and leaving early avoids adding to the table
    // while walking it.
    if (dst == src) {
        return;
    }
    ov_map_t *src_map = &dict_of(src)->map;
    size_t cur = 0;
    ov_map_elem_t *elem;
    while ((elem = ov_map_iter_next(src_map, &cur)) != nullptr) {
        // A key that is already in dst gets the value from src.
        ov_map_lookup(&d->map, elem->key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = elem->value;
    }
}

// ---- methods -------------------------------------------------------------------------------
// The Python methods of dict and OrderedDict, self first; each raises as the method does.

ov_obj_t ov_dict_get(size_t n_args, const ov_obj_t *args) {
    ov_map_elem_t *elem = ov_map_lookup(&dict_of(args[0])->map, args[1], OV_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    // The default is only returned, never stored; ov_dict_setdefault is the one that stores it.
    return n_args > 2 ? args[2] : ov_const_none;
}

ov_obj_t ov_dict_setdefault(size_t n_args, const ov_obj_t *args) {
    ov_obj_dict_t *dict = dict_of(args[0]);
    dict_check_mutable(dict);
    ov_map_elem_t *elem = ov_map_lookup(&dict->map, args[1], OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry the lookup has just added. A stored None is a real object and
    // counts as present: for {'a': None}, setdefault('a', 5) returns None and leaves the dict
    // alone.
    if (elem->value == OV_NULL_OBJ) {
        elem->value = n_args > 2 ? args[2] : ov_const_none;
    }
    return elem->value;
}

ov_obj_t ov_dict_pop(size_t n_args, const ov_obj_t *args) {
    ov_obj_dict_t *dict = dict_of(args[0]);
    dict_check_mutable(dict);
    ov_map_elem_t *elem = ov_map_lookup(&dict->map, args[1], OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        // With a default, a missing key is not an error and the dict stays unchanged.
        if (n_args > 2) {
            return args[2];
        }
        dict_raise_key_error(args[1]);
    }
    // The value is taken out before the slot is cleared, since the slot is the only place this
    // method has it.
    ov_obj_t value = elem->value;
    elem->value = OV_NULL_OBJ;
    return value;
}

ov_obj_t ov_dict_popitem(ov_obj_t self) {
    ov_obj_dict_t *dict = dict_of(self);
    dict_check_mutable(dict);
    ov_map_t *map = &dict->map;
    if (map->used == 0) {
        ov_raise_msg_varg(&ov_type_KeyError, OV_ERROR_TEXT("pop from empty %q"),
                          (qstr)OV_QSTR_dict);
    }
    ov_map_elem_t *elem;
    if (map->is_ordered) {
        // The most recent entry; the slot after the entries stays empty, as in an ordered table.
        elem = &map->table[map->used - 1];
    } else {
        // A hashed dict gives up the first live entry in table order, which need not be the oldest
        // or the newest.
        size_t cur = 0;
        elem = ov_map_iter_next(map, &cur);
    }
    // The pair is built before the slot is wiped, because wiping erases both key and value.
    ov_obj_t items[2] = {elem->key, elem->value};
    ov_obj_t pair = dict_new_pair(items);
    // In a hashed table a removed entry must stay marked as deleted: an empty slot would end the
    // search for other keys that were placed beyond it after a collision. An ordered table has its
    // entries packed from slot 0, so its last slot can simply become empty.
    elem->key = map->is_ordered ? OV_NULL_OBJ : OV_SENTINEL_OBJ;
    elem->value = OV_NULL_OBJ;
    map->used--;
    return pair;
}

ov_obj_t ov_dict_move_to_end(ov_obj_t self, ov_obj_t key, bool last) {
    // The moves below rely on entries packed from slot 0 in insertion order, which holds for an
    // OrderedDict but not for a hashed table.
    if (!ov_obj_is_exact_type(self, &ov_type_ordereddict)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)OV_QSTR_self,
                                (qstr)OV_QSTR_OrderedDict, (qstr)ov_obj_get_type(self)->name);
    }
    ov_obj_dict_t *dict = dict_of(self);
    dict_check_mutable(dict);
    ov_map_t *map = &dict->map;
    ov_map_elem_t *elem = ov_map_lookup(map, key, OV_MAP_LOOKUP);
    if (elem == nullptr) {
        dict_raise_key_error(key);
    }
    size_t i = (size_t)(elem - map->table);
    // A copy is needed because the shift overwrites the entry's slot.
    ov_map_elem_t moved = *elem;
    if (last) {
        // The later entries move down by one: with a, b, c and b to move, i is 1, one entry (c)
        // shifts to slot 1 and b lands in slot 2, giving a, c, b. memmove is required as the two
        // ranges overlap.
        memmove(&map->table[i], &map->table[i + 1], (map->used - 1 - i) * sizeof(ov_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // To the front, the earlier entries move up by one instead: moving b in a, b, c shifts a
        // to slot 1 and gives b, a, c. The count of entries stays the same in both directions.
        memmove(&map->table[1], &map->table[0], i * sizeof(ov_map_elem_t));
        map->table[0] = moved;
    }
    return ov_const_none;
}

ov_obj_t ov_dict_clear(ov_obj_t self) {
    ov_obj_dict_t *dict = dict_of(self);
    dict_check_mutable(dict);
    ov_map_clear(&dict->map);
    return ov_const_none;
}

// The update rule shared by the constructor, update() and |=: a dict source is copied in its
// iteration order, anything else must yield (key, value) items of exactly two values.
static void dict_update_from(ov_obj_t self, ov_obj_t src) {
    // Checked before the source is read, so a fixed dict is refused even when the source turns out
    // to be empty.
    dict_check_mutable(dict_of(self));
    if (ov_obj_is_dict_or_ordereddict(src)) {
        ov_obj_dict_update_from_dict(self, src);
        return;
    }
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_map_arg_getiter(src, &buf);
    // Each pair is stored as soon as it is read. When a later item is malformed, the pairs before
    // it remain in the dict.
    for (ov_obj_t item; (item = ov_map_arg_iternext(it)) != OV_NULL_OBJ;) {
        ov_obj_iter_buf_t item_buf;
        ov_obj_t item_it = ov_map_arg_getiter(item, &item_buf);
        ov_obj_t key = ov_map_arg_iternext(item_it);
        // An empty item has no key, so its iterator is not asked again after it has ended.
        ov_obj_t value = key == OV_NULL_OBJ ? OV_NULL_OBJ : ov_map_arg_iternext(item_it);
        // The third request must find the end: ('a', 1) is accepted, ('a',) and ('a', 1, 2) raise.
        // Any iterable of two will do, so the string 'ab' stores 'b' under 'a'.
        if (value == OV_NULL_OBJ || ov_map_arg_iternext(item_it) != OV_NULL_OBJ) {
            ov_raise_ValueError(OV_ERROR_TEXT("dict update sequence has wrong length"));
        }
        ov_obj_dict_store(self, key, value);
    }
}

// Keyword arguments, in their table order.
static void dict_update_from_kw(ov_obj_t self, ov_map_t *kw_args) {
    // A null map means that the call had no keyword arguments.
    if (kw_args == nullptr) {
        return;
    }
    size_t cur = 0;
    ov_map_elem_t *elem;
    while ((elem = ov_map_iter_next(kw_args, &cur)) != nullptr) {
        ov_obj_dict_store(self, elem->key, elem->value);
    }
}

ov_obj_t ov_dict_update(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    dict_check_mutable(dict_of(args[0]));
    // n_args includes self, so 2 means one source argument.
    if (n_args > 2) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                2, (int)n_args);
    }
    if (n_args == 2) {
        dict_update_from(args[0], args[1]);
    }
    // The keywords come last and therefore win: d.update({'a': 1}, a=2) leaves 2 under 'a'.
    dict_update_from_kw(args[0], kw_args);
    return ov_const_none;
}

// A new empty dict of the given class; ordered for OrderedDict.
static ov_obj_t dict_new_of_type(const ov_obj_type_t *type, size_t n) {
    ov_obj_t d = ov_obj_new_dict(n);
    dict_of(d)->base.type = type;
    // The flag must be set while the dict is still empty, because it decides how entries are
    // placed in the table and found again.
    dict_of(d)->map.is_ordered = type == &ov_type_ordereddict;
    return d;
}

ov_obj_t ov_dict_fromkeys(size_t n_args, const ov_obj_t *args) {
    // The first argument is the class, not a dict; it decides the type of the result.
    const ov_obj_type_t *type = (const ov_obj_type_t *)OV_OBJ_TO_PTR(args[0]);
    ov_obj_t value = n_args > 2 ? args[2] : ov_const_none;
    ov_obj_t len = ov_obj_len_maybe(args[1]);  // the initial size, when the length is known
    size_t n = len == OV_NULL_OBJ ? 0 : (size_t)ov_obj_small_int_value(len);
    ov_obj_t d = dict_new_of_type(type, n);
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_map_arg_getiter(args[1], &buf);
    for (ov_obj_t key; (key = ov_map_arg_iternext(it)) != OV_NULL_OBJ;) {
        // Every key gets the same value object, so a list passed as the value is shared between
        // them. A repeated key leaves one entry.
        ov_obj_dict_store(d, key, value);
    }
    return d;
}

static ov_obj_t dict_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
    const ov_obj_t *args) {
    // There is no self here, so the limit is 1 where ov_dict_update has 2.
    if (n_args > 1) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                1, (int)n_args);
    }
    // The requested type passes through to the new dict, which is how one constructor serves both
    // types.
    ov_obj_t d = dict_new_of_type(type, 0);
    if (n_args == 1) {
        dict_update_from(d, args[0]);
    }
    if (n_kw > 0) {
        // The keyword pairs follow the positional values: view them as a constant table.
        ov_map_t kw;
        // The arguments lie as key, value, key, value, the layout of a table of entries, so they
        // can be walked as a map without copying. The view is only read and does not outlive this
        // call.
        ov_map_init_fixed_table(&kw, n_kw, (const ov_rom_map_elem_t *)(const void *)&args[n_args]);
        dict_update_from_kw(d, &kw);
    }
    return d;
}

// ---- type slots ---------------------------------------------------------------------------

static void dict_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    ov_obj_dict_t *dict = dict_of(self);
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    bool json = kind == PRINT_JSON;
    // Anything but a plain dict is shown inside its type name, as in OrderedDict({'a': 1}). JSON
    // has no such form, so there the wrapper is left out.
    bool wrap = !json && dict->base.type != &ov_type_dict;
    if (!json) {
        // Elements are printed in repr form even for str(d), so that strings inside the dict keep
        // their quotes.
        kind = PRINT_REPR;
    }
    if (wrap) {
        ov_printf(print, "%q(", (qstr)dict->base.type->name);
    }
    ov_print_str(print, "{");
    bool first = true;
    size_t cur = 0;
    ov_map_elem_t *elem;
    while ((elem = ov_map_iter_next(&dict->map, &cur)) != nullptr) {
        if (!first) {
            ov_print_str(print, item_separator);
        }
        first = false;
        // JSON keys must be strings. A string key brings its own quotes when printed, so they are
        // added only to the other kinds: {1: 2} becomes {"1": 2}.
        bool quote_key = json && !ov_obj_is_qstr(elem->key)
            && !ov_obj_is_exact_type(elem->key, &ov_type_str);
        if (quote_key) {
            ov_print_str(print, "\"");
        }
        ov_obj_print_helper(print, elem->key, kind);
        if (quote_key) {
            ov_print_str(print, "\"");
        }
        ov_print_str(print, key_separator);
        ov_obj_print_helper(print, elem->value, kind);
    }
    ov_print_str(print, "}");
    if (wrap) {
        ov_print_str(print, ")");
    }
}

static ov_obj_t dict_unary_op(ov_unary_op_t op, ov_obj_t self) {
    ov_obj_dict_t *dict = dict_of(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(dict->map.used != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int((ov_int_t)dict->map.used);
        default:
            // Hashing falls in here too, so this slot offers no hash for a dict.
            return OV_NULL_OBJ;
    }
}

// Equality of two dicts of the same type (the caller has checked the types).
static bool dict_equal(ov_obj_dict_t *a, ov_obj_dict_t *b) {
    // The same object is equal to itself without a look at the values, even when one of them is a
    // NaN.
    if (a == b) {
        return true;
    }
    // Nested containers compare recursively through here.
    ov_stack_check();
    // Both dicts have the same type, so testing the flag of one is enough.
    if (a->map.is_ordered) {
        // OrderedDict: pairwise equal in iteration order, running out together.
        size_t ca = 0, cb = 0;
        for (;;) {
            ov_map_elem_t *ea = ov_map_iter_next(&a->map, &ca);
            ov_map_elem_t *eb = ov_map_iter_next(&b->map, &cb);
            if (ea == nullptr || eb == nullptr) {
                // Reached when at least one side has ended; they are equal only if both pointers
                // are null, that is, both ended at the same step.
                return ea == eb;
            }
            if (!ov_obj_equal(ea->key, eb->key) || !ov_obj_equal(ea->value, eb->value)) {
                return false;
            }
        }
    }
    // With equal counts it is enough to find each key of a in b: b then has no room for a key that
    // a lacks.
    if (a->map.used != b->map.used) {
        return false;
    }
    size_t cur = 0;
    ov_map_elem_t *ea;
    while ((ea = ov_map_iter_next(&a->map, &cur)) != nullptr) {
        ov_map_elem_t *eb = ov_map_lookup(&b->map, ea->key, OV_MAP_LOOKUP);
        if (eb == nullptr || !ov_obj_equal(ea->value, eb->value)) {
            return false;
        }
    }
    return true;
}

static ov_obj_t dict_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_dict_t *dict = dict_of(lhs);
    switch (op) {
        case OV_BINARY_OP_CONTAINS:
            // The container is the left operand here, although Python writes it on the right: for
            // k in d, lhs is d and rhs is k.
            return ov_obj_new_bool(ov_map_lookup(&dict->map, rhs, OV_MAP_LOOKUP) != nullptr);
        case OV_BINARY_OP_EQUAL:
            // The types must match exactly, so a dict and an OrderedDict with the same entries are
            // unequal. The first test keeps values that are not heap objects out of the type
            // comparison.
            if (!ov_obj_is_obj(rhs) || ov_obj_get_type(rhs) != dict->base.type) {
                return ov_const_false;
            }
            return ov_obj_new_bool(dict_equal(dict, dict_of(rhs)));
        case OV_BINARY_OP_OR:
            // The | operator takes only another dict, whereas |= below also accepts a sequence of
            // pairs.
            if (!ov_obj_is_dict_or_ordereddict(rhs)) {
                return OV_NULL_OBJ;
            }
            // The left operand stays untouched and gives the result its type; on shared keys the
            // right one wins, so {'a': 1} | {'a': 2} is {'a': 2}.
            lhs = ov_obj_dict_copy(lhs);
            ov_obj_dict_update_from_dict(lhs, rhs);
            return lhs;
        case OV_BINARY_OP_INPLACE_OR:
            dict_update_from(lhs, rhs);
            // Returning the same object keeps other references to the dict in step with the
            // change.
            return lhs;
        default:
            return OV_NULL_OBJ;
    }
}

static ov_obj_t dict_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    // One slot serves all three forms of subscription: null in value deletes, the sentinel loads,
    // and any other object is stored. Only the load has a result other than None.
    if (value == OV_NULL_OBJ) {
        ov_obj_dict_delete(self, index);
        return ov_const_none;
    }
    if (value == OV_SENTINEL_OBJ) {
        return ov_obj_dict_get(self, index);
    }
    ov_obj_dict_store(self, index, value);
    return ov_const_none;
}

// ---- iterators and views --------------------------------------------------------------------

static ov_obj_t dict_view_it_iternext(ov_obj_t self_in) {
    ov_obj_dict_view_it_t *self = (ov_obj_dict_view_it_t *)OV_OBJ_TO_PTR(self_in);
    // The lookup advances cur past the entry it returns, so this position in the live table is all
    // the state that the iterator needs.
    ov_map_elem_t *elem = ov_map_iter_next(&dict_of(self->dict)->map, &self->cur);
    if (elem == nullptr) {
        return OV_NULL_OBJ;
    }
    switch (self->kind) {
        case OV_DICT_VIEW_ITEMS: {
            ov_obj_t items[2] = {elem->key, elem->value};
            // Each step of an items iterator allocates a new tuple, while keys and values are
            // returned as stored.
            return dict_new_pair(items);
        }
        case OV_DICT_VIEW_KEYS:
            return elem->key;
        default:
            return elem->value;
    }
}

// With this flag the iter slot holds the iternext function directly; the views below put a getiter
// function in the same slot.
const ov_obj_type_t ov_type_dict_view_it = {.base = {&ov_type_type}, .flags = OV_TF_ITER_NEXT,
    .name = OV_QSTR_iterator, .slot_index_iter = 1,
    .slots = {{.iternext = dict_view_it_iternext}}};

// Builds an iterator over dict in the caller's buffer (16 bytes) or on the heap.
static ov_obj_t dict_new_iter(ov_obj_t dict, ov_dict_view_kind_t kind, ov_obj_iter_buf_t *buf) {
    static_assert(sizeof(ov_obj_dict_view_it_t) <= sizeof(ov_obj_iter_buf_t),
                  "a dict iterator fits an iterator buffer");
    ov_obj_dict_view_it_t *it = buf != nullptr
        ? (ov_obj_dict_view_it_t *)(void *)buf
        : ov_obj_malloc(ov_obj_dict_view_it_t, &ov_type_dict_view_it);
    // Storage from the caller's buffer has no type yet, so it is set here for both cases. Such an
    // iterator is valid only as long as the buffer is.
    it->base.type = &ov_type_dict_view_it;
    it->kind = kind;
    it->dict = dict;
    it->cur = 0;
    return OV_OBJ_FROM_PTR(it);
}

static ov_obj_t dict_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    // Iterating over a dict itself yields its keys, as iterating over its keys view does.
    return dict_new_iter(self, OV_DICT_VIEW_KEYS, iter_buf);
}

static ov_obj_dict_view_t *view_of(ov_obj_t o) {
    return (ov_obj_dict_view_t *)OV_OBJ_TO_PTR(o);
}

// Indexed by the view kind, as dict_view_types is, so both tables must follow the order items,
// keys, values.
static const qstr dict_view_names[] = {OV_QSTR_dict_items, OV_QSTR_dict_keys, OV_QSTR_dict_values};

static void dict_view_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    ov_obj_dict_view_t *self = view_of(self_in);
    ov_printf(print, "%q([", dict_view_names[self->kind]);
    ov_obj_iter_buf_t buf;
    // The iterator lives in a local buffer, so the walk itself needs no heap record; an items view
    // still allocates a tuple per entry.
    ov_obj_t it = dict_new_iter(self->dict, self->kind, &buf);
    bool first = true;
    ov_obj_t next;
    while ((next = dict_view_it_iternext(it)) != OV_NULL_OBJ) {
        if (!first) {
            ov_print_str(print, ", ");
        }
        first = false;
        ov_obj_print_helper(print, next, PRINT_REPR);
    }
    ov_print_str(print, "])");
}

static ov_obj_t dict_view_unary_op(ov_unary_op_t op, ov_obj_t self_in) {
    ov_obj_dict_view_t *self = view_of(self_in);
    switch (op) {
        case OV_UNARY_OP_HASH:
            // Only a values view is hashable, by identity; the others are not.
            if (self->kind == OV_DICT_VIEW_VALUES) {
                // The hash comes from the address of the view, not from the dict, so two views of
                // one dict may hash differently. The two lowest address bits are dropped.
                return ov_obj_new_small_int((ov_int_t)((uintptr_t)self_in >> 2));
            }
            return OV_NULL_OBJ;
        default:
            // Truth and length are those of the dict, so a view's length follows later additions
            // and removals.
            return dict_unary_op(op, self->dict);
    }
}

static ov_obj_t dict_view_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_dict_view_t *self = view_of(lhs);
    // A key can be looked up directly in the map. For items and values this slot gives no answer.
    if (op == OV_BINARY_OP_CONTAINS && self->kind == OV_DICT_VIEW_KEYS) {
        return dict_binary_op(op, self->dict, rhs);
    }
    return OV_NULL_OBJ;
}

static ov_obj_t dict_view_getiter(ov_obj_t self_in, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_dict_view_t *self = view_of(self_in);
    return dict_new_iter(self->dict, self->kind, iter_buf);
}

// The three view types share all their functions; the kind stored in each view selects what is
// printed or iterated.
#define DICT_VIEW_TYPE(view)                                                              \
    const ov_obj_type_t ov_type_##view = {.base = {&ov_type_type}, .flags = 0,            \
        .name = OV_QSTR_##view, .slot_index_print = 1, .slot_index_unary_op = 2,          \
        .slot_index_binary_op = 3, .slot_index_iter = 4,                                  \
        .slots = {{.print = dict_view_print}, {.unary_op = dict_view_unary_op},           \
                  {.binary_op = dict_view_binary_op}, {.getiter = dict_view_getiter}}};
DICT_VIEW_TYPE(dict_items)
DICT_VIEW_TYPE(dict_keys)
DICT_VIEW_TYPE(dict_values)

static const ov_obj_type_t *const dict_view_types[] = {
    &ov_type_dict_items, &ov_type_dict_keys, &ov_type_dict_values};

ov_obj_t ov_obj_new_dict_view(ov_obj_t dict, ov_dict_view_kind_t kind) {
    // The kind picks the type and is also stored, and the two must agree because the shared
    // functions read only the stored one.
    ov_obj_dict_view_t *view = ov_obj_malloc(ov_obj_dict_view_t, dict_view_types[kind]);
    view->dict = dict;
    view->kind = kind;
    return OV_OBJ_FROM_PTR(view);
}

// ---- method tables --------------------------------------------------------------------------

static ov_obj_t dict_items_method(ov_obj_t self) { return ov_obj_new_dict_view(self, OV_DICT_VIEW_ITEMS); }
static ov_obj_t dict_keys_method(ov_obj_t self) { return ov_obj_new_dict_view(self, OV_DICT_VIEW_KEYS); }
static ov_obj_t dict_values_method(ov_obj_t self) { return ov_obj_new_dict_view(self, OV_DICT_VIEW_VALUES); }

// The special methods reach the same subscription as d[k], d[k] = v and del d[k].
static ov_obj_t dict_getitem_method(ov_obj_t self, ov_obj_t key) {
    // The sentinel asks for a load, matching the convention in dict_subscr.
    return ov_obj_subscr(self, key, OV_SENTINEL_OBJ);
}
static ov_obj_t dict_setitem_method(ov_obj_t self, ov_obj_t key, ov_obj_t value) {
    ov_obj_subscr(self, key, value);
    return ov_const_none;
}
static ov_obj_t dict_delitem_method(ov_obj_t self, ov_obj_t key) {
    // Null in place of a value asks for deletion, so a missing key raises KeyError just as del
    // d[k] does.
    ov_obj_subscr(self, key, OV_NULL_OBJ);
    return ov_const_none;
}

// move_to_end(key, last=True)
static ov_obj_t dict_move_to_end_method(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    // These constants index both allowed and vals, so they must keep the order of the table.
    enum { ARG_key, ARG_last };
    static const ov_arg_t allowed[] = {
        {OV_QSTR_key, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_NULL_OBJ}},
        {OV_QSTR_last, OV_ARG_BOOL, {.u_bool = true}},
    };
    ov_arg_val_t vals[OV_ARRAY_SIZE(allowed)];
    // self is not in the table, so parsing starts at the second argument and counts one fewer.
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, OV_ARRAY_SIZE(allowed), allowed, vals);
    return ov_dict_move_to_end(args[0], vals[ARG_key].u_obj, vals[ARG_last].u_bool);
}

static OV_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, ov_dict_clear);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, ov_obj_dict_copy);
// The bounds include self: d.get(k) passes 2 arguments and d.get(k, default) passes 3. The
// functions rely on this when they read args[1] without a check and test n_args > 2 for the
// default.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, ov_dict_get);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items_method);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys_method);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, ov_dict_pop);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, ov_dict_popitem);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, ov_dict_setdefault);
// Only a minimum is given here, so ov_dict_update checks the upper limit itself.
static OV_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, ov_dict_update);
static OV_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values_method);
static OV_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem_method);
static OV_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem_method);
static OV_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem_method);
static OV_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end_method);
// The class takes the place of self in the count, so the iterable is required and the value is
// optional.
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, ov_dict_fromkeys);
// fromkeys is called on the class: each type gets an entry fixed to itself.
static OV_DEFINE_CONST_TYPE_FUN_OBJ(dict_fromkeys_obj, ov_type_dict, dict_fromkeys_fun_obj);
static OV_DEFINE_CONST_TYPE_FUN_OBJ(ordereddict_fromkeys_obj, ov_type_ordereddict, dict_fromkeys_fun_obj);

// An entry added here appears on both types. The last one has no comma, because the tables below
// write it after the macro name.
#define DICT_COMMON_METHODS                                                        \
    {OV_ROM_QSTR(OV_QSTR___getitem__), OV_ROM_PTR(&dict_getitem_obj)},             \
    {OV_ROM_QSTR(OV_QSTR___setitem__), OV_ROM_PTR(&dict_setitem_obj)},             \
    {OV_ROM_QSTR(OV_QSTR___delitem__), OV_ROM_PTR(&dict_delitem_obj)},             \
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_PTR(&dict_clear_obj)},                     \
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&dict_copy_obj)},                       \
    {OV_ROM_QSTR(OV_QSTR_get), OV_ROM_PTR(&dict_get_obj)},                         \
    {OV_ROM_QSTR(OV_QSTR_items), OV_ROM_PTR(&dict_items_obj)},                     \
    {OV_ROM_QSTR(OV_QSTR_keys), OV_ROM_PTR(&dict_keys_obj)},                       \
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&dict_pop_obj)},                         \
    {OV_ROM_QSTR(OV_QSTR_popitem), OV_ROM_PTR(&dict_popitem_obj)},                 \
    {OV_ROM_QSTR(OV_QSTR_setdefault), OV_ROM_PTR(&dict_setdefault_obj)},           \
    {OV_ROM_QSTR(OV_QSTR_update), OV_ROM_PTR(&dict_update_obj)},                   \
    {OV_ROM_QSTR(OV_QSTR_values), OV_ROM_PTR(&dict_values_obj)}

static const ov_rom_map_elem_t dict_locals_table[] = {
    DICT_COMMON_METHODS,
    {OV_ROM_QSTR(OV_QSTR_fromkeys), OV_ROM_PTR(&dict_fromkeys_obj)},
};
static OV_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_table);

// Beyond the shared methods, an OrderedDict has its own fromkeys entry, bound to its type, and
// move_to_end, which needs an ordered table.
static const ov_rom_map_elem_t ordereddict_locals_table[] = {
    DICT_COMMON_METHODS,
    {OV_ROM_QSTR(OV_QSTR_fromkeys), OV_ROM_PTR(&ordereddict_fromkeys_obj)},
    {OV_ROM_QSTR(OV_QSTR_move_to_end), OV_ROM_PTR(&dict_move_to_end_obj)},
};
static OV_DEFINE_CONST_DICT(ordereddict_locals_dict, ordereddict_locals_table);

// ---- the types ------------------------------------------------------------------------------

#define DICT_TYPE_SLOTS(locals)                                                           \
    .slot_index_make_new = 1, .slot_index_print = 2, .slot_index_unary_op = 3,            \
    .slot_index_binary_op = 4, .slot_index_subscr = 5, .slot_index_iter = 6,              \
    .slot_index_locals_dict = 7,                                                          \
    .slots = {{.make_new = dict_make_new}, {.print = dict_print},                          \
              {.unary_op = dict_unary_op}, {.binary_op = dict_binary_op},                  \
              {.subscr = dict_subscr}, {.getiter = dict_getiter}, {.locals_dict = &locals}}

// Both types use the same slot functions, which tell them apart at run time by the type pointer or
// the map's is_ordered flag. Only the name and the method table differ in these two definitions.
const ov_obj_type_t ov_type_dict = {.base = {&ov_type_type}, .flags = OV_TF_JSON,
    .name = OV_QSTR_dict, DICT_TYPE_SLOTS(dict_locals_dict)};
const ov_obj_type_t ov_type_ordereddict = {.base = {&ov_type_type}, .flags = OV_TF_JSON,
    .name = OV_QSTR_OrderedDict, DICT_TYPE_SLOTS(ordereddict_locals_dict)};
