// list objects. Storage: alloc slots, of which the first len hold items; the rest are kept
// null. A new list has max(n, 4) slots; appending to a full list doubles them; extending by
// a list grows to exactly len + other + 4; popping halves the slots when fewer than half are
// used (never below 4); clear goes back to 4.
#pragma once
#include "py/obj.h"

// items may be null: the first n items are then null for the caller to fill.
ov_obj_t ov_obj_new_list(size_t n, const ov_obj_t *items);
void ov_obj_list_init(ov_obj_list_t *list, size_t n);
// Items and length of a list (no type check).
void ov_obj_list_get(ov_obj_t self, size_t *len, ov_obj_t **items);
ov_obj_t ov_obj_list_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                              const ov_obj_t *args);

// Methods, self first. Each returns None unless it has a value to give.
ov_obj_t ov_obj_list_append(ov_obj_t self, ov_obj_t item);
ov_obj_t ov_obj_list_extend(ov_obj_t self, ov_obj_t iterable);
ov_obj_t ov_obj_list_insert(ov_obj_t self, ov_obj_t index, ov_obj_t item);
ov_obj_t ov_obj_list_remove(ov_obj_t self, ov_obj_t value);
// args: self[, index]; IndexError "pop from empty list" when empty.
ov_obj_t ov_obj_list_pop(size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_list_clear(ov_obj_t self);
ov_obj_t ov_obj_list_copy(ov_obj_t self);
ov_obj_t ov_obj_list_count(ov_obj_t self, ov_obj_t value);
// args: self, value[, start[, end]].
ov_obj_t ov_obj_list_index(size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_list_reverse(ov_obj_t self);
// In-place quicksort, not stable. key (None or callable) is called again for every
// comparison; reverse inverts the sense of less-than.
ov_obj_t ov_obj_list_sort(ov_obj_t self, ov_obj_t key, bool reverse);
