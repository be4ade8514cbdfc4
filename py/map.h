// Hash maps and sets: the associative tables behind dict, OrderedDict, set, frozenset, module
// and class name spaces, keyword bundles and the constant member tables in flash.
//
// A map is hashed (open addressing, linear probing, tombstones keep probe chains intact) or
// ordered (a plain array in insertion order, searched linearly). A fixed map wraps a constant
// table and allows only plain lookups. Slot keys: OV_NULL_OBJ = empty, OV_SENTINEL_OBJ =
// deleted, anything else = live. The flag all_keys_are_qstrs is true only while every live key
// is an interned string; lookups then compare by identity and use the stored 8-bit hash.
#pragma once
#include "py/obj.h"

// The key-only table behind set and frozenset: same slot encoding as map keys.
struct ov_set_t {
    size_t alloc;
    size_t used;
    ov_obj_t *table;
};

// How a lookup treats a missing or present key.
typedef enum _ov_map_lookup_kind_t {
    OV_MAP_LOOKUP = 0,
    OV_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    OV_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    // Sets only: add a missing key, remove a present one.
    OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
} ov_map_lookup_kind_t;

// True for a slot that holds a live key (neither empty nor deleted).
static inline bool ov_map_slot_is_filled(const ov_map_t *map, size_t pos) {
    ov_obj_t k = map->table[pos].key;
    return k != OV_NULL_OBJ && k != OV_SENTINEL_OBJ;
}
static inline bool ov_set_slot_is_filled(const ov_set_t *set, size_t pos) {
    ov_obj_t k = set->table[pos];
    return k != OV_NULL_OBJ && k != OV_SENTINEL_OBJ;
}

// Hashed, alloc = n exactly (zeroed table when n > 0), empty, all_keys_are_qstrs set.
void ov_map_init(ov_map_t *map, size_t n);
// Fixed and ordered over a constant table of n entries; used = n.
void ov_map_init_fixed_table(ov_map_t *map, size_t n, const ov_rom_map_elem_t *table);
// Frees a non-fixed table; alloc and used become 0, flags are kept.
void ov_map_deinit(ov_map_t *map);
// Frees a non-fixed table; afterwards empty, not fixed, all_keys_are_qstrs set, is_ordered kept.
void ov_map_clear(ov_map_t *map);
// Returns the slot of key, or nullptr. After an add the caller stores the value (a new key's
// value is OV_NULL_OBJ). After a remove the returned slot still holds the removed value.
// Any kind but OV_MAP_LOOKUP on a fixed map raises TypeError (no message): user code reaches
// it by storing into a name space over a constant table.
ov_map_elem_t *ov_map_lookup(ov_map_t *map, ov_obj_t index, ov_map_lookup_kind_t lookup_kind);
// Grows a hashed table to the next size and re-inserts the live entries in slot order.
void ov_map_rehash(ov_map_t *map);
// The hash a table position is taken from: an interned string's stored hash, a small int's
// value, a heap str's or bytes' stored hash, the answer of the type's unary_op (TypeError
// "unsupported type for __hash__: '<type>'" when it answers null), or, for a type without
// unary_op, the object word itself. Taken as unsigned, so negative hashes give valid positions.
ov_uint_t ov_map_key_hash(ov_obj_t key);
// Next table size for a hashed table of old size `alloc` (the growth list, then 1.5x, odd).
size_t ov_map_next_alloc(size_t alloc);

// The next live slot at or after *cur, with *cur moved past it; nullptr at the end. A position
// beyond the table (one that shrank during the iteration) ends the iteration.
ov_map_elem_t *ov_map_iter_next(const ov_map_t *map, size_t *cur);

void ov_set_init(ov_set_t *set, size_t n);
// Returns the key object (found or added), or OV_NULL_OBJ.
ov_obj_t ov_set_lookup(ov_set_t *set, ov_obj_t index, ov_map_lookup_kind_t lookup_kind);
// Removes and returns the live element in the lowest slot, or OV_NULL_OBJ when empty.
ov_obj_t ov_set_remove_first(ov_set_t *set);
void ov_set_clear(ov_set_t *set);
void ov_set_rehash(ov_set_t *set);

// ---- dict and OrderedDict -------------------------------------------------------------------

extern const ov_obj_type_t ov_type_ordereddict;
extern const ov_obj_type_t ov_type_dict_items;
extern const ov_obj_type_t ov_type_dict_keys;
extern const ov_obj_type_t ov_type_dict_values;
extern const ov_obj_type_t ov_type_dict_view_it;

typedef enum : uint8_t {
    OV_DICT_VIEW_ITEMS = 0,
    OV_DICT_VIEW_KEYS = 1,
    OV_DICT_VIEW_VALUES = 2,
} ov_dict_view_kind_t;

struct ov_obj_dict_view_t {
    ov_obj_base_t base;
    ov_obj_t dict;
    ov_dict_view_kind_t kind;
};

// Fits an ov_obj_iter_buf_t, so iterating a dict needs no allocation.
struct ov_obj_dict_view_it_t {
    ov_obj_base_t base;
    ov_dict_view_kind_t kind;
    ov_obj_t dict;
    size_t cur;  // next slot to look at
};

static inline ov_map_t *ov_obj_dict_get_map(ov_obj_t dict) {
    return &((ov_obj_dict_t *)OV_OBJ_TO_PTR(dict))->map;
}
// Exactly dict or OrderedDict.
bool ov_obj_is_dict_or_ordereddict(ov_const_obj_t o);
ov_obj_t ov_obj_new_dict(size_t n_args);
void ov_obj_dict_init(ov_obj_dict_t *dict, size_t n_args);
size_t ov_obj_dict_len(ov_obj_t self);
// KeyError with the key when missing.
ov_obj_t ov_obj_dict_get(ov_obj_t self, ov_obj_t key);
// Store and delete raise a bare TypeError on a dict over a constant table; delete raises
// KeyError with the key when missing. Both return self.
ov_obj_t ov_obj_dict_store(ov_obj_t self, ov_obj_t key, ov_obj_t value);
ov_obj_t ov_obj_dict_delete(ov_obj_t self, ov_obj_t key);
// Same type and flags, the table copied slot for slot; the copy is never fixed.
ov_obj_t ov_obj_dict_copy(ov_obj_t self);
// Adds src's entries to dst in src's iteration order (nothing when they are the same dict).
void ov_obj_dict_update_from_dict(ov_obj_t dst, ov_obj_t src);
ov_obj_t ov_obj_new_dict_view(ov_obj_t dict, ov_dict_view_kind_t kind);

// Python methods, self first (args[0] for the variable-count ones), for the method tables.
ov_obj_t ov_dict_get(size_t n_args, const ov_obj_t *args);         // self, key[, default]
ov_obj_t ov_dict_setdefault(size_t n_args, const ov_obj_t *args);  // self, key[, default]
ov_obj_t ov_dict_pop(size_t n_args, const ov_obj_t *args);         // self, key[, default]
// An OrderedDict gives its newest entry, a dict the entry in its lowest occupied slot.
ov_obj_t ov_dict_popitem(ov_obj_t self);
// OrderedDict only (TypeError naming self otherwise).
ov_obj_t ov_dict_move_to_end(ov_obj_t self, ov_obj_t key, bool last);
ov_obj_t ov_dict_clear(ov_obj_t self);
// self[, source], then the keyword arguments in their table order (kw_args may be null).
ov_obj_t ov_dict_update(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args);
ov_obj_t ov_dict_fromkeys(size_t n_args, const ov_obj_t *args);  // class, iterable[, value]

// Iteration over the argument of a constructor, update or set method: the runtime's
// ov_getiter and ov_iternext (any iterable, user classes included; OV_NULL_OBJ at the end).
ov_obj_t ov_map_arg_getiter(ov_obj_t o, ov_obj_iter_buf_t *iter_buf);
ov_obj_t ov_map_arg_iternext(ov_obj_t it);

// ---- set and frozenset ----------------------------------------------------------------------

extern const ov_obj_type_t ov_type_set;
extern const ov_obj_type_t ov_type_frozenset;
extern const ov_obj_type_t ov_type_set_it;

struct ov_obj_set_t {
    ov_obj_base_t base;
    ov_set_t set;
};

// Fits an ov_obj_iter_buf_t.
struct ov_obj_set_it_t {
    ov_obj_base_t base;
    ov_iternext_fun_t iternext;
    ov_obj_set_t *set;
    size_t cur;
};

bool ov_obj_is_set_or_frozenset(ov_const_obj_t o);
ov_obj_t ov_obj_new_set(size_t n_args, const ov_obj_t *items);
void ov_obj_set_store(ov_obj_t self, ov_obj_t item);

// Python methods of set, self first, for the method table.
ov_obj_t ov_set_add(ov_obj_t self, ov_obj_t item);
ov_obj_t ov_set_discard(ov_obj_t self, ov_obj_t item);
ov_obj_t ov_set_remove(ov_obj_t self, ov_obj_t item);  // KeyError with the item when missing
ov_obj_t ov_set_pop(ov_obj_t self);
ov_obj_t ov_set_clear_method(ov_obj_t self);
// The rest take any iterable where a set is expected (turned into a temporary set that is
// released afterwards); the _update forms and update are set-only (TypeError naming self).
ov_obj_t ov_set_copy(ov_obj_t self);
ov_obj_t ov_set_update(size_t n_args, const ov_obj_t *args);             // self, *iterables
ov_obj_t ov_set_union(size_t n_args, const ov_obj_t *args);              // self, *iterables
ov_obj_t ov_set_difference(size_t n_args, const ov_obj_t *args);         // self, *iterables
ov_obj_t ov_set_difference_update(size_t n_args, const ov_obj_t *args);  // self, *iterables
ov_obj_t ov_set_intersection(ov_obj_t self, ov_obj_t other);
ov_obj_t ov_set_intersection_update(ov_obj_t self, ov_obj_t other);
ov_obj_t ov_set_symmetric_difference(ov_obj_t self, ov_obj_t other);
ov_obj_t ov_set_symmetric_difference_update(ov_obj_t self, ov_obj_t other);
ov_obj_t ov_set_isdisjoint(ov_obj_t self, ov_obj_t other);
ov_obj_t ov_set_issubset(ov_obj_t self, ov_obj_t other);
ov_obj_t ov_set_issuperset(ov_obj_t self, ov_obj_t other);
ov_obj_t ov_set_contains(ov_obj_t self, ov_obj_t item);
