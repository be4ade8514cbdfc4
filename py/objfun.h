// Function objects: bytecode functions (plain, generator and coroutine kinds), closures,
// bound methods, cells, generator instances and the built-in (native) functions of fixed
// arity 0..3 and of variable arity.
//
// Constant built-in function objects for method and module tables:
//   static ov_obj_t list_append(ov_obj_t self, ov_obj_t item) { ... }
//   OV_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append);
//   OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);  // (n_args, args)
//   OV_DEFINE_CONST_FUN_OBJ_KW(print_obj, 0, print_fun);  // (n_args, args, kw_map)
// and OV_ROM_PTR(&list_append_obj) in the table.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/argcheck.h"  // OV_OBJ_FUN_MAKE_SIG, the packed signature word
#include "py/obj.h"
#include "py/rawcode.h"
#include "py/vm.h"

// ---- bytecode functions --------------------------------------------------------------------

struct ov_obj_fun_bc_t {
    ov_obj_base_t base;
    const ov_module_context_t *context;
    ov_raw_code_t *const *child_table;
    const uint8_t *bytecode;  // function data, prelude first
    // Positional defaults in order, then the keyword-only defaults dict when there is one.
    ov_obj_t extra_args[];
};

extern const ov_obj_type_t ov_type_fun_bc;
extern const ov_obj_type_t ov_type_gen_wrap;   // generator function
extern const ov_obj_type_t ov_type_coro_wrap;  // async def function

// def_args: null, or a pair (positional-defaults tuple or null, keyword-defaults dict or null).
ov_obj_t ov_obj_new_fun_bc(const ov_obj_t *def_args, const uint8_t *bytecode,
                           const ov_module_context_t *context, ov_raw_code_t *const *child_table);
ov_obj_t ov_make_function_from_proto_fun(const ov_raw_code_t *rc, const ov_module_context_t *context,
                                         const ov_obj_t *def_args);
// Low byte of n_closed_over: the cell count; bit 8: two default words precede the cells.
ov_obj_t ov_make_closure_from_proto_fun(const ov_raw_code_t *rc, const ov_module_context_t *context,
                                        ov_uint_t n_closed_over, const ov_obj_t *args);
// The simple name from the prelude.
qstr ov_obj_fun_get_name(ov_const_obj_t fun);
// True for a plain, generator or coroutine bytecode function.
bool ov_obj_is_fun_bc(ov_const_obj_t o);

// Binds n_args positional values and n_kw (interned name, value) pairs into code_state, whose
// fun_bc and n_state are set; see the binding order in bindargs.cpp.
void ov_setup_code_state(ov_code_state_t *code_state, size_t n_args, size_t n_kw, const ov_obj_t *args);

// ---- closures, cells, bound methods --------------------------------------------------------

struct ov_obj_cell_t {
    ov_obj_base_t base;
    ov_obj_t obj;  // the captured value, or null
};
extern const ov_obj_type_t ov_type_cell;
ov_obj_t ov_obj_new_cell(ov_obj_t obj);
static inline ov_obj_t ov_obj_cell_get(ov_obj_t cell) { return ((ov_obj_cell_t *)cell)->obj; }
static inline void ov_obj_cell_set(ov_obj_t cell, ov_obj_t obj) { ((ov_obj_cell_t *)cell)->obj = obj; }

struct ov_obj_closure_t {
    ov_obj_base_t base;
    ov_obj_t fun;
    size_t n_closed;
    ov_obj_t closed[];
};
extern const ov_obj_type_t ov_type_closure;
ov_obj_t ov_obj_new_closure(ov_obj_t fun, size_t n_closed, const ov_obj_t *closed);

struct ov_obj_bound_meth_t {
    ov_obj_base_t base;
    ov_obj_t meth;
    ov_obj_t self;
};
extern const ov_obj_type_t ov_type_bound_meth;
ov_obj_t ov_obj_new_bound_meth(ov_obj_t meth, ov_obj_t self);
// Calls meth with self in front of the n_args positional values and n_kw pairs of args.
ov_obj_t ov_call_method_self_n_kw(ov_obj_t meth, ov_obj_t self, size_t n_args, size_t n_kw,
                                  const ov_obj_t *args);

// ---- generators ------------------------------------------------------------------------------

struct ov_obj_gen_instance_t {
    ov_obj_base_t base;
    // None when idle, null while executing, else an exception to throw at the next resume.
    ov_obj_t pend_exc;
    ov_code_state_t code_state;  // with its state array and exception stack following
};
extern const ov_obj_type_t ov_type_gen_instance;
extern const ov_obj_type_t ov_type_coro_instance;

// Exactly one of send_value and throw_value is non-null. *ret_val is the yielded or returned
// value, or the exception.
ov_vm_return_kind_t ov_obj_gen_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value,
                                      ov_obj_t *ret_val);

// ---- built-in functions --------------------------------------------------------------------

typedef ov_obj_t (*ov_fun_0_t)(void);
typedef ov_obj_t (*ov_fun_1_t)(ov_obj_t);
typedef ov_obj_t (*ov_fun_2_t)(ov_obj_t, ov_obj_t);
typedef ov_obj_t (*ov_fun_3_t)(ov_obj_t, ov_obj_t, ov_obj_t);
typedef ov_obj_t (*ov_fun_var_t)(size_t n_args, const ov_obj_t *args);
// kw_args is a fixed-table map over the (name, value) pairs after the positional values.
typedef ov_obj_t (*ov_fun_kw_t)(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args);

struct ov_obj_fun_builtin_fixed_t {
    ov_obj_base_t base;
    union {
        ov_fun_0_t _0;
        ov_fun_1_t _1;
        ov_fun_2_t _2;
        ov_fun_3_t _3;
    } fun;
};

struct ov_obj_fun_builtin_var_t {
    ov_obj_base_t base;
    uint32_t sig;  // n_args_min << 17 | n_args_max << 1 | takes_kw
    union {
        ov_fun_var_t var;
        ov_fun_kw_t kw;
    } fun;
};

extern const ov_obj_type_t ov_type_fun_builtin_0;
extern const ov_obj_type_t ov_type_fun_builtin_1;
extern const ov_obj_type_t ov_type_fun_builtin_2;
extern const ov_obj_type_t ov_type_fun_builtin_3;
extern const ov_obj_type_t ov_type_fun_builtin_var;

#define OV_OBJ_FUN_ARGS_MAX 0xffff

#define OV_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_0}, {._0 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_1}, {._1 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_2}, {._2 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const ov_obj_fun_builtin_fixed_t obj_name = {{&ov_type_fun_builtin_3}, {._3 = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                           \
    const ov_obj_fun_builtin_var_t obj_name = {                                               \
        {&ov_type_fun_builtin_var}, OV_OBJ_FUN_MAKE_SIG(n_args_min, OV_OBJ_FUN_ARGS_MAX, false), \
        {.var = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)     \
    const ov_obj_fun_builtin_var_t obj_name = {                                             \
        {&ov_type_fun_builtin_var}, OV_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false),     \
        {.var = fun_name}}
#define OV_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                           \
    const ov_obj_fun_builtin_var_t obj_name = {                                              \
        {&ov_type_fun_builtin_var}, OV_OBJ_FUN_MAKE_SIG(n_args_min, OV_OBJ_FUN_ARGS_MAX, true), \
        {.kw = fun_name}}

// A constant dict over a constant table of ov_rom_map_elem_t (method tables, module globals).
#define OV_DEFINE_CONST_DICT(dict_name, table)                                               \
    const ov_obj_dict_t dict_name = {                                                        \
        {&ov_type_dict},                                                                     \
        {1, 1, 1, sizeof(table) / sizeof((table)[0]), sizeof(table) / sizeof((table)[0]),    \
         (ov_map_elem_t *)(table)}}
