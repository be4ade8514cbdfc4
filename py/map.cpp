// Hash maps and sets (see map.h for the slot encoding and the flags).
//
// Invariants kept here: a hashed table always has at least one empty slot or is completely
// live/deleted, in which case an add reuses a tombstone or grows the table; an ordered table
// holds its `used` entries in slots 0..used-1 and only empty slots after them; the lookup cache
// is a hint only, so a stale entry never gives a wrong answer (the key word is compared).
#include <cstring>
#include "py/map.h"
#include "py/stackctrl.h"
#include "py/misc.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// Recognised when the bytes type is linked in.
[[gnu::weak]] extern const ov_obj_type_t ov_type_bytes;

// Hashed tables grow through this list; past its end by 1.5x with bit 0 set.
static const uint16_t map_alloc_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691,
    919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};

size_t ov_map_next_alloc(size_t alloc) {
    size_t x = alloc + 1;
    for (size_t i = 0; i < OV_ARRAY_SIZE(map_alloc_sizes); ++i) {
        if (map_alloc_sizes[i] >= x) {
            return map_alloc_sizes[i];
        }
    }
    return (x + x / 2) | 1;
}

// Allocates a zeroed table of n elements of elem_size bytes; raises MemoryError on failure
// (including a size that does not fit a word), before the caller changes anything.
static void *map_alloc_table(size_t n, size_t elem_size) {
    if (n > SIZE_MAX / elem_size) {
        m_malloc_fail(SIZE_MAX);
    }
    return m_malloc0(n * elem_size);
}

// ---- lookup cache ---------------------------------------------------------------------------

static inline uint8_t *map_cache_entry(ov_obj_t key) {
    return &OV_STATE_VM(map_lookup_cache)[((ov_uint_t)key >> 2) & 127];
}
static inline void map_cache_set(ov_obj_t key, size_t pos) {
    *map_cache_entry(key) = (uint8_t)(pos & 0xff);
}

// ---- hashing and comparison -----------------------------------------------------------------

// The hash of an object other than a small int or an interned string: a heap str or bytes
// has its stored hash (computed on first use), a type with a unary_op slot decides itself and
// an unhashable one answers null; a type without the slot hashes to its own word.
static ov_int_t map_object_hash(ov_obj_t key) {
    if (ov_obj_is_exact_type(key, &ov_type_str) || ov_obj_is_exact_type(key, &ov_type_bytes)) {
        ov_obj_str_t *s = (ov_obj_str_t *)OV_OBJ_TO_PTR(key);
        if (s->hash == 0) {
            s->hash = qstr_compute_hash(s->data, s->len);
        }
        return (ov_int_t)s->hash;
    }
    const ov_obj_type_t *type = ov_obj_get_type(key);
    if (!OV_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return (ov_int_t)((uintptr_t)key << 1) >> 1;
    }
    // Hashing a nested container recurses through here.
    ov_stack_check();
    ov_obj_t h = OV_OBJ_TYPE_GET_SLOT(type, unary_op)(OV_UNARY_OP_HASH, key);
    if (h == OV_NULL_OBJ) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("unsupported type for %q: '%s'"),
                                (qstr)OV_QSTR___hash__, ov_obj_get_type_str(key));
    }
    return ov_obj_is_small_int(h) ? ov_obj_small_int_value(h) : ov_obj_get_int_truncated(h);
}

// The hash used for table positions, taken as unsigned so that negative hashes (hash(-1))
// still give a valid position.
static inline ov_uint_t map_key_hash(ov_obj_t key) {
    if (ov_obj_is_small_int(key)) {
        return (ov_uint_t)ov_obj_small_int_value(key);
    }
    if (ov_obj_is_qstr(key)) {
        return qstr_hash(ov_obj_qstr_value(key));
    }
    return (ov_uint_t)map_object_hash(key);
}

ov_uint_t ov_map_key_hash(ov_obj_t key) {
    return map_key_hash(key);
}

static inline bool map_key_equal(ov_obj_t slot_key, ov_obj_t key, bool compare_only_ptrs) {
    if (slot_key == key) {
        return true;
    }
    if (compare_only_ptrs) {
        return false;
    }
    // Distinct small ints, distinct interned strings and a small int against an interned
    // string are never equal: no need to ask the object model.
    if ((ov_obj_is_small_int(slot_key) || ov_obj_is_qstr(slot_key))
        && (ov_obj_is_small_int(key) || ov_obj_is_qstr(key))) {
        return false;
    }
    // Two heap strings (the common key of a dict built at run time): their stored hashes and
    // lengths settle most comparisons without the generic equality.
    if (ov_obj_is_exact_type(slot_key, &ov_type_str)) {
        if (ov_obj_is_exact_type(key, &ov_type_str)) {
            const ov_obj_str_t *a = (const ov_obj_str_t *)OV_OBJ_TO_PTR(slot_key);
            const ov_obj_str_t *b = (const ov_obj_str_t *)OV_OBJ_TO_PTR(key);
            if ((a->hash && b->hash && a->hash != b->hash) || a->len != b->len) {
                return false;
            }
            return memcmp(a->data, b->data, a->len) == 0;
        }
    }
    // Equality of nested containers recurses through here; stop runaway depth cleanly.
    ov_stack_check();
    return ov_obj_equal(slot_key, key);
}

// A constant table cannot change. Reached from user code (storing into a module or class
// whose name space is a constant table), so it is a TypeError rather than a halt.
[[noreturn]] static void map_fixed_fault(void) {
    ov_raise_o(OV_ROM_PTR(&ov_type_TypeError));
}

// ---- maps -----------------------------------------------------------------------------------

void ov_map_init(ov_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : (ov_map_elem_t *)map_alloc_table(n, sizeof(ov_map_elem_t));
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void ov_map_init_fixed_table(ov_map_t *map, size_t n, const ov_rom_map_elem_t *table) {
    map->alloc = n;
    map->used = n;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (ov_map_elem_t *)(void *)table;
    // The flag promises identity comparison; a constant table keyed by anything else (ints,
    // say) must not have its keys rejected unseen.
    map->all_keys_are_qstrs = 1;
    for (size_t i = 0; i < n; ++i) {
        if (!ov_obj_is_qstr(table[i].key)) {
            map->all_keys_are_qstrs = 0;
            break;
        }
    }
}

void ov_map_deinit(ov_map_t *map) {
    if (!map->is_fixed) {
        m_del(ov_map_elem_t, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
}

void ov_map_clear(ov_map_t *map) {
    if (!map->is_fixed) {
        m_del(ov_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

void ov_map_rehash(ov_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = ov_map_next_alloc(old_alloc);
    ov_map_elem_t *old_table = map->table;
    ov_map_elem_t *new_table = (ov_map_elem_t *)map_alloc_table(new_alloc, sizeof(ov_map_elem_t));
    // Keys are distinct and the new table has no tombstones, so each entry goes to the first
    // empty slot of its probe chain: the slot an add-lookup would pick, without comparing keys.
    // The map is switched over only at the end, so a hash that raises leaves it intact.
    size_t used = 0;
    bool all_qstrs = true;
    for (size_t i = 0; i < old_alloc; ++i) {
        ov_obj_t key = old_table[i].key;
        if (key != OV_NULL_OBJ && key != OV_SENTINEL_OBJ) {
            size_t pos = map_key_hash(key) % new_alloc;
            while (new_table[pos].key != OV_NULL_OBJ) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
            new_table[pos] = old_table[i];
            used++;
            all_qstrs = all_qstrs && ov_obj_is_qstr(key);
        }
    }
    map->alloc = new_alloc;
    map->used = used;
    map->all_keys_are_qstrs = all_qstrs;
    map->table = new_table;
    m_del(ov_map_elem_t, old_table, old_alloc);
}

// Stores a new key into a free slot of a hashed map.
static ov_map_elem_t *map_take_slot(ov_map_t *map, ov_map_elem_t *slot, ov_obj_t index) {
    map->used++;
    slot->key = index;
    slot->value = OV_NULL_OBJ;
    if (!ov_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    map_cache_set(index, (size_t)(slot - map->table));
    return slot;
}

static ov_map_elem_t *map_lookup_ordered(ov_map_t *map, ov_obj_t index, ov_map_lookup_kind_t kind,
    bool compare_only_ptrs) {
restart:
    ov_map_elem_t *table = map->table;
    size_t used = map->used;
    for (size_t i = 0; i < used; ++i) {
        ov_map_elem_t *elem = &table[i];
        ov_obj_t k = elem->key;
        if (k != index && compare_only_ptrs) {
            continue;
        }
        bool eq = map_key_equal(k, index, compare_only_ptrs);
        if (map->table != table || map->used != used) {
            goto restart; // the comparison ran code that changed this map
        }
        if (!eq) {
            continue;
        }
        map_cache_set(index, i);
        if (kind == OV_MAP_LOOKUP_REMOVE_IF_FOUND) {
            ov_obj_t value = elem->value;
            map->used = --used;
            memmove(elem, elem + 1, (used - i) * sizeof(ov_map_elem_t));
            elem = &table[used];
            elem->key = OV_NULL_OBJ;
            elem->value = value;
        }
        return elem;
    }
    if (kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = map->alloc + 4;
        if (new_alloc > SIZE_MAX / sizeof(ov_map_elem_t)) {
            m_malloc_fail(SIZE_MAX);
        }
        map->table = map->table == nullptr
            ? m_new(ov_map_elem_t, new_alloc)
            : m_renew(ov_map_elem_t, map->table, map->alloc, new_alloc);
        memset(&map->table[map->alloc], 0, 4 * sizeof(ov_map_elem_t));
        map->alloc = new_alloc;
    }
    ov_map_elem_t *elem = &map->table[map->used];
    map_cache_set(index, map->used);
    map->used++;
    elem->key = index;
    elem->value = OV_NULL_OBJ;
    if (!ov_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

static ov_map_elem_t *map_lookup_hashed(ov_map_t *map, ov_obj_t index, ov_map_lookup_kind_t kind,
    bool compare_only_ptrs) {
    if (map->alloc == 0) {
        if (kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        ov_map_rehash(map);
    }
    ov_uint_t hash = map_key_hash(index);
restart:
    ov_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    size_t start = hash % alloc;
    size_t pos = start;
    ov_map_elem_t *avail = nullptr;
    for (;;) {
        ov_map_elem_t *slot = &table[pos];
        ov_obj_t k = slot->key;
        bool eq = k == index;  // the common hit, tested first
        if (!eq) {
            if (k == OV_NULL_OBJ) {
                if (kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                return map_take_slot(map, avail != nullptr ? avail : slot, index);
            }
            if (k == OV_SENTINEL_OBJ) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (!compare_only_ptrs) {
                eq = map_key_equal(k, index, false);
                if (map->table != table || map->alloc != alloc) {
                    goto restart;  // the comparison ran code that resized this map
                }
            }
        }
        if (eq) {
            if (kind == OV_MAP_LOOKUP_REMOVE_IF_FOUND) {
                map->used--;
                size_t next = pos + 1 == alloc ? 0 : pos + 1;
                slot->key = table[next].key == OV_NULL_OBJ ? OV_NULL_OBJ : OV_SENTINEL_OBJ;
            } else {
                map_cache_set(index, pos);
            }
            return slot;
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
        if (pos == start) {
            if (kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            if (avail != nullptr) {
                return map_take_slot(map, avail, index);
            }
            ov_map_rehash(map);
            goto restart;
        }
    }
}

ov_map_elem_t *ov_map_lookup(ov_map_t *map, ov_obj_t index, ov_map_lookup_kind_t lookup_kind) {
    if (map->is_fixed && lookup_kind != OV_MAP_LOOKUP) {
        map_fixed_fault();
    }
    // A stale or colliding cache entry only costs this one comparison.
    if (map->alloc > 0 && (map->is_fixed || lookup_kind != OV_MAP_LOOKUP_REMOVE_IF_FOUND)) {
        size_t pos = *map_cache_entry(index);
        if (pos >= map->alloc) {
            pos %= map->alloc;
        }
        ov_map_elem_t *slot = &map->table[pos];
        if (slot->key == index) {
            return slot;
        }
    }
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs && !ov_obj_is_qstr(index)) {
        if (ov_obj_is_exact_type(index, &ov_type_str)) {
            // A heap string may equal an interned key: compare texts.
            compare_only_ptrs = false;
        } else if (lookup_kind != OV_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            // No interned-string key can equal this one.
            return nullptr;
        }
    }
    if (map->is_ordered) {
        return map_lookup_ordered(map, index, lookup_kind, compare_only_ptrs);
    }
    return map_lookup_hashed(map, index, lookup_kind, compare_only_ptrs);
}

ov_map_elem_t *ov_map_iter_next(const ov_map_t *map, size_t *cur) {
    for (size_t i = *cur; i < map->alloc; ++i) {
        if (ov_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// ---- sets -----------------------------------------------------------------------------------

void ov_set_init(ov_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : (ov_obj_t *)map_alloc_table(n, sizeof(ov_obj_t));
}

void ov_set_clear(ov_set_t *set) {
    m_del(ov_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}

void ov_set_rehash(ov_set_t *set) {
    size_t old_alloc = set->alloc;
    ov_obj_t *old_table = set->table;
    size_t new_alloc = ov_map_next_alloc(old_alloc);
    ov_obj_t *new_table = (ov_obj_t *)map_alloc_table(new_alloc, sizeof(ov_obj_t));
    size_t used = 0;
    for (size_t i = 0; i < old_alloc; ++i) {
        ov_obj_t key = old_table[i];
        if (key != OV_NULL_OBJ && key != OV_SENTINEL_OBJ) {
            size_t pos = map_key_hash(key) % new_alloc;
            while (new_table[pos] != OV_NULL_OBJ) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
            new_table[pos] = key;
            used++;
        }
    }
    set->alloc = new_alloc;
    set->used = used;
    set->table = new_table;
    m_del(ov_obj_t, old_table, old_alloc);
}

// Removes the live key at pos: a tombstone when a probe chain continues past it.
static void set_remove_at(ov_set_t *set, size_t pos) {
    size_t next = pos + 1 == set->alloc ? 0 : pos + 1;
    set->used--;
    set->table[pos] = set->table[next] == OV_NULL_OBJ ? OV_NULL_OBJ : OV_SENTINEL_OBJ;
}

ov_obj_t ov_set_lookup(ov_set_t *set, ov_obj_t index, ov_map_lookup_kind_t lookup_kind) {
    bool may_add = lookup_kind == OV_MAP_LOOKUP_ADD_IF_NOT_FOUND
        || lookup_kind == OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    bool may_remove = lookup_kind == OV_MAP_LOOKUP_REMOVE_IF_FOUND
        || lookup_kind == OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    if (set->alloc == 0) {
        if (!may_add) {
            return OV_NULL_OBJ;
        }
        ov_set_rehash(set);
    }
    ov_uint_t hash = map_key_hash(index);
restart:
    ov_obj_t *table = set->table;
    size_t alloc = set->alloc;
    size_t start = hash % alloc;
    size_t pos = start;
    size_t avail = SIZE_MAX;
    for (;;) {
        ov_obj_t k = table[pos];
        if (k == OV_NULL_OBJ) {
            if (!may_add) {
                return OV_NULL_OBJ;
            }
            set->table[avail != SIZE_MAX ? avail : pos] = index;
            set->used++;
            return index;
        }
        if (k == OV_SENTINEL_OBJ) {
            if (avail == SIZE_MAX) {
                avail = pos;
            }
        } else {
            bool eq = map_key_equal(k, index, false);
            if (set->table != table || set->alloc != alloc) {
                goto restart;
            }
            if (eq) {
                if (may_remove) {
                    set_remove_at(set, pos);
                }
                return k;
            }
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
        if (pos == start) {
            if (!may_add) {
                return OV_NULL_OBJ;
            }
            if (avail != SIZE_MAX) {
                set->table[avail] = index;
                set->used++;
                return index;
            }
            ov_set_rehash(set);
            goto restart;
        }
    }
}

ov_obj_t ov_set_remove_first(ov_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        if (ov_set_slot_is_filled(set, pos)) {
            ov_obj_t k = set->table[pos];
            set_remove_at(set, pos);
            return k;
        }
    }
    return OV_NULL_OBJ;
}
