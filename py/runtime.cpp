// Runtime operations: names, attributes and methods, calls with argument expansion,
// iteration and resumption, unpacking, imports, the raise object, the frame stack, and the
// pending-exception and background-work checks.
#include "py/runtime.h"

#include <cstdlib>

#include "py/bc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/stackctrl.h"
#include "supervisor/background_callback.h"
#include "supervisor/interrupts.h"

// Searched last, after the locals, the globals and the override dict, so a program can shadow a
// built-in name without changing this dict.
ov_obj_dict_t *ov_builtins_dict = nullptr;

// Returns the slot itself, or null when the name is absent. A null dict counts as empty, so
// callers can chain lookups without first testing whether the override dict or the builtins are
// set up.
static ov_map_elem_t *dict_find(ov_obj_dict_t *d, qstr q) {
    return d == nullptr ? nullptr : ov_map_lookup(&d->map, ov_obj_new_qstr(q), OV_MAP_LOOKUP);
}

// ---- names ---------------------------------------------------------------------------------

ov_obj_t ov_load_name(qstr qst) {
    // At module level locals and globals are the same dict, and the test avoids searching it
    // twice. Within a class body, for instance, the two differ and a local name wins over a global
    // one.
    if (ov_locals_get() != ov_globals_get()) {
        ov_map_elem_t *e = dict_find(ov_locals_get(), qst);
        if (e != nullptr) {
            return e->value;
        }
    }
    return ov_load_global(qst);
}

// Search order is globals, then the override dict, then the builtins. The override dict must come
// before the builtins, or a replaced built-in would never be seen.
ov_obj_t ov_load_global(qstr qst) {
    ov_map_elem_t *e = dict_find(ov_globals_get(), qst);
    if (e == nullptr) {
        e = dict_find(OV_STATE_VM(ov_module_builtins_override_dict), qst);
    }
    if (e == nullptr) {
        e = dict_find(ov_builtins_dict, qst);
    }
    if (e == nullptr) {
        ov_raise_msg_varg(&ov_type_NameError, OV_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    return e->value;
}

// Unlike ov_load_global this skips the globals, so a module variable of the same name has no
// effect on class statements; only the override dict can replace the built-in.
ov_obj_t ov_load_build_class(void) {
    ov_map_elem_t *e = dict_find(OV_STATE_VM(ov_module_builtins_override_dict), OV_QSTR___build_class__);
    if (e == nullptr) {
        e = dict_find(ov_builtins_dict, OV_QSTR___build_class__);
    }
    if (e == nullptr) {
        ov_raise_msg_varg(&ov_type_NameError, OV_ERROR_TEXT("name '%q' isn't defined"), OV_QSTR___build_class__);
    }
    return e->value;
}

// All four store and delete helpers act on the dicts that are current for the running thread at
// the moment of the call, so native code that switches locals or globals must do so before using
// them.
void ov_store_name(qstr qst, ov_obj_t obj) { ov_obj_dict_store(OV_OBJ_FROM_PTR(ov_locals_get()), ov_obj_new_qstr(qst), obj); }
void ov_store_global(qstr qst, ov_obj_t obj) { ov_obj_dict_store(OV_OBJ_FROM_PTR(ov_globals_get()), ov_obj_new_qstr(qst), obj); }
void ov_delete_name(qstr qst) { ov_obj_dict_delete(OV_OBJ_FROM_PTR(ov_locals_get()), ov_obj_new_qstr(qst)); }
void ov_delete_global(qstr qst) { ov_obj_dict_delete(OV_OBJ_FROM_PTR(ov_globals_get()), ov_obj_new_qstr(qst)); }

// ---- checked functions ---------------------------------------------------------------------
// A native method taken from its type without an instance: the first argument must be of
// exactly that type.

struct ov_obj_checked_fun_t {
    ov_obj_base_t base;
    // The type the method was looked up from; the first argument is compared with it by identity,
    // so an instance of a subclass is refused.
    const ov_obj_type_t *type;
    ov_obj_t fun;
};

// Guards a call such as str.upper(x). With no positional argument the check is skipped and the
// wrapped function is left to deal with the missing self.
static ov_obj_t checked_fun_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_checked_fun_t *self = (ov_obj_checked_fun_t *)self_in;
    if (n_args > 0) {
        const ov_obj_type_t *arg0_type = ov_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), OV_QSTR_self,
                                    (qstr)self->type->name, (qstr)arg0_type->name);
        }
    }
    return ov_call_function_n_kw(self->fun, n_args, n_kw, args);
}

// Carries the same binding flags as a plain native function, so ov_convert_member_lookup returns
// one stored in a user class unbound. The call slot index counts from one: 1 selects the first
// entry of slots.
const ov_obj_type_t ov_type_checked_fun = {
    .base = {&ov_type_type},
    .flags = OV_TF_BINDS_SELF | OV_TF_NATIVE_FUN,
    .name = OV_QSTR_function,
    .slot_index_call = 1,
    .slots = {{.call = checked_fun_call}},
};

// ---- attributes ----------------------------------------------------------------------------

void ov_convert_member_lookup(ov_obj_t self, const ov_obj_type_t *type, ov_obj_t member, ov_obj_t *dest) {
    // Turns a raw table entry into the (method, self) or (value, null) pair. A plain value writes
    // dest[0] only, so the caller must have set dest[1] to null beforehand or a stale self would
    // be bound. The type passed is the one whose table held the member, as its flags decide how a
    // native function binds.
    const ov_obj_type_t *mt = ov_obj_get_type(member);
    if (mt->flags & OV_TF_BINDS_SELF) {
        if (mt->flags & OV_TF_NATIVE_FUN) {
            if (type->flags & OV_TF_USER_CLASS) {
                dest[0] = member;  // native functions in user classes act as static methods
                return;
            }
            // A null self means the method is taken from the type itself, so the wrapper checks
            // the argument later. Methods of object are exempt: the exact-type test would refuse
            // every argument that is not a bare object.
            if (self == OV_NULL_OBJ && type->name != OV_QSTR_object) {  // the object type by name: its record comes with the class machinery
                ov_obj_checked_fun_t *o = ov_obj_malloc(ov_obj_checked_fun_t, &ov_type_checked_fun);
                o->type = type;
                o->fun = member;
                dest[0] = OV_OBJ_FROM_PTR(o);
                return;
            }
        }
        // With a null self dest[1] stays null as well, so the same line yields a plain function
        // for access through the class and a bound pair for access through an instance.
        dest[0] = member;
        dest[1] = self;
        return;
    }
    dest[0] = member;
}

// Looks name up in type's locals table and the tables of its single-parent chain.
static ov_map_elem_t *type_lookup(const ov_obj_type_t *type, qstr attr, const ov_obj_type_t **found_in) {
    // The nearest type wins, which is how a subclass overrides its parent. found_in is written
    // only on success, so callers may use it only when the result is non-null.
    while (type != nullptr) {
        if (OV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            ov_obj_dict_t *d = (ov_obj_dict_t *)OV_OBJ_TYPE_GET_SLOT(type, locals_dict);
            // The slot is an untyped pointer that has just been cast, and reading some other
            // object as a map would walk arbitrary memory, so a mismatch stops at once.
            if (!ov_obj_is_dict_or_ordereddict(OV_OBJ_FROM_PTR(d))) {
                abort();
            }
            ov_map_elem_t *e = ov_map_lookup(&d->map, ov_obj_new_qstr(attr), OV_MAP_LOOKUP);
            if (e != nullptr) {
                *found_in = type;
                return e;
            }
        }
        if (!OV_OBJ_TYPE_HAS_SLOT(type, parent)) {
            break;
        }
        const void *parent = OV_OBJ_TYPE_GET_SLOT(type, parent);
        if (ov_obj_is_exact_type(OV_OBJ_FROM_PTR(const_cast<void *>(parent)), &ov_type_tuple)) {
            break;  // several bases: resolved by the class machinery
        }
        type = (const ov_obj_type_t *)parent;
    }
    return nullptr;
}

// Tries, in order, __class__, a synthesised __next__, the type's own attr handler and the tables
// of the type chain. Absence is reported through a null dest[0], not by raising, though an attr
// handler that runs Python code may still raise.
void ov_load_method_maybe(ov_obj_t obj, qstr attr, ov_obj_t *dest) {
    dest[0] = OV_NULL_OBJ;
    dest[1] = OV_NULL_OBJ;
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    if (attr == OV_QSTR___class__) {
        dest[0] = OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(type));
        return;
    }
    // Native iterators have no __next__ entry in a table, so the built-in next function is bound
    // with the object as self: obj.__next__() then runs as next(obj). Before the builtins exist
    // the lookup simply goes on to the steps below.
    if (attr == OV_QSTR___next__ && (type->flags & OV_TF_ITER_PAIR) != OV_TF_ITER_PAIR &&
        (type->flags & (OV_TF_ITER_NEXT | OV_TF_ITER_PAIR)) != 0 && ov_builtins_dict != nullptr) {
        ov_map_elem_t *e = dict_find(ov_builtins_dict, OV_QSTR_next);
        if (e != nullptr) {
            dest[0] = e->value;
            dest[1] = obj;
            return;
        }
    }
    if (OV_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The handler sees dest as (null, null), which marks a load. Leaving the sentinel in
        // dest[1] asks for the generic table search to go on; any other outcome is final,
        // including a null pair for not found.
        OV_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != OV_SENTINEL_OBJ) {
            return;
        }
        // The sentinel must not survive: for a plain value the conversion leaves dest[1] alone,
        // and the caller would take the marker for self.
        dest[1] = OV_NULL_OBJ;
    }
    const ov_obj_type_t *found_in = type;
    ov_map_elem_t *e = type_lookup(type, attr, &found_in);
    if (e == nullptr) {
        return;
    }
    ov_convert_member_lookup(obj, found_in, e->value, dest);
}

void ov_load_method(ov_obj_t base, qstr attr, ov_obj_t *dest) {
    ov_load_method_maybe(base, attr, dest);
    if (dest[0] != OV_NULL_OBJ) {
        return;
    }
    // When base is itself a type, the message names that type; the general form would only report
    // the type of a type.
    if (ov_obj_is_exact_type(base, &ov_type_type)) {
        ov_raise_msg_varg(&ov_type_AttributeError, OV_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          (qstr)((const ov_obj_type_t *)base)->name, attr);
    }
    ov_raise_msg_varg(&ov_type_AttributeError, OV_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      ov_obj_get_type_str(base), attr);
}

// Goes through ov_load_method and builds a bound-method object only when there is a self to keep.
// Code that calls the attribute at once can use ov_load_method directly and avoid that object.
ov_obj_t ov_load_attr(ov_obj_t base, qstr attr) {
    ov_obj_t dest[2];
    ov_load_method(base, attr, dest);
    if (dest[1] == OV_NULL_OBJ) {
        return dest[0];
    }
    return ov_obj_new_bound_meth(dest[0], dest[1]);
}

// A missing attribute comes back as a null dest[0] instead of an exception. With catch_all_exc
// false, anything other than AttributeError is raised again. The handler must be popped on the
// normal path, because it lives in this stack frame.
void ov_load_method_protected(ov_obj_t obj, qstr attr, ov_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_load_method(obj, attr, dest);
        nlr_pop();
    } else {
        ov_obj_t exc = (ov_obj_t)nlr.ret_val;
        if (!catch_all_exc && !ov_obj_exception_match(exc, &ov_type_AttributeError)) {
            nlr_jump(exc);
        }
    }
}

// dest[0] the class, dest[1] self: the method found from the class's parent on.
void ov_load_super_method(qstr attr, ov_obj_t *dest) {
    // dest is both input and output, so the class and self have to be read out before the pair is
    // cleared. The search starts at the parent, but the method is bound to the original self.
    const ov_obj_type_t *cls = (const ov_obj_type_t *)dest[0];
    ov_obj_t self = dest[1];
    dest[0] = dest[1] = OV_NULL_OBJ;
    if (OV_OBJ_TYPE_HAS_SLOT(cls, parent)) {
        const ov_obj_type_t *found_in = nullptr;
        ov_map_elem_t *e = type_lookup((const ov_obj_type_t *)OV_OBJ_TYPE_GET_SLOT(cls, parent), attr, &found_in);
        if (e != nullptr) {
            ov_convert_member_lookup(self, found_in, e->value, dest);
            return;
        }
    }
    ov_raise_msg_varg(&ov_type_AttributeError, OV_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      "super", attr);
}

void ov_store_attr(ov_obj_t base, qstr attr, ov_obj_t value) {
    const ov_obj_type_t *type = ov_obj_get_type(base);
    if (OV_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // For the attr handler a sentinel in dest[0] marks a store, or a delete when the value is
        // null. The handler sets dest[0] to null to report success; if it leaves anything else,
        // the error below is raised, just as for a type without a handler.
        ov_obj_t dest[2] = {OV_SENTINEL_OBJ, value};
        OV_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == OV_NULL_OBJ) {
            return;
        }
    }
    ov_raise_msg_varg(&ov_type_AttributeError, OV_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---- calls ---------------------------------------------------------------------------------

ov_obj_t ov_call_function_0(ov_obj_t fun) { return ov_call_function_n_kw(fun, 0, 0, nullptr); }
ov_obj_t ov_call_function_1(ov_obj_t fun, ov_obj_t arg) { return ov_call_function_n_kw(fun, 1, 0, &arg); }
ov_obj_t ov_call_function_2(ov_obj_t fun, ov_obj_t arg1, ov_obj_t arg2) {
    ov_obj_t args[2] = {arg1, arg2};
    return ov_call_function_n_kw(fun, 2, 0, args);
}

// The common end of the call helpers here: each arranges its arguments into one flat array and
// comes through this dispatch on the type's call slot.
ov_obj_t ov_call_function_n_kw(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_type_t *type = ov_obj_get_type(fun);
    if (!OV_OBJ_TYPE_HAS_SLOT(type, call)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
    }
    return OV_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
}

ov_obj_t ov_call_method_n_kw(size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // Relies on self sitting directly before the arguments. With args = {f, self, a} and n_args 1
    // the call receives 2 values starting at args + 1; with a null self it receives 1 value
    // starting at args + 2. Nothing is copied.
    size_t adjust = args[1] == OV_NULL_OBJ ? 0 : 1;
    return ov_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// The expanded argument array lives at the top of the frame stack and grows in place.
struct call_args_t {
    // args is the start of the block and stays fixed while it grows. alloc and len count values,
    // not bytes, and len never exceeds alloc.
    ov_obj_t *args;
    size_t alloc;
    size_t len;
};

// Doubles the array when it is full, for example from 6 to 12 values. The pointer from the
// allocator is dropped because the new block begins where the old one ends. That holds only while
// nothing else is left allocated above the array, so code run between pushes must release its own
// frames.
static void call_args_push(call_args_t *a, ov_obj_t o) {
    if (a->len == a->alloc) {
        size_t grow = a->alloc ? a->alloc : 4;
        ov_pystack_alloc(grow * sizeof(ov_obj_t));  // contiguous with the block below
        a->alloc += grow;
    }
    a->args[a->len++] = o;
}

// Works in three passes: estimate the size, push self and the positional values, then push the
// keyword pairs. The estimate only reduces growth, since call_args_push extends the array when an
// iterable gives more than was counted.
ov_obj_t ov_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ov_obj_t *args) {
    ov_obj_t fun = *args++;
    ov_obj_t self = OV_NULL_OBJ;
    if (have_self) {
        self = *args++;
    }
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    ov_uint_t star_args = (ov_uint_t)ov_obj_small_int_value(args[n_args + 2 * n_kw]);

    // Every star value and every ** pair is counted once here, and the loops add the rest of its
    // length. For f(*[1, 2, 3], x=1) this gives 1 + 2 = 3, the star loop adds 3 - 1 = 2, and 5 is
    // rounded up to 6.
    size_t n_alloc = (self != OV_NULL_OBJ) + n_args + 2 * n_kw;
    for (size_t i = 0; i < n_args; ++i) {
        if (star_args & (1u << i)) {
            ov_obj_t len = ov_obj_len_maybe(args[i]);
            // A value without a known length, such as a generator, keeps its single slot. So does
            // an empty one, which wastes a slot but avoids subtracting one from zero.
            if (len != OV_NULL_OBJ && ov_obj_small_int_value(len) > 0) {
                n_alloc += (size_t)ov_obj_small_int_value(len) - 1;
            }
        }
    }
    for (size_t i = 0; i < n_kw; ++i) {
        ov_obj_t v = args[n_args + 2 * i + 1];
        if (args[n_args + 2 * i] == OV_NULL_OBJ && ov_obj_is_exact_type(v, &ov_type_dict)) {
            size_t l = ov_obj_dict_len(v);
            if (l > 1) {
                n_alloc += 2 * (l - 1);
            }
        }
    }
    if (n_alloc == 0) {
        n_alloc = 1;
    }
    n_alloc = (n_alloc + 1) & ~(size_t)1;  // whole 8-byte units, so growth stays contiguous
    call_args_t a = {(ov_obj_t *)ov_pystack_alloc(n_alloc * sizeof(ov_obj_t)), n_alloc, 0};

    if (self != OV_NULL_OBJ) {
        call_args_push(&a, self);
    }
    for (size_t i = 0; i < n_args; ++i) {
        ov_obj_t arg = args[i];
        if (!(star_args & (1u << i))) {
            // Only exact tuples and lists are read straight from their item arrays. A subclass may
            // define its own iteration, so it takes the iterator path with the other iterables.
            call_args_push(&a, arg);
        } else if (ov_obj_is_exact_type(arg, &ov_type_tuple) || ov_obj_is_exact_type(arg, &ov_type_list)) {
            size_t len;
            ov_obj_t *items;
            if (ov_obj_is_exact_type(arg, &ov_type_tuple)) {
                ov_obj_tuple_get(arg, &len, &items);
            } else {
                ov_obj_list_get(arg, &len, &items);
            }
            for (size_t j = 0; j < len; ++j) {
                call_args_push(&a, items[j]);
            }
        } else {
            ov_obj_iter_buf_t iter_buf;
            ov_obj_t it = ov_getiter(arg, &iter_buf);
            ov_obj_t item;
            while ((item = ov_iternext(it)) != OV_NULL_OBJ) {
                call_args_push(&a, item);
            }
        }
    }
    // Must be taken before the first keyword is pushed: all that follows comes in (name, value)
    // pairs, and the pair count is worked out from what lies beyond this point.
    size_t pos_count = a.len;
    for (size_t i = 0; i < n_kw; ++i) {
        ov_obj_t key = args[n_args + 2 * i];
        ov_obj_t value = args[n_args + 2 * i + 1];
        if (key != OV_NULL_OBJ) {
            call_args_push(&a, key);
            call_args_push(&a, value);
        } else if (ov_obj_is_exact_type(value, &ov_type_dict)) {
            ov_map_t *map = ov_obj_dict_get_map(value);
            for (size_t j = 0; j < map->alloc; ++j) {
                if (ov_map_slot_is_filled(map, j)) {
                    // Callees expect interned names as keywords, while a dict key may be an
                    // ordinary string, so the text is interned again before it is pushed.
                    size_t len;
                    const char *s = ov_obj_str_get_data(map->table[j].key, &len);
                    call_args_push(&a, ov_obj_new_qstr(qstr_from_strn(s, len)));
                    call_args_push(&a, map->table[j].value);
                }
            }
        } else {
            // Another mapping is read through its keys method and __getitem__, as Python does for
            // **.
            ov_obj_t keys = ov_call_function_0(ov_load_attr(value, OV_QSTR_keys));
            ov_obj_iter_buf_t iter_buf;
            ov_obj_t it = ov_getiter(keys, &iter_buf);
            ov_obj_t getitem[3];
            // Fills getitem[0] and getitem[1] with the method and its self once; only getitem[2],
            // the key, changes in the loop, which gives the layout ov_call_method_n_kw expects.
            ov_load_method(value, OV_QSTR___getitem__, getitem);
            ov_obj_t key_obj;
            while ((key_obj = ov_iternext(it)) != OV_NULL_OBJ) {
                size_t len;
                const char *s = ov_obj_str_get_data(key_obj, &len);
                getitem[2] = key_obj;
                ov_obj_t v = ov_call_method_n_kw(1, 0, getitem);
                call_args_push(&a, ov_obj_new_qstr(qstr_from_strn(s, len)));
                call_args_push(&a, v);
            }
        }
    }
    ov_obj_t res = ov_call_function_n_kw(fun, pos_count, (a.len - pos_count) / 2, a.args);
    // Freeing the start of the array resets the stack top to it, so blocks added by growth go with
    // it and need no release of their own.
    ov_pystack_free(a.args);
    return res;
}

ov_obj_t ov_call_function_1_protected(ov_obj_t fun, ov_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t res = ov_call_function_1(fun, arg);
        nlr_pop();
        return res;
    }
    ov_obj_print_helper(&ov_plat_print, (ov_obj_t)nlr.ret_val, PRINT_EXC);
    ov_print_str(&ov_plat_print, "\n");
    return OV_NULL_OBJ;
}

// ---- iteration -----------------------------------------------------------------------------

static bool is_stream_iter(const ov_obj_type_t *t) {
    // The whole mask has to match, not just one of its bits. ov_getiter and type_iternext make
    // this test before looking at the single iterator flags, because the iter slot of a stream
    // must not be called as a next or getiter function.
    return (t->flags & OV_TF_ITER_STREAM) == OV_TF_ITER_STREAM;
}

// Tries the object as its own iterator, then the iter slot, then indexing. iter_buf is storage for
// the iterator; a caller that passes its own buffer must keep it alive for as long as it uses the
// result.
ov_obj_t ov_getiter(ov_obj_t o, ov_obj_iter_buf_t *iter_buf) {
    if (o == OV_NULL_OBJ) {
        abort();
    }
    const ov_obj_type_t *type = ov_obj_get_type(o);
    // A stream is its own iterator over lines; its iter slot holds the stream protocol.
    if (is_stream_iter(type) || (type->flags & OV_TF_ITER_NEXT)) {
        return o;
    }
    if (OV_OBJ_TYPE_HAS_SLOT(type, iter)) {
        ov_getiter_fun_t getiter = (type->flags & OV_TF_ITER_PAIR) ? OV_OBJ_TYPE_GET_SLOT_AS(type, iter, iter_pair)->getiter
                                                                   : OV_OBJ_TYPE_GET_SLOT_AS(type, iter, getiter);
        // Without a caller's buffer the iterator may outlive this call, so its storage comes from
        // the heap.
        if (iter_buf == nullptr && getiter != nullptr) {
            iter_buf = m_new_obj(ov_obj_iter_buf_t);
        }
        // A null result is not an error yet: it means that this object offers no iterator of its
        // own, and indexing is tried next.
        ov_obj_t it = getiter != nullptr ? getiter(o, iter_buf) : OV_NULL_OBJ;
        if (it != OV_NULL_OBJ) {
            return it;
        }
    }
    // Older sequence protocol: an object that can be indexed and has a length is iterated by
    // subscript.
    if (OV_OBJ_TYPE_HAS_SLOT(type, subscr) && ov_obj_len_maybe(o) != OV_NULL_OBJ) {
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(ov_obj_iter_buf_t);
        }
        return ov_obj_generic_subscript_getiter(o, iter_buf);
    }
    ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// The native next function of an iterator type, or null.
static ov_iternext_fun_t type_iternext(const ov_obj_type_t *type) {
    // Null covers both streams and iterators with a Python-level __next__, so callers that must
    // tell these apart also test is_stream_iter.
    if (is_stream_iter(type) || !OV_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return nullptr;
    }
    if (type->flags & OV_TF_ITER_NEXT) {
        return OV_OBJ_TYPE_GET_SLOT_AS(type, iter, iternext);
    }
    if (type->flags & OV_TF_ITER_PAIR) {
        return OV_OBJ_TYPE_GET_SLOT_AS(type, iter, iter_pair)->iternext;
    }
    return nullptr;
}

// A stream yields its lines through readline until one comes back empty.
static ov_obj_t stream_iternext(ov_obj_t o) {
    // A blank line still holds its newline and has length 1, so only the end of the data gives
    // length 0. A result without a length, such as None, is passed on as an item.
    ov_obj_t line = ov_call_function_0(ov_load_attr(o, OV_QSTR_readline));
    ov_obj_t len = ov_obj_len_maybe(line);
    if (len != OV_NULL_OBJ && ov_obj_small_int_value(len) == 0) {
        return OV_NULL_OBJ;
    }
    return line;
}

// Brings native iterators, streams and objects with __next__ to one convention: an item, or null
// at the end. With allow_raise a StopIteration from a __next__ method is left to travel to the
// caller's handler, which saves setting one up here.
static ov_obj_t iternext_common(ov_obj_t o, bool allow_raise) {
    ov_cstack_check();
    const ov_obj_type_t *type = ov_obj_get_type(o);
    if (is_stream_iter(type)) {
        return stream_iternext(o);
    }
    ov_iternext_fun_t next = type_iternext(type);
    if (next != nullptr) {
        // Cleared before the call so that a value left by an earlier iterator is not taken for
        // this one's return value.
        OV_STATE_THREAD(stop_iteration_arg) = OV_NULL_OBJ;
        return next(o);
    }
    ov_obj_t dest[2];
    ov_load_method_maybe(o, OV_QSTR___next__, dest);
    if (dest[0] == OV_NULL_OBJ) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)type->name);
    }
    if (allow_raise) {
        return ov_call_method_n_kw(0, 0, dest);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t r = ov_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return r;
    }
    ov_obj_t exc = (ov_obj_t)nlr.ret_val;
    // StopIteration becomes the null result, with its value kept in the thread state where
    // ov_resume picks it up. Other exceptions are real errors and are raised again.
    if (ov_obj_exception_match(exc, &ov_type_StopIteration)) {
        ov_obj_t v = ov_obj_exception_get_value(exc);
        OV_STATE_THREAD(stop_iteration_arg) = v;
        return OV_NULL_OBJ;
    }
    nlr_jump(exc);
}

ov_obj_t ov_iternext(ov_obj_t o) { return iternext_common(o, false); }
ov_obj_t ov_iternext_allow_raise(ov_obj_t o) { return iternext_common(o, true); }

ov_vm_return_kind_t ov_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, ov_obj_t *ret_val) {
    // Exactly one of the two must be given: a value to send, with None for a plain step, or an
    // exception to throw. Both or neither is a caller error.
    if ((send_value == OV_NULL_OBJ) == (throw_value == OV_NULL_OBJ)) {
        abort();
    }
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    // Generators and coroutines resume directly and report their own return kind; the rest of the
    // function imitates that protocol for other iterators.
    if (type == &ov_type_gen_instance || type == &ov_type_coro_instance) {
        return ov_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    ov_iternext_fun_t next = type_iternext(type);
    // A native iterator has nowhere to receive a value, so this path serves only None. An item is
    // reported as a yield, and the end as a normal return carrying the stop value or None.
    if (send_value == ov_const_none && (next != nullptr || is_stream_iter(type))) {
        ov_obj_t r = ov_iternext(self_in);
        if (r != OV_NULL_OBJ) {
            *ret_val = r;
            return OV_VM_RETURN_YIELD;
        }
        ov_obj_t v = OV_STATE_THREAD(stop_iteration_arg);
        *ret_val = v == OV_NULL_OBJ ? ov_const_none : v;
        return OV_VM_RETURN_NORMAL;
    }
    ov_obj_t dest[3];
    if (throw_value != OV_NULL_OBJ) {
        // Closing a delegate calls its close method if it has one, and that counts as a normal
        // finish. Without one the exception is handed back to the caller further down.
        if (ov_obj_exception_match(throw_value, &ov_type_GeneratorExit)) {
            ov_load_method_maybe(self_in, OV_QSTR_close, dest);
            if (dest[0] != OV_NULL_OBJ) {
                *ret_val = ov_call_method_n_kw(0, 0, dest);
                return OV_VM_RETURN_NORMAL;
            }
        } else {
            // A value returned by throw counts as the next yielded item. If throw raises, the
            // exception leaves this function by non-local jump and not through the return kind.
            ov_load_method_maybe(self_in, OV_QSTR_throw, dest);
            if (dest[0] != OV_NULL_OBJ) {
                dest[2] = throw_value;
                *ret_val = ov_call_method_n_kw(1, 0, dest);
                return OV_VM_RETURN_YIELD;
            }
        }
        // With no throw method to take it, a StopIteration is turned into RuntimeError, since the
        // code above would otherwise read it as an ordinary end of iteration.
        if (ov_obj_exception_match(throw_value, &ov_type_StopIteration)) {
            *ret_val = ov_obj_new_exception_msg(&ov_type_RuntimeError, OV_ERROR_TEXT("generator raised StopIteration"));
        } else {
            *ret_val = ov_make_raise_obj(throw_value);
        }
        return OV_VM_RETURN_EXCEPTION;
    }
    if (send_value == ov_const_none) {
        // An object without __next__ is still given a chance through send(None) below; if send is
        // missing too, ov_load_method raises AttributeError.
        ov_load_method_maybe(self_in, OV_QSTR___next__, dest);
        if (dest[0] != OV_NULL_OBJ) {
            *ret_val = ov_call_method_n_kw(0, 0, dest);
            return OV_VM_RETURN_YIELD;
        }
    }
    ov_load_method(self_in, OV_QSTR_send, dest);
    dest[2] = send_value;
    *ret_val = ov_call_method_n_kw(1, 0, dest);
    return OV_VM_RETURN_YIELD;
}

// ---- unpacking -----------------------------------------------------------------------------

[[noreturn]] static void too_short(size_t got) {
    // got is the number of values that were available: unpacking 2 values into 3 targets reports
    // "need more than 2 values to unpack".
    ov_raise_ValueError_varg(OV_ERROR_TEXT("need more than %d values to unpack"), (int)got);
}
[[noreturn]] static void too_long(size_t expected) {
    ov_raise_ValueError_varg(OV_ERROR_TEXT("too many values to unpack (expected %d)"), (int)expected);
}

// Gives direct access to the item array for exact tuples and lists only; subclasses are left to
// the iterator path so that their own iteration is respected.
static bool get_tuple_or_list(ov_obj_t seq, size_t *len, ov_obj_t **items) {
    if (ov_obj_is_exact_type(seq, &ov_type_tuple)) {
        ov_obj_tuple_get(seq, len, items);
        return true;
    }
    if (ov_obj_is_exact_type(seq, &ov_type_list)) {
        ov_obj_list_get(seq, len, items);
        return true;
    }
    return false;
}

// Items are stored reversed, so a, b, c = (1, 2, 3) fills items with 3, 2, 1. The iterator path
// writes from the high index down to get the same order. On an error there, some entries may
// already have been written.
void ov_unpack_sequence(ov_obj_t seq, size_t num, ov_obj_t *items) {
    size_t len;
    ov_obj_t *seq_items;
    if (get_tuple_or_list(seq, &len, &seq_items)) {
        if (len < num) {
            too_short(len);
        }
        if (len > num) {
            too_long(num);
        }
        for (size_t i = 0; i < num; ++i) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = ov_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; ++i) {
        ov_obj_t item = ov_iternext(it);
        if (item == OV_NULL_OBJ) {
            too_short(i);
        }
        items[num - 1 - i] = item;
    }
    // One further item is requested to detect an excess, so even an endless iterator fails after
    // num + 1 steps. That extra item is consumed.
    if (ov_iternext(it) != OV_NULL_OBJ) {
        too_long(num);
    }
}

// num_in holds the targets before the star in its low byte and those after it in the next. For a,
// *b, c = [1, 2, 3, 4] it is 0x101, and items becomes 4, [2, 3], 1. The caller must provide
// num_left + num_right + 1 entries.
void ov_unpack_ex(ov_obj_t seq, size_t num_in, ov_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    size_t len;
    ov_obj_t *seq_items;
    if (get_tuple_or_list(seq, &len, &seq_items)) {
        if (len < num_left + num_right) {
            too_short(len);
        }
        for (size_t i = 0; i < num_right; ++i) {
            items[i] = seq_items[len - 1 - i];
        }
        // The starred target may receive nothing: a, *b = (1,) gives a count of 1 - 1 - 0 = 0 and
        // so an empty list. The length check above keeps this subtraction from going below zero.
        items[num_right] = ov_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; ++i) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = ov_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; ++i) {
        ov_obj_t item = ov_iternext(it);
        if (item == OV_NULL_OBJ) {
            too_short(i);
        }
        items[num_right + 1 + (num_left - 1 - i)] = item;
    }
    // Which values belong to the right-hand targets is known only once the iterator ends, so all
    // remaining values are collected first and the last num_right are then taken off.
    ov_obj_t rest = ov_obj_new_list(0, nullptr);
    ov_obj_t item;
    while ((item = ov_iternext(it)) != OV_NULL_OBJ) {
        ov_obj_list_append(rest, item);
    }
    size_t rest_len;
    ov_obj_t *rest_items;
    ov_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < num_right) {
        // Adds the values already handed to the left targets, so the message counts all that the
        // iterator produced.
        too_short(num_left + rest_len);
    }
    for (size_t i = 0; i < num_right; ++i) {
        items[i] = rest_items[rest_len - 1 - i];
    }
    // Shrink the list in place to the middle values.
    ov_obj_list_t *l = (ov_obj_list_t *)rest;
    // Vacated slots are set to null so that the list's storage no longer refers to values that now
    // belong to the right-hand targets. rest_len was checked above, so len cannot drop below zero.
    for (size_t i = 0; i < num_right; ++i) {
        l->items[--l->len] = OV_NULL_OBJ;
    }
    items[num_right] = rest;
}

// ---- imports -------------------------------------------------------------------------------

ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level) {
    // Argument order of Python's __import__: name, globals, locals, fromlist, level. Locals are
    // passed as None.
    ov_obj_t args[5] = {ov_obj_new_qstr(name), OV_OBJ_FROM_PTR(ov_globals_get()), ov_const_none, fromlist, level};
    // The override dict is asked first, so a program that replaces __import__ also takes over
    // import statements.
    ov_map_elem_t *e = dict_find(OV_STATE_VM(ov_module_builtins_override_dict), OV_QSTR___import__);
    if (e == nullptr) {
        e = dict_find(ov_builtins_dict, OV_QSTR___import__);
    }
    if (e == nullptr) {
        ov_raise_msg_varg(&ov_type_ImportError, OV_ERROR_TEXT("can't import name %q"), name);
    }
    return ov_call_function_n_kw(e->value, 5, 0, args);
}

// An attribute of the module wins, bound if it came with a self. Only when there is none is a
// submodule tried, and only for a package, recognised by its __path__.
ov_obj_t ov_import_from(ov_obj_t module, qstr name) {
    ov_obj_t dest[2];
    ov_load_method_maybe(module, name, dest);
    if (dest[1] != OV_NULL_OBJ) {
        return ov_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != OV_NULL_OBJ) {
        return dest[0];
    }
    ov_load_method_maybe(module, OV_QSTR___path__, dest);
    if (dest[0] == OV_NULL_OBJ) {
        ov_raise_msg_varg(&ov_type_ImportError, OV_ERROR_TEXT("can't import name %q"), name);
    }
    // A package: import the submodule "<package>.<name>".
    ov_obj_t pkg_name = ov_load_attr(module, OV_QSTR___name__);
    size_t pkg_len;
    const char *pkg = ov_obj_str_get_data(pkg_name, &pkg_len);
    size_t name_len = strlen(qstr_str(name));
    // Package name, dot and name, with no terminating zero because the length is passed along:
    // "a.b" and "c" give 3 + 1 + 1 = 5 for "a.b.c".
    size_t total = pkg_len + 1 + name_len;
    char *dotted = (char *)ov_pystack_alloc(total);
    memcpy(dotted, pkg, pkg_len);
    dotted[pkg_len] = '.';
    memcpy(dotted + pkg_len + 1, qstr_str(name), name_len);
    qstr dotted_q = qstr_from_strn(dotted, total);
    // The buffer is released only after the text has been interned, and before the import runs
    // more code on the frame stack.
    ov_pystack_free(dotted);
    // The dotted name is already absolute: imported at level 0, whatever module asks.
    return ov_import_name(dotted_q, ov_const_true, ov_obj_new_small_int(0));
}

void ov_import_all(ov_obj_t module) {
    // module is read as an ov_obj_module_t without a type check, so the caller must pass a real
    // module object.
    ov_map_t *map = &((ov_obj_module_t *)module)->globals->map;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!ov_map_slot_is_filled(map, i)) {
            continue;
        }
        ov_obj_t key = map->table[i].key;
        // Names starting with an underscore stay private to the module, as in Python's star
        // import. The others are stored in the importer's current locals.
        if (ov_obj_is_qstr(key) && qstr_str(ov_obj_qstr_value(key))[0] != '_') {
            ov_store_name(ov_obj_qstr_value(key), map->table[i].value);
        }
    }
}

// ---- raising -------------------------------------------------------------------------------

ov_obj_t ov_make_raise_obj(ov_obj_t o) {
    // A class is instantiated without arguments and an instance is used as it is. For other
    // operands the TypeError is returned, not raised, so the caller has one object to raise in
    // each case.
    if (ov_obj_is_exception_type(o)) {
        return ov_obj_new_exception((const ov_obj_type_t *)o);
    }
    if (ov_obj_is_exception_instance(o)) {
        return o;
    }
    return ov_obj_new_exception_msg(&ov_type_TypeError, OV_ERROR_TEXT("exceptions must derive from BaseException"));
}

void ov_raise_StopIteration(ov_obj_t arg) {
    // A null arg gives an exception with no arguments, whereas a None object passed as arg becomes
    // its argument.
    if (arg == OV_NULL_OBJ) {
        ov_raise_o(ov_obj_new_exception(&ov_type_StopIteration));
    }
    ov_raise_type_arg(&ov_type_StopIteration, arg);
}

// ---- frame stack ---------------------------------------------------------------------------

void *ov_pystack_alloc(size_t n_bytes) {
    // Rounds up to a multiple of 8: 13 becomes 20 with the low three bits cleared, which is 16.
    // This keeps each block's size a multiple of 8, on which in-place growth of the call arguments
    // depends.
    n_bytes = (n_bytes + 7) & ~(size_t)7;
    uint8_t *cur = OV_STATE_THREAD(pystack_cur);
    // Compares with the room left instead of first advancing the pointer, so a pointer past the
    // end is never formed. On failure the stack top has not moved.
    if (n_bytes > (size_t)(OV_STATE_THREAD(pystack_end) - cur)) {
        ov_obj_t text = ov_obj_new_str_from_cstr("pystack exhausted");
        ov_raise_type_arg(&ov_type_RuntimeError, text);
    }
    OV_STATE_THREAD(pystack_cur) = cur + n_bytes;
    return cur;
}

void ov_pystack_free(void *ptr) {
    uint8_t *p = (uint8_t *)ptr;
    // Freeing moves the top down to ptr, which also drops each block allocated after it. A pointer
    // equal to the current top is accepted, as a block of size zero starts there.
    if (p < OV_STATE_THREAD(pystack_start) || p > OV_STATE_THREAD(pystack_cur)) {
        abort();
    }
    OV_STATE_THREAD(pystack_cur) = p;
}

// ---- pending work --------------------------------------------------------------------------

void ov_cstack_check(void) { ov_stack_check(); }

// Depending on behaviour the pending exception is left alone, discarded or raised. Raising jumps
// out of this function, so callers must be in a state where an exception may pass through.
void ov_handle_pending(int behaviour) {
    if (behaviour == OV_HANDLE_PENDING_CALLBACKS_ONLY || OV_STATE_THREAD(ov_pending_exception) == OV_NULL_OBJ) {
        return;
    }
    // The first test is a cheap check without locking. Reading and clearing must then happen as
    // one step, or an exception set by an interrupt between the two would be lost. Interrupts are
    // enabled again before the jump, which does not return here.
    common_hal_mcu_disable_interrupts();
    ov_obj_t exc = OV_STATE_THREAD(ov_pending_exception);
    OV_STATE_THREAD(ov_pending_exception) = OV_NULL_OBJ;
    common_hal_mcu_enable_interrupts();
    if (behaviour == OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS && exc != OV_NULL_OBJ) {
        nlr_jump(exc);
    }
}

void ov_event_handle_nowait(void) {
    // Callbacks run first, so an exception that one of them leaves pending is raised in this same
    // call and does not wait for the next.
    background_callback_run_all();
    ov_handle_pending(OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}
void ov_event_wait_indefinite(void) { ov_event_handle_nowait(); }
void ov_event_wait_ms(ov_uint_t timeout_ms) {
    (void)timeout_ms;
    ov_event_handle_nowait();
}
