// The sys module: the fixed table of version facts, argv, modules, exit, print_exception;
// sys.path lives in the interpreter state and is served by the module attribute slot.
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/traceback.h"

// Constant tuples laid out as ov_obj_tuple_t with a fixed item count.
template <size_t N>
struct const_tuple_t {
    ov_obj_base_t base;
    // Must equal N: each initialiser writes it by hand, and code that reads the object as a tuple
    // goes by len.
    size_t len;
    ov_obj_t items[N];
};

static const const_tuple_t<3> version_info = {{&ov_type_tuple}, 3, {OV_ROM_INT(3), OV_ROM_INT(4), OV_ROM_INT(0)}};
static const const_tuple_t<4> impl_version = {
    {&ov_type_tuple}, 4, {OV_ROM_INT(11), OV_ROM_INT(0), OV_ROM_INT(0), OV_ROM_QSTR(OV_QSTR_)}};

// sys.implementation: a named tuple of four fields.
static const qstr impl_fields[] = {OV_QSTR_name, OV_QSTR_version, OV_QSTR__machine, OV_QSTR__ovy};
// Items pair with impl_fields by position. A new field goes into both arrays at the same place and
// raises each count of 4, here and in the methods below.
static const const_tuple_t<4> impl_values = {
    {&ov_type_tuple},
    4,
    {OV_ROM_QSTR(OV_QSTR_tarnwick), OV_ROM_PTR(&impl_version),
     OV_ROM_QSTR(OV_QSTR_Raspberry_space_Pi_space_Pico_space_2_space_with_space_rp2350a), OV_ROM_INT(774)}};

// Prints the shape (name=..., version=..., _machine=..., _ovy=...) with the values in repr form.
// The object is ignored because the values are constants shared through impl_values.
static void impl_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)o;
    (void)kind;
    ov_print_str(print, "(");
    for (size_t i = 0; i < 4; i++) {
        ov_printf(print, i == 0 ? "%q=" : ", %q=", impl_fields[i]);
        ov_obj_print_helper(print, impl_values.items[i], PRINT_REPR);
    }
    ov_print_str(print, ")");
}

static void impl_attr(ov_obj_t o, qstr attr, ov_obj_t *dest) {
    (void)o;
    // A load arrives with dest[0] null and gets the value there; an unknown name leaves it null.
    if (dest[0] != OV_NULL_OBJ) {
        return;  // read-only
    }
    for (size_t i = 0; i < 4; i++) {
        if (impl_fields[i] == attr) {
            dest[0] = impl_values.items[i];
            return;
        }
    }
}

// OV_SENTINEL_OBJ as the value marks a load; a store or delete gets OV_NULL_OBJ back, meaning
// unsupported. The 4 is the item count of impl_values.
static ov_obj_t impl_subscr(ov_obj_t o, ov_obj_t index, ov_obj_t value) {
    if (value != OV_SENTINEL_OBJ) {
        return OV_NULL_OBJ;
    }
    (void)o;
    return impl_values.items[ov_get_index(&ov_type_tuple, 4, index, false)];
}

// Slot indices count from 1, so slot_index_print = 1 selects slots[0]. Reordering the slots means
// renumbering the indices.
static const ov_obj_type_t impl_type = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_implementation,
    .slot_index_print = 1,
    .slot_index_attr = 2,
    .slot_index_subscr = 3,
    .slots = {{.print = impl_print}, {.attr = impl_attr}, {.subscr = impl_subscr}},
};
static const ov_obj_base_t impl_obj = {&impl_type};

// 2147483647 as a big int of two 16-bit digits, least significant first.
static const mpz_dig_t maxsize_digits[2] = {0xffff, 0x7fff};
// The 1 marks the digits as fixed, so mpz_deinit does not hand this constant array to the heap.
// The two 2s are its capacity and its length in digits.
static const ov_obj_int_t maxsize_obj = {{&ov_type_int}, {0, 1, 2, 2, (mpz_dig_t *)maxsize_digits}};

// Leaves by raising SystemExit, so neither path returns a value. An argument, if given, becomes
// the exception's single argument.
static ov_obj_t sys_exit(size_t n_args, const ov_obj_t *args) {
    if (n_args == 0) {
        ov_raise_o(ov_obj_new_exception(&ov_type_SystemExit));
    }
    ov_raise_o(ov_obj_new_exception_args(&ov_type_SystemExit, 1, args));
}
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

static ov_obj_t sys_print_exception(ov_obj_t exc) {
    ov_obj_print_exception(&ov_plat_print, exc);
    return ov_const_none;
}
static OV_DEFINE_CONST_FUN_OBJ_1(sys_print_exception_obj, sys_print_exception);

// argv and modules point at objects inside ov_state_ctx, so this constant table shows their
// run-time contents without being written itself.
static const ov_rom_map_elem_t sys_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_sys)},
    {OV_ROM_QSTR(OV_QSTR_argv), OV_ROM_PTR(&ov_state_ctx.vm.ov_sys_argv_obj)},
    {OV_ROM_QSTR(OV_QSTR_version),
     OV_ROM_QSTR(OV_QSTR_3_dot_4_dot_0_semicolon__space_Tarnwick_space_11_dot_0_dot_0_hyphen_alpha_dot_1_space_on_space_2026_hyphen_09_hyphen_24)},
    {OV_ROM_QSTR(OV_QSTR_version_info), OV_ROM_PTR(&version_info)},
    {OV_ROM_QSTR(OV_QSTR_implementation), OV_ROM_PTR(&impl_obj)},
    {OV_ROM_QSTR(OV_QSTR_platform), OV_ROM_QSTR(OV_QSTR_Zephyr)},
    {OV_ROM_QSTR(OV_QSTR_byteorder), OV_ROM_QSTR(OV_QSTR_little)},
    {OV_ROM_QSTR(OV_QSTR_maxsize), OV_ROM_PTR(&maxsize_obj)},
    {OV_ROM_QSTR(OV_QSTR_exit), OV_ROM_PTR(&sys_exit_obj)},
    {OV_ROM_QSTR(OV_QSTR_modules), OV_ROM_PTR(&ov_state_ctx.vm.ov_loaded_modules_dict)},
    {OV_ROM_QSTR(OV_QSTR_print_exception), OV_ROM_PTR(&sys_print_exception_obj)},
};
static OV_MODULE_CONST_DICT(sys_globals, sys_globals_table);

const ov_obj_module_t ov_module_sys = {{&ov_type_module}, (ov_obj_dict_t *)&sys_globals};
