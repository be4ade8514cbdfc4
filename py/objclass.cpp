// User classes and instances: the member search, instance creation, the generic instance
// slots that turn operations into calls of Python special methods, class creation, the native
// init wrapper, __build_class__, issubclass/isinstance and the finaliser that runs __del__.
#include "py/objclass.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/traceback.h"

// Calls, operators and attribute access on user class instances go through one search over the
// class and its bases, which answers with a member, a sentinel when the native base's slot should
// serve, or null. The native object sits in subobj[0] of the instance, and a placeholder stands
// there until the native constructor has run, so code that uses the part tests for it first. Class
// creation allows a single native base and settles a flag that lets plain attribute access skip
// properties and descriptors. Instance creation runs __new__, __init__, then, if still needed, the
// native constructor.
#define SLOT_OFFSET(f) offsetof(ov_obj_type_t, slot_index_##f)

// The parent slot holds either one type or a tuple of types. Both begin with an object header, so
// the type word tells them apart. A null result means that parent is itself the type.
static const ov_obj_tuple_t *parent_tuple(const void *parent) {
    const ov_obj_base_t *b = (const ov_obj_base_t *)parent;
    return b->type == &ov_type_tuple ? (const ov_obj_tuple_t *)parent : nullptr;
}

static const ov_obj_type_t *as_type(ov_const_obj_t o) {
    if (!ov_obj_is_exact_type(o, &ov_type_type)) {
        abort();  // a base that is not a type: the class record is corrupt
    }
    return (const ov_obj_type_t *)o;
}

// Compares types by identity while walking up the parent slots. Stack depth grows with the
// non-last bases, not with the length of a single-inheritance chain. For class D(B, C), B and its
// ancestors are searched by a recursive call, then the loop goes on with C.
bool ov_obj_is_subclass_fast(ov_const_obj_t object, ov_const_obj_t classinfo) {
    const ov_obj_type_t *t = (const ov_obj_type_t *)object;
    for (;;) {
        if (t == classinfo) {
            return true;
        }
        // A class declared without bases has no parent slot, so the walk can end without meeting
        // object; is_subclass tests for object separately for that reason.
        if (!OV_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        const void *parent = OV_OBJ_TYPE_GET_SLOT(t, parent);
        const ov_obj_tuple_t *bases = parent_tuple(parent);
        if (bases == nullptr) {
            t = (const ov_obj_type_t *)parent;
            continue;
        }
        if (bases->len == 0) {
            return false;
        }
        // Every base but the last is searched completely; the last continues the loop.
        for (size_t i = 0; i + 1 < bases->len; i++) {
            if (ov_obj_is_subclass_fast(bases->items[i], classinfo)) {
                return true;
            }
        }
        t = (const ov_obj_type_t *)bases->items[bases->len - 1];
    }
}

// Adds up the native types at which the paths through the bases end. object is left out because it
// carries no state that an instance would have to hold. The accumulators are shared across calls,
// so ov_obj_new_class can run this over several bases in turn.
static void count_native_bases(const ov_obj_type_t *t, size_t *count, const ov_obj_type_t **found) {
    if (t == &ov_type_object) {
        return;
    }
    if (!ov_obj_is_user_class(t)) {
        // Meeting the first native type again adds nothing: with two bases that both derive from
        // dict the count stays 1. A list base beside a dict base gives 2. A native type's own
        // parents are not visited.
        if (*found != t) {
            (*count)++;
        }
        if (*found == nullptr) {
            *found = t;
        }
        return;
    }
    if (!OV_OBJ_TYPE_HAS_SLOT(t, parent)) {
        return;
    }
    const void *parent = OV_OBJ_TYPE_GET_SLOT(t, parent);
    const ov_obj_tuple_t *bases = parent_tuple(parent);
    if (bases == nullptr) {
        count_native_bases((const ov_obj_type_t *)parent, count, found);
        return;
    }
    for (size_t i = 0; i < bases->len; i++) {
        count_native_bases((const ov_obj_type_t *)bases->items[i], count, found);
    }
}

// A null return means that instances need no native part. The count separates none, one and
// conflict but isn't a number of distinct types: list, dict, dict gives 3, as just the first type
// found is remembered.
const ov_obj_type_t *ov_obj_class_native_base(const ov_obj_type_t *type, size_t *count) {
    const ov_obj_type_t *found = nullptr;
    size_t n = 0;
    count_native_bases(type, &n, &found);
    if (count != nullptr) {
        *count = n;
    }
    return found;
}

// Gives obj itself for an exact type match, the native part for an instance of a user subclass,
// and null otherwise. The part may still be the init wrapper placeholder, so the caller has to
// test for it, as instance_binary_op does.
ov_obj_t ov_obj_cast_to_native_base(ov_obj_t obj, const ov_obj_type_t *native_type) {
    const ov_obj_type_t *t = ov_obj_get_type(obj);
    if (t == native_type) {
        return obj;
    }
    // The native base test guards the read of subobj[0]: an instance whose class has no native
    // base is allocated without that word.
    if (ov_obj_is_user_class(t) && ov_obj_is_subclass_fast(t, native_type) &&
        ov_obj_class_native_base(t, nullptr) != nullptr) {
        return ((ov_obj_instance_t *)OV_OBJ_TO_PTR(obj))->subobj[0];
    }
    return OV_NULL_OBJ;
}

void ov_obj_assert_native_inited(ov_obj_t native_object) {
    if (native_object == ov_native_base_init_wrapper) {
        ov_raise_msg(&ov_type_NotImplementedError,
                     OV_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// args[0] is the instance; the rest go to the native constructor unchanged.
static ov_obj_t native_base_init_wrapper_call(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)fun;
    if (n_args == 0 || !ov_obj_is_obj(args[0]) || !ov_obj_is_user_class(ov_obj_get_type(args[0]))) {
        ov_raise_TypeError(OV_ERROR_TEXT("arg must be user-type"));
    }
    ov_obj_instance_t *self = (ov_obj_instance_t *)OV_OBJ_TO_PTR(args[0]);
    const ov_obj_type_t *native = ov_obj_class_native_base(self->base.type, nullptr);
    if (native == nullptr) {
        abort();  // only instances with a native part are given the wrapper
    }
    // Replaces the placeholder with the constructed native object. Dropping the instance lowers
    // n_args by one and leaves n_kw alone: (self, 1, k=2) arrives as n_args 2, n_kw 1 and goes on
    // as 1 and 1. The make_new slot exists because ov_obj_new_class refuses bases without one.
    self->subobj[0] = OV_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_args - 1, n_kw, args + 1);
    return ov_const_none;
}

static const ov_obj_type_t native_base_init_wrapper_type = {
    .base = {&ov_type_type},
    .flags = OV_TF_BINDS_SELF,
    .name = OV_QSTR___init__,
    .slot_index_call = 1,
    .slots = {{.call = native_base_init_wrapper_call}},
};

// This object has two roles: it is callable as the native __init__, and its address in subobj[0]
// marks a native part that has not been constructed yet.
const ov_obj_base_t ov_native_base_init_wrapper_obj = {&native_base_init_wrapper_type};

// ---- member search -------------------------------------------------------------------------

// The instance whose native part answers for a native type met during the search, or null.
static ov_obj_instance_t *native_holder(const ov_class_lookup_t *lk, const ov_obj_type_t *type) {
    // Excludes lookups on a class itself, lookups with no object, and steps through user classes
    // or object. What remains is a native type met in the bases of an instance, which implies that
    // subobj[0] was allocated.
    if (lk->is_type || lk->obj == OV_NULL_OBJ || ov_obj_is_user_class(type) || type == &ov_type_object ||
        !ov_obj_is_obj(lk->obj) || !ov_obj_is_user_class(ov_obj_get_type(lk->obj))) {
        return nullptr;
    }
    return (ov_obj_instance_t *)OV_OBJ_TO_PTR(lk->obj);
}

static void lookup_found(ov_class_lookup_t *lk, const ov_obj_type_t *type, ov_obj_t member) {
    if (lk->is_type) {
        ov_convert_member_lookup(OV_NULL_OBJ, (const ov_obj_type_t *)OV_OBJ_TO_PTR(lk->obj), member, lk->dest);
        return;
    }
    // A property is handed back unbound with dest[1] still null; the attribute code recognises it
    // by that and calls its getter or setter with the instance.
    if (ov_obj_is_property(member)) {
        lk->dest[0] = member;
        return;
    }
    ov_obj_t self = lk->obj;
    ov_obj_instance_t *holder = native_holder(lk, type);
    if (holder != nullptr) {
        // A method of the native base works on the native part.
        self = holder->subobj[0];
        ov_obj_assert_native_inited(self);
    }
    ov_convert_member_lookup(self, type, member, lk->dest);
}

// Callers set dest to null beforehand: absence is reported by leaving it null, and the recursion
// below tests it to see whether a base answered. The first match wins, so a class hides members of
// its bases.
void ov_obj_class_lookup(ov_class_lookup_t *lk, const ov_obj_type_t *type) {
    for (;;) {
        // A slot index of 0 means the type lacks that slot, and offset 0 turns this test off for
        // plain attribute lookups. User classes are passed over because ov_obj_new_class fills
        // their slots with the instance functions below, and answering with those would send the
        // operation round in a circle.
        if (lk->slot_offset != 0 && !ov_obj_is_user_class(type) &&
            *((const uint8_t *)type + lk->slot_offset) != 0) {
            lk->dest[0] = OV_SENTINEL_OBJ;  // served by the native part's slot
            return;
        }
        if (OV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            ov_obj_dict_t *d = (ov_obj_dict_t *)OV_OBJ_TYPE_GET_SLOT(type, locals_dict);
            if (!ov_obj_is_dict_or_ordereddict(OV_OBJ_FROM_PTR(d))) {
                abort();
            }
            ov_map_elem_t *e = ov_map_lookup(&d->map, ov_obj_new_qstr(lk->attr), OV_MAP_LOOKUP);
            if (e != nullptr) {
                lookup_found(lk, type, e->value);
                return;
            }
        }
        ov_obj_instance_t *holder = native_holder(lk, type);
        // Asks the native object itself for names the dict just searched didn't have. With the
        // placeholder in place the step is skipped rather than raising, so that the search can go
        // on.
        if (holder != nullptr && holder->subobj[0] != ov_native_base_init_wrapper) {
            ov_load_method_maybe(holder->subobj[0], lk->attr, lk->dest);
            if (lk->dest[0] != OV_NULL_OBJ) {
                return;
            }
        }
        if (!OV_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        const void *parent = OV_OBJ_TYPE_GET_SLOT(type, parent);
        const ov_obj_tuple_t *bases = parent_tuple(parent);
        if (bases == nullptr) {
            type = as_type(parent);
        } else {
            if (bases->len == 0) {
                return;
            }
            // Depth first, left to right: each base but the last is searched completely.
            for (size_t i = 0; i + 1 < bases->len; i++) {
                const ov_obj_type_t *b = as_type(bases->items[i]);
                // object is passed over here and ends the walk below, since its members would hide
                // those of later bases. In class D(A, B) with A derived from object, B's __init__
                // is found instead of object's. A lookup that starts at object itself does read
                // its dict.
                if (b == &ov_type_object) {
                    continue;
                }
                ov_obj_class_lookup(lk, b);
                if (lk->dest[0] != OV_NULL_OBJ) {
                    return;
                }
            }
            type = as_type(bases->items[bases->len - 1]);
        }
        if (type == &ov_type_object) {
            return;
        }
    }
}

// Searches attr for an instance; dest[0] null when absent.
static void instance_lookup(ov_obj_t self, qstr attr, size_t slot_offset, ov_obj_t *dest) {
    dest[0] = dest[1] = OV_NULL_OBJ;
    ov_class_lookup_t lk = {self, attr, slot_offset, dest, false};
    ov_obj_class_lookup(&lk, ov_obj_get_type(self));
}

static ov_obj_t native_part(ov_obj_t self) {
    ov_obj_t sub = ((ov_obj_instance_t *)OV_OBJ_TO_PTR(self))->subobj[0];
    ov_obj_assert_native_inited(sub);
    return sub;
}

// Calls member (dest pair: function, self or null) with the arguments; large argument
// arrays are built on the heap.
static ov_obj_t call_member(const ov_obj_t *member, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    size_t n = n_args + 2 * n_kw;
    ov_obj_t small[6];
    // Two words go to the function and self. Two positional arguments and one keyword pair give n
    // = 4 and just fit the 6 local words; n = 5 moves to the heap.
    ov_obj_t *a = n + 2 <= 6 ? small : m_new(ov_obj_t, n + 2);
    a[0] = member[0];
    a[1] = member[1];
    if (n != 0) {
        memcpy(a + 2, args, n * sizeof(ov_obj_t));
    }
    ov_obj_t r = ov_call_method_n_kw(n_args, n_kw, a);
    if (a != small) {
        m_del(ov_obj_t, a, n + 2);
    }
    return r;
}

// ---- instances -----------------------------------------------------------------------------

static bool class_has_finaliser(const ov_obj_type_t *cls) {
    // Searches the class with no object, so a __del__ stored on an instance has no influence. The
    // answer is used once, when the instance is allocated.
    ov_obj_t dest[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
    ov_class_lookup_t lk = {OV_NULL_OBJ, OV_QSTR___del__, 0, dest, false};
    ov_obj_class_lookup(&lk, cls);
    return dest[0] != OV_NULL_OBJ;
}

ov_obj_t ov_obj_new_instance(const ov_obj_type_t *cls, const ov_obj_type_t **native_base) {
    size_t n_native;
    const ov_obj_type_t *native = ov_obj_class_native_base(cls, &n_native);
    if (n_native > 1) {
        abort();  // class creation refuses such classes
    }
    size_t size = sizeof(ov_obj_instance_t) + (native != nullptr ? sizeof(ov_obj_t) : 0);
    ov_obj_instance_t *o = class_has_finaliser(cls)
                               ? (ov_obj_instance_t *)ov_obj_malloc_with_finaliser_helper(size, cls)
                               : (ov_obj_instance_t *)ov_obj_malloc_helper(size, cls);
    ov_map_init(&o->members, 0);
    if (native != nullptr) {
        // The native constructor has not run yet; the placeholder stays until __init__ calls the
        // wrapper or ov_obj_instance_make_new builds the part itself.
        o->subobj[0] = ov_native_base_init_wrapper;
    }
    if (native_base != nullptr) {
        *native_base = native;
    }
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_instance_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_t dest[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
    // The slot offset makes a native base with a constructor answer with the sentinel, which is
    // treated like a missing __new__: allocate the instance now and leave the native part to the
    // end.
    ov_class_lookup_t lk = {OV_NULL_OBJ, OV_QSTR___new__, SLOT_OFFSET(make_new), dest, false};
    ov_obj_class_lookup(&lk, type);

    const ov_obj_type_t *native = nullptr;
    ov_obj_t self;
    if (dest[0] == OV_NULL_OBJ || dest[0] == OV_SENTINEL_OBJ) {
        self = ov_obj_new_instance(type, &native);
    } else {
        // A Python __new__ gets the class in front of the arguments.
        ov_obj_t fun[2] = {dest[0], OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(type))};
        self = call_member(fun, n_args, n_kw, args);
        // The comparison is exact, so an object of another type, even an instance of a subclass,
        // is returned without running __init__ on it.
        if (ov_obj_get_type(self) != type) {
            return self;
        }
        native = ov_obj_class_native_base(type, nullptr);
    }

    instance_lookup(self, OV_QSTR___init__, SLOT_OFFSET(make_new), dest);
    if (dest[0] != OV_NULL_OBJ && dest[0] != OV_SENTINEL_OBJ) {
        ov_obj_t r = call_member(dest, n_args, n_kw, args);
        if (r != ov_const_none) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("__init__() should return None, not '%s'"), ov_obj_get_type_str(r));
        }
    }

    if (native != nullptr) {
        ov_obj_instance_t *o = (ov_obj_instance_t *)OV_OBJ_TO_PTR(self);
        // The placeholder is still here when no Python __init__ exists or when it didn't call the
        // native one. For a list subclass without __init__, a call with [1, 2] finds the sentinel
        // twice and then builds the list here from the same arguments.
        if (o->subobj[0] == ov_native_base_init_wrapper) {
            o->subobj[0] = OV_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_args, n_kw, args);
        }
    }
    return self;
}

// Names that never fall back to __getattr__ (they are probed by the machinery itself).
static bool skips_getattr(qstr attr) {
    // A class whose __getattr__ answers to any name would otherwise look as if it had these
    // methods too; an instance of it stored in a class would be taken for a descriptor by
    // needs_accessors.
    switch (attr) {
        case OV_QSTR___getattr__:
        case OV_QSTR___delete__:
        case OV_QSTR___get__:
        case OV_QSTR___set__:
        case OV_QSTR___delattr__:
        case OV_QSTR___set_name__:
        case OV_QSTR___setattr__:
            return true;
        default:
            return false;
    }
}

// Builds the result of reading __dict__ as a snapshot, so later attribute changes don't appear in
// it. The fixed mark comes last because the stores before it have to add keys.
static ov_obj_t fixed_copy(ov_map_t *map) {
    ov_obj_t d = ov_obj_new_dict(map->used);
    for (size_t i = 0; i < map->alloc; i++) {
        if (ov_map_slot_is_filled(map, i)) {
            ov_obj_dict_store(d, map->table[i].key, map->table[i].value);
        }
    }
    ov_obj_dict_get_map(d)->is_fixed = 1;
    return d;
}

// The order decides which value wins: the instance's own members, then __dict__, then the class
// search, and __getattr__ when those fail. An own member is thus returned even if the class has a
// property of the same name.
static void instance_load_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    ov_obj_instance_t *self = (ov_obj_instance_t *)OV_OBJ_TO_PTR(self_in);
    ov_map_elem_t *e = ov_map_lookup(&self->members, ov_obj_new_qstr(attr), OV_MAP_LOOKUP);
    if (e != nullptr) {
        dest[0] = e->value;
        return;
    }
    if (attr == OV_QSTR___dict__) {
        dest[0] = fixed_copy(&self->members);
        return;
    }
    instance_lookup(self_in, attr, 0, dest);
    ov_obj_t member = dest[0];
    if (member != OV_NULL_OBJ) {
        // A non-null dest[1] means a function already bound to its self, which needs no further
        // work. Without the accessor flag the member is returned as found, which saves the probe
        // for __get__.
        if (!(self->base.type->flags & OV_TF_ACCESSORS) || dest[1] != OV_NULL_OBJ) {
            return;
        }
        if (ov_obj_is_property(member)) {
            ov_obj_t getter = ov_obj_property_get(member)[0];
            if (getter == ov_const_none) {
                ov_raise_AttributeError(OV_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = ov_call_function_1(getter, self_in);
            return;
        }
        ov_obj_t get[4];
        ov_load_method_maybe(member, OV_QSTR___get__, get);
        // The two arguments are the instance and its class. A member without __get__ is an
        // ordinary class attribute and stays in dest[0] as found.
        if (get[0] != OV_NULL_OBJ) {
            get[2] = self_in;
            get[3] = OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(self->base.type));
            dest[0] = ov_call_method_n_kw(2, 0, get);
        }
        return;
    }
    if (skips_getattr(attr)) {
        return;
    }
    ov_obj_t ga[3];
    instance_lookup(self_in, OV_QSTR___getattr__, 0, ga);
    if (ga[0] != OV_NULL_OBJ) {
        ga[2] = ov_obj_new_qstr(attr);
        dest[0] = ov_call_method_n_kw(1, 0, ga);
        dest[1] = OV_NULL_OBJ;
    }
}

// Store (value) or delete (null); true when done.
static bool instance_store_attr(ov_obj_t self_in, qstr attr, ov_obj_t value) {
    // Tries the takers of the attribute in order: the native base, a property or descriptor,
    // __setattr__ or __delattr__, and last the members map. False tells ov_obj_instance_attr that
    // the request was not carried out.
    ov_obj_instance_t *self = (ov_obj_instance_t *)OV_OBJ_TO_PTR(self_in);
    const ov_obj_type_t *type = self->base.type;
    ov_obj_t key = ov_obj_new_qstr(attr);

    // The attribute slot of a native base (exception chaining fields, for example) keeps the
    // attributes it owns.
    const ov_obj_type_t *native = ov_obj_class_native_base(type, nullptr);
    // The slot receives the instance, not the part, so the part has to be in place before the
    // call. An attribute the slot doesn't take leaves d[0] non-null, and the store goes on below.
    if (native != nullptr && OV_OBJ_TYPE_HAS_SLOT(native, attr) && self->subobj[0] != ov_native_base_init_wrapper) {
        ov_obj_t d[2] = {OV_SENTINEL_OBJ, value};
        OV_OBJ_TYPE_GET_SLOT(native, attr)(self_in, attr, d);
        if (d[0] == OV_NULL_OBJ) {
            return true;
        }
    }

    if (type->flags & OV_TF_ACCESSORS) {
        ov_obj_t member[4];
        instance_lookup(self_in, attr, 0, member);
        if (member[0] != OV_NULL_OBJ && member[1] == OV_NULL_OBJ) {
            if (ov_obj_is_property(member[0])) {
                const ov_obj_t *proxy = ov_obj_property_get(member[0]);
                ov_obj_t fn = proxy[value != OV_NULL_OBJ ? 1 : 2];
                // A missing setter makes the store fail instead of putting a value into the
                // members map, where it would shadow the property on the next read.
                if (fn == ov_const_none) {
                    return false;
                }
                if (value != OV_NULL_OBJ) {
                    ov_call_function_2(fn, self_in, value);
                } else {
                    ov_call_function_1(fn, self_in);
                }
                return true;
            }
            ov_obj_t desc = member[0];
            ov_load_method_maybe(desc, value != OV_NULL_OBJ ? OV_QSTR___set__ : OV_QSTR___delete__, member);
            if (member[0] != OV_NULL_OBJ) {
                member[2] = self_in;
                member[3] = value;
                ov_call_method_n_kw(value != OV_NULL_OBJ ? 2 : 1, 0, member);
                return true;
            }
        }
        // Reached after properties and descriptors, so these take precedence over a __setattr__ of
        // the class. The search stops short of object, whose own __setattr__ therefore doesn't
        // show up, and a plain store continues below.
        instance_lookup(self_in, value != OV_NULL_OBJ ? OV_QSTR___setattr__ : OV_QSTR___delattr__, 0, member);
        if (member[0] != OV_NULL_OBJ) {
            member[2] = key;
            member[3] = value;
            ov_call_method_n_kw(value != OV_NULL_OBJ ? 2 : 1, 0, member);
            return true;
        }
    }

    if (value != OV_NULL_OBJ) {
        ov_map_lookup(&self->members, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        return true;
    }
    return ov_map_lookup(&self->members, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
}

void ov_obj_instance_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    // A null dest[0] on entry asks for a load. Otherwise it is a store, or a delete when dest[1]
    // is null, and success is reported by setting dest[0] to null.
    if (dest[0] == OV_NULL_OBJ) {
        instance_load_attr(self, attr, dest);
    } else if (instance_store_attr(self, attr, dest[1])) {
        dest[0] = OV_NULL_OBJ;
    }
}

// ---- special methods -----------------------------------------------------------------------

static void instance_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    qstr meth = kind == PRINT_STR ? OV_QSTR___str__ : OV_QSTR___repr__;
    ov_obj_t dest[2];
    instance_lookup(self, meth, SLOT_OFFSET(print), dest);
    if (dest[0] == OV_NULL_OBJ && kind == PRINT_STR) {
        instance_lookup(self, OV_QSTR___repr__, SLOT_OFFSET(print), dest);
    }
    if (dest[0] == OV_SENTINEL_OBJ) {
        ov_obj_t sub = native_part(self);
        if (ov_obj_is_native_exception_instance(sub)) {
            if (kind != PRINT_STR) {
                ov_print_str(print, qstr_str((qstr)ov_obj_get_type(self)->name));
            }
            ov_obj_print_helper(print, sub, (ov_print_kind_t)(kind | PRINT_EXC_SUBCLASS));
        } else {
            ov_obj_print_helper(print, sub, kind);
        }
        return;
    }
    if (dest[0] != OV_NULL_OBJ) {
        ov_obj_t r = ov_call_method_n_kw(0, 0, dest);
        // Printed as str so that the text returned by __repr__ doesn't get quotes around it.
        ov_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    ov_printf(print, "<%q object at %p>", (qstr)ov_obj_get_type(self)->name, OV_OBJ_TO_PTR(self));
}

static ov_obj_t native_unary(ov_unary_op_t op, ov_obj_t self) {
    ov_obj_t sub = native_part(self);
    const ov_obj_type_t *t = ov_obj_get_type(sub);
    return OV_OBJ_TYPE_HAS_SLOT(t, unary_op) ? OV_OBJ_TYPE_GET_SLOT(t, unary_op)(op, sub) : OV_NULL_OBJ;
}

static ov_obj_t instance_unary_op(ov_unary_op_t op, ov_obj_t self) {
    qstr name = ov_unary_op_name(op);
    if (name == 0) {
        return OV_NULL_OBJ;
    }
    ov_obj_t dest[2];
    instance_lookup(self, name, SLOT_OFFSET(unary_op), dest);
    if (dest[0] == OV_SENTINEL_OBJ) {
        return native_unary(op, self);
    }
    if (op == OV_UNARY_OP_HASH) {
        if (dest[0] == ov_const_none) {
            return OV_NULL_OBJ;  // __hash__ = None: unhashable
        }
        if (dest[0] == OV_NULL_OBJ) {
            // A class that defines __eq__ but no __hash__ can't be hashed, since equal instances
            // would get different address hashes. A sentinel means the equality comes from the
            // native base and doesn't count as its own.
            ov_obj_t eq[2];
            instance_lookup(self, OV_QSTR___eq__, SLOT_OFFSET(binary_op), eq);
            if (eq[0] != OV_NULL_OBJ && eq[0] != OV_SENTINEL_OBJ) {
                return OV_NULL_OBJ;  // equality of its own without a hash: unhashable
            }
            return ov_obj_new_small_int((ov_int_t)(ov_uint_t)OV_OBJ_TO_PTR(self));
        }
    }
    if (dest[0] == OV_NULL_OBJ) {
        return OV_NULL_OBJ;
    }
    ov_obj_t r = ov_call_method_n_kw(0, 0, dest);
    switch (op) {
        case OV_UNARY_OP_HASH:
            return ov_obj_new_small_int(ov_obj_get_int_truncated(r));
        case OV_UNARY_OP_INT_MAYBE:
            if (!ov_obj_is_small_int(r) && !ov_obj_is_exact_type(r, &ov_type_int)) {
                ov_raise_o(OV_ROM_PTR(&ov_type_TypeError));  // TypeError without a message
            }
            return r;
        default:
            return r;
    }
}

static ov_obj_t instance_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    qstr name = ov_binary_op_name(op);
    if (name == 0) {
        return OV_NULL_OBJ;
    }
    ov_obj_t dest[3];
    instance_lookup(lhs, name, SLOT_OFFSET(binary_op), dest);
    if (dest[0] == OV_SENTINEL_OBJ) {
        ov_obj_t sub = native_part(lhs);
        const ov_obj_type_t *t = ov_obj_get_type(sub);
        // Unwraps the right operand too when it shares the native base: adding two instances of a
        // list subclass hands the list code two lists. Without such a part, or with one not yet
        // constructed, it is passed on as it is.
        ov_obj_t other = ov_obj_cast_to_native_base(rhs, t);
        if (other == OV_NULL_OBJ || other == ov_native_base_init_wrapper) {
            other = rhs;
        }
        return OV_OBJ_TYPE_GET_SLOT(t, binary_op)(op, sub, other);
    }
    if (dest[0] == OV_NULL_OBJ) {
        return OV_NULL_OBJ;
    }
    dest[2] = rhs;
    ov_obj_t r = ov_call_method_n_kw(1, 0, dest);
    // Maps NotImplemented to the null that a missing method gives, so the caller sees both alike.
    if (r == ov_const_notimplemented) {
        return OV_NULL_OBJ;
    }
    if (op == OV_BINARY_OP_CONTAINS) {
        return ov_obj_new_bool(ov_obj_is_true(r));
    }
    return r;
}

ov_obj_t ov_obj_instance_call(ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_t dest[2];
    instance_lookup(self, OV_QSTR___call__, SLOT_OFFSET(call), dest);
    if (dest[0] == OV_SENTINEL_OBJ) {
        return ov_call_function_n_kw(native_part(self), n_args, n_kw, args);
    }
    if (dest[0] == OV_NULL_OBJ) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't callable"), (qstr)ov_obj_get_type(self)->name);
    }
    return call_member(dest, n_args, n_kw, args);
}

bool ov_obj_instance_is_callable(ov_obj_t self) {
    ov_obj_t dest[2];
    instance_lookup(self, OV_QSTR___call__, 0, dest);
    return dest[0] != OV_NULL_OBJ;
}

static ov_obj_t instance_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    ov_obj_t dest[4];
    // The value argument encodes the operation: the sentinel reads, null deletes, and anything
    // else is stored.
    qstr meth = value == OV_SENTINEL_OBJ ? OV_QSTR___getitem__
                : value == OV_NULL_OBJ   ? OV_QSTR___delitem__
                                         : OV_QSTR___setitem__;
    instance_lookup(self, meth, SLOT_OFFSET(subscr), dest);
    if (dest[0] == OV_SENTINEL_OBJ) {
        ov_obj_t sub = native_part(self);
        return ov_obj_subscr(sub, index, value);
    }
    if (dest[0] == OV_NULL_OBJ) {
        return OV_NULL_OBJ;
    }
    dest[2] = index;
    if (value == OV_SENTINEL_OBJ || value == OV_NULL_OBJ) {
        ov_obj_t r = ov_call_method_n_kw(1, 0, dest);
        // A delete drops what the method returned and gives None, because null would mean that the
        // operation isn't supported.
        return value == OV_SENTINEL_OBJ ? r : ov_const_none;
    }
    dest[3] = value;
    ov_call_method_n_kw(2, 0, dest);
    return ov_const_none;
}

ov_obj_t ov_obj_instance_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_t dest[2];
    instance_lookup(self, OV_QSTR___iter__, SLOT_OFFSET(iter), dest);
    if (dest[0] == OV_SENTINEL_OBJ) {
        return ov_getiter(native_part(self), iter_buf);
    }
    if (dest[0] == OV_NULL_OBJ) {
        return OV_NULL_OBJ;  // the runtime then tries __getitem__
    }
    return ov_call_method_n_kw(0, 0, dest);
}

static int instance_buffer(ov_obj_t self, ov_buffer_info_t *bufinfo, ov_uint_t flags) {
    // No Python method takes part: a buffer comes from the native base or not at all, and 1
    // reports failure. An instance whose part isn't constructed raises instead.
    const ov_obj_type_t *native = ov_obj_class_native_base(ov_obj_get_type(self), nullptr);
    if (native == nullptr || !OV_OBJ_TYPE_HAS_SLOT(native, buffer)) {
        return 1;
    }
    return OV_OBJ_TYPE_GET_SLOT(native, buffer)(native_part(self), bufinfo, flags);
}

// ---- class creation ------------------------------------------------------------------------

#define USER_CLASS_FLAGS (OV_TF_USER_CLASS | OV_TF_EQ_OWN_NE | OV_TF_EQ_ANY_TYPE | OV_TF_EQ_IRREFLEXIVE)
static_assert(USER_CLASS_FLAGS == 0x021C, "user class flags");
// Indexes count from 1, with 0 for an absent slot, so index n is at slots[n - 1]. Ten are filled
// for every class, 11 (parent) and 12 (protocol) when needed; a further slot needs a larger number
// here.
#define USER_CLASS_SLOTS 12

// True when storing value under name in a class dict needs the accessor path.
static bool needs_accessors(ov_obj_t key, ov_obj_t value) {
    if (key == ov_obj_new_qstr(OV_QSTR___setattr__) || key == ov_obj_new_qstr(OV_QSTR___delattr__) ||
        ov_obj_is_property(value)) {
        return true;
    }
    static const uint16_t descriptor_names[] = {OV_QSTR___get__, OV_QSTR___set__, OV_QSTR___delete__};
    for (uint16_t q : descriptor_names) {
        ov_obj_t dest[2];
        ov_load_method_maybe(value, q, dest);
        if (dest[0] != OV_NULL_OBJ) {
            return true;
        }
    }
    return false;
}

bool ov_obj_class_store_needs_accessors(ov_obj_t key, ov_obj_t value) { return needs_accessors(key, value); }

// Checks the bases, goes through the class dict, then fills in the slots. The __set_name__ calls
// come last, when the class is complete. dict_in is adopted rather than copied, so changes made to
// it here are the class's own.
ov_obj_t ov_obj_new_class(qstr name, ov_obj_t bases_in, ov_obj_t dict_in) {
    if (!ov_obj_is_exact_type(bases_in, &ov_type_tuple) || !ov_obj_is_dict_or_ordereddict(dict_in)) {
        ov_raise_o(OV_ROM_PTR(&ov_type_TypeError));  // TypeError without a message
    }
    size_t n_bases;
    ov_obj_t *bases;
    ov_obj_tuple_get(bases_in, &n_bases, &bases);
    uint16_t flags = USER_CLASS_FLAGS;
    size_t n_native = 0;
    const ov_obj_type_t *native_found = nullptr;
    for (size_t i = 0; i < n_bases; i++) {
        if (!ov_obj_is_exact_type(bases[i], &ov_type_type)) {
            ov_raise_o(OV_ROM_PTR(&ov_type_TypeError));  // TypeError without a message
        }
        ov_obj_type_t *b = (ov_obj_type_t *)OV_OBJ_TO_PTR(bases[i]);
        if (!OV_OBJ_TYPE_HAS_SLOT(b, make_new)) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)b->name);
        }
        if (ov_obj_is_user_class(b)) {
            b->flags |= OV_TF_SUBCLASSED;  // records of user classes live on the heap
        }
        // A property may sit in a base, so a subclass has to take the slower attribute path as
        // well.
        flags |= b->flags & OV_TF_ACCESSORS;
        count_native_bases(b, &n_native, &native_found);
    }
    // An instance has room for a single native object; class C(list, dict) counts 2 and is
    // refused.
    if (n_native > 1) {
        ov_raise_TypeError(OV_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    ov_map_t *map = ov_obj_dict_get_map(dict_in);
    size_t n_set_name = 0;
    for (size_t i = 0; i < map->alloc; i++) {
        if (!ov_map_slot_is_filled(map, i)) {
            continue;
        }
        ov_map_elem_t *e = &map->table[i];
        if (!(flags & OV_TF_ACCESSORS) && needs_accessors(e->key, e->value)) {
            flags |= OV_TF_ACCESSORS;
        }
        // Without the wrapper the lookup could bind __new__ like a method;
        // ov_obj_instance_make_new puts the class in front itself and expects the plain function
        // in dest[0].
        if (e->key == ov_obj_new_qstr(OV_QSTR___new__) &&
            (ov_obj_is_fun_bc(e->value) || ov_obj_is_exact_type(e->value, &ov_type_closure))) {
            e->value = ov_obj_new_staticmethod(e->value);
        }
        ov_obj_t dest[2];
        ov_load_method_maybe(e->value, OV_QSTR___set_name__, dest);
        n_set_name += dest[0] != OV_NULL_OBJ;
    }

    // The zero fill matters: slot indexes not set below must read 0, meaning absent.
    ov_obj_type_t *t = (ov_obj_type_t *)m_malloc0(sizeof(ov_obj_type_t) + USER_CLASS_SLOTS * sizeof(ov_type_slot_t));
    t->base.type = &ov_type_type;
    t->flags = flags;
    t->name = (uint16_t)name;
    t->slot_index_make_new = 1;
    t->slots[0].make_new = ov_obj_instance_make_new;
    t->slot_index_print = 2;
    t->slots[1].print = instance_print;
    t->slot_index_call = 3;
    t->slots[2].call = ov_obj_instance_call;
    t->slot_index_unary_op = 4;
    t->slots[3].unary_op = instance_unary_op;
    t->slot_index_binary_op = 5;
    t->slots[4].binary_op = instance_binary_op;
    t->slot_index_attr = 6;
    t->slots[5].attr = ov_obj_instance_attr;
    t->slot_index_subscr = 7;
    t->slots[6].subscr = instance_subscr;
    t->slot_index_iter = 8;
    t->slots[7].getiter = ov_obj_instance_getiter;
    t->slot_index_buffer = 9;
    t->slots[8].buffer = instance_buffer;
    t->slot_index_locals_dict = 10;
    t->slots[9].locals_dict = (const ov_obj_dict_t *)OV_OBJ_TO_PTR(dict_in);
    if (n_bases > 0) {
        t->slot_index_parent = 11;
        t->slots[10].parent = n_bases == 1 ? OV_OBJ_TO_PTR(bases[0]) : OV_OBJ_TO_PTR(bases_in);
        const ov_obj_type_t *first = (const ov_obj_type_t *)OV_OBJ_TO_PTR(bases[0]);
        // Copied from the first base alone; as a user class there got its own the same way, the
        // protocol of a native type passes down through levels of user classes.
        if (OV_OBJ_TYPE_HAS_SLOT(first, protocol)) {
            t->slot_index_protocol = 12;
            t->slots[11].protocol = OV_OBJ_TYPE_GET_SLOT(first, protocol);
        }
    }
    ov_obj_t cls = OV_OBJ_FROM_PTR(t);

    if (n_set_name != 0) {
        // Remembered first: a __set_name__ may change the dict it came from.
        ov_obj_t *calls = m_new(ov_obj_t, 3 * n_set_name);
        size_t n = 0;
        // n_set_name also bounds the loop so that the array can't overrun if this second probe
        // finds more methods than the first.
        for (size_t i = 0; i < map->alloc && n < n_set_name; i++) {
            if (!ov_map_slot_is_filled(map, i)) {
                continue;
            }
            ov_load_method_maybe(map->table[i].value, OV_QSTR___set_name__, calls + 3 * n);
            if (calls[3 * n] != OV_NULL_OBJ) {
                calls[3 * n + 2] = map->table[i].key;
                n++;
            }
        }
        for (size_t i = 0; i < n; i++) {
            ov_obj_t a[4] = {calls[3 * i], calls[3 * i + 1], cls, calls[3 * i + 2]};
            ov_call_method_n_kw(2, 0, a);
        }
        m_del(ov_obj_t, calls, 3 * n_set_name);
    }
    return cls;
}

// ---- __build_class__ -----------------------------------------------------------------------

// __build_class__(body, name, *bases): runs the body with a fresh locals dict, which stays
// installed only while the body runs, whichever way it leaves.
static ov_obj_t build_class(size_t n_args, const ov_obj_t *args) {
    ov_obj_t body = args[0];
    ov_obj_t name = args[1];
    ov_obj_t bases = ov_obj_new_tuple(n_args - 2, args + 2);

    ov_obj_dict_t *old_locals = ov_locals_get();
    ov_obj_t class_locals = ov_obj_new_dict(0);
    ov_state_ctx.thread.dict_locals = (ov_obj_dict_t *)OV_OBJ_TO_PTR(class_locals);
    ov_obj_t cell;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        cell = ov_call_function_0(body);
        nlr_pop();
    } else {
        // Restored before the exception goes on, or the enclosing code would continue with the
        // locals of the class body.
        ov_state_ctx.thread.dict_locals = old_locals;
        nlr_jump(nlr.ret_val);
    }
    ov_state_ctx.thread.dict_locals = old_locals;

    // The metaclass is the type of the first base; with no bases, n_args is 2 and it is type.
    ov_obj_t meta = n_args == 2 ? OV_ROM_PTR(&ov_type_type)
                                : OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(ov_obj_get_type(args[2])));
    ov_obj_t targs[3] = {name, bases, class_locals};
    ov_obj_t cls = ov_call_function_n_kw(meta, 3, 0, targs);
    // The body may return a cell meant for the class; filling it now lets methods that closed over
    // the cell see the class, which didn't exist while the body ran.
    if (ov_obj_is_exact_type(cell, &ov_type_cell)) {
        ov_obj_cell_set(cell, cls);
    }
    return cls;
}
OV_DEFINE_CONST_FUN_OBJ_VAR(ov_builtin___build_class___obj, 2, build_class);

// ---- issubclass, isinstance ----------------------------------------------------------------

static ov_obj_t is_subclass(ov_obj_t object, ov_obj_t classinfo) {
    size_t n;
    ov_obj_t *items;
    if (ov_obj_is_exact_type(classinfo, &ov_type_type)) {
        n = 1;
        items = &classinfo;
    } else if (ov_obj_is_exact_type(classinfo, &ov_type_tuple)) {
        ov_obj_tuple_get(classinfo, &n, &items);
    } else {
        ov_raise_TypeError(OV_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    // Entries are checked as they are reached, so a match ends the loop before a wrong entry
    // behind it raises. An empty tuple gives False, and a nested tuple is a TypeError.
    for (size_t i = 0; i < n; i++) {
        if (!ov_obj_is_exact_type(items[i], &ov_type_type)) {
            ov_raise_TypeError(OV_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        if (items[i] == OV_ROM_PTR(&ov_type_object) || ov_obj_is_subclass_fast(object, items[i])) {
            return ov_const_true;
        }
    }
    return ov_const_false;
}

ov_obj_t ov_obj_is_subclass(ov_obj_t object, ov_obj_t classinfo) {
    if (!ov_obj_is_exact_type(object, &ov_type_type)) {
        ov_raise_TypeError(OV_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return is_subclass(object, classinfo);
}

static ov_obj_t builtin_issubclass(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    return ov_obj_is_subclass(args[0], args[1]);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_issubclass_obj, 2, 2, builtin_issubclass);

static ov_obj_t builtin_isinstance(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    return is_subclass(OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(ov_obj_get_type(args[0]))), args[1]);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_isinstance_obj, 2, 2, builtin_isinstance);

// ---- finaliser -----------------------------------------------------------------------------

void ov_obj_gc_finaliser(void *obj) {
    // An exception from __del__ must not unwind into the collector; it is caught here and printed.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t dest[2];
        ov_load_method_maybe(OV_OBJ_FROM_PTR(obj), OV_QSTR___del__, dest);
        if (dest[0] != OV_NULL_OBJ) {
            ov_call_method_n_kw(0, 0, dest);
        }
        nlr_pop();
    } else {
        ov_obj_print_exception(&ov_plat_print, (ov_obj_t)nlr.ret_val);
    }
}

// ---- object --------------------------------------------------------------------------------

static ov_obj_t object_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)args;
    // Concerns calls of object itself. User classes are created by ov_obj_instance_make_new, which
    // doesn't reach this slot since object isn't counted as a native base.
    if (n_kw != 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args != 0) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"), 0,
                                (int)n_args);
    }
    return OV_OBJ_FROM_PTR(ov_obj_malloc(ov_obj_base_t, type));
}

static void object_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<%q object at %p>", (qstr)ov_obj_get_type(o)->name, OV_OBJ_TO_PTR(o));
}

static ov_obj_t object___init__(ov_obj_t self) {
    (void)self;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

// object.__new__(cls, ...): the further arguments are for __init__.
static ov_obj_t object___new__(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    ov_obj_t cls = args[0];
    if (!ov_obj_is_exact_type(cls, &ov_type_type) || !ov_obj_is_user_class((const ov_obj_type_t *)OV_OBJ_TO_PTR(cls))) {
        ov_raise_TypeError(OV_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    // The instance comes back with its native part, if it has one, still to be constructed;
    // ov_obj_instance_make_new does that after __init__.
    return ov_obj_new_instance((const ov_obj_type_t *)OV_OBJ_TO_PTR(cls), nullptr);
}
static OV_DEFINE_CONST_FUN_OBJ_VAR(object___new___fun_obj, 1, object___new__);
static const ov_obj_static_class_method_t object___new___obj = {{&ov_type_staticmethod},
                                                                 OV_ROM_PTR(&object___new___fun_obj)};

static ov_obj_instance_t *members_of(ov_obj_t self, ov_obj_t attr) {
    if (!ov_obj_is_obj(self) || !ov_obj_is_user_class(ov_obj_get_type(self))) {
        ov_raise_TypeError(OV_ERROR_TEXT("arg must be user-type"));
    }
    if (!ov_obj_is_qstr(attr) && !ov_obj_is_exact_type(attr, &ov_type_str)) {
        ov_raise_o(OV_ROM_PTR(&ov_type_TypeError));  // TypeError without a message
    }
    return (ov_obj_instance_t *)OV_OBJ_TO_PTR(self);
}

static ov_obj_t object___setattr__(ov_obj_t self, ov_obj_t attr, ov_obj_t value) {
    ov_obj_instance_t *o = members_of(self, attr);
    // Goes past properties and a __setattr__ of the class. This lets a Python __setattr__ store
    // the value by calling object.__setattr__ without calling itself again.
    ov_map_lookup(&o->members, attr, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static ov_obj_t object___delattr__(ov_obj_t self, ov_obj_t attr) {
    ov_obj_instance_t *o = members_of(self, attr);
    if (ov_map_lookup(&o->members, attr, OV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        ov_raise_AttributeError(OV_ERROR_TEXT("no such attribute"));
    }
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const ov_rom_map_elem_t object_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___init__), OV_ROM_PTR(&object___init___obj)},
    {OV_ROM_QSTR(OV_QSTR___new__), OV_ROM_PTR(&object___new___obj)},
    {OV_ROM_QSTR(OV_QSTR___setattr__), OV_ROM_PTR(&object___setattr___obj)},
    {OV_ROM_QSTR(OV_QSTR___delattr__), OV_ROM_PTR(&object___delattr___obj)},
};
static OV_DEFINE_CONST_DICT(object_locals_dict, object_locals_table);

const ov_obj_type_t ov_type_object = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_object,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.make_new = object_make_new}, {.print = object_print}, {.locals_dict = &object_locals_dict}},
};
