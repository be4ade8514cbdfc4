// Module objects, the built-in module tables and the small constant modules.
#include "py/objmodule.h"

#include "py/builtin.h"

#include "py/map.h"
#include "py/objarray.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/runtime.h"

// Gives module objects their print and attribute behaviour, and finds modules by name among those
// already loaded or in two constant tables. A module is a header plus a globals dict, and
// attribute access is mostly a lookup in that dict. For builtins and sys, module_attr diverts some
// loads and stores to the interpreter state. ov_obj_new_module registers modules made at run time
// in the loaded-modules dict, while ov_module_get_builtin only reads the constant tables and
// registers nothing.
static ov_map_elem_t *globals_find(const ov_obj_module_t *m, qstr name) {
    return ov_map_lookup(&m->globals->map, ov_obj_new_qstr(name), OV_MAP_LOOKUP);
}

// A module without __name__ prints as <module ''>. The from part appears only when __file__ is
// set, as in <module 'a' from 'a.py'>.
static void module_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_module_t *m = (const ov_obj_module_t *)OV_OBJ_TO_PTR(o);
    ov_map_elem_t *name = globals_find(m, OV_QSTR___name__);
    ov_map_elem_t *file = globals_find(m, OV_QSTR___file__);
    ov_print_str(print, "<module '");
    if (name != nullptr) {
        ov_obj_print_helper(print, name->value, PRINT_STR);
    }
    ov_print_str(print, "'");
    if (file != nullptr) {
        ov_print_str(print, " from '");
        ov_obj_print_helper(print, file->value, PRINT_STR);
        ov_print_str(print, "'");
    }
    ov_print_str(print, ">");
}

// dest carries both the request and the answer. A null dest[0] asks for a load, and the value is
// put there. Otherwise dest[1] is the value to store, or null to delete, and dest[0] is set to
// null to report success. Returning with dest untouched tells the caller that the attribute was
// not handled.
static void module_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    ov_obj_module_t *m = (ov_obj_module_t *)OV_OBJ_TO_PTR(self);
    if (dest[0] == OV_NULL_OBJ) {
        ov_map_elem_t *e = nullptr;
        // An override shadows the constant entry of the same name, so the override dict is
        // searched first. It can be null, hence the test.
        if (m == &ov_module_builtins && OV_STATE_VM(ov_module_builtins_override_dict) != nullptr) {
            e = ov_map_lookup(&OV_STATE_VM(ov_module_builtins_override_dict)->map, ov_obj_new_qstr(attr), OV_MAP_LOOKUP);
        }
        if (e == nullptr) {
            e = globals_find(m, attr);
        }
        if (e != nullptr) {
            dest[0] = e->value;
        } else if (attr == OV_QSTR___dict__) {
            // This is the module's own dict, not a copy. A global that is itself called __dict__
            // would have been found above and wins.
            dest[0] = OV_OBJ_FROM_PTR(m->globals);
        } else if (m == &ov_module_sys && attr == OV_QSTR_path) {
            dest[0] = OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH];
        }
        return;
    }
    ov_map_t *map = &m->globals->map;
    if (map->is_fixed) {
        // A constant module takes no stores, except that sys.path may be replaced.
        if (m == &ov_module_sys && attr == OV_QSTR_path && dest[1] != OV_NULL_OBJ) {
            OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = dest[1];
            dest[0] = OV_NULL_OBJ;
        } else if (m == &ov_module_builtins) {
            // builtins takes stores through the override dict, which every name lookup sees.
            if (dest[1] != OV_NULL_OBJ) {
                ov_builtins_override_store(attr, dest[1]);
                dest[0] = OV_NULL_OBJ;
            } else if (OV_STATE_VM(ov_module_builtins_override_dict) != nullptr &&
                       ov_map_lookup(&OV_STATE_VM(ov_module_builtins_override_dict)->map, ov_obj_new_qstr(attr),
                                     OV_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
                // Removing the override uncovers the constant entry again. With no override to
                // remove, dest[0] stays set and the delete fails.
                dest[0] = OV_NULL_OBJ;
            }
        }
        return;
    }
    if (dest[1] == OV_NULL_OBJ) {
        // Deleting a name that is not there leaves dest[0] set, which reports the failure.
        if (ov_map_lookup(map, ov_obj_new_qstr(attr), OV_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            return;
        }
    } else {
        ov_map_lookup(map, ov_obj_new_qstr(attr), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    }
    dest[0] = OV_NULL_OBJ;
}

const ov_obj_type_t ov_type_module = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_module,
    .slot_index_print = 1,
    .slot_index_attr = 2,
    .slots = {{.print = module_print}, {.attr = module_attr}},
};

ov_obj_t ov_obj_new_module(qstr module_name) {
    ov_map_t *loaded = &OV_STATE_VM(ov_loaded_modules_dict).map;
    // A new entry comes back with a null value, which tells a first request from a repeated one.
    ov_map_elem_t *e = ov_map_lookup(loaded, ov_obj_new_qstr(module_name), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (e->value != OV_NULL_OBJ) {
        return e->value;
    }
    // Allocate before publishing, so a MemoryError leaves no half-made entry behind.
    ov_obj_module_t *m = nullptr;
    // An exception raised while allocating lands in the else branch, which takes the empty
    // placeholder out of the dict and raises again. Without that, the name would stay registered
    // with a null value.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        m = ov_obj_malloc(ov_obj_module_t, &ov_type_module);
        m->globals = (ov_obj_dict_t *)OV_OBJ_TO_PTR(ov_obj_new_dict(1));
        // Unhooks the handler, because a later raise must not jump back into this block.
        nlr_pop();
    } else {
        ov_map_lookup(loaded, ov_obj_new_qstr(module_name), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
        nlr_jump(nlr.ret_val);
    }
    ov_obj_dict_store(OV_OBJ_FROM_PTR(m->globals), ov_obj_new_qstr(OV_QSTR___name__), ov_obj_new_qstr(module_name));
    // The entry is looked up again instead of reusing e, since a table that changed during the
    // allocations would leave e pointing at an old slot.
    e = ov_map_lookup(loaded, ov_obj_new_qstr(module_name), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    e->value = OV_OBJ_FROM_PTR(m);
    return e->value;
}

// ---- small constant modules ------------------------------------------------------------------

static const ov_rom_map_elem_t future_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR___future__)},
    {OV_ROM_QSTR(OV_QSTR_annotations), OV_ROM_TRUE},
};
static OV_MODULE_CONST_DICT(future_globals, future_globals_table);
const ov_obj_module_t ov_module___future__ = {{&ov_type_module}, (ov_obj_dict_t *)&future_globals};

// __main__ is a view of the main name space kept in the interpreter state.
static const ov_obj_module_t main_module = {{&ov_type_module}, &ov_state_ctx.vm.dict_main};

// ---- the built-in tables ----------------------------------------------------------------------
// In the firmware's table order; modules join as they are built.

static const ov_rom_map_elem_t builtin_modules_table[] = {
    {OV_ROM_QSTR(OV_QSTR_builtins), OV_ROM_PTR(&ov_module_builtins)},
    {OV_ROM_QSTR(OV_QSTR_gc), OV_ROM_PTR(&ov_module_gc)},
    {OV_ROM_QSTR(OV_QSTR_sys), OV_ROM_PTR(&ov_module_sys)},
    {OV_ROM_QSTR(OV_QSTR___future__), OV_ROM_PTR(&ov_module___future__)},
    {OV_ROM_QSTR(OV_QSTR___main__), OV_ROM_PTR(&main_module)},
    {OV_ROM_QSTR(OV_QSTR_io), OV_ROM_PTR(&ov_module_io)},
    {OV_ROM_QSTR(OV_QSTR_os), OV_ROM_PTR(&ov_module_os)},
    {OV_ROM_QSTR(OV_QSTR_storage), OV_ROM_PTR(&ov_module_storage)},
    {OV_ROM_QSTR(OV_QSTR_supervisor), OV_ROM_PTR(&ov_module_supervisor)},
    {OV_ROM_QSTR(OV_QSTR_time), OV_ROM_PTR(&ov_module_time)},
};
static OV_MODULE_CONST_DICT(builtin_modules, builtin_modules_table);

static const ov_rom_map_elem_t extensible_modules_table[] = {
    {OV_ROM_QSTR(OV_QSTR_array), OV_ROM_PTR(&ov_module_array)},
    {OV_ROM_QSTR(OV_QSTR_collections), OV_ROM_PTR(&ov_module_collections)},
    {OV_ROM_QSTR(OV_QSTR_errno), OV_ROM_PTR(&ov_module_errno)},
};
static OV_MODULE_CONST_DICT(extensible_modules, extensible_modules_table);

// The cast drops const only to fit the lookup's signature; a plain lookup adds and removes
// nothing, so the constant table is not written.
static ov_obj_t table_lookup(const ov_obj_dict_t *table, qstr name) {
    ov_map_elem_t *e = ov_map_lookup((ov_map_t *)&table->map, ov_obj_new_qstr(name), OV_MAP_LOOKUP);
    return e == nullptr ? OV_NULL_OBJ : e->value;
}

// usys is translated before either table is searched. As sys stands in the main table only, asking
// for usys with extensible set yields null.
ov_obj_t ov_module_get_builtin(qstr module_name, bool extensible) {
    if (module_name == OV_QSTR_usys) {
        module_name = OV_QSTR_sys;
    }
    return table_lookup(extensible ? &extensible_modules : &builtin_modules, module_name);
}

size_t ov_module_builtin_count(void) { return builtin_modules.map.used + extensible_modules.map.used; }

// Treats the two tables as one list, so i must be below ov_module_builtin_count(). With ten main
// entries, 9 is time, and 10 becomes index 0 of the extensible table, which is array.
qstr ov_module_builtin_name(size_t i) {
    const ov_map_t &main = builtin_modules.map;
    const ov_map_t &ext = extensible_modules.map;
    return ov_obj_qstr_value(i < main.used ? main.table[i].key : ext.table[i - main.used].key);
}
