// Module objects and the tables of modules built into the firmware.
#pragma once
#include "py/obj.h"
#include "py/runtime.h"

// ov_obj_module_t (the header and its globals dict) is laid out in py/runtime.h.

extern const ov_obj_type_t ov_type_module;

// A constant, fixed and ordered dict over a constant table of ov_rom_map_elem_t.
#define OV_MODULE_CONST_DICT(dict_name, table)                                               \
    const ov_obj_dict_t dict_name = {                                                        \
        {&ov_type_dict},                                                                     \
        {1, 1, 1, sizeof(table) / sizeof((table)[0]), sizeof(table) / sizeof((table)[0]),    \
         (ov_map_elem_t *)(table)}}

// The module registered in sys.modules under name, or a new one (globals holding __name__)
// registered there.
ov_obj_t ov_obj_new_module(qstr module_name);
// The built-in module called name from the main table, or from the extensible one (whose
// modules a file may replace) when extensible; `usys` is `sys`. Null when there is none.
ov_obj_t ov_module_get_builtin(qstr module_name, bool extensible);
// The names of both tables, for help("modules"): main table first.
size_t ov_module_builtin_count(void);
qstr ov_module_builtin_name(size_t i);

extern const ov_obj_module_t ov_module_collections;
extern const ov_obj_module_t ov_module_errno;
extern const ov_obj_module_t ov_module___future__;
extern const ov_obj_module_t ov_module_sys;
extern const ov_obj_module_t ov_module_gc;
extern const ov_obj_module_t ov_module_io;
extern const ov_obj_module_t ov_module_os;
extern const ov_obj_module_t ov_module_storage;
extern const ov_obj_module_t ov_module_supervisor;
extern const ov_obj_module_t ov_module_time;
