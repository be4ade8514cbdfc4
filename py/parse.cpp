// The parser. See py/parse.h for the node encoding and the simplifications.
#include "py/parse.h"
#include <cmath>
#include <cstring>
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/mpz.h"
#include "py/nlr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

#include "genhdr/grammar_tables.generated.h"

// rule_act_table: bits 0-3 argument count or list code, bits 4-5 kind, bit 6 collapse, bit 7
// blank. rule_arg_combined_table: top four bits argument kind, low twelve the token or rule.
#define RULE_ACT_ARG_MASK 0x0f
#define RULE_ACT_KIND_MASK 0x30
#define RULE_ACT_ALLOW_IDENT 0x40
#define RULE_ACT_ADD_BLANK 0x80
#define RULE_ACT_OR 0x10
#define RULE_ACT_AND 0x20
#define RULE_ACT_LIST 0x30

#define RULE_ARG_KIND_MASK 0xf000
#define RULE_ARG_ARG_MASK 0x0fff
#define RULE_ARG_TOK 0x1000
#define RULE_ARG_RULE 0x2000
#define RULE_ARG_OPT_RULE 0x3000

// Bit 0 of the code says whether items and separators alternate: ov_parse picks the argument with
// `i & 1 & n_args`, so codes 1 and 3 switch between arguments 0 and 1 while code 2 stays on
// argument 0. Code 3 differs from code 1 in accepting a separator at the end. The numbers
// therefore cannot be reassigned freely.
#define LIST_CODE_LIST 1
#define LIST_CODE_ONE_OR_MORE 2
#define LIST_CODE_WITH_END 3

// The generated tables are read by raw index and get_rule_arg depends on their layout, so a
// grammar of another size or numbering has to stop the build here.
static_assert(OV_GRAMMAR_NUM_ARGS == 452, "argument table size");
static_assert(RULE_NUMBER_OF == 176 && RULE_const_object == 58, "rule numbering");

// Sizes in entries. The two initial ones are wishes that alloc_halving may cut down; the push
// functions later add STACK_GROW entries at a time.
#define RULE_STACK_INIT 64
#define RESULT_STACK_INIT 32
#define STACK_GROW 16
#define CHUNK_MIN_DATA 64
// Strings up to this length are interned.
#define STRING_INTERN_MAX 10

// One suspended rule: arg_i is the argument to resume at and src_line the line the rule began on.
// Line and rule id share one word, so with a 32-bit size_t the line has 24 bits and wraps past
// 16777215, while 8 bits are enough for the 176 rule ids.
struct rule_stack_t {
    size_t src_line : (8 * sizeof(size_t) - 8);
    size_t rule_id : 8;
    size_t arg_i;
};

// Working state of one parse, held in the frame of ov_parse. The rule stack is work still to do
// and the result stack holds finished nodes; both tops are counts, so the newest entry is at top -
// 1. Closed chunks hang on tree while cur_chunk is still being filled. The consts map takes names
// defined with const() to their values.
struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;
    size_t result_stack_alloc;
    size_t result_stack_top;
    ov_parse_node_t *result_stack;
    ov_lexer_t *lexer;
    ov_parse_tree_t tree;
    ov_parse_chunk_t *cur_chunk;
    ov_map_t consts;
    ov_parse_input_kind_t input_kind;
};

static const uint16_t *get_rule_arg(unsigned rule_id) {
    size_t off = rule_arg_offset_table[rule_id];
    // Offsets for rules from 100 on are stored 256 too low and are corrected here: a stored 10
    // means index 10 for rule 99 but index 266 for rule 100. New tables must keep the split at the
    // same rule.
    if (rule_id >= 100) {
        off += 256;
    }
    return &rule_arg_combined_table[off];
}

const char *ov_parse_rule_name(unsigned rule_id) {
    return rule_id < RULE_NUMBER_OF ? rule_name_table[rule_id] : "?";
}

// ---- node storage --------------------------------------------------------------------------

static void finish_chunk(parser_t *parser) {
    ov_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    // The union holds the fill count while a chunk is open and the link once it is closed, so the
    // count must be read before next is written below.
    size_t used = chunk->union_.used;
    if (used < chunk->alloc) {
        // Shrinking in place never moves the chunk.
        (void)m_realloc_maybe(chunk, sizeof(ov_parse_chunk_t) + used, false);
        chunk->alloc = used;
    }
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

// Hands out storage from the end of the current chunk. Nodes refer to one another by address, so a
// full chunk may grow in place but must not move; if it cannot grow it is closed and a new one is
// started. Nothing is rounded up, so requests have to keep the word alignment, as the node sizes
// do.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    ov_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        size_t want = sizeof(ov_parse_chunk_t) + chunk->alloc + num_bytes;
        if (m_realloc_maybe(chunk, want, false) != nullptr) {
            // Grows by the full request, not by the shortfall: with 64 bytes allocated, 60 used
            // and 12 wanted, the chunk becomes 76 bytes of which 72 are used.
            chunk->alloc += num_bytes;
        } else {
            finish_chunk(parser);
        }
    }
    if (parser->cur_chunk == nullptr) {
        // A request larger than the minimum gets a chunk of exactly its size, so the first
        // allocation from a new chunk fits without a further check.
        size_t alloc = num_bytes < CHUNK_MIN_DATA ? CHUNK_MIN_DATA : num_bytes;
        chunk = (ov_parse_chunk_t *)m_malloc(sizeof(ov_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    chunk = parser->cur_chunk;
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

void ov_parse_tree_clear(ov_parse_tree_t *tree) {
    ov_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        // The link lies inside the chunk about to be freed, so it is fetched first.
        ov_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    // Root and nodes lived in the freed chunks. Resetting both fields keeps the tree from pointing
    // at them and makes a second call do nothing.
    tree->chunk = nullptr;
    tree->root = OV_PARSE_NODE_NULL;
}

// ---- stacks --------------------------------------------------------------------------------

static void push_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        // The capacity is raised after m_renew has returned. If that call jumps out instead,
        // pointer and capacity still agree for the clean-up.
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc,
                                     parser->rule_stack_alloc + STACK_GROW);
        parser->rule_stack_alloc += STACK_GROW;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

// Starts a rule at its first argument, with the kind bits masked off. The line of the current
// token is recorded now, because the lexer will have moved on by the time the rule's node is
// built.
static void push_rule_from_arg(parser_t *parser, size_t arg) {
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

// Needs a non-empty stack. The entry is really removed: a rule that is to continue after a child
// must be pushed again with the argument index to resume at.
static unsigned pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return rs->rule_id;
}

// The rule id of the entry n below the top of the rule stack, or RULE_NUMBER_OF.
static unsigned peek_rule(parser_t *parser, size_t n) {
    if (parser->rule_stack_top <= n) {
        return RULE_NUMBER_OF;
    }
    return parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id;
}

static ov_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

// Position 0 is the newest result, so children are met from right to left. For `a + b` position 2
// is a, 1 is the operator and 0 is b.
static ov_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

static void push_result_node(parser_t *parser, ov_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = m_renew(ov_parse_node_t, parser->result_stack,
                                       parser->result_stack_alloc,
                                       parser->result_stack_alloc + STACK_GROW);
        parser->result_stack_alloc += STACK_GROW;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static ov_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, ov_obj_t obj) {
    ov_parse_node_struct_t *pn = (ov_parse_node_struct_t *)parser_alloc(
        parser, sizeof(ov_parse_node_struct_t) + sizeof(ov_parse_node_t));
    pn->source_line = (uint32_t)src_line;
    // The child count goes in above the low eight bits that hold the kind. The one child is an
    // object word and not a node, so code that walks a tree must test for this kind before it
    // descends.
    pn->kind_num_nodes = RULE_const_object | (1 << 8);
    pn->nodes[0] = (ov_parse_node_t)obj;
    return (ov_parse_node_t)pn;
}

// A small int becomes a leaf, anything else a const_object node.
static ov_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line,
                                                        ov_obj_t obj) {
    if (ov_obj_is_small_int(obj)) {
        return ov_parse_node_new_small_int(ov_obj_small_int_value(obj));
    }
    return make_node_const_object(parser, src_line, obj);
}

// ---- constant objects ----------------------------------------------------------------------
// Literal values that have no leaf form. The records are those of the str, bytes and tuple
// types (py/obj.h).

[[gnu::weak]] extern const ov_obj_type_t ov_type_bytes;

static ov_obj_t new_str_record(const ov_obj_type_t *type, const char *data, size_t len) {
    ov_obj_str_t *o = ov_obj_malloc(ov_obj_str_t, type);
    // One extra byte holds a closing zero, so the data can also be read as a C string; len does
    // not count it.
    uint8_t *copy = (uint8_t *)m_malloc_without_collect(len + 1);
    memcpy(copy, data, len);
    copy[len] = 0;
    o->hash = 0;
    o->len = len;
    o->data = copy;
    return OV_OBJ_FROM_PTR(o);
}

static ov_obj_t new_tuple(size_t n, const ov_obj_t *items) {
    if (n == 0) {
        return ov_const_empty_tuple;
    }
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, n, &ov_type_tuple);
    t->len = n;
    memcpy(t->items, items, n * sizeof(ov_obj_t));
    return OV_OBJ_FROM_PTR(t);
}

// Exceptions carry the source position as a traceback entry (file, line, no block).
static void add_traceback(ov_obj_t exc, qstr file, size_t line) {
    if (!ov_obj_is_exception_instance(exc)) {
        return;
    }
    ov_obj_exception_t *e = (ov_obj_exception_t *)OV_OBJ_TO_PTR(exc);
    ov_obj_traceback_t *tb = e->traceback;
    // The shared empty traceback is a constant and must not be written to, so an exception that
    // holds it, or holds nothing, first gets a record of its own.
    if (tb == nullptr || tb == &ov_const_empty_traceback_obj) {
        tb = (ov_obj_traceback_t *)m_malloc_maybe(sizeof(ov_obj_traceback_t));
        // Lack of memory here costs the position and not the exception: the function returns and
        // the caller still raises it, without the entry.
        if (tb == nullptr) {
            return;
        }
        tb->base.type = &ov_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        e->traceback = tb;
    }
    // An entry is three words. Room is made for the whole entry before the first word is written,
    // so a failed growth cannot leave half an entry behind.
    if (tb->len + 3 > tb->alloc) {
        size_t *d = (size_t *)m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true);
        if (d == nullptr) {
            return;
        }
        tb->data = d;
        tb->alloc += 3;
    }
    tb->data[tb->len++] = file;
    tb->data[tb->len++] = line;
    tb->data[tb->len++] = OV_QSTRnull;
}

// The file name and line are read before the jump, since the jump runs the clean-up that frees the
// lexer. The line is that of the current token, so call this before advancing.
[[noreturn]] static void raise_at_token(ov_lexer_t *lex, ov_obj_t exc) {
    add_traceback(exc, lex->source_name, lex->tok_line);
    nlr_jump(OV_OBJ_TO_PTR(exc));
}

static ov_obj_t parse_integer_literal(ov_lexer_t *lex) {
    mpz_t big;
    mpz_init_zero(&big);
    ov_parsed_int_t out;
    ov_parse_int_result_t r = ov_parse_int_text(lex->vstr.buf, lex->vstr.len, 0, &big, &out);
    ov_obj_t value = OV_NULL_OBJ;
    bool too_big = false;
    if (r == OV_PARSE_INT_OK) {
        if (!out.is_big) {
            value = ov_obj_new_small_int(out.small);
        } else {
            ov_uint_t u;
            // A value beyond the small-int range can still be kept if a hook is installed and the
            // value fits an unsigned machine word, up to 4294967295 with 32 bits. Without the
            // hook, or above that, the literal is refused.
            if (ov_obj_new_int_from_uint_hook != nullptr && mpz_as_uint_checked(&big, &u)) {
                value = ov_obj_new_int_from_uint_hook(u);
            } else {
                too_big = true;
            }
        }
    }
    // A jump skips the rest of the function, so the outcome is kept in r and too_big and the
    // errors are raised after the big number has been released.
    mpz_deinit(&big);
    if (r != OV_PARSE_INT_OK) {
        raise_at_token(lex, ov_obj_new_exception_msg_varg(&ov_type_SyntaxError,
            OV_ERROR_TEXT("invalid syntax for integer with base %d"), out.err_base));
    }
    if (too_big) {
        // Integers beyond the machine word need the arbitrary-precision int object.
        raise_at_token(lex, ov_obj_new_exception_msg(&ov_type_OverflowError,
            OV_ERROR_TEXT("small int overflow")));
    }
    return value;
}

static ov_obj_t parse_float_literal(ov_lexer_t *lex) {
    ov_parsed_decimal_t d;
    // Imaginary literals need the complex type, so they are refused like bad number text.
    if (!ov_parse_decimal_text(lex->vstr.buf, lex->vstr.len, true, false, &d) || d.is_complex) {
        raise_at_token(lex, ov_obj_new_exception_msg(&ov_type_SyntaxError,
            OV_ERROR_TEXT("invalid syntax for number")));
    }
    return ov_obj_new_float(d.real);
}

// ---- pushing tokens ------------------------------------------------------------------------

static void push_result_token(parser_t *parser, unsigned rule_id) {
    ov_lexer_t *lex = parser->lexer;
    ov_parse_node_t pn;
    switch (lex->tok_kind) {
        case OV_TOKEN_NAME: {
            qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            pn = ov_parse_node_new_leaf(OV_PARSE_NODE_ID, id);
            // A name is swapped for its const() value just where it stands as an atom. Reached
            // through another rule, such as the attribute after a dot, it stays a name even if a
            // constant is called the same.
            if (rule_id == RULE_atom) {
                ov_map_elem_t *elem =
                    ov_map_lookup(&parser->consts, ov_obj_new_qstr(id), OV_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
                }
            }
            break;
        }
        case OV_TOKEN_INTEGER:
            pn = make_node_const_object_optimised(parser, lex->tok_line,
                                                  parse_integer_literal(lex));
            break;
        case OV_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(parser, lex->tok_line, parse_float_literal(lex));
            break;
        case OV_TOKEN_STRING: {
            qstr q = OV_QSTRnull;
            // Text of up to 10 bytes is interned and becomes a leaf. Longer text becomes a leaf if
            // it happens to be interned already and otherwise goes into an object node, so code
            // that reads the tree must accept both forms of a string.
            if (lex->vstr.len <= STRING_INTERN_MAX) {
                q = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            } else {
                q = qstr_find_strn(lex->vstr.buf, lex->vstr.len);
            }
            if (q != OV_QSTRnull) {
                pn = ov_parse_node_new_leaf(OV_PARSE_NODE_STRING, q);
            } else {
                pn = make_node_const_object(parser, lex->tok_line,
                    new_str_record(&ov_type_str, lex->vstr.buf, lex->vstr.len));
            }
            break;
        }
        case OV_TOKEN_BYTES:
            // The symbol is weak, so its address is null when nothing in the build defines it;
            // that is why an address is compared here.
            if (&ov_type_bytes == nullptr) {
                // A build without the bytes type cannot hold the value.
                raise_at_token(lex, ov_obj_new_exception(&ov_type_NotImplementedError));
            }
            pn = make_node_const_object(parser, lex->tok_line,
                new_str_record(&ov_type_bytes, lex->vstr.buf, lex->vstr.len));
            break;
        default:
            // Keywords such as True and None and the operators end up here as their token number,
            // the form the constant tests and fold_constants look for.
            pn = ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// ---- constant nodes ------------------------------------------------------------------------

static bool is_const_object(ov_parse_node_t pn) {
    return ov_parse_node_is_struct_kind(pn, RULE_const_object);
}

static ov_obj_t const_object_value(ov_parse_node_t pn) {
    // Reads the child as an object without a check, so the caller must have tested is_const_object
    // first.
    return (ov_obj_t)ov_parse_node_struct(pn)->nodes[0];
}

// Accepts the same forms that ov_parse_node_convert_to_obj turns into objects. The two must change
// together, because the conversion takes whatever it does not recognise for the empty tuple.
bool ov_parse_node_is_const(ov_parse_node_t pn) {
    if (ov_parse_node_is_small_int(pn) || ov_parse_node_is_string(pn)) {
        return true;
    }
    if (ov_parse_node_is_token(pn)) {
        uintptr_t k = ov_parse_node_leaf_arg(pn);
        return k == OV_TOKEN_ELLIPSIS || k == OV_TOKEN_KW_FALSE || k == OV_TOKEN_KW_NONE ||
               k == OV_TOKEN_KW_TRUE;
    }
    if (is_const_object(pn)) {
        return true;
    }
    if (ov_parse_node_is_struct_kind(pn, RULE_atom_paren)) {
        ov_parse_node_struct_t *pns = ov_parse_node_struct(pn);
        // A null child means `()`, which is a constant. Parentheses around anything else are not
        // constant in this form; a tuple of constants has already been folded to an object node.
        return ov_parse_node_is_null(pns->nodes[0]);
    }
    return false;
}

ov_obj_t ov_parse_node_convert_to_obj(ov_parse_node_t pn) {
    if (ov_parse_node_is_small_int(pn)) {
        return (ov_obj_t)pn;  // same encoding as the small-int object
    }
    if (ov_parse_node_is_string(pn)) {
        return ov_obj_new_qstr(ov_parse_node_leaf_arg(pn));
    }
    if (ov_parse_node_is_token(pn)) {
        switch (ov_parse_node_leaf_arg(pn)) {
            case OV_TOKEN_KW_FALSE: return ov_const_false;
            case OV_TOKEN_KW_TRUE: return ov_const_true;
            case OV_TOKEN_ELLIPSIS: return ov_const_ellipsis;
            // None has no case of its own. Other tokens would also come out as None, so the caller
            // must have checked the node with ov_parse_node_is_const.
            default: return ov_const_none;
        }
    }
    if (is_const_object(pn)) {
        return const_object_value(pn);
    }
    return ov_const_empty_tuple;  // the empty atom_paren
}

// Truth value of a constant node: 1 true, 0 false, -1 unknown (not constant, or a value whose
// truth this layer does not decide).
static int const_truth(ov_parse_node_t pn) {
    if (!ov_parse_node_is_const(pn)) {
        return -1;
    }
    ov_obj_t o = ov_parse_node_convert_to_obj(pn);
    if (ov_obj_is_small_int(o) || ov_obj_is_qstr(o) || ov_obj_is_immediate_obj(o)) {
        return ov_obj_is_true(o) ? 1 : 0;
    }
    if (ov_obj_is_float(o)) {
        // Both 0.0 and -0.0 count as false, while a NaN differs from zero and counts as true.
        return ov_obj_float_value(o) != 0.0f ? 1 : 0;
    }
    if (ov_obj_is_exact_type(o, &ov_type_tuple)) {
        return ((ov_obj_tuple_t *)OV_OBJ_TO_PTR(o))->len != 0 ? 1 : 0;
    }
    if (ov_obj_is_exact_type(o, &ov_type_str) || (&ov_type_bytes != nullptr &&
                                                  ov_obj_is_exact_type(o, &ov_type_bytes))) {
        return ((ov_obj_str_t *)OV_OBJ_TO_PTR(o))->len != 0 ? 1 : 0;
    }
    if (o == ov_const_ellipsis) {
        return 1;
    }
    return -1;
}

// An unknown truth gives false here and also in ov_parse_node_is_const_true, so a negative answer
// from one does not imply the other.
bool ov_parse_node_is_const_false(ov_parse_node_t pn) {
    return const_truth(pn) == 0;
}

bool ov_parse_node_is_const_true(ov_parse_node_t pn) {
    return const_truth(pn) == 1;
}

// Leaves *o alone when the node is not a number; strings, True and tuples are refused. An int
// object outside the small range is accepted here, but the fold functions refuse it, so an
// expression holding one is not folded.
bool ov_parse_node_get_number_maybe(ov_parse_node_t pn, ov_obj_t *o) {
    if (ov_parse_node_is_small_int(pn)) {
        *o = (ov_obj_t)pn;
        return true;
    }
    if (is_const_object(pn)) {
        ov_obj_t v = const_object_value(pn);
        if (ov_obj_is_small_int(v) || ov_obj_is_float(v) || ov_obj_is_exact_type(v, &ov_type_int)) {
            *o = v;
            return true;
        }
    }
    return false;
}

// Lets a caller loop over a list that the grammar may have collapsed. Null gives no elements, a
// node of pn_kind gives its children, and another node counts as a list of one. In that last case
// *nodes points at the caller's own variable, so it is valid for as long as that variable; nothing
// is copied.
size_t ov_parse_node_extract_list(ov_parse_node_t *pn, size_t pn_kind, ov_parse_node_t **nodes) {
    if (ov_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (ov_parse_node_is_leaf(*pn) || ov_parse_node_struct_kind(ov_parse_node_struct(*pn)) != pn_kind) {
        *nodes = pn;
        return 1;
    }
    ov_parse_node_struct_t *pns = ov_parse_node_struct(*pn);
    *nodes = pns->nodes;
    return ov_parse_node_struct_num_nodes(pns);
}

// ---- folding -------------------------------------------------------------------------------
// Numbers are small ints and floats. A step that Python would reject (division by zero,
// negative shift, unsupported operand) or whose result needs a big int or a complex number
// is refused, and then the whole node stays as written.

static bool fold_fits(int64_t v, ov_obj_t *out) {
    // Callers compute in 64 bits, where the sum, difference or product of two small ints cannot
    // overflow, so a result that is too large is noticed here before it is narrowed.
    if (v < OV_SMALL_INT_MIN || v > OV_SMALL_INT_MAX) {
        return false;
    }
    *out = ov_obj_new_small_int((ov_int_t)v);
    return true;
}

static bool fold_float_binary(ov_binary_op_t op, float a, float b, ov_obj_t *out) {
    float r;
    switch (op) {
        case OV_BINARY_OP_ADD: r = a + b; break;
        case OV_BINARY_OP_SUBTRACT: r = a - b; break;
        case OV_BINARY_OP_MULTIPLY: r = a * b; break;
        case OV_BINARY_OP_TRUE_DIVIDE:
            if (b == 0.0f) {
                return false;
            }
            r = a / b;
            break;
        case OV_BINARY_OP_FLOOR_DIVIDE:
        case OV_BINARY_OP_MODULO: {
            if (b == 0.0f) {
                return false;
            }
            // fmodf gives the remainder the sign of a, while Python wants the sign of b. For -7.0
            // and 3.0, m is -1 and div is -2; the signs differ, so they become 2 and -3.
            float m = fmodf(a, b);
            float div = (a - m) / b;
            if (m != 0.0f && ((b < 0.0f) != (m < 0.0f))) {
                m += b;
                div -= 1.0f;
            }
            if (op == OV_BINARY_OP_MODULO) {
                r = m != 0.0f ? m : copysignf(0.0f, b);
            } else {
                // The quotient is whole apart from rounding error, so it is rounded to the
                // nearest: -3 + 0.5 is -2.5, whose floor is -3. A zero quotient takes its sign
                // from a / b.
                r = div != 0.0f ? floorf(div + 0.5f) : copysignf(0.0f, a / b);
                if (div - r > 0.5f) {
                    r += 1.0f;
                }
            }
            break;
        }
        case OV_BINARY_OP_POWER:
            if (a == 0.0f && b < 0.0f) {
                return false;  // ZeroDivisionError at run time
            }
            if (a < 0.0f && b != floorf(b)) {
                return false;  // a complex result
            }
            r = powf(a, b);
            break;
        default:
            return false;
    }
    *out = ov_obj_new_float(r);
    return true;
}

static bool fold_binary(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs, ov_obj_t *out) {
    if (!ov_obj_is_small_int(lhs) || !ov_obj_is_small_int(rhs)) {
        float a, b;
        // One float operand is enough to make the whole step a float step, so 1 + 2.5 is computed
        // as 1.0 + 2.5. Operands that are neither small ints nor floats are refused.
        if (!(ov_obj_is_small_int(lhs) || ov_obj_is_float(lhs)) ||
            !(ov_obj_is_small_int(rhs) || ov_obj_is_float(rhs))) {
            return false;
        }
        a = ov_obj_is_float(lhs) ? ov_obj_float_value(lhs) : (float)ov_obj_small_int_value(lhs);
        b = ov_obj_is_float(rhs) ? ov_obj_float_value(rhs) : (float)ov_obj_small_int_value(rhs);
        return fold_float_binary(op, a, b, out);
    }
    int64_t a = ov_obj_small_int_value(lhs);
    int64_t b = ov_obj_small_int_value(rhs);
    switch (op) {
        case OV_BINARY_OP_OR: return fold_fits(a | b, out);
        case OV_BINARY_OP_XOR: return fold_fits(a ^ b, out);
        case OV_BINARY_OP_AND: return fold_fits(a & b, out);
        case OV_BINARY_OP_LSHIFT:
            // A shift by more than 31 bits would push a non-zero value out of range, so it is
            // refused, while 0 stays 0. Smaller shifts multiply by a power of two because a may be
            // negative: -3 << 2 is -3 * 4 = -12.
            if (b < 0 || b > 31) {
                return b > 31 && a == 0 ? fold_fits(0, out) : false;
            }
            return fold_fits(a * ((int64_t)1 << b), out);
        case OV_BINARY_OP_RSHIFT:
            if (b < 0) {
                return false;
            }
            // Past 31 bits just the sign is left: 5 >> 40 is 0 and -5 >> 40 is -1. Doing it by
            // hand also avoids a C++ shift by 64 or more, which is undefined.
            return fold_fits(b > 31 ? (a < 0 ? -1 : 0) : (a >> b), out);
        case OV_BINARY_OP_ADD: return fold_fits(a + b, out);
        case OV_BINARY_OP_SUBTRACT: return fold_fits(a - b, out);
        case OV_BINARY_OP_MULTIPLY: return fold_fits(a * b, out);
        case OV_BINARY_OP_FLOOR_DIVIDE:
        case OV_BINARY_OP_MODULO: {
            if (b == 0) {
                return false;
            }
            // C++ division rounds towards zero and Python's rounds down. For -7 and 3 it gives q =
            // -2 and m = -1; the signs of m and b differ, so they become -3 and 2.
            int64_t q = a / b, m = a % b;
            if (m != 0 && ((m < 0) != (b < 0))) {
                q -= 1;
                m += b;
            }
            return fold_fits(op == OV_BINARY_OP_MODULO ? m : q, out);
        }
        case OV_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                return false;
            }
            *out = ov_obj_new_float((float)a / (float)b);
            return true;
        case OV_BINARY_OP_POWER: {
            // A negative exponent gives a float, so 2 ** -1 becomes 0.5. A zero base would be a
            // division by zero and is refused.
            if (b < 0) {
                return a != 0 && fold_float_binary(op, (float)a, (float)b, out);
            }
            int64_t r = 1;
            for (int64_t i = 0; i < b; i++) {
                r *= a;
                // Checking after each multiplication keeps r small enough that the next one cannot
                // overflow 64 bits, and it ends the loop early for bases whose size is 2 or more.
                if (r < OV_SMALL_INT_MIN || r > OV_SMALL_INT_MAX) {
                    return false;
                }
                // Bases 0 and 1 stay at this value, so a huge exponent such as 1 ** 1000000 ends
                // after one step. With an exponent of 0 the loop does not run and r stays 1, also
                // for 0 ** 0.
                if (r == 0 || r == 1) {
                    break;
                }
                if (r == -1) {
                    // Here the base is -1, and the b - i - 1 multiplications still to come just
                    // flip the sign. For (-1) ** 5 four remain, which leaves -1; for (-1) ** 4
                    // three remain, which gives 1.
                    r = ((b - i - 1) & 1) ? 1 : -1;
                    break;
                }
            }
            return fold_fits(r, out);
        }
        default:
            return false;  // @ and anything else is not defined on numbers
    }
}

static bool fold_unary(ov_unary_op_t op, ov_obj_t arg, ov_obj_t *out) {
    if (ov_obj_is_float(arg)) {
        float f = ov_obj_float_value(arg);
        if (op == OV_UNARY_OP_POSITIVE) {
            *out = arg;
            return true;
        }
        if (op == OV_UNARY_OP_NEGATIVE) {
            *out = ov_obj_new_float(-f);
            return true;
        }
        return false;  // ~ is for integers only
    }
    if (!ov_obj_is_small_int(arg)) {
        return false;
    }
    int64_t v = ov_obj_small_int_value(arg);
    switch (op) {
        case OV_UNARY_OP_POSITIVE: return fold_fits(v, out);
        case OV_UNARY_OP_NEGATIVE: return fold_fits(-v, out);
        case OV_UNARY_OP_INVERT: return fold_fits(~v, out);
        default: return false;
    }
}

// Maps `@` as well, although fold_binary refuses it; a term that contains it is then left
// unfolded.
static bool binary_op_of_token(uintptr_t tok, ov_binary_op_t *op) {
    switch (tok) {
        case OV_TOKEN_OP_DBL_LESS: *op = OV_BINARY_OP_LSHIFT; return true;
        case OV_TOKEN_OP_DBL_MORE: *op = OV_BINARY_OP_RSHIFT; return true;
        case OV_TOKEN_OP_PLUS: *op = OV_BINARY_OP_ADD; return true;
        case OV_TOKEN_OP_MINUS: *op = OV_BINARY_OP_SUBTRACT; return true;
        case OV_TOKEN_OP_STAR: *op = OV_BINARY_OP_MULTIPLY; return true;
        case OV_TOKEN_OP_AT: *op = OV_BINARY_OP_MAT_MULTIPLY; return true;
        case OV_TOKEN_OP_DBL_SLASH: *op = OV_BINARY_OP_FLOOR_DIVIDE; return true;
        case OV_TOKEN_OP_SLASH: *op = OV_BINARY_OP_TRUE_DIVIDE; return true;
        case OV_TOKEN_OP_PERCENT: *op = OV_BINARY_OP_MODULO; return true;
        default: return false;
    }
}

// Folds the top num_args results of an arithmetic rule; on success they are replaced by one
// constant node.
static bool fold_constants(parser_t *parser, size_t src_line, unsigned rule_id, size_t num_args) {
    ov_obj_t arg0;
    if (rule_id == RULE_factor_2) {
        ov_parse_node_t op_tok = peek_result(parser, 1);
        if (!ov_parse_node_get_number_maybe(peek_result(parser, 0), &arg0) ||
            !ov_parse_node_is_token(op_tok)) {
            return false;
        }
        ov_unary_op_t op;
        switch (ov_parse_node_leaf_arg(op_tok)) {
            case OV_TOKEN_OP_PLUS: op = OV_UNARY_OP_POSITIVE; break;
            case OV_TOKEN_OP_MINUS: op = OV_UNARY_OP_NEGATIVE; break;
            default: op = OV_UNARY_OP_INVERT; break;
        }
        if (!fold_unary(op, arg0, &arg0)) {
            return false;
        }
    } else if (rule_id == RULE_expr || rule_id == RULE_xor_expr || rule_id == RULE_and_expr ||
               rule_id == RULE_power) {
        ov_binary_op_t op = rule_id == RULE_expr ? OV_BINARY_OP_OR
                          : rule_id == RULE_xor_expr ? OV_BINARY_OP_XOR
                          : rule_id == RULE_and_expr ? OV_BINARY_OP_AND
                          : OV_BINARY_OP_POWER;
        // The operands are checked up front and nothing is popped until the whole chain has been
        // computed. A refusal at some later step therefore leaves the results as they were, and `1
        // | 2 | x` is not folded in part.
        for (size_t i = 0; i < num_args; i++) {
            ov_obj_t dummy;
            if (!ov_parse_node_get_number_maybe(peek_result(parser, i), &dummy)) {
                return false;
            }
        }
        ov_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &arg0);
        // The test lowers i before the body runs, so i goes from num_args - 2 down to 0. For `1 |
        // 2 | 4` arg0 starts as 1 at position 2 and then takes in positions 1 and 0.
        for (size_t i = num_args - 1; i-- > 0;) {
            ov_obj_t arg1;
            ov_parse_node_get_number_maybe(peek_result(parser, i), &arg1);
            if (!fold_binary(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term) {
        // operand, operator token, operand, ...
        for (size_t i = 0; i < num_args; i += 2) {
            ov_obj_t dummy;
            if (!ov_parse_node_get_number_maybe(peek_result(parser, i), &dummy)) {
                return false;
            }
        }
        ov_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &arg0);
        // Works from left to right. In `8 - 3 + 1` position 4 holds 8; i = 3 is the minus with 3
        // at position 2, giving 5, and i = 1 is the plus with 1 at position 0, giving 6. As i is
        // unsigned, the break at the bottom is needed: 1 - 2 would wrap to a huge index.
        for (size_t i = num_args - 2; i >= 1; i -= 2) {
            ov_obj_t arg1;
            ov_binary_op_t op;
            ov_parse_node_get_number_maybe(peek_result(parser, i - 1), &arg1);
            ov_parse_node_t tok = peek_result(parser, i);
            if (!ov_parse_node_is_token(tok) || !binary_op_of_token(ov_parse_node_leaf_arg(tok), &op)) {
                return false;
            }
            if (!fold_binary(op, arg0, arg1, &arg0)) {
                return false;
            }
            if (i < 2) {
                break;
            }
        }
    } else {
        return false;
    }
    parser->result_stack_top -= num_args;
    push_result_node(parser, make_node_const_object_optimised(parser, 0, arg0));
    (void)src_line;
    return true;
}

// and/or with constant operands: `1 or y` is 1, `0 or y` is y (and the same for `and`).
static bool fold_logical(parser_t *parser, unsigned rule_id, size_t *num_args) {
    if (rule_id == RULE_or_test || rule_id == RULE_and_test) {
        int ends = rule_id == RULE_or_test ? 1 : 0;  // truth value that decides the result
        size_t n = *num_args;
        // The operands are filtered in place, which works because out cannot overtake base + k.
        // For `0 or x or 1 or y`, 0 is dropped, x is kept, 1 is kept and ends the loop, and y is
        // gone. Two operands remain, so the function returns false and the caller builds the node
        // with the lowered count.
        size_t base = parser->result_stack_top - n;
        size_t out = base;
        for (size_t k = 0; k < n; k++) {
            ov_parse_node_t pn = parser->result_stack[base + k];
            int t = const_truth(pn);
            // The last operand is exempt: once the others are dropped its value is the result, so
            // `0 or 0` still leaves one operand.
            if (k + 1 < n && t == 1 - ends) {
                continue;  // never decides the result: drop it
            }
            parser->result_stack[out++] = pn;
            if (t == ends) {
                break;  // decides the result: the rest is never evaluated
            }
        }
        parser->result_stack_top = out;
        *num_args = out - base;
        return *num_args == 1;
    }
    if (rule_id == RULE_not_test_2) {
        int t = const_truth(peek_result(parser, 0));
        // An operand of unknown truth must be evaluated at run time, so the `not` stays in the
        // tree.
        if (t < 0) {
            return false;
        }
        pop_result(parser);
        push_result_node(parser, ov_parse_node_new_leaf(OV_PARSE_NODE_TOKEN,
            t ? OV_TOKEN_KW_FALSE : OV_TOKEN_KW_TRUE));
        return true;
    }
    return false;
}

// The errno constants a source may name as errno.NAME.
struct errno_const_t {
    const char *name;
    uint8_t value;
};
// A name that is absent from this table is no error: the expression stays an ordinary attribute
// lookup.
static const errno_const_t errno_consts[] = {
    {"EPERM", 1}, {"ENOENT", 2}, {"EIO", 5}, {"EBADF", 9}, {"EAGAIN", 11}, {"ENOMEM", 12},
    {"EACCES", 13}, {"EBUSY", 16}, {"EEXIST", 17}, {"ENODEV", 19}, {"EISDIR", 21},
    {"EINVAL", 22}, {"ENOSPC", 28}, {"EROFS", 30}, {"EOPNOTSUPP", 95}, {"EADDRINUSE", 112},
    {"ECONNABORTED", 113}, {"ECONNRESET", 104}, {"ENOBUFS", 105}, {"ENOTCONN", 128},
    {"ETIMEDOUT", 116}, {"ECONNREFUSED", 111}, {"EHOSTUNREACH", 118}, {"EALREADY", 120},
    {"EINPROGRESS", 119},
};

// `errno.NAME` (the top two results: the name and a trailer_period node).
static bool fold_module_const(parser_t *parser) {
    ov_parse_node_t base = peek_result(parser, 1);
    ov_parse_node_t trailer = peek_result(parser, 0);
    // Works on the spelling, before any lookup, so errno.EIO turns into the literal 5 while
    // parsing. The trailer must be a single attribute; calls and subscripts have another kind and
    // are left alone.
    if (!ov_parse_node_is_id(base) || ov_parse_node_leaf_arg(base) != OV_QSTR_errno ||
        !ov_parse_node_is_struct_kind(trailer, RULE_trailer_period)) {
        return false;
    }
    ov_parse_node_t attr = ov_parse_node_struct(trailer)->nodes[0];
    const char *name = qstr_str(ov_parse_node_leaf_arg(attr));
    for (const errno_const_t &e : errno_consts) {
        if (strcmp(e.name, name) == 0) {
            pop_result(parser);
            pop_result(parser);
            push_result_node(parser, ov_parse_node_new_small_int(e.value));
            return true;
        }
    }
    return false;
}

// `NAME = const(value)`. Returns true when the statement was replaced.
static bool fold_const_definition(parser_t *parser, size_t src_line) {
    ov_parse_node_t target = peek_result(parser, 1);
    ov_parse_node_t value = peek_result(parser, 0);
    if (!ov_parse_node_is_id(target) || !ov_parse_node_is_struct_kind(value, RULE_atom_expr_normal)) {
        return false;
    }
    ov_parse_node_struct_t *call = ov_parse_node_struct(value);
    // The value must be the name const followed by one pair of call parentheses and nothing more,
    // so `const(1) + 2` or `const(1).x` is treated as an ordinary assignment.
    if (ov_parse_node_struct_num_nodes(call) != 2 ||
        call->nodes[0] != ov_parse_node_new_leaf(OV_PARSE_NODE_ID, OV_QSTR_const) ||
        !ov_parse_node_is_struct_kind(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    ov_parse_node_t arg = ov_parse_node_struct(call->nodes[1])->nodes[0];
    if (!ov_parse_node_is_const(arg)) {
        ov_obj_t exc = ov_obj_new_exception_msg(&ov_type_SyntaxError, OV_ERROR_TEXT("not a constant"));
        // Uses the line stored in the call node, because the lexer has already read past the call.
        add_traceback(exc, parser->lexer->source_name, call->source_line);
        nlr_jump(OV_OBJ_TO_PTR(exc));
    }
    qstr id = ov_parse_node_leaf_arg(target);
    // From here on push_result_token replaces this name where it stands as an atom. Uses earlier
    // in the source have already been parsed and stay lookups.
    ov_map_lookup(&parser->consts, ov_obj_new_qstr(id), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        ov_parse_node_convert_to_obj(arg);
    pop_result(parser);
    // With a leading underscore the assignment disappears: `_X = const(3)` becomes a pass
    // statement and no variable is set at run time. Otherwise just the call is stripped, leaving
    // `X = 3`, and the false result makes push_result_rule build the normal assignment node.
    if (qstr_str(id)[0] == '_') {
        pop_result(parser);
        ov_parse_node_struct_t *pns = (ov_parse_node_struct_t *)parser_alloc(parser, sizeof(ov_parse_node_struct_t));
        pns->source_line = (uint32_t)src_line;
        pns->kind_num_nodes = RULE_pass_stmt;
        push_result_node(parser, (ov_parse_node_t)pns);
        return true;
    }
    push_result_node(parser, arg);
    return false;
}

// Replaces the top num_args results, all constant, by one constant tuple.
static bool fold_const_tuple(parser_t *parser, size_t num_args) {
    // One element that is not constant stops the folding before anything has been allocated or
    // popped, so the caller can go on to build an ordinary node.
    for (size_t i = 0; i < num_args; i++) {
        if (!ov_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    ov_obj_t *items = m_new(ov_obj_t, num_args);
    for (size_t i = 0; i < num_args; i++) {
        // The oldest result is the first element: with three results, item 0 comes from position
        // 2.
        items[i] = ov_parse_node_convert_to_obj(peek_result(parser, num_args - 1 - i));
    }
    ov_obj_t tuple = new_tuple(num_args, items);
    m_del(ov_obj_t, items, num_args);
    // A struct node given up at the end of the current chunk is handed back.
    for (size_t i = 0; i < num_args; i++) {
        // Popping goes from the newest node to the oldest, so when the last node of the chunk is
        // given back the one before it may become the last in turn. In `(1.5, 2.5)` the node for
        // 2.5 goes first and then that for 1.5. This must follow the loop that reads the values.
        ov_parse_node_t pn = pop_result(parser);
        ov_parse_chunk_t *c = parser->cur_chunk;
        if (ov_parse_node_is_struct(pn) && c != nullptr) {
            ov_parse_node_struct_t *pns = ov_parse_node_struct(pn);
            size_t size = sizeof(*pns) + ov_parse_node_struct_num_nodes(pns) * sizeof(ov_parse_node_t);
            if ((uint8_t *)pns + size == c->data + c->union_.used) {
                c->union_.used -= size;
            }
        }
    }
    push_result_node(parser, make_node_const_object(parser, 0, tuple));
    return true;
}

// Builds a struct node from the top num_args results, simplifying first.
static void push_result_rule(parser_t *parser, size_t src_line, unsigned rule_id, size_t num_args) {
    if (rule_id == RULE_atom_paren) {
        ov_parse_node_t pn = peek_result(parser, 0);
        // `()` and a real tuple or comprehension keep their atom_paren node. A tuple of constants
        // has by now become an object node, so it takes the early return and loses its
        // parentheses.
        if (!ov_parse_node_is_null(pn) && !ov_parse_node_is_struct_kind(pn, RULE_testlist_comp)) {
            return;  // (expr) is expr
        }
    } else if (rule_id == RULE_testlist_comp) {
        // The newest result is what followed the first element. A lone comma and a longer list are
        // tidied up here; a comprehension matches neither test and gets a normal node below.
        ov_parse_node_t pn = peek_result(parser, 0);
        if (ov_parse_node_is_struct_kind(pn, RULE_testlist_comp_3b)) {
            pop_result(parser);  // "x," : one element
            num_args -= 1;
        } else if (ov_parse_node_is_struct_kind(pn, RULE_testlist_comp_3c)) {
            pop_result(parser);  // the copy below becomes the list
            // The node below on the stack is this same node, pushed twice at the end of this
            // function, so relabelling it here changes the one that remains. Its child count is
            // kept.
            ov_parse_node_struct(pn)->kind_num_nodes =
                RULE_testlist_comp | (ov_parse_node_struct_num_nodes(ov_parse_node_struct(pn)) << 8);
            return;
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        num_args += 1;  // the element before the first comma
        // Applies while the rules waiting above are those of a parenthesised tuple such as `(1, 2,
        // 3)`. When it folds, the two inner rules are dropped from the rule stack, so atom_paren
        // resumes with the constant as its single child. A list in square brackets has another
        // outer rule and is not folded into a tuple.
        if (peek_rule(parser, 0) == RULE_testlist_comp_3b && peek_rule(parser, 1) == RULE_testlist_comp &&
            peek_rule(parser, 2) == RULE_atom_paren && fold_const_tuple(parser, num_args)) {
            parser->rule_stack_top -= 2;
            return;
        }
    } else if (fold_logical(parser, rule_id, &num_args)) {
        return;
    } else if (rule_id == RULE_expr || rule_id == RULE_xor_expr || rule_id == RULE_and_expr ||
               rule_id == RULE_shift_expr || rule_id == RULE_arith_expr || rule_id == RULE_term ||
               rule_id == RULE_factor_2 || rule_id == RULE_power) {
        if (fold_constants(parser, src_line, rule_id, num_args)) {
            return;
        }
    } else if (rule_id == RULE_expr_stmt && num_args == 2) {
        if (fold_const_definition(parser, src_line)) {
            return;
        }
    } else if (rule_id == RULE_atom_expr_normal && num_args == 2) {
        if (fold_module_const(parser)) {
            return;
        }
    }
    // Tuples without parentheses, as in `return 1, 2` or `a[1, 2]`, are folded here too. The
    // atom_paren test keeps the contents of square brackets from turning into a tuple.
    if ((rule_id == RULE_testlist_comp && peek_rule(parser, 0) == RULE_atom_paren) ||
        rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist || rule_id == RULE_subscriptlist) {
        if (fold_const_tuple(parser, num_args)) {
            return;
        }
    }

    ov_parse_node_struct_t *pns = (ov_parse_node_struct_t *)parser_alloc(
        parser, sizeof(ov_parse_node_struct_t) + sizeof(ov_parse_node_t) * num_args);
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = rule_id | (uint32_t)(num_args << 8);
    // The top of the stack is the last child, so the array is filled from its end.
    for (size_t i = num_args; i > 0; i--) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    // This node has swallowed the element before the first comma, which testlist_comp still counts
    // as a result of its own. The second push keeps that count right, and the testlist_comp branch
    // above later removes one copy.
    if (rule_id == RULE_testlist_comp_3c) {
        push_result_node(parser, (ov_parse_node_t)pns);  // stands in for testlist_comp_3b
    }
    push_result_node(parser, (ov_parse_node_t)pns);
}

// ---- errors and clean-up -------------------------------------------------------------------

struct parse_cleanup_t {
    nlr_jump_callback_node_t node;  // first: the callback receives its address
    parser_t *parser;
};

// Releases the working memory but not the node chunks: after a successful parse those belong to
// the returned tree and are freed with ov_parse_tree_clear.
static void parser_free(parser_t *parser) {
    m_del(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc);
    m_del(ov_parse_node_t, parser->result_stack, parser->result_stack_alloc);
    parser->rule_stack = nullptr;
    parser->result_stack = nullptr;
    ov_map_deinit(&parser->consts);
    ov_lexer_free(parser->lexer);
    parser->lexer = nullptr;
}

static void parse_cleanup(void *ctx) {
    parser_free(((parse_cleanup_t *)ctx)->parser);
}

// The message depends on the current token alone, so the offending token must not have been passed
// yet.
[[noreturn]] static void raise_syntax_error(ov_lexer_t *lex) {
    ov_obj_t exc;
    switch (lex->tok_kind) {
        case OV_TOKEN_INDENT:
            exc = ov_obj_new_exception_msg(&ov_type_IndentationError, OV_ERROR_TEXT("unexpected indent"));
            break;
        case OV_TOKEN_DEDENT_MISMATCH:
            exc = ov_obj_new_exception_msg(&ov_type_IndentationError,
                OV_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case OV_TOKEN_MALFORMED_FSTRING:
            exc = ov_obj_new_exception_msg(&ov_type_SyntaxError, OV_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc = ov_obj_new_exception_msg(&ov_type_SyntaxError, OV_ERROR_TEXT("invalid syntax"));
            break;
    }
    raise_at_token(lex, exc);
}

// Halves the count until an allocation succeeds, for example 64, 32, 16 and so on to 2, and writes
// back the count that worked. Null means that even the last, smallest request failed.
static void *alloc_halving(size_t elem_size, size_t *n) {
    for (;;) {
        void *p = m_malloc_maybe(elem_size * *n);
        if (p != nullptr || *n <= 2) {
            return p;
        }
        *n /= 2;
    }
}

// ---- the main loop -------------------------------------------------------------------------

ov_parse_tree_t ov_parse(ov_lexer_t *lex, ov_parse_input_kind_t input_kind) {
    parser_t parser;
    parser.lexer = lex;
    parser.input_kind = input_kind;
    parser.tree.root = OV_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    parser.rule_stack_top = 0;
    parser.result_stack_top = 0;
    parser.rule_stack = nullptr;
    parser.result_stack = nullptr;
    parser.rule_stack_alloc = 0;
    parser.result_stack_alloc = 0;
    ov_map_init(&parser.consts, 0);

    parse_cleanup_t cleanup;
    cleanup.parser = &parser;
    // From here on a jump out of the parse runs parser_free, so the fields it reads must have been
    // set by now. That is why the stacks start as null with capacity 0 and the map is initialised
    // first.
    nlr_push_jump_callback(&cleanup.node, parse_cleanup);

    size_t n = RULE_STACK_INIT;
    parser.rule_stack = (rule_stack_t *)alloc_halving(sizeof(rule_stack_t), &n);
    // The capacity has to describe what was really obtained, because both push_rule and the
    // clean-up rely on it.
    parser.rule_stack_alloc = parser.rule_stack != nullptr ? n : 0;
    n = RESULT_STACK_INIT;
    parser.result_stack = (ov_parse_node_t *)alloc_halving(sizeof(ov_parse_node_t), &n);
    parser.result_stack_alloc = parser.result_stack != nullptr ? n : 0;
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        ov_raise_msg(&ov_type_MemoryError, OV_ERROR_TEXT("Unable to init parser"));
    }

    unsigned top_level_rule = input_kind == OV_PARSE_SINGLE_INPUT ? RULE_single_input
                            : input_kind == OV_PARSE_EVAL_INPUT ? RULE_eval_input
                            : RULE_file_input;
    push_rule(&parser, lex->tok_line, top_level_rule, 0);

    // Set when a rule fails at its start, before it has taken a token. The waiting parent then
    // tries another alternative, puts a null in for an optional part, fails as well, or raises.
    // The lexer is not wound back, so a mismatch later in a sequence is a syntax error.
    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        size_t i, rule_src_line;
        unsigned rule_id = pop_rule(&parser, &i, &rule_src_line);
        uint8_t act = rule_act_table[rule_id];
        const uint16_t *rule_arg = get_rule_arg(rule_id);
        size_t n_args = act & RULE_ACT_ARG_MASK;

        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                if (i > 0 && !backtrack) {
                    break;  // the alternative just tried succeeded
                }
                backtrack = false;
                bool done = false;
                for (; i < n_args && !done; i++) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            // Must follow the push, which reads the text and line of the current
                            // token.
                            ov_lexer_to_next(lex);
                            done = true;
                        }
                    } else {
                        // The last alternative needs no way back: its result or its failure goes
                        // straight to the parent, which saves an entry on the rule stack.
                        if (i + 1 < n_args) {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, arg);
                        done = true;
                    }
                }
                if (!done) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    // i is already one past the argument that was tried. The null pushed for an
                    // absent optional part keeps the children at fixed positions in the node.
                    if ((rule_arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        push_result_node(&parser, OV_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i == 1) {
                        break;  // the first argument failed: so does this rule
                    } else {
                        raise_syntax_error(lex);
                    }
                }
                bool descended = false;
                for (; i < n_args; i++) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            // Of the tokens matched here, a name alone leaves a result. Keywords
                            // and punctuation follow from the rule, and the counting loop below
                            // skips them by the same test, so the two must agree.
                            if (lex->tok_kind == OV_TOKEN_NAME) {
                                push_result_token(&parser, rule_id);
                            }
                            ov_lexer_to_next(lex);
                        } else if (i == 0) {
                            backtrack = true;
                            break;
                        } else {
                            raise_syntax_error(lex);
                        }
                    } else {
                        // This rule goes back first and the child on top of it, so the child runs
                        // next and this rule resumes afterwards with the following argument.
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg);
                        descended = true;
                        break;
                    }
                }
                if (backtrack || descended) {
                    break;
                }

                // All arguments matched. A lone constant statement generates nothing.
                if (input_kind != OV_PARSE_SINGLE_INPUT && rule_id == RULE_expr_stmt &&
                    ov_parse_node_is_null(peek_result(&parser, 0))) {
                    ov_parse_node_t pn = peek_result(&parser, 1);
                    // A name is kept because looking it up can fail at run time. The null on top
                    // shows that no assignment follows the expression.
                    if ((ov_parse_node_is_leaf(pn) && !ov_parse_node_is_id(pn)) || is_const_object(pn)) {
                        pop_result(&parser);
                        pop_result(&parser);
                        push_result_rule(&parser, rule_src_line, RULE_pass_stmt, 0);
                        break;
                    }
                }

                size_t num_results = 0, num_not_null = 0;
                // Walks the arguments backwards because position 0 of the result stack is the last
                // one. Nulls are counted as results but not as real children.
                for (size_t x = n_args; x > 0;) {
                    uint16_t arg = rule_arg[--x];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK &&
                        (arg & RULE_ARG_ARG_MASK) != OV_TOKEN_NAME) {
                        continue;
                    }
                    if (!ov_parse_node_is_null(peek_result(&parser, num_results))) {
                        num_not_null += 1;
                    }
                    num_results += 1;
                }
                // A rule that added nothing hands its one real child upwards, so a plain `x` does
                // not end up wrapped in a node for every precedence level. The child may be at any
                // position, hence the search while the nulls are popped.
                if (num_not_null == 1 && (act & RULE_ACT_ALLOW_IDENT)) {
                    ov_parse_node_t keep = OV_PARSE_NODE_NULL;
                    for (size_t x = 0; x < num_results; x++) {
                        ov_parse_node_t pn = pop_result(&parser);
                        if (!ov_parse_node_is_null(pn)) {
                            keep = pn;
                        }
                    }
                    push_result_node(&parser, keep);
                } else {
                    // The extra null goes through the stack so that push_result_rule copies it in
                    // as the last child.
                    if (act & RULE_ACT_ADD_BLANK) {
                        push_result_node(&parser, OV_PARSE_NODE_NULL);
                        num_results += 1;
                    }
                    push_result_rule(&parser, rule_src_line, rule_id, num_results);
                }
                break;
            }

            case RULE_ACT_LIST: {
                // i counts the positions tried so far (items and separators alternate for list
                // codes 1 and 3); after a failure it is one past the failed position.
                bool had_trailing_sep = false;
                bool finished = false;
                if (backtrack) {
                    backtrack = false;
                    if (i == 1) {
                        backtrack = true;  // the first item failed: so does the list
                        break;
                    }
                    // Items are at even positions and separators at odd ones. After `a, b` a
                    // missing comma at position 3 makes i 4, a normal end; after `a, b,` a missing
                    // item at position 4 makes i 5, which is odd and means a separator was left at
                    // the end.
                    if (n_args != LIST_CODE_ONE_OR_MORE && (i & 1) == 1) {
                        // An item after a separator failed.
                        if (n_args == LIST_CODE_LIST) {
                            raise_syntax_error(lex);
                        }
                        had_trailing_sep = true;
                    }
                    finished = true;
                }
                while (!finished) {
                    uint16_t arg = rule_arg[i & 1 & n_args];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            // A separator token is consumed without leaving a result, which the
                            // halving of num below accounts for.
                            if (!(i & 1 & n_args)) {
                                push_result_token(&parser, rule_id);
                            }
                            ov_lexer_to_next(lex);
                            i += 1;
                        } else {
                            // Same outcome as a failed rule at position i.
                            i += 1;
                            if (i == 1) {
                                backtrack = true;
                                break;
                            }
                            if (n_args != LIST_CODE_ONE_OR_MORE && (i & 1) == 1) {
                                if (n_args == LIST_CODE_LIST) {
                                    raise_syntax_error(lex);
                                }
                                had_trailing_sep = true;
                            }
                            finished = true;
                        }
                    } else {
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg);
                        break;
                    }
                }
                // Either a child rule has been started or the first item failed. In both cases
                // there is no list to build yet.
                if (!finished) {
                    break;
                }
                size_t num = i - 1;  // matched positions
                // For `a, b, c` position 5 fails, so i is 6, num is 5 and (5 + 1) / 2 gives 3
                // items; `a, b,` has num 4 and gives 2. Where the separator is itself a rule, as
                // with operators, its result was pushed and num stays as it is.
                if ((n_args & 1) && (rule_arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    num = (num + 1) / 2;  // separators were not pushed
                }
                // A single item without a separator stays on the stack unwrapped, so `a` is just
                // a, while `a,` becomes a list of one.
                if (num > 1 || had_trailing_sep) {
                    push_result_rule(&parser, rule_src_line, rule_id, num);
                }
                break;
            }

            default:
                raise_syntax_error(lex);  // const_object is never a grammar rule to run
        }
    }

    // The open chunk is not yet linked into parser.tree, so it has to be closed before the tree is
    // copied out below.
    finish_chunk(&parser);
    // Also catches input that goes on after a complete top-level rule, since the lexer must have
    // reached the end and exactly one result must remain.
    if (backtrack || lex->tok_kind != OV_TOKEN_END || parser.result_stack_top != 1) {
        raise_syntax_error(lex);
    }
    ov_parse_tree_t tree = parser.tree;
    // Has to be read before the next statement frees the result stack. The nodes themselves are in
    // the chunks and outlive it.
    tree.root = parser.result_stack[0];
    nlr_pop_jump_callback(true);  // frees the stacks, the constants map and the lexer
    return tree;
}

// ---- dumps ---------------------------------------------------------------------------------

void ov_parse_node_print(const ov_print_t *print, ov_parse_node_t pn, size_t indent) {
    // The recursion is as deep as the tree is nested, which the source text decides, so the
    // machine stack is checked at each level.
    ov_stack_check();
    for (size_t i = 0; i < indent; i++) {
        ov_print_str(print, " ");
    }
    if (ov_parse_node_is_null(pn)) {
        ov_print_str(print, "null\n");
    } else if (ov_parse_node_is_small_int(pn)) {
        ov_printf(print, "int(%d)\n", (int)ov_parse_node_leaf_small_int(pn));
    } else if (ov_parse_node_is_id(pn)) {
        ov_printf(print, "id(%q)\n", (qstr)ov_parse_node_leaf_arg(pn));
    } else if (ov_parse_node_is_string(pn)) {
        ov_printf(print, "str(%q)\n", (qstr)ov_parse_node_leaf_arg(pn));
    } else if (ov_parse_node_is_token(pn)) {
        ov_printf(print, "tok(%d)\n", (int)ov_parse_node_leaf_arg(pn));
    } else {
        ov_parse_node_struct_t *pns = ov_parse_node_struct(pn);
        // Must be decided before the child loop below, which would take the object word for a
        // node.
        if (ov_parse_node_struct_kind(pns) == RULE_const_object) {
            ov_print_str(print, "obj(");
            ov_obj_t o = (ov_obj_t)pns->nodes[0];
            if (ov_obj_is_exact_type(o, &ov_type_str) || ov_obj_is_exact_type(o, &ov_type_bytes)) {
                const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(o);
                ov_printf(print, "%s:%.*s", ov_obj_is_exact_type(o, &ov_type_str) ? "str" : "bytes",
                          (int)s->len, (const char *)s->data);
            } else if (ov_obj_is_float(o)) {
                // Prints a float as whole thousandths, rounded to an integer: 1.5 appears as
                // float:1500/1000.
                ov_printf(print, "float:%d/1000", (int)lrintf(ov_obj_float_value(o) * 1000.0f));
            } else {
                ov_obj_print_helper(print, o, PRINT_REPR);
            }
            ov_print_str(print, ")\n");
            return;
        }
        size_t n = ov_parse_node_struct_num_nodes(pns);
        ov_printf(print, "%s(%u) [line %u]\n", ov_parse_rule_name(ov_parse_node_struct_kind(pns)),
                  (unsigned)n, (unsigned)pns->source_line);
        for (size_t i = 0; i < n; i++) {
            ov_parse_node_print(print, pns->nodes[i], indent + 2);
        }
    }
}
