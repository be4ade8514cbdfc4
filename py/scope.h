// Scopes and identifier records: filled by scope analysis, read by the bytecode emitter (its
// signature, parameter names, cell list and the sizes it writes back).
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/qstr.h"

struct ov_raw_code_t;

typedef enum : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,
    ID_INFO_KIND_FREE = 6,
} id_info_kind_t;

enum {
    ID_FLAG_IS_PARAM = 1,
    ID_FLAG_IS_STAR_PARAM = 2,
    ID_FLAG_IS_DBL_STAR_PARAM = 4,
};

struct id_info_t {
    uint8_t kind;  // id_info_kind_t
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
};

// Scope emit options: only bytecode is ever generated.
enum {
    OV_EMIT_OPT_NONE = 0,
    OV_EMIT_OPT_BYTECODE = 1,
    OV_EMIT_OPT_NATIVE_PYTHON = 2,
    OV_EMIT_OPT_VIPER = 3,
    OV_EMIT_OPT_ASM = 4,
};

typedef enum : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
} scope_kind_t;

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;
    const void *pn;  // its parse node
    ov_raw_code_t *raw_code;
    qstr simple_name;
    uint16_t scope_flags;  // OV_BC_SCOPE_FLAG_*; only the low five bits reach bytecode
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;      // maximum value-stack depth, set by the emitter
    uint16_t exc_stack_size;  // maximum exception-block nesting, set by the emitter
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

// A new scope of the given kind for parse node pn, with its raw code; simple_name is the def or
// class name (ignored for the other kinds, which take their fixed names).
scope_t *scope_new(scope_kind_t kind, const void *pn, qstr simple_name, uint16_t emit_options);
void scope_free(scope_t *scope);
// The record of qst, or null.
id_info_t *scope_find(scope_t *scope, qstr qst);
// The record of qst; a new one gets kind and *added is set. Raises RuntimeError when the scope
// would hold more identifiers than the 16-bit counts allow.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added);
// The record of qst in the module scope (the outermost parent), created if needed.
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// If id (GLOBAL_IMPLICIT) names a local, cell or free variable of an enclosing function-like
// scope, it becomes FREE here, passes through every scope in between as FREE, and the owning
// local becomes a CELL.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
