// The gc module: collection on demand, automatic collection on or off, heap figures.
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"

// Thin wrappers expose the collector to Python, each bound to a constant function object that the
// globals table maps to its Python name. Enable, disable and isenabled share one flag in the
// memory state, while each heap figure comes from its own gc_info call.
static ov_obj_t gc_collect_fun(void) {
    gc_collect();
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);

// Clears only the flag; gc_collect_fun calls the collector without testing it.
static ov_obj_t gc_disable_fun(void) {
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable_fun);

static ov_obj_t gc_enable_fun(void) {
    OV_STATE_MEM(gc_auto_collect_enabled) = 1;
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable_fun);

static ov_obj_t gc_isenabled_fun(void) { return ov_obj_new_bool(OV_STATE_MEM(gc_auto_collect_enabled) != 0); }
static OV_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled_fun);

static ov_obj_t gc_mem_free_fun(void) {
    gc_info_t info;
    gc_info(&info);
    // The figure is read before the result object is made, so any allocation for that object is
    // not reflected in it.
    return ov_obj_new_int_from_uint(info.free);
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_fun);

static ov_obj_t gc_mem_alloc_fun(void) {
    gc_info_t info;
    gc_info(&info);
    return ov_obj_new_int_from_uint(info.used);
}
static OV_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_fun);

// A function becomes reachable from Python only through a row here.
static const ov_rom_map_elem_t gc_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_gc)},
    {OV_ROM_QSTR(OV_QSTR_collect), OV_ROM_PTR(&gc_collect_obj)},
    {OV_ROM_QSTR(OV_QSTR_disable), OV_ROM_PTR(&gc_disable_obj)},
    {OV_ROM_QSTR(OV_QSTR_enable), OV_ROM_PTR(&gc_enable_obj)},
    {OV_ROM_QSTR(OV_QSTR_isenabled), OV_ROM_PTR(&gc_isenabled_obj)},
    {OV_ROM_QSTR(OV_QSTR_mem_free), OV_ROM_PTR(&gc_mem_free_obj)},
    {OV_ROM_QSTR(OV_QSTR_mem_alloc), OV_ROM_PTR(&gc_mem_alloc_obj)},
};
static OV_MODULE_CONST_DICT(gc_globals, gc_globals_table);

// The cast drops const to fit the field, so nothing may write through this pointer.
const ov_obj_module_t ov_module_gc = {{&ov_type_module}, (ov_obj_dict_t *)&gc_globals};
