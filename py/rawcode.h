// Raw code: the compiled form of one function before it becomes a function object, and the
// module context whose string and constant tables its bytecode indexes.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/obj.h"

typedef enum : uint8_t {
    OV_CODE_UNUSED = 0,
    OV_CODE_RESERVED = 1,  // created, bytecode not assigned yet
    OV_CODE_BYTECODE = 2,
    OV_CODE_NATIVE_PY = 3,
    OV_CODE_NATIVE_VIPER = 4,
    OV_CODE_NATIVE_ASM = 5,
} ov_raw_code_kind_t;

struct ov_raw_code_t {
    uint16_t proto_fun_indicator;  // always zero: tells a raw code from a constant function
    uint8_t kind;                  // ov_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;       // prelude, code info, cells, bytecode (see py/bc.h)
    ov_raw_code_t **children;      // functions defined inside, by MAKE_FUNCTION/CLOSURE index
    // Bookkeeping for the .ovy writer and the loader's checks; not read by the interpreter.
    size_t fun_data_len;
    size_t n_children;
};

struct ov_module_constants_t {
    qstr_short_t *qstr_table;  // string index -> qstr
    ov_obj_t *obj_table;       // constant index -> object
};

struct ov_module_context_t {
    ov_obj_t module;  // the module object (its globals dictionary)
    ov_module_constants_t constants;
};

// A zeroed raw code of kind OV_CODE_RESERVED on the collected heap.
ov_raw_code_t *ov_emit_glue_new_raw_code(void);
// Gives rc its bytecode: kind OV_CODE_BYTECODE, generator and async bits from scope_flags.
void ov_emit_glue_assign_bytecode(ov_raw_code_t *rc, const uint8_t *code, size_t len,
                                  ov_raw_code_t **children, size_t n_children,
                                  uint16_t scope_flags);
