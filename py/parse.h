// The parser: tokens to a parse tree, table driven on two explicit stacks (no machine-stack
// recursion), with backtracking only before a rule has consumed a token.
//
// The grammar and the rule ids live in py/grammar.txt (RULE_<name>, generated into
// genhdr/grammar.generated.h). While building nodes the parser simplifies the tree: a
// parenthesised expression becomes the expression, single-child collapse rules vanish, number
// expressions and and/or/not on constants are folded, tuples of constants become one constant
// object, `NAME = const(value)` definitions are recorded (names starting with `_` generate no
// code), `errno.NAME` becomes its number, and lone constant statements (doc strings) become
// `pass` outside the interactive prompt.
//
// Parse node (ov_parse_node_t), one word:
//   0                 null (an absent optional part)
//   low bit 1         small int, value in bits 1 and up (the small-int object word)
//   low bits 0010     identifier, qstr in bits 4 and up
//   low bits 0110     string held as an interned string (the qstr object word)
//   low bits 1010     token, ov_token_kind_t in bits 4 and up
//   low bits 00       pointer to an ov_parse_node_struct_t
// A struct node holds the rule id in the low 8 bits of kind_num_nodes and the child count
// above. A RULE_const_object node has one child: the object word of a constant without a leaf
// form (long string, bytes, float, big int, tuple).
//
// Shapes the code generator meets, for the less obvious rules:
//   list rules with token separators (or_test, and_test, expr, xor_expr, and_expr,
//   testlist, ...) hold only the items; list rules with rule separators (comparison,
//   shift_expr, arith_expr, term) alternate operand, operator token, operand, ...
//   A list of one item without a trailing separator is that item itself.
//   funcdef, lambdef, classdef and comp_for carry one extra null child at the end for the
//   compiler's own use (the blank flag).
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/lexer.h"
#include "py/obj.h"

typedef uintptr_t ov_parse_node_t;

#define OV_PARSE_NODE_NULL ((ov_parse_node_t)0)
#define OV_PARSE_NODE_SMALL_INT (0x1)
#define OV_PARSE_NODE_ID (0x02)
#define OV_PARSE_NODE_STRING (0x06)
#define OV_PARSE_NODE_TOKEN (0x0a)

struct ov_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;  // rule id in bits 0-7, child count above
    ov_parse_node_t nodes[];
};

static inline bool ov_parse_node_is_null(ov_parse_node_t pn) {
    return pn == OV_PARSE_NODE_NULL;
}
static inline bool ov_parse_node_is_leaf(ov_parse_node_t pn) {
    return (pn & 3) != 0;
}
static inline bool ov_parse_node_is_struct(ov_parse_node_t pn) {
    return pn != OV_PARSE_NODE_NULL && (pn & 3) == 0;
}
static inline bool ov_parse_node_is_small_int(ov_parse_node_t pn) {
    return (pn & 1) != 0;
}
static inline bool ov_parse_node_is_id(ov_parse_node_t pn) {
    return (pn & 0x0f) == OV_PARSE_NODE_ID;
}
static inline bool ov_parse_node_is_string(ov_parse_node_t pn) {
    return (pn & 0x0f) == OV_PARSE_NODE_STRING;
}
static inline bool ov_parse_node_is_token(ov_parse_node_t pn) {
    return (pn & 0x0f) == OV_PARSE_NODE_TOKEN;
}
static inline bool ov_parse_node_is_token_kind(ov_parse_node_t pn, ov_token_kind_t k) {
    return pn == (((ov_parse_node_t)k << 4) | OV_PARSE_NODE_TOKEN);
}
// Kind of a non-small-int leaf (OV_PARSE_NODE_ID/STRING/TOKEN) and its argument.
static inline uintptr_t ov_parse_node_leaf_kind(ov_parse_node_t pn) {
    return pn & 0x0f;
}
static inline uintptr_t ov_parse_node_leaf_arg(ov_parse_node_t pn) {
    return pn >> 4;
}
static inline ov_int_t ov_parse_node_leaf_small_int(ov_parse_node_t pn) {
    return ((ov_int_t)(intptr_t)pn) >> 1;
}
static inline ov_parse_node_t ov_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return (arg << 4) | kind;
}
static inline ov_parse_node_t ov_parse_node_new_small_int(ov_int_t v) {
    return ((ov_parse_node_t)v << 1) | 1;
}

static inline ov_parse_node_struct_t *ov_parse_node_struct(ov_parse_node_t pn) {
    return (ov_parse_node_struct_t *)pn;
}
static inline unsigned ov_parse_node_struct_kind(const ov_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
static inline size_t ov_parse_node_struct_num_nodes(const ov_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
static inline bool ov_parse_node_is_struct_kind(ov_parse_node_t pn, unsigned kind) {
    return ov_parse_node_is_struct(pn) &&
           ov_parse_node_struct_kind(ov_parse_node_struct(pn)) == kind;
}

// Node storage: chunks linked into the tree, freed together.
struct ov_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;             // while the chunk is the current one
        ov_parse_chunk_t *next;  // once finished
    } union_;
    uint8_t data[];
};

struct ov_parse_tree_t {
    ov_parse_node_t root;
    ov_parse_chunk_t *chunk;
};

typedef enum {
    OV_PARSE_SINGLE_INPUT = 0,  // one interactive statement
    OV_PARSE_FILE_INPUT = 1,    // a module
    OV_PARSE_EVAL_INPUT = 2,    // an expression list
} ov_parse_input_kind_t;

// Parses everything the lexer delivers and frees the lexer, on success and on error. Raises
// SyntaxError / IndentationError (with a traceback entry: source name and line) or MemoryError.
ov_parse_tree_t ov_parse(ov_lexer_t *lex, ov_parse_input_kind_t input_kind);
void ov_parse_tree_clear(ov_parse_tree_t *tree);

// Constant nodes: small int and string leaves, the tokens ... False None True, const_object
// nodes and the empty tuple `()`.
bool ov_parse_node_is_const(ov_parse_node_t pn);
bool ov_parse_node_is_const_false(ov_parse_node_t pn);
bool ov_parse_node_is_const_true(ov_parse_node_t pn);
// True, with the value, for a small int leaf or a const_object holding an int or a float.
bool ov_parse_node_get_number_maybe(ov_parse_node_t pn, ov_obj_t *o);
// The object of a constant node (see ov_parse_node_is_const).
ov_obj_t ov_parse_node_convert_to_obj(ov_parse_node_t pn);
// The children of *pn when it is a struct node of the given kind; none for null; otherwise
// *pn itself as a list of one. Returns the count.
size_t ov_parse_node_extract_list(ov_parse_node_t *pn, size_t pn_kind, ov_parse_node_t **nodes);

// Name of a rule id (for dumps).
const char *ov_parse_rule_name(unsigned rule_id);
// Prints the tree under pn, one node per line indented by depth, e.g.
//   atom_paren(2) [line 1] / int(5) / id(x) / str(abc) / tok(14) / obj(<repr>) / null
struct ov_print_t;
void ov_parse_node_print(const ov_print_t *print, ov_parse_node_t pn, size_t indent);
