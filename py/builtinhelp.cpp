// help(): the welcome text, the list of built-in modules, or an object's members.
#include "py/builtin.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/print.h"
#include "py/qstr.h"
#include "supervisor/version.h"

namespace {

// Prints its answers to the platform's output and returns None on each path. builtin_help chooses
// between the welcome text, the module list and a description of one object. print_modules copies
// the built-in names into a list so that the list code can sort them, then lays them out in
// columns; print_members walks the hash table of a module's globals or of a type's locals_dict.
const char help_text[] =
    "Welcome to Quirkwood Tarnwick %s!\n"
    "\n"
    "Visit https://tarnwick.quirkwood.org for more information.\n"
    "\n"
    "To list built-in modules type `help(\"modules\")`.\n";

void print_modules(const ov_print_t *print) {
    size_t n = ov_module_builtin_count();
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; ++i) {
        ov_obj_list_append(list, ov_obj_new_qstr(ov_module_builtin_name(i)));
    }
    ov_obj_list_sort(list, ov_const_none, false);
    size_t len;
    ov_obj_t *items;
    ov_obj_list_get(list, &len, &items);
    constexpr size_t columns = 4;
    constexpr size_t width = 18;
    // Rounds up, and names run down the columns: 10 modules give (10 + 3) / 4 = 3 rows, so row 0
    // shows items 0, 3, 6 and 9 and row 1 shows 1, 4 and 7.
    size_t rows = (len + columns - 1) / columns;
    for (size_t r = 0; r < rows; ++r) {
        size_t col = 0;
        for (size_t c = 0; c < columns; ++c) {
            size_t i = r + c * rows;
            if (i >= len) {
                break;
            }
            size_t name_len;
            const char *name = (const char *)qstr_data(ov_obj_qstr_value(items[i]), &name_len);
            ov_print_strn(print, name, name_len, 0, 0, 0);
            col += name_len;
            bool last = c + 1 == columns || r + (c + 1) * rows >= len;
            if (!last) {
                // Pads to the next multiple of width, by at least one space: after 5 characters to
                // 18, after exactly 18 to 36.
                size_t next = (col / width + 1) * width;
                for (; col < next; ++col) {
                    ov_print_str(print, " ");
                }
            }
        }
        ov_print_str(print, "\n");
    }
    ov_print_str(print, "Plus any modules on the filesystem\n");
}

void print_members(const ov_print_t *print, const ov_map_t *map) {
    // The table is sparse, so the walk covers alloc slots and skips the unfilled ones; members
    // appear in table order.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (ov_map_slot_is_filled(map, i)) {
            ov_print_str(print, "  ");
            ov_obj_print_helper(print, map->table[i].key, PRINT_STR);
            ov_print_str(print, " -- ");
            ov_obj_print_helper(print, map->table[i].value, PRINT_STR);
            ov_print_str(print, "\n");
        }
    }
}

ov_obj_t builtin_help(size_t n_args, const ov_obj_t *args) {
    const ov_print_t *print = &ov_plat_print;
    if (n_args == 0) {
        ov_printf(print, help_text, TARNWICK_VERSION);
        return ov_const_none;
    }
    ov_obj_t o = args[0];
    if (ov_obj_is_qstr(o) && ov_obj_qstr_value(o) == OV_QSTR_modules) {
        print_modules(print);
        return ov_const_none;
    }
    const ov_obj_type_t *type = ov_obj_get_type(o);
    ov_print_str(print, "object ");
    ov_obj_print_helper(print, o, PRINT_STR);
    ov_printf(print, " is of type %q\n", type->name);
    if (type == &ov_type_module) {
        print_members(print, &((ov_obj_module_t *)OV_OBJ_TO_PTR(o))->globals->map);
        return ov_const_none;
    }
    // A type passed as the argument lists its own members; another object lists those of its
    // class.
    if (type == &ov_type_type) {
        type = (const ov_obj_type_t *)OV_OBJ_TO_PTR(o);
    }
    if (OV_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        const ov_obj_dict_t *locals = OV_OBJ_TYPE_GET_SLOT_AS(type, locals_dict, locals_dict);
        if (locals != nullptr) {
            print_members(print, &locals->map);
        }
    }
    return ov_const_none;
}

}  // namespace

OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_help_obj, 0, 1, builtin_help);
