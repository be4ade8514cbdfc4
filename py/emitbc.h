// The bytecode emitter: the code generator drives it once per pass over each scope and it
// produces the function data of py/bc.h.
//
// Passes: OV_PASS_STACK_SIZE counts the stack depths (the maximum goes to scope->stack_size,
// the exception-block nesting to scope->exc_stack_size) with every jump at its longest form;
// OV_PASS_CODE_SIZE sizes the code with jump forms chosen from the previous pass's label
// offsets and allocates the buffer; OV_PASS_EMIT writes it. Emit passes repeat while
// ov_emit_bc_end_pass returns false (a jump or line entry shrank). Between an unconditional
// jump, return, raise or unwind jump and the next label nothing is written.
//
// Field widths the format cannot hold raise RuntimeError "%s too large for bytecode" instead
// of wrapping; a jump beyond 15 bits raises RuntimeError "bytecode overflow".
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/obj.h"
#include "py/rawcode.h"
#include "py/scope.h"
#include "genhdr/grammar.generated.h"  // ov_token_kind_t

typedef enum : uint8_t {
    OV_PASS_SCOPE = 1,
    OV_PASS_STACK_SIZE = 2,
    OV_PASS_CODE_SIZE = 3,
    OV_PASS_EMIT = 4,
} pass_kind_t;

// Label flag: the label ends a for loop, so an unwind jump to it drops the iterator slots.
#define OV_EMIT_BREAK_FROM_FOR 0x8000
#define OV_EMIT_LABEL_MASK 0x7fff

// State shared by the emitter and the code generator across the scopes of one module.
struct ov_emit_common_t {
    uint8_t pass;
    uint8_t opt_level;       // source lines are recorded below level 3
    size_t ct_cur_child;     // MAKE_FUNCTION/CLOSURE instructions so far in this scope
    ov_raw_code_t **children;
    ov_map_t qstr_map;       // qstr object -> small-int string index
    ov_obj_t *const_objs;    // constant table being built
    size_t const_len;
    size_t const_alloc;
};

// Sets up the tables; source_file becomes string index 0.
void ov_emit_common_init(ov_emit_common_t *common, qstr source_file);
void ov_emit_common_deinit(ov_emit_common_t *common);
// The string index of q, assigning the next one on first use.
size_t ov_emit_common_use_qstr(ov_emit_common_t *common, qstr q);
// The constant index of o; constants equal in type and value share an index (0.0 and -0.0
// do not).
size_t ov_emit_common_use_const_obj(ov_emit_common_t *common, ov_obj_t o);
size_t ov_emit_common_qstr_count(const ov_emit_common_t *common);
// One block: the string table (16-bit entries, rounded up to a word) then the constants.
void ov_emit_common_build_constants(ov_emit_common_t *common, ov_module_constants_t *out);

struct emit_t {
    uint8_t pass;
    bool suppress;
    bool overflow;
    int stack_size;       // current depth
    int exc_depth;        // current exception-block nesting
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;  // from the first opcode
    size_t bytecode_size;
    uint8_t *code_base;
    size_t code_alloc;
    size_t n_info;
    size_t n_cell;
    size_t n_info_prev;
    // Jump forms of the previous pass, in emission order, so that forms never grow.
    uint8_t *jump_sizes;
    size_t jump_sizes_alloc;
    size_t n_jumps;
    size_t jump_shrink;  // bytes the jumps so far are shorter than in the previous pass
    scope_t *scope;
    ov_emit_common_t *emit_common;
};

emit_t *ov_emit_bc_new(ov_emit_common_t *common);
// Sizes the label table for the largest label count of any scope.
void ov_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void ov_emit_bc_free(emit_t *emit);

void ov_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// False when another emit pass is needed. After the last one the scope's raw code holds the
// function data and children.
bool ov_emit_bc_end_pass(emit_t *emit);
void ov_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void ov_emit_bc_set_source_line(emit_t *emit, size_t line);
void ov_emit_bc_label_assign(emit_t *emit, size_t label);

// The constant tokens are the lexer's: OV_TOKEN_KW_FALSE, _NONE, _TRUE and OV_TOKEN_ELLIPSIS.
typedef ov_token_kind_t ov_emit_const_tok_t;

void ov_emit_bc_load_const_tok(emit_t *emit, ov_emit_const_tok_t tok);
void ov_emit_bc_load_const_small_int(emit_t *emit, ov_int_t arg);
void ov_emit_bc_load_const_str(emit_t *emit, qstr qst);
void ov_emit_bc_load_const_obj(emit_t *emit, ov_obj_t obj);
void ov_emit_bc_load_null(emit_t *emit);
// kind is ID_INFO_KIND_LOCAL (fast local) or ID_INFO_KIND_CELL / _FREE (through the cell).
void ov_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ov_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void ov_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
// Pushes the cell object in local_num itself, not its contents (closure creation, __class__).
void ov_emit_bc_load_cell_obj(emit_t *emit, size_t local_num);
// kind ID_INFO_KIND_GLOBAL_EXPLICIT uses the GLOBAL forms, anything else the NAME forms.
void ov_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void ov_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void ov_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void ov_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void ov_emit_bc_load_build_class(emit_t *emit);

#define OV_EMIT_ATTR_LOAD 0
#define OV_EMIT_ATTR_STORE 1
#define OV_EMIT_ATTR_DELETE 2
void ov_emit_bc_attr(emit_t *emit, qstr qst, int kind);
#define OV_EMIT_SUBSCR_LOAD 0
#define OV_EMIT_SUBSCR_STORE 1
#define OV_EMIT_SUBSCR_DELETE 2
void ov_emit_bc_subscr(emit_t *emit, int kind);

void ov_emit_bc_dup_top(emit_t *emit);
void ov_emit_bc_dup_top_two(emit_t *emit);
void ov_emit_bc_pop_top(emit_t *emit);
void ov_emit_bc_rot_two(emit_t *emit);
void ov_emit_bc_rot_three(emit_t *emit);
void ov_emit_bc_jump(emit_t *emit, size_t label);
void ov_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void ov_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// label may carry OV_EMIT_BREAK_FROM_FOR; except_depth is the number of blocks to leave.
void ov_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);

#define OV_EMIT_SETUP_BLOCK_WITH 0
#define OV_EMIT_SETUP_BLOCK_EXCEPT 1
#define OV_EMIT_SETUP_BLOCK_FINALLY 2
void ov_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void ov_emit_bc_with_cleanup(emit_t *emit, size_t label);
void ov_emit_bc_end_finally(emit_t *emit);
void ov_emit_bc_get_iter(emit_t *emit, bool use_stack);
void ov_emit_bc_for_iter(emit_t *emit, size_t label);
void ov_emit_bc_for_iter_end(emit_t *emit);
void ov_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void ov_emit_bc_unary_op(emit_t *emit, ov_unary_op_t op);
// OV_BINARY_OP_NOT_IN and OV_BINARY_OP_IS_NOT become the in / is operation and a unary not.
void ov_emit_bc_binary_op(emit_t *emit, ov_binary_op_t op);

#define OV_EMIT_BUILD_TUPLE 0
#define OV_EMIT_BUILD_LIST 1
#define OV_EMIT_BUILD_MAP 2
#define OV_EMIT_BUILD_SET 3
#define OV_EMIT_BUILD_SLICE 4
void ov_emit_bc_build(emit_t *emit, size_t n_args, int kind);
void ov_emit_bc_store_map(emit_t *emit);
// kind: OV_EMIT_BUILD_LIST, _MAP or _SET; collection_index is the collection's distance
// below the stack top.
void ov_emit_bc_store_comp(emit_t *emit, int kind, size_t collection_index);
void ov_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void ov_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void ov_emit_bc_make_function(emit_t *emit, ov_raw_code_t *child, size_t n_pos_defaults,
                              size_t n_kw_defaults);
void ov_emit_bc_make_closure(emit_t *emit, ov_raw_code_t *child, size_t n_closed_over,
                             size_t n_pos_defaults, size_t n_kw_defaults);
// star_flags non-zero selects the VAR_KW form (the mask is already on the stack).
void ov_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword,
                              unsigned star_flags);
void ov_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword,
                            unsigned star_flags);
void ov_emit_bc_return_value(emit_t *emit);
void ov_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
#define OV_EMIT_YIELD_VALUE 0
#define OV_EMIT_YIELD_FROM 1
void ov_emit_bc_yield(emit_t *emit, int kind);
#define OV_EMIT_IMPORT_NAME 0
#define OV_EMIT_IMPORT_FROM 1
#define OV_EMIT_IMPORT_STAR 2
void ov_emit_bc_import(emit_t *emit, qstr qst, int kind);
void ov_emit_bc_start_except_handler(emit_t *emit);
void ov_emit_bc_end_except_handler(emit_t *emit);
// The finally block of an async with: SETUP_FINALLY to label.
void ov_emit_bc_async_with_setup_finally(emit_t *emit, size_t label);
