// The compiler (see compile.h). One walk of the parse tree per pass and scope: the scope pass
// creates a scope for every function-like block it meets (stored in the blank child of its
// node, so later passes find it) and classifies identifiers; the later passes drive the
// emitter, which ignores everything in the scope pass. Every pass takes exactly the same path
// through the tree, so labels and children are numbered alike in all of them.
//
// Only the first compile error is kept; the walk of that pass finishes and nothing further
// is compiled. Every recursive walk checks the machine stack.
#include "py/compile.h"
#include <cstring>
#include "py/bc.h"
#include "py/emitbc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/scope.h"
#include "py/stackctrl.h"

namespace {

// Turns a parse tree into raw code. ov_compile_to_module sets up a compiler_t and the module
// scope, and compile_all drives compile_scope over the list of scopes: first names are classified
// and slots numbered, then each scope is measured and emitted. Within a scope, compile_node picks
// a handler by rule id, and handlers call it again for their children, so an expression leaves one
// value on the virtual stack and a statement leaves none. Labels, loop targets and exception depth
// live in compiler_t and restart with each scope and pass. Syntax errors are recorded there and
// raised at the end; exceeded limits raise at once.
constexpr uint32_t kNoLabel = 0xffff;
constexpr uint32_t kMaxLabel = OV_EMIT_LABEL_MASK;  // higher bits carry the for-loop flag

// Star-argument bit handed to the emitter with the mask: ** alone still needs the VAR_KW form.
constexpr unsigned kHaveStarArgs = 1u << 31;

// State of one compilation, shared by the handlers. compile_scope resets the label, loop and
// exception fields at the start of each pass; the error, the scope list and the emitter last for
// the whole run.
struct compiler_t {
    // Makes an expression statement at module level print its value through __repl_print__.
    bool is_repl;
    uint8_t pass;
    // Set once a * parameter has been met while defaults are compiled: later defaults belong to
    // keyword-only parameters and go into a dictionary instead of a tuple.
    bool have_star;
    // OV_NULL_OBJ while no error has been found.
    ov_obj_t compile_error;
    // 0 means not known yet. The enclosing statement list fills it in, or finally the line of the
    // scope's own node is used.
    size_t compile_error_line;
    uint32_t next_label;
    // The highest label count that one scope needed in its scope pass. It sizes the emitter's
    // label table and is the bound that next_label checks against later.
    uint32_t max_num_labels;
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // The jump targets of the innermost loop, or kNoLabel outside a loop, which is how break and
    // continue detect that they are misplaced.
    uint32_t break_label;
    uint32_t continue_label;
    // How many exception blocks are open at the current point of the code. Together with the level
    // saved when the loop began, it tells a break how many blocks to unwind.
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    // Copied once at the start, so that the passes agree: a nonzero value drops assert statements
    // and makes __debug__ False.
    uint16_t opt_level;
    // Scopes in order of creation, the module first. A parent stands before its children, which
    // name resolution and slot numbering depend on.
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    ov_emit_common_t emit_common;
};

typedef void (*compile_function_t)(compiler_t *comp, ov_parse_node_struct_t *pns);

void compile_node(compiler_t *comp, ov_parse_node_t pn);

// ---- helpers -----------------------------------------------------------------------------

size_t pns_len(const ov_parse_node_struct_t *pns) {
    return ov_parse_node_struct_num_nodes(pns);
}

unsigned pns_kind(const ov_parse_node_struct_t *pns) {
    return ov_parse_node_struct_kind(pns);
}

bool is_kind(ov_parse_node_t pn, unsigned kind) {
    return ov_parse_node_is_struct_kind(pn, kind);
}

ov_parse_node_struct_t *as_struct(ov_parse_node_t pn) {
    return ov_parse_node_struct(pn);
}

// The node must be an id leaf; nothing is checked here, so callers test ov_parse_node_is_id first
// or rely on the grammar.
qstr id_qstr(ov_parse_node_t pn) {
    return (qstr)ov_parse_node_leaf_arg(pn);
}

// Depends on the order of the scope kinds: those from SCOPE_LAMBDA upwards keep their names in
// numbered slots, while module and class scopes store them by name.
bool is_function_like(const scope_t *scope) {
    return scope->kind >= SCOPE_LAMBDA;
}

bool is_comprehension(const scope_t *scope) {
    return scope->kind >= SCOPE_LIST_COMP && scope->kind <= SCOPE_GEN_EXPR;
}

// Records the error and returns normally. The caller then returns too and the walk continues, so
// code emitted after an error may be unbalanced; it is thrown away, because no further pass is
// run.
void compile_syntax_error(compiler_t *comp, ov_parse_node_t pn, ov_rom_error_text_t msg) {
    if (comp->compile_error != OV_NULL_OBJ) {
        return;  // only the first error counts
    }
    comp->compile_error = ov_obj_new_exception_msg(&ov_type_SyntaxError, msg);
    // A leaf carries no line number, so the line stays 0 for compile_generic_all_nodes to fill in.
    comp->compile_error_line =
        ov_parse_node_is_struct(pn) ? as_struct(pn)->source_line : 0;
}

uint32_t next_label(compiler_t *comp) {
    // Numbers restart at 0 in each scope and pass, and handlers must ask for labels in the same
    // order in each pass. A label taken under a condition is fine as long as that condition
    // depends on the tree alone.
    uint32_t label = comp->next_label++;
    if (label >= kMaxLabel) {
        ov_raise_RuntimeError_varg(OV_ERROR_TEXT("%s too large for bytecode"), "label count");
    }
    if (comp->pass > OV_PASS_SCOPE && label >= comp->max_num_labels) {
        // The passes took different paths: never write past the label table.
        ov_raise_RuntimeError(OV_ERROR_TEXT("bad bytecode stack depth"));
    }
    return label;
}

emit_t *E(compiler_t *comp) {
    return comp->emit;
}

// ---- identifiers -------------------------------------------------------------------------

enum id_op_t { ID_LOAD, ID_STORE, ID_DELETE };

// In the scope pass this records what a name is; afterwards it emits the access that fits the
// recorded kind. The split matters because a name's kind is known for certain only when the whole
// scope has been walked.
void id_op(compiler_t *comp, qstr qst, id_op_t op) {
    scope_t *scope = comp->scope_cur;
    bool fun = is_function_like(scope);
    if (comp->pass == OV_PASS_SCOPE) {
        if (op == ID_LOAD) {
            // A loaded name counts as an implicit global for now. compile_all later looks for it
            // in the enclosing scopes and may turn it into a free variable.
            scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, nullptr);
        } else {
            id_info_kind_t bound = fun ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
            bool added;
            id_info_t *id = scope_find_or_add_id(scope, qst, bound, &added);
            // A name read before it is assigned changes kind for the whole scope: in a function
            // with print(x) followed by x = 1, the load records an implicit global, the store
            // turns it into a local, and the later passes emit a local access for both.
            if (!added && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                id->kind = bound;
            }
        }
        return;
    }
    id_info_t *id = scope_find(scope, qst);
    // A name without a record gets one of the global kinds, so the local cases below, which use
    // id->local_num, are not reached with a null id.
    int kind = id != nullptr ? (int)id->kind
                             : (int)(fun ? ID_INFO_KIND_GLOBAL_EXPLICIT : ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (scope->kind == SCOPE_CLASS && qst == OV_QSTR___class__ && kind == ID_INFO_KIND_LOCAL) {
        kind = ID_INFO_KIND_GLOBAL_IMPLICIT;  // the uncaptured __class__ has no slot
    }
    switch (kind) {
        case ID_INFO_KIND_LOCAL:
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE:
            if (op == ID_LOAD) {
                ov_emit_bc_load_local(E(comp), qst, id->local_num, kind);
            } else if (op == ID_STORE) {
                ov_emit_bc_store_local(E(comp), qst, id->local_num, kind);
            } else {
                ov_emit_bc_delete_local(E(comp), qst, id->local_num, kind);
            }
            break;
        default:
            if (op == ID_LOAD) {
                ov_emit_bc_load_global(E(comp), qst, kind);
            } else if (op == ID_STORE) {
                ov_emit_bc_store_global(E(comp), qst, kind);
            } else {
                ov_emit_bc_delete_global(E(comp), qst, kind);
            }
            break;
    }
}

void compile_load_id(compiler_t *comp, qstr qst) {
    id_op(comp, qst, ID_LOAD);
}

void compile_store_id(compiler_t *comp, qstr qst) {
    id_op(comp, qst, ID_STORE);
}

void compile_delete_id(compiler_t *comp, qstr qst) {
    id_op(comp, qst, ID_DELETE);
}

// `global` in the scope pass.
void declare_global(compiler_t *comp, ov_parse_node_t pn, qstr qst) {
    bool added;
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_EXPLICIT, &added);
    // The declaration has to come before other uses of the name in this scope. Repeating the same
    // global declaration is accepted.
    if (!added && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    scope_find_global(comp->scope_cur, qst)->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
}

// `nonlocal` in the scope pass.
void declare_nonlocal(compiler_t *comp, ov_parse_node_t pn, qstr qst) {
    if (comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    bool added;
    // The name is entered as an implicit global so that scope_check_to_close_over can look for it
    // in the enclosing functions. If it finds a binding the kind becomes FREE. The enclosing
    // scopes have already finished their scope pass at this point, so their bindings are known.
    id_info_t *id = scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    if (!added && id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("identifier redefined as nonlocal"));
        return;
    }
    if (id->kind != ID_INFO_KIND_FREE) {
        scope_check_to_close_over(comp->scope_cur, id);
        if (id->kind != ID_INFO_KIND_FREE) {
            compile_syntax_error(comp, pn, OV_ERROR_TEXT("no binding for nonlocal found"));
        }
    }
}

// ---- leaves ------------------------------------------------------------------------------

void compile_leaf(compiler_t *comp, ov_parse_node_t pn) {
    if (ov_parse_node_is_small_int(pn)) {
        ov_emit_bc_load_const_small_int(E(comp), ov_parse_node_leaf_small_int(pn));
        return;
    }
    uintptr_t arg = ov_parse_node_leaf_arg(pn);
    switch (ov_parse_node_leaf_kind(pn)) {
        case OV_PARSE_NODE_ID:
            compile_load_id(comp, (qstr)arg);
            break;
        case OV_PARSE_NODE_STRING:
            ov_emit_bc_load_const_str(E(comp), (qstr)arg);
            break;
        default:  // token
            // __debug__ is settled at compile time and involves no name lookup.
            if (arg == OV_TOKEN_KW___DEBUG__) {
                ov_emit_bc_load_const_tok(E(comp), comp->opt_level == 0 ? OV_TOKEN_KW_TRUE
                                                                        : OV_TOKEN_KW_FALSE);
            } else if (arg != OV_TOKEN_NEWLINE) {
                // A bare newline, which stands for an empty statement, emits nothing; other tokens
                // are constants such as None or True.
                ov_emit_bc_load_const_tok(E(comp), (ov_token_kind_t)arg);
            }
            break;
    }
}

// ---- conditions --------------------------------------------------------------------------

// Jumps to label when pn's truth equals jump_if; builds no boolean.
void c_if_cond(compiler_t *comp, ov_parse_node_t pn, bool jump_if, uint32_t label) {
    ov_stack_check();
    // A constant condition turns into a plain jump or into nothing, with no test at run time.
    if (ov_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            ov_emit_bc_jump(E(comp), label);
        }
        return;
    }
    if (ov_parse_node_is_const_true(pn)) {
        if (jump_if) {
            ov_emit_bc_jump(E(comp), label);
        }
        return;
    }
    if (ov_parse_node_is_struct(pn)) {
        ov_parse_node_struct_t *pns = as_struct(pn);
        size_t n = pns_len(pns);
        unsigned kind = pns_kind(pns);
        if (kind == RULE_or_test || kind == RULE_and_test) {
            // `or` jumping when true and `and` jumping when false go straight to label;
            // otherwise every operand but the last can settle the matter the other way.
            bool is_or = kind == RULE_or_test;
            // For a and b with a jump on false, each false operand decides the result, so each one
            // jumps to label. For a or b with a jump on true the same holds.
            if (jump_if == is_or) {
                for (size_t i = 0; i < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // The mixed case, such as a or b with a jump on false: a true operand a settles
                // the matter and skips to l_done, so no jump to label is taken; b alone then
                // decides whether label is reached.
                uint32_t l_done = next_label(comp);
                for (size_t i = 0; i + 1 < n; ++i) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, l_done);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                ov_emit_bc_label_assign(E(comp), l_done);
            }
            return;
        }
        // Negation costs no instruction here: the sense of the jump is turned round instead.
        if (kind == RULE_not_test_2) {
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    ov_emit_bc_pop_jump_if(E(comp), jump_if, label);
}

// ---- assignment --------------------------------------------------------------------------

void c_assign(compiler_t *comp, ov_parse_node_t pn);

// Compiles the atom and every trailer but the last; returns the last trailer.
ov_parse_node_struct_t *compile_atom_expr_but_last(compiler_t *comp, ov_parse_node_struct_t *pns);

// The element nodes of a tuple/list target (testlist_comp, testlist_star_expr, exprlist or a
// single node).
void c_assign_tuple(compiler_t *comp, ov_parse_node_t *nodes, size_t n) {
    // n serves as the mark for no starred target, since valid indexes end at n - 1.
    size_t star = n;
    for (size_t i = 0; i < n; ++i) {
        if (is_kind(nodes[i], RULE_star_expr)) {
            if (star != n) {
                compile_syntax_error(comp, nodes[i], OV_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star = i;
        }
    }
    if (star == n) {
        ov_emit_bc_unpack_sequence(E(comp), n);
    } else {
        // Takes the number of targets before and after the starred one: a, *b, c has star = 1 and
        // n = 3, so 1 before and 3 - 1 - 1 = 1 after.
        ov_emit_bc_unpack_ex(E(comp), star, n - 1 - star);
    }
    // Targets are stored from left to right, each taking the value on top of the stack, so
    // unpacking has to leave the first element uppermost.
    for (size_t i = 0; i < n; ++i) {
        if (i == star) {
            c_assign(comp, as_struct(nodes[i])->nodes[0]);
        } else {
            c_assign(comp, nodes[i]);
        }
    }
}

// Tells [x for x in y] from [x, y]: both are testlist_comp nodes with two children, and the kind
// of the second child decides.
bool is_comprehension_list(ov_parse_node_struct_t *pns) {
    return pns_len(pns) == 2 && is_kind(pns->nodes[1], RULE_comp_for);
}

// Stores the value on top of the stack into the target pn.
void c_assign(compiler_t *comp, ov_parse_node_t pn) {
    ov_stack_check();
    if (ov_parse_node_is_id(pn)) {
        compile_store_id(comp, id_qstr(pn));
        return;
    }
    if (ov_parse_node_is_struct(pn)) {
        ov_parse_node_struct_t *pns = as_struct(pn);
        switch (pns_kind(pns)) {
            case RULE_atom_expr_normal: {
                // The value to store already lies on the stack. The object is pushed above it,
                // followed by the index for a subscript; for a.b[i] = v the stack reads v, a.b, i
                // when the store is emitted.
                ov_parse_node_struct_t *last = compile_atom_expr_but_last(comp, pns);
                if (last != nullptr && pns_kind(last) == RULE_trailer_bracket) {
                    compile_node(comp, last->nodes[0]);
                    ov_emit_bc_subscr(E(comp), OV_EMIT_SUBSCR_STORE);
                    return;
                }
                if (last != nullptr && pns_kind(last) == RULE_trailer_period) {
                    ov_emit_bc_attr(E(comp), id_qstr(last->nodes[0]), OV_EMIT_ATTR_STORE);
                    return;
                }
                // A target that ends in a call, such as f() = 1, gets here after part of its code
                // was emitted and is reported as an error below.
                break;
            }
            case RULE_atom_paren:
            case RULE_atom_bracket: {
                ov_parse_node_t inner = pns->nodes[0];
                if (ov_parse_node_is_null(inner)) {
                    if (pns_kind(pns) == RULE_atom_bracket) {
                        // An assignment to [] still checks that the value has no elements. An
                        // empty () is rejected below.
                        ov_emit_bc_unpack_sequence(E(comp), 0);
                        return;
                    }
                    break;
                }
                if (is_kind(inner, RULE_testlist_comp)) {
                    ov_parse_node_struct_t *list = as_struct(inner);
                    if (is_comprehension_list(list)) {
                        // A comprehension in brackets is a value and not a target, so it falls
                        // through to the error.
                        break;
                    }
                    c_assign_tuple(comp, list->nodes, pns_len(list));
                    return;
                }
                if (pns_kind(pns) == RULE_atom_bracket) {
                    c_assign_tuple(comp, &pns->nodes[0], 1);  // [x] unpacks one element
                    return;
                }
                // Parentheses around a single target change nothing, whereas brackets around it
                // ask for unpacking.
                c_assign(comp, inner);
                return;
            }
            case RULE_testlist_star_expr:
            case RULE_exprlist:
                c_assign_tuple(comp, pns->nodes, pns_len(pns));
                return;
            default:
                break;
        }
    }
    compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't assign to expression"));
}

// Follows the shape of c_assign, but with no value on the stack: the object, and the index if
// there is one, are pushed and the delete instruction uses them up. Grouped targets are deleted
// one by one from left to right.
void compile_del(compiler_t *comp, ov_parse_node_t pn) {
    ov_stack_check();
    if (ov_parse_node_is_id(pn)) {
        compile_delete_id(comp, id_qstr(pn));
        return;
    }
    if (ov_parse_node_is_struct(pn)) {
        ov_parse_node_struct_t *pns = as_struct(pn);
        switch (pns_kind(pns)) {
            case RULE_atom_expr_normal: {
                // Everything before the last trailer is an ordinary load: del a.b.c reads a.b and
                // then deletes c from it.
                ov_parse_node_struct_t *last = compile_atom_expr_but_last(comp, pns);
                if (last != nullptr && pns_kind(last) == RULE_trailer_bracket) {
                    compile_node(comp, last->nodes[0]);
                    ov_emit_bc_subscr(E(comp), OV_EMIT_SUBSCR_DELETE);
                    return;
                }
                if (last != nullptr && pns_kind(last) == RULE_trailer_period) {
                    ov_emit_bc_attr(E(comp), id_qstr(last->nodes[0]), OV_EMIT_ATTR_DELETE);
                    return;
                }
                break;
            }
            case RULE_atom_paren:
            case RULE_atom_bracket: {
                ov_parse_node_t inner = pns->nodes[0];
                if (ov_parse_node_is_null(inner)) {
                    break;
                }
                if (is_kind(inner, RULE_testlist_comp)) {
                    ov_parse_node_struct_t *list = as_struct(inner);
                    if (is_comprehension_list(list)) {
                        break;
                    }
                    for (size_t i = 0; i < pns_len(list); ++i) {
                        compile_del(comp, list->nodes[i]);
                    }
                    return;
                }
                compile_del(comp, inner);
                return;
            }
            case RULE_exprlist:
                for (size_t i = 0; i < pns_len(pns); ++i) {
                    compile_del(comp, pns->nodes[i]);
                }
                return;
            default:
                break;
        }
    }
    compile_syntax_error(comp, pn, OV_ERROR_TEXT("can't delete expression"));
}

// ---- functions, lambdas, classes ---------------------------------------------------------

// Makes the function of scope `fs`: loads the cells it closes over (the cell objects
// themselves, so that the closure shares them) and creates a function or closure.
void close_over_variables_etc(compiler_t *comp, scope_t *fs, size_t n_pos_defaults,
                              size_t n_kw_defaults) {
    // Stays 0 in the scope pass, where it is not yet known which names are captured. The emitter
    // ignores the call there, so the choice between function and closure does not matter.
    size_t n_free = 0;
    if (comp->pass > OV_PASS_SCOPE) {
        scope_t *cur = comp->scope_cur;
        // Cells are pushed in the order of this scope's records. scope_compute_things numbers the
        // free slots of the inner scope by the same walk with the same tests, so a change to one
        // loop must be made to the other; otherwise a closure would find its variables swapped.
        for (size_t i = 0; i < cur->id_info_len; ++i) {
            id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            id_info_t *inner = scope_find(fs, id->qst);
            if (inner != nullptr && inner->kind == ID_INFO_KIND_FREE) {
                ov_emit_bc_load_cell_obj(E(comp), id->local_num);
                n_free++;
            }
        }
    }
    if (n_free == 0) {
        ov_emit_bc_make_function(E(comp), fs->raw_code, n_pos_defaults, n_kw_defaults);
    } else {
        ov_emit_bc_make_closure(E(comp), fs->raw_code, n_free, n_pos_defaults, n_kw_defaults);
    }
}

// The name of a parameter node, with its default (or null) and whether it is * or **.
struct param_info_t {
    qstr name;           // OV_QSTRnull for a bare *
    ov_parse_node_t dflt;
    bool star;
    bool dbl_star;
};

param_info_t param_info(ov_parse_node_t pn) {
    param_info_t p = {OV_QSTRnull, OV_PARSE_NODE_NULL, false, false};
    if (ov_parse_node_is_id(pn)) {
        p.name = id_qstr(pn);
        return p;
    }
    ov_parse_node_struct_t *pns = as_struct(pn);
    switch (pns_kind(pns)) {
        case RULE_typedargslist_name:  // NAME [: annotation] [= default]
            p.name = id_qstr(pns->nodes[0]);
            // Child 1 is the annotation, which is skipped and not evaluated. The lambda form has
            // no annotation, so its default sits in child 1.
            p.dflt = pns->nodes[2];
            break;
        case RULE_varargslist_name:  // NAME [= default]
            p.name = id_qstr(pns->nodes[0]);
            p.dflt = pns->nodes[1];
            break;
        case RULE_typedargslist_star:
        case RULE_varargslist_star: {
            p.star = true;
            ov_parse_node_t name = pns->nodes[0];
            // An annotated star parameter wraps its name in one more node, from which the name is
            // taken.
            if (is_kind(name, RULE_tfpdef)) {
                name = as_struct(name)->nodes[0];
            }
            if (ov_parse_node_is_id(name)) {
                p.name = id_qstr(name);
            }
            break;
        }
        case RULE_typedargslist_dbl_star:
        case RULE_varargslist_dbl_star:
            p.dbl_star = true;
            p.name = id_qstr(pns->nodes[0]);
            break;
        default:
            break;
    }
    return p;
}

// Accepts the list of a def or of a lambda. For a single parameter the result may point at *pn
// itself, so the caller's variable must live as long as the nodes are used.
size_t extract_params(ov_parse_node_t *pn, ov_parse_node_t **nodes) {
    if (is_kind(*pn, RULE_typedargslist)) {
        return ov_parse_node_extract_list(pn, RULE_typedargslist, nodes);
    }
    return ov_parse_node_extract_list(pn, RULE_varargslist, nodes);
}

// Defaults, compiled in the defining scope.
void compile_param_defaults(compiler_t *comp, ov_parse_node_t pn) {
    param_info_t p = param_info(pn);
    if (p.star) {
        comp->have_star = true;
        return;
    }
    if (p.dbl_star) {
        return;
    }
    if (ov_parse_node_is_null(p.dflt)) {
        // The order rule holds for positional parameters alone: def f(a=1, b) is an error, but def
        // f(a=1, *, b) is allowed, as b must be passed by keyword.
        if (!comp->have_star && comp->num_default_params > 0) {
            compile_syntax_error(comp, pn,
                                 OV_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (!comp->have_star) {
        // Positional defaults stay on the stack as single values until either the first
        // keyword-only default or the end of the list collects them into a tuple.
        comp->num_default_params++;
        compile_node(comp, p.dflt);
        return;
    }
    // The first keyword-only default opens the dictionary. For def f(a=1, *, b=2, c=3) the stack
    // holds 1, which becomes the tuple (1,); then an empty map is pushed, and b and c are stored
    // into it one after the other.
    if (comp->num_dict_params == 0) {
        // The positional defaults so far become a tuple, then the keyword-only dictionary.
        if (comp->num_default_params > 0) {
            ov_emit_bc_build(E(comp), comp->num_default_params, OV_EMIT_BUILD_TUPLE);
        } else {
            // Without positional defaults a null takes the place of the tuple, so that the
            // dictionary is still the second of two words.
            ov_emit_bc_load_null(E(comp));
        }
        ov_emit_bc_build(E(comp), 0, OV_EMIT_BUILD_MAP);
    }
    compile_node(comp, p.dflt);
    ov_emit_bc_load_const_str(E(comp), p.name);
    ov_emit_bc_store_map(E(comp));
    comp->num_dict_params++;
}

// The defaults and the function object for a def or lambda whose scope is fs.
void compile_funcdef_lambdef(compiler_t *comp, scope_t *fs, ov_parse_node_t pn_params) {
    // A default may itself contain a lambda with defaults, which comes back here through
    // compile_node. The counters are therefore saved and cleared now and put back at the end.
    bool old_have_star = comp->have_star;
    uint16_t old_dict = comp->num_dict_params;
    uint16_t old_default = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    ov_parse_node_t *params;
    size_t n = extract_params(&pn_params, &params);
    for (size_t i = 0; i < n; ++i) {
        compile_param_defaults(comp, params[i]);
    }
    // With positional defaults alone, the tuple is followed by a null in place of the dictionary.
    // With no defaults at all nothing is pushed, and the two zero counts tell the emitter so.
    if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
        ov_emit_bc_build(E(comp), comp->num_default_params, OV_EMIT_BUILD_TUPLE);
        ov_emit_bc_load_null(E(comp));
    }
    close_over_variables_etc(comp, fs, comp->num_default_params, comp->num_dict_params);
    comp->have_star = old_have_star;
    comp->num_dict_params = old_dict;
    comp->num_default_params = old_default;
}

scope_t *new_scope(compiler_t *comp, scope_kind_t kind, ov_parse_node_t pn, qstr name,
                   uint16_t emit_options) {
    scope_t *scope = scope_new(kind, (const void *)pn, name, emit_options);
    // The scope being walked is the parent, so this must be called while scope_cur is still the
    // defining scope.
    scope->parent = comp->scope_cur;
    scope_t **link = &comp->scope_head;
    // Appends at the tail. compile_all is walking this very list, so the new scope gets its own
    // scope pass later, after its parent's has been completed.
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = scope;
    return scope;
}

// The scope stored in a node's blank child, created in the scope pass.
scope_t *scope_of(compiler_t *comp, ov_parse_node_struct_t *pns, size_t blank, scope_kind_t kind,
                  qstr name, uint16_t emit_options) {
    if (comp->pass == OV_PASS_SCOPE) {
        scope_t *s = new_scope(comp, kind, (ov_parse_node_t)pns, name, emit_options);
        // From now on this child holds a scope pointer and not a parse node, so it must not be
        // passed to compile_node. The pointer is valid until free_scopes.
        pns->nodes[blank] = (ov_parse_node_t)s;
        return s;
    }
    return (scope_t *)pns->nodes[blank];
}

// funcdef: NAME, parameters, return annotation, body, blank. Returns the name.
qstr compile_funcdef_helper(compiler_t *comp, ov_parse_node_struct_t *pns, uint16_t emit_options,
                            uint16_t extra_flags) {
    // Emits the code that creates the function, not its body: the body is compiled when
    // compile_all reaches the new scope. The return annotation in child 2 is not evaluated.
    qstr name = id_qstr(pns->nodes[0]);
    scope_t *fs = scope_of(comp, pns, 4, SCOPE_FUNCTION, name, emit_options);
    if (comp->pass == OV_PASS_SCOPE) {
        // Set while the parent is being walked and so before the function's own scope pass, where
        // a yield from checks for the async flag.
        fs->scope_flags |= extra_flags;
    }
    compile_funcdef_lambdef(comp, fs, pns->nodes[1]);
    return name;
}

void compile_trailer_paren_helper(compiler_t *comp, ov_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra);

// classdef: NAME, bases, body, blank. Returns the name.
qstr compile_classdef_helper(compiler_t *comp, ov_parse_node_struct_t *pns, uint16_t emit_options) {
    qstr name = id_qstr(pns->nodes[0]);
    scope_t *cs = scope_of(comp, pns, 3, SCOPE_CLASS, name, emit_options);
    // A class statement becomes a call of the class builder with the body function, the name and
    // then the bases. For class A(B) the stack holds the builder, the body function, the string A
    // and B.
    ov_emit_bc_load_build_class(E(comp));
    close_over_variables_etc(comp, cs, 0, 0);
    ov_emit_bc_load_const_str(E(comp), name);
    // The 2 counts the body function and the name, which were pushed as leading positional
    // arguments; a base or keyword in the parentheses follows them.
    compile_trailer_paren_helper(comp, pns->nodes[1], false, 2);
    return name;
}

void compile_funcdef(compiler_t *comp, ov_parse_node_struct_t *pns) {
    qstr name = compile_funcdef_helper(comp, pns, OV_EMIT_OPT_BYTECODE, 0);
    compile_store_id(comp, name);
}

void compile_classdef(compiler_t *comp, ov_parse_node_struct_t *pns) {
    qstr name = compile_classdef_helper(comp, pns, OV_EMIT_OPT_BYTECODE);
    compile_store_id(comp, name);
}

void compile_lambdef(compiler_t *comp, ov_parse_node_struct_t *pns) {
    // Child 2 is the blank that holds the scope. Parameters and body are children 0 and 1.
    scope_t *fs = scope_of(comp, pns, 2, SCOPE_LAMBDA, OV_QSTR__lt_lambda_gt_, OV_EMIT_OPT_BYTECODE);
    compile_funcdef_lambdef(comp, fs, pns->nodes[0]);
}

// decorated: decorators, then a classdef, funcdef or async_funcdef.
void compile_decorated(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t pn_decos = pns->nodes[0];
    ov_parse_node_t *decos;
    size_t n = ov_parse_node_extract_list(&pn_decos, RULE_decorators, &decos);
    uint16_t emit_options = OV_EMIT_OPT_BYTECODE;
    size_t n_calls = 0;
    for (size_t i = 0; i < n; ++i) {
        ov_parse_node_struct_t *deco = as_struct(decos[i]);  // dotted name, call or null
        ov_parse_node_t pn_name = deco->nodes[0];
        ov_parse_node_t *parts;
        size_t n_parts = ov_parse_node_extract_list(&pn_name, RULE_dotted_name, &parts);
        // The directive is handled at compile time: it pushes nothing and is left out of n_calls.
        // Other names with this first part are errors.
        if (id_qstr(parts[0]) == OV_QSTR_orvane) {
            // A compiler directive, not a call.
            if (n_parts == 2 && id_qstr(parts[1]) == OV_QSTR_bytecode &&
                ov_parse_node_is_null(deco->nodes[1])) {
                emit_options = OV_EMIT_OPT_BYTECODE;
            } else {
                compile_syntax_error(comp, decos[i], OV_ERROR_TEXT("invalid orvane decorator"));
            }
            continue;
        }
        // Decorator expressions are evaluated in source order before the function is made, and
        // remain on the stack below it.
        compile_load_id(comp, id_qstr(parts[0]));
        for (size_t j = 1; j < n_parts; ++j) {
            ov_emit_bc_attr(E(comp), id_qstr(parts[j]), OV_EMIT_ATTR_LOAD);
        }
        if (!ov_parse_node_is_null(deco->nodes[1])) {
            compile_trailer_paren_helper(comp, as_struct(deco->nodes[1])->nodes[0], false, 0);
        }
        n_calls++;
    }
    ov_parse_node_struct_t *body = as_struct(pns->nodes[1]);
    qstr name;
    if (pns_kind(body) == RULE_classdef) {
        name = compile_classdef_helper(comp, body, emit_options);
    } else if (pns_kind(body) == RULE_async_funcdef) {
        name = compile_funcdef_helper(comp, as_struct(body->nodes[0]), emit_options,
                                      OV_BC_SCOPE_FLAG_GENERATOR | OV_BC_SCOPE_FLAG_ASYNC);
    } else {
        name = compile_funcdef_helper(comp, body, emit_options, 0);
    }
    // Each call applies the topmost decorator to the value above it. With @a over @b the stack is
    // a, b, f; the first call leaves a and b(f), the second leaves a(b(f)).
    for (size_t i = 0; i < n_calls; ++i) {
        ov_emit_bc_call_function(E(comp), 1, 0, 0);
    }
    compile_store_id(comp, name);
}

// ---- comprehensions ----------------------------------------------------------------------

// pns: the element (or key:value item) then the comp_for.
void compile_comprehension(compiler_t *comp, ov_parse_node_struct_t *pns, scope_kind_t kind) {
    ov_parse_node_struct_t *pns_for = as_struct(pns->nodes[1]);
    scope_t *cs = scope_of(comp, pns_for, 3, kind, OV_QSTRnull, OV_EMIT_OPT_BYTECODE);
    if (comp->pass == OV_PASS_SCOPE) {
        // new_scope recorded the comp_for node, whose blank child holds the scope, but the element
        // is found in the parent node. compile_scope reads both from here.
        cs->pn = (const void *)pns;  // the comprehension scope compiles the whole node
    }
    close_over_variables_etc(comp, cs, 0, 0);
    // The comprehension is compiled as a function with one argument, this iterable. Names in it
    // are therefore looked up in the enclosing scope, and not among the comprehension's own
    // variables.
    compile_node(comp, pns_for->nodes[1]);  // the first iterable, evaluated here
    if (kind == SCOPE_GEN_EXPR) {
        // A generator body starts running at its first next, so the iterator is taken here; a
        // value that cannot be iterated then fails where the expression is written. The other
        // comprehensions fetch the iterator inside their own scope.
        ov_emit_bc_get_iter(E(comp), false);
    }
    ov_emit_bc_call_function(E(comp), 1, 0, 0);
}

// One `for` level inside the comprehension scope; the iterator is on the stack.
void compile_comprehension_iter(compiler_t *comp, ov_parse_node_struct_t *pns_for,
                                ov_parse_node_t pn_inner, size_t for_depth) {
    // Nested for levels recurse directly without passing through compile_node, so the stack check
    // is made here.
    ov_stack_check();
    uint32_t l_top = next_label(comp);
    uint32_t l_end = next_label(comp);
    ov_emit_bc_label_assign(E(comp), l_top);
    ov_emit_bc_for_iter(E(comp), l_end);
    c_assign(comp, pns_for->nodes[0]);
    ov_parse_node_t pn_iter = pns_for->nodes[2];
    // Walks the chain of clauses after the target: an if adds a test and goes on, a further for
    // opens an inner loop, and the end of the chain emits the element.
    for (;;) {
        if (ov_parse_node_is_null(pn_iter)) {
            scope_kind_t kind = comp->scope_cur->kind;
            if (kind == SCOPE_GEN_EXPR) {
                compile_node(comp, pn_inner);
                ov_emit_bc_yield(E(comp), OV_EMIT_YIELD_VALUE);
                // Drops the value that the yield expression produces when the generator is
                // resumed.
                ov_emit_bc_pop_top(E(comp));
            } else if (kind == SCOPE_DICT_COMP) {
                ov_parse_node_struct_t *item = as_struct(pn_inner);
                compile_node(comp, item->nodes[1]);  // value, then key on top
                compile_node(comp, item->nodes[0]);
                // The number is the distance of the collection from the top of the stack. At depth
                // 0 the key is 0, the value 1 and the four iterator slots 2 to 5, so the map is at
                // 6; each further for adds four slots.
                ov_emit_bc_store_comp(E(comp), OV_EMIT_BUILD_MAP, 4 * for_depth + 6);
            } else {
                compile_node(comp, pn_inner);
                // One word less than for a dictionary, as the element is a single value: 5 at
                // depth 0 and 9 inside a second for.
                ov_emit_bc_store_comp(E(comp),
                                      kind == SCOPE_SET_COMP ? OV_EMIT_BUILD_SET : OV_EMIT_BUILD_LIST,
                                      4 * for_depth + 5);
            }
            break;
        }
        ov_parse_node_struct_t *pns_iter = as_struct(pn_iter);
        if (pns_kind(pns_iter) == RULE_comp_if) {
            // A failed condition goes on with the next item of the innermost loop, since nothing
            // but the iterators and the collection is on the stack at this point.
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        // A nested for.
        compile_node(comp, pns_iter->nodes[1]);
        ov_emit_bc_get_iter(E(comp), true);
        // The inner call emits the element and its own end of loop. Afterwards control falls to
        // the jump below, which fetches the next item of this level.
        compile_comprehension_iter(comp, pns_iter, pn_inner, for_depth + 1);
        break;
    }
    ov_emit_bc_jump(E(comp), l_top);
    ov_emit_bc_label_assign(E(comp), l_end);
    ov_emit_bc_for_iter_end(E(comp));
}

// ---- calls and trailers ------------------------------------------------------------------

void compile_namedexpr_helper(compiler_t *comp, ov_parse_node_t pn_name, ov_parse_node_t pn_value);

// The arguments of a call (arglist, a single argument or null) and the call itself; the
// callable (and self for a method call) and n_positional_extra leading arguments are already
// on the stack.
void compile_trailer_paren_helper(compiler_t *comp, ov_parse_node_t pn_arglist, bool is_method_call,
                                  size_t n_positional_extra) {
    ov_parse_node_t *args;
    size_t n_args = ov_parse_node_extract_list(&pn_arglist, RULE_arglist, &args);
    // Starts after the arguments that the caller has already pushed, so that the bit positions in
    // star_flags count from the first argument of the real call.
    size_t n_positional = n_positional_extra;
    size_t n_keyword = 0;
    unsigned star_flags = 0;
    bool seen_dbl_star = false;
    bool any_star = false;
    for (size_t i = 0; i < n_args; ++i) {
        ov_parse_node_t arg = args[i];
        if (is_kind(arg, RULE_arglist_star)) {
            if (seen_dbl_star) {
                compile_syntax_error(comp, arg, OV_ERROR_TEXT("* arg after **"));
                return;
            }
            if (n_keyword > 0) {
                compile_syntax_error(comp, arg, OV_ERROR_TEXT("* arg after kwarg"));
                return;
            }
            // Keeps the star bits below bit 31, which kHaveStarArgs uses. The limit applies to
            // starred arguments; plain ones may go beyond it.
            if (n_positional >= 30) {
                compile_syntax_error(comp, arg, OV_ERROR_TEXT("too many args"));
                return;
            }
            // One bit marks each starred position: for f(a, *b), b has position 1, so the mask is
            // 2.
            star_flags |= 1u << n_positional;
            any_star = true;
            compile_node(comp, as_struct(arg)->nodes[0]);
            n_positional++;
            continue;
        }
        if (is_kind(arg, RULE_arglist_dbl_star)) {
            seen_dbl_star = true;
            any_star = true;
            // A mapping argument takes the form of a keyword pair whose name is null, so it counts
            // as one keyword. Ordinary keywords may still come after it.
            ov_emit_bc_load_null(E(comp));
            compile_node(comp, as_struct(arg)->nodes[0]);
            n_keyword++;
            continue;
        }
        if (is_kind(arg, RULE_argument)) {
            ov_parse_node_struct_t *pns = as_struct(arg);
            // Both forms share the argument node with name=value and have to be sorted out first,
            // because the test below would otherwise treat them as keywords.
            if (is_kind(pns->nodes[1], RULE_comp_for) || is_kind(pns->nodes[1], RULE_argument_3)) {
                // A generator expression or an assignment expression: positional.
                if (seen_dbl_star) {
                    compile_syntax_error(comp, arg, OV_ERROR_TEXT("positional arg after **"));
                    return;
                }
                if (n_keyword > 0) {
                    compile_syntax_error(comp, arg, OV_ERROR_TEXT("positional arg after keyword arg"));
                    return;
                }
                if (is_kind(pns->nodes[1], RULE_comp_for)) {
                    compile_comprehension(comp, pns, SCOPE_GEN_EXPR);
                } else {
                    compile_namedexpr_helper(comp, pns->nodes[0], as_struct(pns->nodes[1])->nodes[0]);
                }
                n_positional++;
                continue;
            }
            if (!ov_parse_node_is_id(pns->nodes[0])) {
                compile_syntax_error(comp, arg, OV_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            // A keyword argument occupies two words, the name below the value.
            ov_emit_bc_load_const_str(E(comp), id_qstr(pns->nodes[0]));
            compile_node(comp, pns->nodes[1]);
            n_keyword++;
            continue;
        }
        if (seen_dbl_star) {
            compile_syntax_error(comp, arg, OV_ERROR_TEXT("positional arg after **"));
            return;
        }
        if (n_keyword > 0) {
            compile_syntax_error(comp, arg, OV_ERROR_TEXT("positional arg after keyword arg"));
            return;
        }
        compile_node(comp, arg);
        n_positional++;
    }
    if (any_star) {
        // The mask itself is pushed as the last word before a call that has star arguments. The
        // high bit is added afterwards, so it is passed to the emitter alone and does not appear
        // in the pushed number.
        ov_emit_bc_load_const_small_int(E(comp), (ov_int_t)star_flags);
        star_flags |= kHaveStarArgs;
    }
    if (is_method_call) {
        ov_emit_bc_call_method(E(comp), n_positional, n_keyword, star_flags);
    } else {
        ov_emit_bc_call_function(E(comp), n_positional, n_keyword, star_flags);
    }
}

void compile_trailer_paren(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

void compile_trailer_bracket(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ov_emit_bc_subscr(E(comp), OV_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_emit_bc_attr(E(comp), id_qstr(pns->nodes[0]), OV_EMIT_ATTR_LOAD);
}

void compile_atom_brace_helper(compiler_t *comp, ov_parse_node_struct_t *pns, bool create_map);

// The first positional parameter of the current function (super()'s self), or null.
id_info_t *first_param(scope_t *scope) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].flags & ID_FLAG_IS_PARAM) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

bool is_empty_call(ov_parse_node_t pn) {
    return is_kind(pn, RULE_trailer_paren) && ov_parse_node_is_null(as_struct(pn)->nodes[0]);
}

// A dict display (not a comprehension) as the only argument of a call.
bool is_plain_dict_display(ov_parse_node_t pn) {
    if (!is_kind(pn, RULE_atom_brace)) {
        return false;
    }
    ov_parse_node_t inner = as_struct(pn)->nodes[0];
    if (is_kind(inner, RULE_dictorsetmaker_item)) {
        return true;
    }
    return is_kind(inner, RULE_dictorsetmaker) &&
           is_kind(as_struct(inner)->nodes[0], RULE_dictorsetmaker_item) &&
           is_kind(as_struct(inner)->nodes[1], RULE_dictorsetmaker_list);
}

// Compiles trailers[from..to) after the atom: attribute calls become LOAD_METHOD/CALL_METHOD.
void compile_trailers(compiler_t *comp, ov_parse_node_t *trailers, size_t from, size_t to) {
    // A method call such as a.f(x) takes two trailers at once, so that no bound method object has
    // to be created in between. Both have to lie before the limit to, since an assignment handles
    // the trailer after it by itself.
    for (size_t i = from; i < to; ++i) {
        if (i + 1 < to && is_kind(trailers[i], RULE_trailer_period) &&
            is_kind(trailers[i + 1], RULE_trailer_paren)) {
            ov_emit_bc_load_method(E(comp), id_qstr(as_struct(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, as_struct(trailers[i + 1])->nodes[0], true, 0);
            ++i;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

// The atom and its trailers up to `stop` (the number of trailers to compile).
void compile_atom_and_trailers(compiler_t *comp, ov_parse_node_t atom, ov_parse_node_t pn_trailers,
                               bool all_but_last, ov_parse_node_t *last) {
    ov_parse_node_t *trailers;
    size_t n = ov_parse_node_extract_list(&pn_trailers, RULE_atom_expr_trailers, &trailers);
    size_t stop = n;
    // An atom_expr node with all_but_last set must have at least one trailer, which n - 1 relies
    // on. The last one is handed back uncompiled for the store or delete.
    if (all_but_last) {
        stop = n - 1;
        *last = trailers[n - 1];
    }
    size_t i = 0;
    scope_t *scope = comp->scope_cur;
    if (ov_parse_node_is_id(atom) && id_qstr(atom) == OV_QSTR_super && stop >= 1 &&
        is_empty_call(trailers[0]) && scope->kind == SCOPE_FUNCTION) {
        // super() in a method: super, __class__ and the first parameter.
        compile_load_id(comp, OV_QSTR_super);
        // In the scope pass this load enters __class__ as a name of the method. Resolution then
        // finds it in the class scope and turns it into a captured cell, which the class body
        // returns to be filled in.
        compile_load_id(comp, OV_QSTR___class__);
        id_info_t *self = first_param(scope);
        if (self == nullptr) {
            compile_syntax_error(comp, trailers[0], OV_ERROR_TEXT("super() can't find self"));
            return;
        }
        compile_load_id(comp, self->qst);
        // For super().m(args) the method is looked up straight from the three words on the stack,
        // without building a super object. Three trailers are used up that way: the empty call,
        // the attribute and the arguments.
        if (stop >= 3 && is_kind(trailers[1], RULE_trailer_period) &&
            is_kind(trailers[2], RULE_trailer_paren)) {
            ov_emit_bc_load_method(E(comp), id_qstr(as_struct(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, as_struct(trailers[2])->nodes[0], true, 0);
            i = 3;
        } else {
            // In the other cases a real super object is made from the class and self, and the
            // trailers after the empty call are applied to it as usual.
            ov_emit_bc_call_function(E(comp), 2, 0, 0);
            i = 1;
        }
    } else if (ov_parse_node_is_id(atom) && id_qstr(atom) == OV_QSTR_OrderedDict && stop >= 1 &&
               is_kind(trailers[0], RULE_trailer_paren) &&
               is_plain_dict_display(as_struct(trailers[0])->nodes[0])) {
        // OrderedDict({...}): items go in one by one, in source order.
        compile_load_id(comp, OV_QSTR_OrderedDict);
        // Creates the empty mapping first. The brace helper with create_map false then stores into
        // it, so no ordinary dictionary, which need not keep the order, lies in between.
        ov_emit_bc_call_function(E(comp), 0, 0, 0);
        compile_atom_brace_helper(comp, as_struct(as_struct(trailers[0])->nodes[0]), false);
        i = 1;
    } else {
        compile_node(comp, atom);
    }
    compile_trailers(comp, trailers, i, stop);
}

ov_parse_node_struct_t *compile_atom_expr_but_last(compiler_t *comp, ov_parse_node_struct_t *pns) {
    // A leaf as the last trailer gives a null result, which the callers treat as a target that
    // cannot be assigned or deleted.
    ov_parse_node_t last = OV_PARSE_NODE_NULL;
    compile_atom_and_trailers(comp, pns->nodes[0], pns->nodes[1], true, &last);
    return ov_parse_node_is_struct(last) ? as_struct(last) : nullptr;
}

void compile_atom_expr_normal(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_atom_and_trailers(comp, pns->nodes[0], pns->nodes[1], false, nullptr);
}

// Replaces the object on top of the stack with the awaited result of its method, called without
// arguments. Used for __aenter__ and __anext__.
void compile_await_object_method(compiler_t *comp, qstr method) {
    ov_emit_bc_load_method(E(comp), method, false);
    ov_emit_bc_call_method(E(comp), 0, 0, 0);
    ov_emit_bc_load_method(E(comp), OV_QSTR___await__, false);
    ov_emit_bc_call_method(E(comp), 0, 0, 0);
    ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
    ov_emit_bc_yield(E(comp), OV_EMIT_YIELD_FROM);
}

void compile_await(compiler_t *comp) {
    ov_emit_bc_load_method(E(comp), OV_QSTR___await__, false);
    ov_emit_bc_call_method(E(comp), 0, 0, 0);
    // The None is the first value sent into the iterator that __await__ returned; YIELD_FROM then
    // runs it to its end and leaves its result on the stack.
    ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
    ov_emit_bc_yield(E(comp), OV_EMIT_YIELD_FROM);
}

bool await_allowed(compiler_t *comp, ov_parse_node_t pn) {
    scope_kind_t k = comp->scope_cur->kind;
    // A comprehension has a scope of its own, so an await in its element is refused as well, while
    // one in its first iterable is compiled in the enclosing function and accepted.
    if (k != SCOPE_FUNCTION && k != SCOPE_LAMBDA) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("'await' outside function"));
        return false;
    }
    return true;
}

void compile_atom_expr_await(compiler_t *comp, ov_parse_node_struct_t *pns) {
    if (!await_allowed(comp, (ov_parse_node_t)pns)) {
        return;
    }
    if (ov_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[0]);
    } else {
        compile_atom_and_trailers(comp, pns->nodes[0], pns->nodes[1], false, nullptr);
    }
    compile_await(comp);
}

// ---- displays ----------------------------------------------------------------------------

void compile_generic_tuple(compiler_t *comp, ov_parse_node_struct_t *pns) {
    size_t n = pns_len(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
    }
    ov_emit_bc_build(E(comp), n, OV_EMIT_BUILD_TUPLE);
}

void compile_atom_paren(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t inner = pns->nodes[0];
    if (ov_parse_node_is_null(inner)) {
        ov_emit_bc_build(E(comp), 0, OV_EMIT_BUILD_TUPLE);
    } else if (is_kind(inner, RULE_testlist_comp)) {
        ov_parse_node_struct_t *list = as_struct(inner);
        if (is_comprehension_list(list)) {
            compile_comprehension(comp, list, SCOPE_GEN_EXPR);
        } else {
            compile_generic_tuple(comp, list);
        }
    } else {
        // Parentheses around one expression leave no trace: (x) is x, and it takes a comma to make
        // a tuple.
        compile_node(comp, inner);
    }
}

void compile_atom_bracket(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t inner = pns->nodes[0];
    if (ov_parse_node_is_null(inner)) {
        ov_emit_bc_build(E(comp), 0, OV_EMIT_BUILD_LIST);
    } else if (is_kind(inner, RULE_testlist_comp)) {
        ov_parse_node_struct_t *list = as_struct(inner);
        if (is_comprehension_list(list)) {
            compile_comprehension(comp, list, SCOPE_LIST_COMP);
            return;
        }
        for (size_t i = 0; i < pns_len(list); ++i) {
            compile_node(comp, list->nodes[i]);
        }
        ov_emit_bc_build(E(comp), pns_len(list), OV_EMIT_BUILD_LIST);
    } else {
        compile_node(comp, inner);
        ov_emit_bc_build(E(comp), 1, OV_EMIT_BUILD_LIST);
    }
}

// The items of a brace display; create_map false adds them to the map already on the stack.
void compile_atom_brace_helper(compiler_t *comp, ov_parse_node_struct_t *pns, bool create_map) {
    ov_parse_node_t inner = pns->nodes[0];
    if (ov_parse_node_is_null(inner)) {
        if (create_map) {
            ov_emit_bc_build(E(comp), 0, OV_EMIT_BUILD_MAP);
        }
        // With create_map false the map on the stack already is the result, so there is nothing to
        // add.
        return;
    }
    ov_parse_node_t first = inner;
    ov_parse_node_t tail = OV_PARSE_NODE_NULL;  // rest may point here: keep it in scope
    ov_parse_node_t *rest = nullptr;
    size_t n_rest = 0;
    if (is_kind(inner, RULE_dictorsetmaker)) {
        ov_parse_node_struct_t *dsm = as_struct(inner);
        if (is_kind(dsm->nodes[1], RULE_comp_for)) {
            compile_comprehension(comp, dsm,
                                  is_kind(dsm->nodes[0], RULE_dictorsetmaker_item) ? SCOPE_DICT_COMP
                                                                                 : SCOPE_SET_COMP);
            return;
        }
        // A node that is not a comprehension consists of its first item and a list node, whose
        // child 0 holds the remaining items.
        first = dsm->nodes[0];
        tail = as_struct(dsm->nodes[1])->nodes[0];  // dictorsetmaker_list
        n_rest = ov_parse_node_extract_list(&tail, RULE_dictorsetmaker_list2, &rest);
    }
    // The first item decides between dictionary and set, and the others must be of the same form.
    bool is_dict = is_kind(first, RULE_dictorsetmaker_item);
    size_t n = 1 + n_rest;
    if (is_dict) {
        if (create_map) {
            // Here n can only be a size hint: the items are not on the stack yet and are stored
            // one by one in the loop.
            ov_emit_bc_build(E(comp), n, OV_EMIT_BUILD_MAP);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        ov_parse_node_t item = i == 0 ? first : rest[i - 1];
        bool item_is_pair = is_kind(item, RULE_dictorsetmaker_item);
        if (is_dict) {
            if (!item_is_pair) {
                compile_syntax_error(comp, item, OV_ERROR_TEXT("expecting key:value for dict"));
                return;
            }
            compile_node(comp, as_struct(item)->nodes[1]);  // the value before its key
            compile_node(comp, as_struct(item)->nodes[0]);
            ov_emit_bc_store_map(E(comp));
        } else {
            if (item_is_pair) {
                compile_syntax_error(comp, item, OV_ERROR_TEXT("expecting just a value for set"));
                return;
            }
            compile_node(comp, item);
        }
    }
    if (!is_dict) {
        // For a set the loop has left all n values on the stack, and this one instruction collects
        // them.
        ov_emit_bc_build(E(comp), n, OV_EMIT_BUILD_SET);
    }
}

void compile_atom_brace(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_atom_brace_helper(comp, pns, true);
}

void compile_dictorsetmaker_item(compiler_t *comp, ov_parse_node_struct_t *pns) {
    // Only reached outside a brace display (never in a valid tree).
    compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("invalid syntax"));
}

// Called with the start value already on the stack. It pushes the stop, and the step where there
// is one, and builds a slice of two or three parts.
void compile_subscript_3_helper(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t pn = pns->nodes[0];
    if (ov_parse_node_is_null(pn)) {
        ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
        ov_emit_bc_build(E(comp), 2, OV_EMIT_BUILD_SLICE);
    } else if (is_kind(pn, RULE_subscript_3c)) {  // a::step
        // The stop is missing, so None takes its place: a[1::2] pushes 1, None and 2 and builds
        // with 3 parts, while a[1::] stops at 1 and None with 2.
        ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
        ov_parse_node_t step = as_struct(pn)->nodes[0];
        if (ov_parse_node_is_null(step)) {
            ov_emit_bc_build(E(comp), 2, OV_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            ov_emit_bc_build(E(comp), 3, OV_EMIT_BUILD_SLICE);
        }
    } else if (is_kind(pn, RULE_subscript_3d)) {  // a:stop:step
        ov_parse_node_struct_t *d = as_struct(pn);
        compile_node(comp, d->nodes[0]);
        // The step sits one level deeper, below the node for the second colon, and is null in
        // a[1:5:].
        ov_parse_node_t step = as_struct(d->nodes[1])->nodes[0];
        if (ov_parse_node_is_null(step)) {
            ov_emit_bc_build(E(comp), 2, OV_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            ov_emit_bc_build(E(comp), 3, OV_EMIT_BUILD_SLICE);
        }
    } else {
        compile_node(comp, pn);
        ov_emit_bc_build(E(comp), 2, OV_EMIT_BUILD_SLICE);
    }
}

// subscript_2 (start and the rest) and subscript_3 (no start).
void compile_subscript(compiler_t *comp, ov_parse_node_struct_t *pns) {
    if (pns_kind(pns) == RULE_subscript_2) {
        compile_node(comp, pns->nodes[0]);
        compile_subscript_3_helper(comp, as_struct(pns->nodes[1]));
    } else {
        // No start was written, so None stands in for it and the helper finds the stack as in the
        // other case.
        ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
        compile_subscript_3_helper(comp, pns);
    }
}

// ---- expressions -------------------------------------------------------------------------

void compile_or_and_test(compiler_t *comp, ov_parse_node_struct_t *pns) {
    bool is_or = pns_kind(pns) == RULE_or_test;
    uint32_t l_end = next_label(comp);
    size_t n = pns_len(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            // The operand that decides is kept as the result and no boolean is made: in a or b a
            // true a jumps to l_end and stays on the stack, otherwise it is popped and b is
            // evaluated.
            ov_emit_bc_jump_if_or_pop(E(comp), is_or, l_end);
        }
    }
    ov_emit_bc_label_assign(E(comp), l_end);
}

void compile_not_test_2(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ov_emit_bc_unary_op(E(comp), OV_UNARY_OP_NOT);
}

ov_binary_op_t comparison_op(ov_parse_node_t pn) {
    if (ov_parse_node_is_token(pn)) {
        uintptr_t tok = ov_parse_node_leaf_arg(pn);
        if (tok == OV_TOKEN_KW_IN) {
            return OV_BINARY_OP_IN;
        }
        // Converts by distance, so the comparison tokens from OV_TOKEN_OP_LESS and the operators
        // from OV_BINARY_OP_LESS must keep the same order.
        return (ov_binary_op_t)(OV_BINARY_OP_LESS + (tok - OV_TOKEN_OP_LESS));
    }
    ov_parse_node_struct_t *pns = as_struct(pn);
    if (pns_kind(pns) == RULE_comp_op_not_in) {
        return OV_BINARY_OP_NOT_IN;
    }
    // For the is rule a null child means plain is; a present child is the not.
    return ov_parse_node_is_null(pns->nodes[0]) ? OV_BINARY_OP_IS : OV_BINARY_OP_IS_NOT;
}

void compile_comparison(compiler_t *comp, ov_parse_node_struct_t *pns) {
    size_t n = pns_len(pns);  // operand, op, operand, ...
    compile_node(comp, pns->nodes[0]);
    if (n == 3) {
        compile_node(comp, pns->nodes[2]);
        ov_emit_bc_binary_op(E(comp), comparison_op(pns->nodes[1]));
        return;
    }
    // A chain evaluates each operand once and stops at the first false link; l_fail collects the
    // early exits.
    uint32_t l_fail = next_label(comp);
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        if (i + 2 < n) {
            // For a < b < c the stack goes from a b to a b b, after the rotation to b a b, and
            // after the comparison to b and the result. A true result is popped and b is then
            // compared with c; a false one jumps to l_fail.
            ov_emit_bc_dup_top(E(comp));
            ov_emit_bc_rot_three(E(comp));
            ov_emit_bc_binary_op(E(comp), comparison_op(pns->nodes[i]));
            ov_emit_bc_jump_if_or_pop(E(comp), false, l_fail);
        } else {
            ov_emit_bc_binary_op(E(comp), comparison_op(pns->nodes[i]));
        }
    }
    uint32_t l_end = next_label(comp);
    // The complete chain has left its result alone on the stack, so it skips the clean-up that a
    // failed link needs.
    ov_emit_bc_jump(E(comp), l_end);
    ov_emit_bc_label_assign(E(comp), l_fail);
    // A failed link arrives with the middle operand still under the false result.
    ov_emit_bc_adjust_stack_size(E(comp), 1);
    // Brings the leftover operand above the false result so that it can be dropped.
    ov_emit_bc_rot_two(E(comp));
    ov_emit_bc_pop_top(E(comp));
    ov_emit_bc_label_assign(E(comp), l_end);
}

void compile_star_expr(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("*x must be assignment target"));
}

void compile_binary_op(compiler_t *comp, ov_parse_node_struct_t *pns) {
    unsigned kind = pns_kind(pns);
    ov_binary_op_t op = kind == RULE_expr       ? OV_BINARY_OP_OR
                        : kind == RULE_xor_expr ? OV_BINARY_OP_XOR
                                                : OV_BINARY_OP_AND;
    // Operands of one node share one operator and are combined from the left: a | b | c is (a | b)
    // | c, with two values on the stack at most besides what lies below.
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < pns_len(pns); ++i) {
        compile_node(comp, pns->nodes[i]);
        ov_emit_bc_binary_op(E(comp), op);
    }
}

// shift_expr, arith_expr, term: operand, operator token, operand, ...
void compile_term(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < pns_len(pns); i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        uintptr_t tok = ov_parse_node_leaf_arg(pns->nodes[i]);
        // The operator follows from the distance to OV_TOKEN_OP_PIPE, so tokens and binary
        // operators must be listed in the same order. Since each operation is emitted at once, a -
        // b + c is computed as (a - b) + c.
        ov_emit_bc_binary_op(E(comp), (ov_binary_op_t)(OV_BINARY_OP_OR + (tok - OV_TOKEN_OP_PIPE)));
    }
}

void compile_factor_2(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    uintptr_t tok = ov_parse_node_leaf_arg(pns->nodes[0]);
    ov_emit_bc_unary_op(E(comp), tok == OV_TOKEN_OP_PLUS    ? OV_UNARY_OP_POSITIVE
                                 : tok == OV_TOKEN_OP_MINUS ? OV_UNARY_OP_NEGATIVE
                                                            : OV_UNARY_OP_INVERT);
}

void compile_power(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    ov_emit_bc_binary_op(E(comp), OV_BINARY_OP_POWER);
}

void compile_test_if_expr(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_struct_t *pns_else = as_struct(pns->nodes[1]);  // condition, else value
    uint32_t l_else = next_label(comp);
    uint32_t l_end = next_label(comp);
    // Source order and evaluation order differ: in x if c else y the node starts with x, but c is
    // tested first.
    c_if_cond(comp, pns_else->nodes[0], false, l_else);
    compile_node(comp, pns->nodes[0]);
    ov_emit_bc_jump(E(comp), l_end);
    // Only one of the two values is ever on the stack.
    ov_emit_bc_adjust_stack_size(E(comp), -1);
    ov_emit_bc_label_assign(E(comp), l_else);
    compile_node(comp, pns_else->nodes[1]);
    ov_emit_bc_label_assign(E(comp), l_end);
}

// x := v. Inside a comprehension the name belongs to the nearest enclosing scope that is not
// a comprehension.
void compile_namedexpr_helper(compiler_t *comp, ov_parse_node_t pn_name, ov_parse_node_t pn_value) {
    if (!ov_parse_node_is_id(pn_name)) {
        compile_syntax_error(comp, pn_name, OV_ERROR_TEXT("can't assign to expression"));
        return;
    }
    qstr qst = id_qstr(pn_name);
    scope_t *cur = comp->scope_cur;
    // The choice of scope is made once, in the scope pass, and before compile_store_id below,
    // which would otherwise turn an implicit global into a local of the comprehension.
    if (comp->pass == OV_PASS_SCOPE && is_comprehension(cur)) {
        scope_t *owner = cur->parent;
        while (is_comprehension(owner)) {
            owner = owner->parent;
        }
        id_info_t *known = scope_find(cur, qst);
        // A name that already has a settled kind in the comprehension, such as its loop variable
        // or one handled by an earlier :=, is left as it is.
        if (known == nullptr || known->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            // At module level the owner stores its names as globals, so the comprehension must
            // address the name as an explicit global.
            if (owner->kind == SCOPE_MODULE) {
                if (known == nullptr) {
                    declare_global(comp, pn_name, qst);
                } else {
                    known->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
                    scope_find_global(cur, qst)->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
                }
            } else {
                bool added;
                // Binds the name in the owner just as a plain assignment there would. Slots are
                // numbered after the scope passes have finished, so adding a record to an outer
                // scope at this stage is still in time.
                id_info_t *bound = scope_find_or_add_id(
                    owner, qst,
                    is_function_like(owner) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED,
                    &added);
                if (!added && bound->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                    bound->kind = is_function_like(owner) ? ID_INFO_KIND_LOCAL
                                                          : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
                }
                if (known == nullptr) {
                    known = scope_find_or_add_id(cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, nullptr);
                }
                // Links the comprehension's name to the owner's binding. For a function as owner
                // it becomes FREE, and the store below then goes through the shared cell.
                scope_check_to_close_over(cur, known);
                if (known->kind != ID_INFO_KIND_FREE) {
                    known->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;  // bound as a global there
                }
            }
        }
    }
    compile_node(comp, pn_value);
    // One copy is stored and the other remains as the value of the expression.
    ov_emit_bc_dup_top(E(comp));
    compile_store_id(comp, qst);
}

void compile_namedexpr(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

void compile_yield_expr(compiler_t *comp, ov_parse_node_struct_t *pns) {
    scope_t *scope = comp->scope_cur;
    // A comprehension counts as its own scope, so a yield in its element is rejected even inside a
    // function.
    if (scope->kind != SCOPE_FUNCTION && scope->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'yield' outside function"));
        return;
    }
    if (comp->pass == OV_PASS_SCOPE) {
        // A single yield makes the whole function a generator. The flag is set in the scope pass
        // so that it is known from the first instruction on in the passes that emit.
        scope->scope_flags |= OV_BC_SCOPE_FLAG_GENERATOR;
    }
    ov_parse_node_t arg = pns->nodes[0];
    if (ov_parse_node_is_null(arg)) {
        ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
        ov_emit_bc_yield(E(comp), OV_EMIT_YIELD_VALUE);
    } else if (is_kind(arg, RULE_yield_arg_from)) {
        if (scope->scope_flags & OV_BC_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (ov_parse_node_t)pns,
                                 OV_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, as_struct(arg)->nodes[0]);
        // Unlike await, the operand may be a plain iterable, so an iterator is taken first. The
        // None is again the first value sent.
        ov_emit_bc_get_iter(E(comp), false);
        ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
        ov_emit_bc_yield(E(comp), OV_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, arg);
        ov_emit_bc_yield(E(comp), OV_EMIT_YIELD_VALUE);
    }
}

void compile_const_object(compiler_t *comp, ov_parse_node_struct_t *pns) {
    // The child is an object reference stored in the place of a node, so it goes to the emitter
    // directly and not through compile_node.
    ov_emit_bc_load_const_obj(E(comp), (ov_obj_t)pns->nodes[0]);
}

// ---- statements --------------------------------------------------------------------------

void compile_generic_all_nodes(compiler_t *comp, ov_parse_node_struct_t *pns) {
    for (size_t i = 0; i < pns_len(pns); ++i) {
        compile_node(comp, pns->nodes[i]);
        // Stops at the first error and supplies a line if the error came from a leaf. The
        // innermost statement list returns first, so the line is that of the nearest statement;
        // outer lists find it already set.
        if (comp->compile_error != OV_NULL_OBJ) {
            if (comp->compile_error_line == 0 && ov_parse_node_is_struct(pns->nodes[i])) {
                comp->compile_error_line = as_struct(pns->nodes[i])->source_line;
            }
            return;
        }
    }
}

void compile_aug_assign(compiler_t *comp, ov_parse_node_t pn_target, ov_parse_node_struct_t *pns_aug) {
    uintptr_t tok = ov_parse_node_leaf_arg(pns_aug->nodes[0]);
    // Works by distance like compile_term: the tokens for |= and its fellows must be in the order
    // of the in-place operators.
    ov_binary_op_t op = (ov_binary_op_t)(OV_BINARY_OP_INPLACE_OR + (tok - OV_TOKEN_DEL_PIPE_EQUAL));
    ov_parse_node_t pn_value = pns_aug->nodes[1];
    if (ov_parse_node_is_id(pn_target)) {
        compile_load_id(comp, id_qstr(pn_target));
        compile_node(comp, pn_value);
        ov_emit_bc_binary_op(E(comp), op);
        compile_store_id(comp, id_qstr(pn_target));
        return;
    }
    if (is_kind(pn_target, RULE_atom_expr_normal)) {
        ov_parse_node_struct_t *last = compile_atom_expr_but_last(comp, as_struct(pn_target));
        if (last != nullptr && pns_kind(last) == RULE_trailer_bracket) {
            compile_node(comp, last->nodes[0]);
            // Object and index are evaluated once and used twice. The stack goes obj idx, obj idx
            // obj idx, obj idx old, and after the operation obj idx new; the rotation gives new
            // obj idx, which is what the store expects.
            ov_emit_bc_dup_top_two(E(comp));
            ov_emit_bc_subscr(E(comp), OV_EMIT_SUBSCR_LOAD);
            compile_node(comp, pn_value);
            ov_emit_bc_binary_op(E(comp), op);
            ov_emit_bc_rot_three(E(comp));
            ov_emit_bc_subscr(E(comp), OV_EMIT_SUBSCR_STORE);
            return;
        }
        if (last != nullptr && pns_kind(last) == RULE_trailer_period) {
            qstr attr = id_qstr(last->nodes[0]);
            // The same for an attribute: obj obj, obj old, obj new, and after the exchange new
            // obj.
            ov_emit_bc_dup_top(E(comp));
            ov_emit_bc_attr(E(comp), attr, OV_EMIT_ATTR_LOAD);
            compile_node(comp, pn_value);
            ov_emit_bc_binary_op(E(comp), op);
            ov_emit_bc_rot_two(E(comp));
            ov_emit_bc_attr(E(comp), attr, OV_EMIT_ATTR_STORE);
            return;
        }
    }
    compile_syntax_error(comp, pn_target, OV_ERROR_TEXT("can't assign to expression"));
}

// Exactly two items on this side and no star among them. compile_expr_stmt asks this of both sides
// before it avoids the tuple.
bool is_plain_pair(ov_parse_node_t pn) {
    if (!is_kind(pn, RULE_testlist_star_expr) || pns_len(as_struct(pn)) != 2) {
        return false;
    }
    ov_parse_node_struct_t *pns = as_struct(pn);
    return !is_kind(pns->nodes[0], RULE_star_expr) && !is_kind(pns->nodes[1], RULE_star_expr);
}

void compile_expr_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t lhs = pns->nodes[0];
    ov_parse_node_t rhs = pns->nodes[1];
    if (ov_parse_node_is_null(rhs)) {
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            // At the prompt the value is handed to __repl_print__ instead of being dropped. This
            // includes constants, which in other code are skipped.
            ov_emit_bc_load_global(E(comp), OV_QSTR___repl_print__, ID_INFO_KIND_GLOBAL_IMPLICIT);
            compile_node(comp, lhs);
            ov_emit_bc_call_function(E(comp), 1, 0, 0);
            ov_emit_bc_pop_top(E(comp));
        } else if (!ov_parse_node_is_const(lhs)) {
            compile_node(comp, lhs);
            ov_emit_bc_pop_top(E(comp));
        }
        return;
    }
    if (is_kind(rhs, RULE_annassign)) {
        ov_parse_node_struct_t *ann = as_struct(rhs);  // annotation (never evaluated), value
        if (!ov_parse_node_is_null(ann->nodes[1])) {
            compile_node(comp, ann->nodes[1]);
            c_assign(comp, lhs);
        } else if (comp->pass == OV_PASS_SCOPE && ov_parse_node_is_id(lhs) &&
                   is_function_like(comp->scope_cur)) {
            compile_store_id(comp, id_qstr(lhs));  // declares the name local, emits nothing
        }
        return;
    }
    if (is_kind(rhs, RULE_expr_stmt_augassign)) {
        compile_aug_assign(comp, lhs, as_struct(rhs));
        return;
    }
    if (is_kind(rhs, RULE_expr_stmt_assign_list)) {
        // a = b = v: v once, then the targets left to right.
        ov_parse_node_struct_t *list = as_struct(rhs);
        size_t n = pns_len(list);
        // The list holds the targets after the first and, at its end, the value. For a = b = v it
        // is b, v, so n = 2.
        compile_node(comp, list->nodes[n - 1]);
        ov_emit_bc_dup_top(E(comp));
        c_assign(comp, lhs);
        for (size_t i = 0; i + 1 < n; ++i) {
            // Each store uses up one copy, so a new one is made except before the last target.
            // With a = b = c = v there are two copies besides the original, and the stack ends
            // empty.
            if (i + 2 < n) {
                ov_emit_bc_dup_top(E(comp));
            }
            c_assign(comp, list->nodes[i]);
        }
        return;
    }
    if (is_plain_pair(lhs) && is_plain_pair(rhs)) {
        // a, b = c, d: no tuple.
        ov_parse_node_struct_t *l = as_struct(lhs);
        ov_parse_node_struct_t *r = as_struct(rhs);
        // Both values are computed before the first store, so a, b = b, a exchanges them. After
        // the exchange on the stack the left value is on top and goes to the left target.
        compile_node(comp, r->nodes[0]);
        compile_node(comp, r->nodes[1]);
        ov_emit_bc_rot_two(E(comp));
        c_assign(comp, l->nodes[0]);
        c_assign(comp, l->nodes[1]);
        return;
    }
    compile_node(comp, rhs);
    c_assign(comp, lhs);
}

void compile_del_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_del(comp, pns->nodes[0]);
}

void compile_pass_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
}

void compile_break_cont_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    uint32_t label = pns_kind(pns) == RULE_break_stmt ? comp->break_label : comp->continue_label;
    if (label == kNoLabel) {
        compile_syntax_error(comp, (ov_parse_node_t)pns,
                             OV_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // Passes the number of exception blocks opened since the loop began. A break inside one try
    // within the loop gives 1 - 0 = 1, and the finally part of that block is run on the way out.
    ov_emit_bc_unwind_jump(E(comp), label,
                           comp->cur_except_level - comp->break_continue_except_level);
}

void compile_return_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    // A class body, the module and a lambda all refuse return, as the test admits function scopes
    // alone.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, (ov_parse_node_t)pns, OV_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (ov_parse_node_is_null(pns->nodes[0])) {
        ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    ov_emit_bc_return_value(E(comp));
}

void compile_yield_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    ov_emit_bc_pop_top(E(comp));
}

// The number given to the emitter says how many values lie on the stack: 0 raises the current
// exception again, 1 raises a given one, and 2 is raise x from y.
void compile_raise_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t arg = pns->nodes[0];
    if (ov_parse_node_is_null(arg)) {
        ov_emit_bc_raise_varargs(E(comp), 0);
    } else if (is_kind(arg, RULE_raise_stmt_arg)) {
        compile_node(comp, as_struct(arg)->nodes[0]);
        compile_node(comp, as_struct(arg)->nodes[1]);
        ov_emit_bc_raise_varargs(E(comp), 2);
    } else {
        compile_node(comp, arg);
        ov_emit_bc_raise_varargs(E(comp), 1);
    }
}

// The interned string "a.b.c" of a dotted name (an id or a dotted_name node).
qstr dotted_name_qstr(ov_parse_node_t pn) {
    if (ov_parse_node_is_id(pn)) {
        return id_qstr(pn);
    }
    ov_parse_node_struct_t *pns = as_struct(pn);
    size_t len = 0;
    for (size_t i = 0; i < pns_len(pns); ++i) {
        // Counts a dot before each part but the first: a.b.c needs 1 + 2 + 2 = 5 characters. The
        // buffer has no terminator, so the length is passed along wherever it is used.
        len += (i > 0) + qstr_len(id_qstr(pns->nodes[i]));
    }
    char *buf = m_new(char, len);
    char *p = buf;
    for (size_t i = 0; i < pns_len(pns); ++i) {
        if (i > 0) {
            *p++ = '.';
        }
        size_t l;
        const char *s = (const char *)qstr_data(id_qstr(pns->nodes[i]), &l);
        memcpy(p, s, l);
        p += l;
    }
    qstr q = qstr_from_strn(buf, len);
    // The length given back must be the one that was allocated; the interned string no longer
    // needs the buffer.
    m_del(char, buf, len);
    return q;
}

void compile_import_name(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t pn_names = pns->nodes[0];
    ov_parse_node_t *names;
    size_t n = ov_parse_node_extract_list(&pn_names, RULE_dotted_as_names, &names);
    for (size_t i = 0; i < n; ++i) {
        ov_parse_node_t pn_dotted = names[i];
        ov_parse_node_t pn_as = OV_PARSE_NODE_NULL;
        if (is_kind(pn_dotted, RULE_dotted_as_name)) {
            pn_as = as_struct(pn_dotted)->nodes[1];
            pn_dotted = as_struct(pn_dotted)->nodes[0];
        }
        // The import takes two words, the level and the fromlist. Level 0 makes the name absolute,
        // and None as the fromlist makes __import__ return the first component.
        ov_emit_bc_load_const_small_int(E(comp), 0);
        ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
        ov_emit_bc_import(E(comp), dotted_name_qstr(pn_dotted), OV_EMIT_IMPORT_NAME);
        ov_parse_node_t *parts;
        size_t n_parts = ov_parse_node_extract_list(&pn_dotted, RULE_dotted_name, &parts);
        if (ov_parse_node_is_null(pn_as)) {
            // import a.b binds a, since the top module is what was returned; b is reached as its
            // attribute.
            compile_store_id(comp, id_qstr(parts[0]));
        } else {
            // With as, the last module is wanted, so the remaining parts are loaded as attributes:
            // import a.b as c reads b from a and stores it in c.
            for (size_t j = 1; j < n_parts; ++j) {
                ov_emit_bc_attr(E(comp), id_qstr(parts[j]), OV_EMIT_ATTR_LOAD);
            }
            compile_store_id(comp, id_qstr(pn_as));
        }
    }
}

size_t import_level(ov_parse_node_t pn) {
    // The lexer joins three dots into one ellipsis token, which therefore counts as three levels,
    // while a single dot is one.
    return ov_parse_node_is_token_kind(pn, OV_TOKEN_ELLIPSIS) ? 3 : 1;
}

void compile_import_from(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t pn_module = pns->nodes[0];
    size_t level = 0;
    qstr module = OV_QSTR_;
    if (ov_parse_node_is_token(pn_module)) {
        level = import_level(pn_module);
    } else if (is_kind(pn_module, RULE_one_or_more_period_or_ellipsis)) {
        for (size_t i = 0; i < pns_len(as_struct(pn_module)); ++i) {
            level += import_level(as_struct(pn_module)->nodes[i]);
        }
    } else if (is_kind(pn_module, RULE_import_from_2b)) {
        ov_parse_node_struct_t *b = as_struct(pn_module);
        ov_parse_node_t dots = b->nodes[0];
        ov_parse_node_t *d;
        size_t nd = ov_parse_node_extract_list(&dots, RULE_one_or_more_period_or_ellipsis, &d);
        for (size_t i = 0; i < nd; ++i) {
            level += import_level(d[i]);
        }
        if (!ov_parse_node_is_null(b->nodes[1])) {
            module = dotted_name_qstr(b->nodes[1]);
        }
    } else {
        module = dotted_name_qstr(pn_module);
    }
    ov_parse_node_t pn_what = pns->nodes[1];
    if (ov_parse_node_is_token_kind(pn_what, OV_TOKEN_OP_STAR)) {
        // The names that a star import binds are unknown until it runs, while a function's slots
        // are fixed at compile time, so the form is limited to module scope.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (ov_parse_node_t)pns,
                                 OV_ERROR_TEXT("import * not at module level"));
            return;
        }
        ov_emit_bc_load_const_small_int(E(comp), (ov_int_t)level);
        ov_emit_bc_load_const_str(E(comp), OV_QSTR__star_);
        ov_emit_bc_build(E(comp), 1, OV_EMIT_BUILD_TUPLE);
        ov_emit_bc_import(E(comp), module, OV_EMIT_IMPORT_NAME);
        ov_emit_bc_import(E(comp), OV_QSTRnull, OV_EMIT_IMPORT_STAR);
        return;
    }
    ov_parse_node_t *names;
    size_t n = ov_parse_node_extract_list(&pn_what, RULE_import_as_names, &names);
    ov_emit_bc_load_const_small_int(E(comp), (ov_int_t)level);
    // The names themselves form the fromlist. As it is not None, __import__ returns the innermost
    // module, the one to take the names from.
    for (size_t i = 0; i < n; ++i) {
        ov_emit_bc_load_const_str(E(comp), id_qstr(as_struct(names[i])->nodes[0]));
    }
    ov_emit_bc_build(E(comp), n, OV_EMIT_BUILD_TUPLE);
    ov_emit_bc_import(E(comp), module, OV_EMIT_IMPORT_NAME);
    for (size_t i = 0; i < n; ++i) {
        ov_parse_node_struct_t *name = as_struct(names[i]);
        qstr what = id_qstr(name->nodes[0]);
        // Reads a name from the module but leaves the module below it on the stack for the next
        // round, which is why one pop follows the loop.
        ov_emit_bc_import(E(comp), what, OV_EMIT_IMPORT_FROM);
        compile_store_id(comp, ov_parse_node_is_null(name->nodes[1]) ? what : id_qstr(name->nodes[1]));
    }
    ov_emit_bc_pop_top(E(comp));
}

void compile_global_nonlocal_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    // These statements only change how names are recorded. The later passes read the records and
    // have nothing to emit.
    if (comp->pass != OV_PASS_SCOPE) {
        return;
    }
    bool is_global = pns_kind(pns) == RULE_global_stmt;
    ov_parse_node_t pn_names = pns->nodes[0];
    ov_parse_node_t *names;
    size_t n = ov_parse_node_extract_list(&pn_names, RULE_name_list, &names);
    for (size_t i = 0; i < n; ++i) {
        if (is_global) {
            declare_global(comp, (ov_parse_node_t)pns, id_qstr(names[i]));
        } else {
            declare_nonlocal(comp, (ov_parse_node_t)pns, id_qstr(names[i]));
        }
    }
}

void compile_assert_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    // An optimised build leaves out the condition and the message altogether, so side effects in
    // them do not happen. The level is constant during a compilation, and so the label count stays
    // the same in each pass.
    if (comp->opt_level != 0) {
        return;
    }
    uint32_t l_end = next_label(comp);
    c_if_cond(comp, pns->nodes[0], true, l_end);
    // Loaded as an explicit global without a record in the scope, so a local variable of the same
    // name has no influence on the assert.
    ov_emit_bc_load_global(E(comp), OV_QSTR_AssertionError, ID_INFO_KIND_GLOBAL_EXPLICIT);
    if (!ov_parse_node_is_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        ov_emit_bc_call_function(E(comp), 1, 0, 0);
    }
    ov_emit_bc_raise_varargs(E(comp), 1);
    ov_emit_bc_label_assign(E(comp), l_end);
}

void compile_if_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    // condition, body, elif(s), else
    uint32_t l_end = next_label(comp);
    ov_parse_node_t pn_elifs = pns->nodes[2];
    ov_parse_node_t *elifs;
    size_t n_elif = ov_parse_node_extract_list(&pn_elifs, RULE_if_stmt_elif_list, &elifs);
    ov_parse_node_t pn_else = pns->nodes[3];
    // Branch i: 0 is the if, 1..n_elif the elifs.
    for (size_t i = 0; i <= n_elif; ++i) {
        ov_parse_node_t cond = i == 0 ? pns->nodes[0] : as_struct(elifs[i - 1])->nodes[0];
        ov_parse_node_t body = i == 0 ? pns->nodes[1] : as_struct(elifs[i - 1])->nodes[1];
        // The last branch has nothing to jump over, so it can simply run on into l_end.
        bool last = i == n_elif && ov_parse_node_is_null(pn_else);
        // The branch is skipped in the scope pass too. Names assigned there alone are not
        // recorded, and functions defined there get no scope.
        if (ov_parse_node_is_const_false(cond)) {
            continue;  // never runs
        }
        if (ov_parse_node_is_const_true(cond)) {
            compile_node(comp, body);  // always runs: later branches cannot
            ov_emit_bc_label_assign(E(comp), l_end);
            return;
        }
        // Each tested branch has its own failure label, placed where the next test starts. The
        // code after a taken branch is left through l_end.
        uint32_t l_fail = next_label(comp);
        c_if_cond(comp, cond, false, l_fail);
        compile_node(comp, body);
        if (!last) {
            ov_emit_bc_jump(E(comp), l_end);
        }
        ov_emit_bc_label_assign(E(comp), l_fail);
    }
    compile_node(comp, pn_else);
    ov_emit_bc_label_assign(E(comp), l_end);
}

// What the enclosing loop had in compiler_t while an inner loop is compiled. It is kept on the C++
// stack, so loops nest as the handlers do.
struct loop_state_t {
    uint32_t break_label;
    uint32_t continue_label;
    uint16_t except_level;
};

// The returned state must go back to end_loop once the body is done, and before an else block is
// compiled.
loop_state_t start_loop(compiler_t *comp, uint32_t break_label, uint32_t continue_label) {
    loop_state_t old = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = break_label;
    comp->continue_label = continue_label;
    // Exception blocks already open around the loop are not left by a break, so the present level
    // is the base for the difference.
    comp->break_continue_except_level = comp->cur_except_level;
    return old;
}

void end_loop(compiler_t *comp, const loop_state_t &old) {
    comp->break_label = old.break_label;
    comp->continue_label = old.continue_label;
    comp->break_continue_except_level = old.except_level;
}

void compile_while_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t cond = pns->nodes[0];
    uint32_t l_break = next_label(comp);
    uint32_t l_continue = next_label(comp);
    loop_state_t old = start_loop(comp, l_break, l_continue);
    // A loop whose condition is constantly false has no body code at all; its else block still
    // runs.
    if (!ov_parse_node_is_const_false(cond)) {
        uint32_t l_top = next_label(comp);
        if (!ov_parse_node_is_const_true(cond)) {
            // The test stands after the body, so a round costs one conditional jump. The first
            // entry must skip the body and go to the test, unless the condition is constantly
            // true.
            ov_emit_bc_jump(E(comp), l_continue);
        }
        ov_emit_bc_label_assign(E(comp), l_top);
        compile_node(comp, pns->nodes[1]);
        ov_emit_bc_label_assign(E(comp), l_continue);
        // This is also the target of continue, which must test the condition again before the next
        // round. For while True it becomes a plain jump to the top.
        c_if_cond(comp, cond, true, l_top);
    }
    end_loop(comp, old);
    compile_node(comp, pns->nodes[2]);  // else: break/continue there are the outer loop's
    // Placed behind the else block, so that a break skips it, while a condition that turned false
    // runs into it.
    ov_emit_bc_label_assign(E(comp), l_break);
}

// for x in range(...) as a counting loop, when the call qualifies. Returns false otherwise.
bool compile_for_range(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t target = pns->nodes[0];
    ov_parse_node_t iter = pns->nodes[1];
    // The call must consist of a name and one pair of parentheses, and the target must be a simple
    // name. Everything else takes the general iterator path.
    if (!ov_parse_node_is_id(target) || !is_kind(iter, RULE_atom_expr_normal)) {
        return false;
    }
    ov_parse_node_struct_t *call = as_struct(iter);
    if (!ov_parse_node_is_id(call->nodes[0]) || id_qstr(call->nodes[0]) != OV_QSTR_range ||
        !is_kind(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    ov_parse_node_t pn_args = as_struct(call->nodes[1])->nodes[0];
    ov_parse_node_t *args;
    size_t n = ov_parse_node_extract_list(&pn_args, RULE_arglist, &args);
    if (n < 1 || n > 3) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (is_kind(args[i], RULE_arglist_star) || is_kind(args[i], RULE_arglist_dbl_star) ||
            is_kind(args[i], RULE_argument)) {
            return false;
        }
    }
    ov_parse_node_t pn_start = n >= 2 ? args[0] : ov_parse_node_new_small_int(0);
    ov_parse_node_t pn_end = n >= 2 ? args[1] : args[0];
    ov_parse_node_t pn_step = n == 3 ? args[2] : ov_parse_node_new_small_int(1);
    // The direction of the test is fixed at compile time, so the step must be a literal. A zero
    // step is left to the real range call, which raises the error.
    if (!ov_parse_node_is_small_int(pn_step) || ov_parse_node_leaf_small_int(pn_step) == 0) {
        return false;
    }
    bool positive = ov_parse_node_leaf_small_int(pn_step) > 0;
    // A literal end is loaded again for each test. Another expression must be evaluated just once,
    // so its value stays on the stack below the counter.
    bool end_on_stack = !ov_parse_node_is_small_int(pn_end);

    uint32_t l_break = next_label(comp);
    uint32_t l_continue = next_label(comp);
    uint32_t l_top = next_label(comp);
    uint32_t l_test = next_label(comp);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    loop_state_t old = start_loop(comp, l_break, l_continue);
    // Tests before the first round: for range(0) the body does not run and the target is not
    // assigned.
    ov_emit_bc_jump(E(comp), l_test);
    ov_emit_bc_label_assign(E(comp), l_top);
    // The loop counts on its own copy, so an assignment to the variable in the body does not
    // change the number of rounds.
    ov_emit_bc_dup_top(E(comp));
    c_assign(comp, target);
    compile_node(comp, pns->nodes[2]);
    ov_emit_bc_label_assign(E(comp), l_continue);
    compile_node(comp, pn_step);
    ov_emit_bc_binary_op(E(comp), OV_BINARY_OP_INPLACE_ADD);
    ov_emit_bc_label_assign(E(comp), l_test);
    if (end_on_stack) {
        // From end, i this makes end, i, end, i, and the exchange gives end, i, i, end. The
        // comparison uses up the upper two, and the lower two stay for the next round.
        ov_emit_bc_dup_top_two(E(comp));
        ov_emit_bc_rot_two(E(comp));
    } else {
        ov_emit_bc_dup_top(E(comp));
        compile_node(comp, pn_end);
    }
    // With a negative step the loop runs while the counter is above the end: range(5, 0, -2) gives
    // 5, 3 and 1, and stops when -1 > 0 is false.
    ov_emit_bc_binary_op(E(comp), positive ? OV_BINARY_OP_LESS : OV_BINARY_OP_MORE);
    ov_emit_bc_pop_jump_if(E(comp), true, l_top);
    end_loop(comp, old);
    // The words that the loop keeps on the stack: the counter, and the end value if it was not a
    // literal.
    size_t n_pop = end_on_stack ? 2 : 1;
    ov_parse_node_t pn_else = pns->nodes[3];
    uint32_t l_end = 0;
    if (!ov_parse_node_is_null(pn_else)) {
        // The counter (and end) go before the else block, whose break/continue belong to
        // an outer loop.
        for (size_t i = 0; i < n_pop; ++i) {
            ov_emit_bc_pop_top(E(comp));
        }
        compile_node(comp, pn_else);
        l_end = next_label(comp);
        ov_emit_bc_jump(E(comp), l_end);
        ov_emit_bc_adjust_stack_size(E(comp), (int)n_pop);  // a break arrives with them
    }
    ov_emit_bc_label_assign(E(comp), l_break);
    // Reached by a break, and without an else block also by the normal end; on both ways the
    // loop's words are still on the stack.
    for (size_t i = 0; i < n_pop; ++i) {
        ov_emit_bc_pop_top(E(comp));
    }
    if (!ov_parse_node_is_null(pn_else)) {
        ov_emit_bc_label_assign(E(comp), l_end);
    }
    return true;
}

// for_stmt: target, iterable, body, else.
void compile_for_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    if (compile_for_range(comp, pns)) {
        return;
    }
    // The flag marks a break that leaves a loop with its iterator on the stack, so that the unwind
    // jump can drop it. The range form and while loops set no flag and clean up by themselves.
    uint32_t l_break = next_label(comp) | OV_EMIT_BREAK_FROM_FOR;
    uint32_t l_continue = next_label(comp);
    uint32_t l_end = next_label(comp);
    compile_node(comp, pns->nodes[1]);
    // True keeps the iterator in stack slots instead of a separate object. They stay there during
    // the whole body and are released when the iterator runs out or by the flagged break.
    ov_emit_bc_get_iter(E(comp), true);
    loop_state_t old = start_loop(comp, l_break, l_continue);
    ov_emit_bc_label_assign(E(comp), l_continue);
    ov_emit_bc_for_iter(E(comp), l_end);
    c_assign(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[2]);
    ov_emit_bc_jump(E(comp), l_continue);
    // The exhausted iterator jumps here. The else block follows, and l_break is placed after it,
    // so a break does not run it.
    ov_emit_bc_label_assign(E(comp), l_end);
    ov_emit_bc_for_iter_end(E(comp));
    end_loop(comp, old);
    compile_node(comp, pns->nodes[3]);
    ov_emit_bc_label_assign(E(comp), l_break);
}

void increase_except_level(compiler_t *comp) {
    // The counter has 16 bits; without this check it would wrap to 0 and break would unwind a
    // wrong number of blocks.
    if (comp->cur_except_level == 0xffff) {
        ov_raise_RuntimeError_varg(OV_ERROR_TEXT("%s too large for bytecode"), "exception depth");
    }
    comp->cur_except_level++;
}

void decrease_except_level(compiler_t *comp) {
    comp->cur_except_level--;
}

// The handlers of a try statement, around the body (which may itself be a try part).
void compile_try_except(compiler_t *comp, ov_parse_node_t pn_body, ov_parse_node_t *excepts,
                        size_t n_except, ov_parse_node_t pn_else) {
    uint32_t l_handler = next_label(comp);
    uint32_t l_else = next_label(comp);
    uint32_t l_end = next_label(comp);
    ov_emit_bc_setup_block(E(comp), l_handler, OV_EMIT_SETUP_BLOCK_EXCEPT);
    increase_except_level(comp);
    compile_node(comp, pn_body);
    // Closes the block and goes to the else part, which lies outside it, so an exception raised in
    // the else part is not caught by these handlers.
    ov_emit_bc_pop_except_jump(E(comp), l_else);
    ov_emit_bc_label_assign(E(comp), l_handler);
    ov_emit_bc_start_except_handler(E(comp));  // the exception, and room for unwinding
    for (size_t i = 0; i < n_except; ++i) {
        ov_parse_node_struct_t *clause = as_struct(excepts[i]);  // type [as name], body
        uint32_t l_next = next_label(comp);
        qstr name = OV_QSTRnull;
        ov_parse_node_t pn_type = clause->nodes[0];
        if (ov_parse_node_is_null(pn_type)) {
            // A clause without a type matches everything, so later ones could not be reached. The
            // level is lowered before returning to keep it balanced.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, excepts[i], OV_ERROR_TEXT("default 'except' must be last"));
                decrease_except_level(comp);
                return;
            }
        } else {
            if (is_kind(pn_type, RULE_try_stmt_as_name)) {
                name = id_qstr(as_struct(pn_type)->nodes[1]);
                pn_type = as_struct(pn_type)->nodes[0];
            }
            // The test uses up one copy of the exception. The other one remains for the handler,
            // or for the next clause if this one does not match.
            ov_emit_bc_dup_top(E(comp));
            compile_node(comp, pn_type);
            ov_emit_bc_binary_op(E(comp), OV_BINARY_OP_EXCEPTION_MATCH);
            ov_emit_bc_pop_jump_if(E(comp), false, l_next);
        }
        if (name == OV_QSTRnull) {
            // Without a name the handler has no use for the exception, so it is dropped before the
            // body; with a name the store takes it off the stack.
            ov_emit_bc_pop_top(E(comp));
            compile_node(comp, clause->nodes[1]);
        } else {
            // The name is cleared and deleted however the handler ends.
            compile_store_id(comp, name);
            uint32_t l_fin = next_label(comp);
            ov_emit_bc_setup_block(E(comp), l_fin, OV_EMIT_SETUP_BLOCK_FINALLY);
            increase_except_level(comp);
            compile_node(comp, clause->nodes[1]);
            // Marks the normal end of the handler for END_FINALLY: nothing is pending.
            ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
            ov_emit_bc_label_assign(E(comp), l_fin);
            ov_emit_bc_adjust_stack_size(E(comp), 1);  // an unwind enters with two words
            // Assigning None first makes the deletion succeed even if the handler body has already
            // deleted the name itself.
            ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
            compile_store_id(comp, name);
            compile_delete_id(comp, name);
            ov_emit_bc_adjust_stack_size(E(comp), -1);
            ov_emit_bc_end_finally(E(comp));
            decrease_except_level(comp);
        }
        // Leaves after the first matching clause, so the clauses below are not tried.
        ov_emit_bc_pop_except_jump(E(comp), l_end);
        ov_emit_bc_label_assign(E(comp), l_next);
        ov_emit_bc_adjust_stack_size(E(comp), 1);  // the unmatched exception is still there
    }
    decrease_except_level(comp);
    ov_emit_bc_end_finally(E(comp));  // re-raises what no clause matched
    ov_emit_bc_end_except_handler(E(comp));
    ov_emit_bc_label_assign(E(comp), l_else);
    compile_node(comp, pn_else);
    ov_emit_bc_label_assign(E(comp), l_end);
}

void compile_try_finally(compiler_t *comp, ov_parse_node_t pn_body, ov_parse_node_t *excepts,
                         size_t n_except, ov_parse_node_t pn_else, ov_parse_node_t pn_finally) {
    uint32_t l_fin = next_label(comp);
    ov_emit_bc_setup_block(E(comp), l_fin, OV_EMIT_SETUP_BLOCK_FINALLY);
    increase_except_level(comp);
    if (n_except == 0) {
        compile_node(comp, pn_body);
    } else {
        // The except clauses lie inside the finally block, so the finally part also runs when a
        // handler or the else part raises.
        compile_try_except(comp, pn_body, excepts, n_except, pn_else);
    }
    // On the normal way None is pushed where an unwinding exception would put itself. END_FINALLY
    // looks at this word to decide whether to carry on or to raise again.
    ov_emit_bc_load_const_tok(E(comp), OV_TOKEN_KW_NONE);
    ov_emit_bc_label_assign(E(comp), l_fin);
    // A return or an unwind jump enters with two words (value or destination, then count)
    // where the normal path has one.
    ov_emit_bc_adjust_stack_size(E(comp), 1);
    compile_node(comp, pn_finally);
    ov_emit_bc_adjust_stack_size(E(comp), -1);
    ov_emit_bc_end_finally(E(comp));
    decrease_except_level(comp);
}

void compile_try_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t pn_body = pns->nodes[0];
    ov_parse_node_t rest = pns->nodes[1];
    // Three shapes arrive here: finally alone, except clauses alone, and clauses combined with
    // else or finally, whose node has a null child for each part that is absent.
    if (is_kind(rest, RULE_try_stmt_finally)) {
        compile_try_finally(comp, pn_body, nullptr, 0, OV_PARSE_NODE_NULL,
                            as_struct(rest)->nodes[0]);
        return;
    }
    ov_parse_node_t pn_excepts = rest;
    ov_parse_node_t pn_else = OV_PARSE_NODE_NULL;
    ov_parse_node_t pn_finally = OV_PARSE_NODE_NULL;
    if (is_kind(rest, RULE_try_stmt_except_and_more)) {
        ov_parse_node_struct_t *more = as_struct(rest);
        pn_excepts = more->nodes[0];
        pn_else = more->nodes[1];
        pn_finally = more->nodes[2];
    }
    ov_parse_node_t *excepts;
    size_t n_except = ov_parse_node_extract_list(&pn_excepts, RULE_try_stmt_except_list, &excepts);
    if (ov_parse_node_is_null(pn_finally)) {
        compile_try_except(comp, pn_body, excepts, n_except, pn_else);
    } else {
        compile_try_finally(comp, pn_body, excepts, n_except, pn_else,
                            as_struct(pn_finally)->nodes[0]);
    }
}

// with items[0], ..., items[n-1]: body
void compile_with_stmt_helper(compiler_t *comp, ov_parse_node_t *items, size_t n, ov_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    ov_stack_check();
    uint32_t l_end = next_label(comp);
    ov_parse_node_t item = items[0];
    ov_parse_node_t target = OV_PARSE_NODE_NULL;
    if (is_kind(item, RULE_with_item)) {
        target = as_struct(item)->nodes[1];
        item = as_struct(item)->nodes[0];
    }
    compile_node(comp, item);
    // Enters the context manager and leaves the value of __enter__ on top, which the target takes
    // or the pop discards.
    ov_emit_bc_setup_block(E(comp), l_end, OV_EMIT_SETUP_BLOCK_WITH);
    increase_except_level(comp);
    if (ov_parse_node_is_null(target)) {
        ov_emit_bc_pop_top(E(comp));
    } else {
        c_assign(comp, target);
    }
    compile_with_stmt_helper(comp, items + 1, n - 1, body);
    // Control gets here at the normal end and through l_end on an exception or a jump out. The
    // cleanup handles these cases alike, and END_FINALLY then continues what was pending.
    ov_emit_bc_with_cleanup(E(comp), l_end);
    ov_emit_bc_end_finally(E(comp));
    decrease_except_level(comp);
}

void compile_with_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_t pn_items = pns->nodes[0];
    ov_parse_node_t *items;
    size_t n = ov_parse_node_extract_list(&pn_items, RULE_with_stmt_list, &items);
    compile_with_stmt_helper(comp, items, n, pns->nodes[1]);
}

// async with: __aenter__ awaited on entry; __aexit__ awaited on every way out.
void compile_async_with_stmt_helper(compiler_t *comp, ov_parse_node_t *items, size_t n,
                                    ov_parse_node_t body) {
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    ov_stack_check();
    emit_t *e = E(comp);
    uint32_t l_fin = next_label(comp);
    uint32_t l_unwind = next_label(comp);
    uint32_t l_aexit = next_label(comp);
    uint32_t l_end = next_label(comp);
    ov_parse_node_t item = items[0];
    ov_parse_node_t target = OV_PARSE_NODE_NULL;
    if (is_kind(item, RULE_with_item)) {
        target = as_struct(item)->nodes[1];
        item = as_struct(item)->nodes[0];
    }
    compile_node(comp, item);                        // ctx
    ov_emit_bc_dup_top(e);                           // ctx ctx
    // Awaited before the block is opened, so __aexit__ is not called if __aenter__ itself raises.
    compile_await_object_method(comp, OV_QSTR___aenter__);  // ctx value
    if (ov_parse_node_is_null(target)) {
        ov_emit_bc_pop_top(e);
    } else {
        c_assign(comp, target);
    }
    ov_emit_bc_async_with_setup_finally(e, l_fin);   // ctx
    increase_except_level(comp);
    compile_async_with_stmt_helper(comp, items + 1, n - 1, body);
    // Normal exit: None marks "nothing pending" for END_FINALLY.
    ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);  // ctx None
    ov_emit_bc_rot_two(e);                           // None ctx
    ov_emit_bc_jump(e, l_aexit);
    // Entered by an exception (ctx exc) or by a return / unwind jump (ctx value count).
    ov_emit_bc_label_assign(e, l_fin);
    // The word on top is either an exception or the count of an unwind. Matching it against
    // BaseException tells them apart, as the count is not an instance. The test works on a copy.
    ov_emit_bc_dup_top(e);
    ov_emit_bc_load_global(e, OV_QSTR_BaseException, ID_INFO_KIND_GLOBAL_EXPLICIT);
    ov_emit_bc_binary_op(e, OV_BINARY_OP_EXCEPTION_MATCH);
    ov_emit_bc_pop_jump_if(e, false, l_unwind);
    // An exception: await ctx.__aexit__(type(exc), exc, None).
    ov_emit_bc_dup_top(e);                           // ctx exc exc
    ov_emit_bc_rot_three(e);                         // exc ctx exc
    ov_emit_bc_rot_two(e);                           // exc exc ctx
    ov_emit_bc_attr(e, OV_QSTR___aexit__, OV_EMIT_ATTR_LOAD);  // exc exc aexit
    ov_emit_bc_rot_two(e);                           // exc aexit exc
    ov_emit_bc_dup_top(e);                           // exc aexit exc exc
    ov_emit_bc_attr(e, OV_QSTR___class__, OV_EMIT_ATTR_LOAD);  // exc aexit exc type
    ov_emit_bc_rot_two(e);                           // exc aexit type exc
    ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);  // exc aexit type exc None
    ov_emit_bc_call_function(e, 3, 0, 0);            // exc coro
    compile_await(comp);                             // exc result
    // A false result of __aexit__ leaves exc on the stack for END_FINALLY to raise again. A true
    // result replaces it with None, and execution goes on after the statement.
    ov_emit_bc_pop_jump_if(e, false, l_end);         // exc: re-raised
    ov_emit_bc_pop_top(e);
    ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);  // swallowed
    ov_emit_bc_jump(e, l_end);
    // A return or unwind jump: (ctx value count) -> (value count ctx).
    ov_emit_bc_label_assign(e, l_unwind);
    // The code above ended one word above the level outside the statement, while an unwind arrives
    // with three: ctx, value and count. The difference of 2 is added by hand.
    ov_emit_bc_adjust_stack_size(e, 2);
    // The first rotation gives count ctx value and the second value count ctx, so that ctx is on
    // top as on the normal way in.
    ov_emit_bc_rot_three(e);
    ov_emit_bc_rot_three(e);
    // Normal exit and unwinding: await ctx.__aexit__(None, None, None) and drop its result.
    ov_emit_bc_label_assign(e, l_aexit);
    ov_emit_bc_attr(e, OV_QSTR___aexit__, OV_EMIT_ATTR_LOAD);
    ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
    ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
    ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
    ov_emit_bc_call_function(e, 3, 0, 0);
    compile_await(comp);
    ov_emit_bc_pop_top(e);
    ov_emit_bc_adjust_stack_size(e, -1);  // counted with the unwind pair; None alone otherwise
    ov_emit_bc_label_assign(e, l_end);
    ov_emit_bc_end_finally(e);
    decrease_except_level(comp);
}

// async for target in iterable: body else: e
void compile_async_for_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    emit_t *e = E(comp);
    uint32_t l_break = next_label(comp);
    uint32_t l_continue = next_label(comp);
    uint32_t l_handler = next_label(comp);
    uint32_t l_reraise = next_label(comp);
    uint32_t l_body = next_label(comp);
    uint32_t l_else = next_label(comp);
    compile_node(comp, pns->nodes[1]);
    ov_emit_bc_load_method(e, OV_QSTR___aiter__, false);
    ov_emit_bc_call_method(e, 0, 0, 0);              // ait
    // Saved before the block is opened. The block is closed again before the body, so a break
    // directly in the body has no block of this loop to unwind.
    loop_state_t old = start_loop(comp, l_break, l_continue);
    ov_emit_bc_label_assign(e, l_continue);
    ov_emit_bc_setup_block(e, l_handler, OV_EMIT_SETUP_BLOCK_EXCEPT);
    increase_except_level(comp);
    ov_emit_bc_dup_top(e);
    compile_await_object_method(comp, OV_QSTR___anext__);  // ait value
    c_assign(comp, pns->nodes[0]);
    // Closes the block before the body starts, so a StopAsyncIteration raised by the body is
    // passed on and not taken for the end of the loop.
    ov_emit_bc_pop_except_jump(e, l_body);
    ov_emit_bc_label_assign(e, l_handler);           // ait exc
    ov_emit_bc_adjust_stack_size(e, 1);
    ov_emit_bc_dup_top(e);
    ov_emit_bc_load_global(e, OV_QSTR_StopAsyncIteration, ID_INFO_KIND_GLOBAL_EXPLICIT);
    ov_emit_bc_binary_op(e, OV_BINARY_OP_EXCEPTION_MATCH);
    ov_emit_bc_pop_jump_if(e, false, l_reraise);
    // Drops the exception and keeps the iterator, which is removed after l_else.
    ov_emit_bc_pop_top(e);                           // ait: the iteration is over
    ov_emit_bc_pop_except_jump(e, l_else);
    // Anything else is re-raised; END_FINALLY sits where the block has ended on every path.
    ov_emit_bc_label_assign(e, l_reraise);
    // The path above ended with the exception popped, but this label is reached with it still on
    // the stack.
    ov_emit_bc_adjust_stack_size(e, 1);
    ov_emit_bc_end_finally(e);
    decrease_except_level(comp);
    ov_emit_bc_label_assign(e, l_body);
    compile_node(comp, pns->nodes[2]);
    ov_emit_bc_jump(e, l_continue);
    end_loop(comp, old);
    ov_emit_bc_label_assign(e, l_else);
    ov_parse_node_t pn_else = pns->nodes[3];
    if (ov_parse_node_is_null(pn_else)) {
        // Without an else part a break and the normal end arrive with the same stack, the iterator
        // alone, and can share one pop.
        ov_emit_bc_label_assign(e, l_break);
        ov_emit_bc_pop_top(e);
        return;
    }
    // The iterator goes before the else block, whose break/continue belong to an outer loop.
    uint32_t l_end = next_label(comp);
    ov_emit_bc_pop_top(e);
    compile_node(comp, pn_else);
    ov_emit_bc_jump(e, l_end);
    // The normal way has already dropped the iterator, but a break arrives with it, so the count
    // is raised again for the code at l_break.
    ov_emit_bc_adjust_stack_size(e, 1);
    ov_emit_bc_label_assign(e, l_break);
    ov_emit_bc_pop_top(e);
    ov_emit_bc_label_assign(e, l_end);
}

void compile_async_stmt(compiler_t *comp, ov_parse_node_struct_t *pns) {
    ov_parse_node_struct_t *inner = as_struct(pns->nodes[0]);
    if (pns_kind(inner) == RULE_funcdef) {
        qstr name = compile_funcdef_helper(comp, inner, OV_EMIT_OPT_BYTECODE,
                                           OV_BC_SCOPE_FLAG_GENERATOR | OV_BC_SCOPE_FLAG_ASYNC);
        compile_store_id(comp, name);
        return;
    }
    scope_t *scope = comp->scope_cur;
    // The test waits for the end of the scope pass, because a yield further down in the function
    // may still set the generator flag.
    if (comp->pass > OV_PASS_SCOPE && (scope->kind != SCOPE_FUNCTION ||
        !(scope->scope_flags & (OV_BC_SCOPE_FLAG_GENERATOR | OV_BC_SCOPE_FLAG_ASYNC)))) {
        compile_syntax_error(comp, (ov_parse_node_t)pns,
                             OV_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (pns_kind(inner) == RULE_with_stmt) {
        ov_parse_node_t pn_items = inner->nodes[0];
        ov_parse_node_t *items;
        size_t n = ov_parse_node_extract_list(&pn_items, RULE_with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, items, n, inner->nodes[1]);
    } else {
        compile_async_for_stmt(comp, inner);
    }
}

// ---- dispatch ----------------------------------------------------------------------------

const compile_function_t compile_function[] = {
    compile_generic_all_nodes,    // file_input
    compile_generic_all_nodes,    // file_input_2
    compile_decorated,
    compile_funcdef,
    compile_generic_all_nodes,    // simple_stmt_2
    compile_expr_stmt,
    compile_generic_tuple,        // testlist_star_expr
    compile_del_stmt,
    compile_pass_stmt,
    compile_break_cont_stmt,      // break_stmt
    compile_break_cont_stmt,      // continue_stmt
    compile_return_stmt,
    compile_yield_stmt,
    compile_raise_stmt,
    compile_import_name,
    compile_import_from,
    compile_global_nonlocal_stmt, // global_stmt
    compile_global_nonlocal_stmt, // nonlocal_stmt
    compile_assert_stmt,
    compile_async_stmt,
    compile_if_stmt,
    compile_while_stmt,
    compile_for_stmt,
    compile_try_stmt,
    compile_with_stmt,
    compile_generic_all_nodes,    // suite_block_stmts
    compile_namedexpr,
    compile_test_if_expr,
    compile_lambdef,
    compile_lambdef,              // lambdef_nocond
    compile_or_and_test,          // or_test
    compile_or_and_test,          // and_test
    compile_not_test_2,
    compile_comparison,
    compile_star_expr,
    compile_binary_op,            // expr
    compile_binary_op,            // xor_expr
    compile_binary_op,            // and_expr
    compile_term,                 // shift_expr
    compile_term,                 // arith_expr
    compile_term,                 // term
    compile_factor_2,
    compile_power,
    compile_atom_expr_await,
    compile_atom_expr_normal,
    compile_atom_paren,
    compile_atom_bracket,
    compile_atom_brace,
    compile_trailer_paren,
    compile_trailer_bracket,
    compile_trailer_period,
    compile_generic_tuple,        // subscriptlist
    compile_subscript,            // subscript_2
    compile_subscript,            // subscript_3
    compile_generic_tuple,        // testlist
    compile_dictorsetmaker_item,
    compile_classdef,
    compile_yield_expr,
    compile_const_object,
};
// compile_node uses the rule id as an index into the table, so a missing or extra row would send
// the rules after it to the wrong handler.
static_assert(sizeof(compile_function) / sizeof(compile_function[0]) == RULE_const_object + 1,
              "one handler per rule id up to const_object");
// Spot checks at a few positions catch rules that were reordered while their number stayed the
// same. Whoever moves a rule has to move its row too.
static_assert(RULE_funcdef == 3 && RULE_with_stmt == 24 && RULE_atom_expr_normal == 44 &&
                  RULE_yield_expr == 57,
              "handler table follows the rule ids");

void compile_node(compiler_t *comp, ov_parse_node_t pn) {
    ov_stack_check();
    // A missing optional child emits nothing, so handlers can pass on an else block or an
    // annotation slot without testing it.
    if (ov_parse_node_is_null(pn)) {
        return;
    }
    if (ov_parse_node_is_leaf(pn)) {
        compile_leaf(comp, pn);
        return;
    }
    ov_parse_node_struct_t *pns = as_struct(pn);
    // Set before the handler runs, so that the instructions it emits carry the line of this node.
    // Leaves have no line and keep that of the node around them.
    ov_emit_bc_set_source_line(E(comp), pns->source_line);
    unsigned kind = pns_kind(pns);
    // Rules with higher ids are parts such as comp_for or arglist, which their parent's handler
    // takes apart itself. The check also keeps the index within the table.
    if (kind > RULE_const_object) {
        compile_syntax_error(comp, pn, OV_ERROR_TEXT("invalid syntax"));  // not an expression rule
        return;
    }
    compile_function[kind](comp, pns);
}

// ---- scopes ------------------------------------------------------------------------------

// Declares the parameters of a def or lambda in its own scope pass.
void declare_params(compiler_t *comp, scope_t *scope, ov_parse_node_t pn_params) {
    ov_parse_node_t *params;
    size_t n = extract_params(&pn_params, &params);
    bool have_star = false;
    bool have_dbl_star = false;
    for (size_t i = 0; i < n; ++i) {
        param_info_t p = param_info(params[i]);
        // Nothing may follow a ** parameter, and a second * is refused too.
        if (have_dbl_star || (p.star && have_star)) {
            compile_syntax_error(comp, params[i], OV_ERROR_TEXT("invalid syntax"));
            return;
        }
        uint8_t flags = ID_FLAG_IS_PARAM;
        if (p.star) {
            have_star = true;
            // A bare * takes no value, so it gets neither a record nor the varargs flag; it merely
            // makes the following parameters keyword-only.
            if (p.name == OV_QSTRnull) {
                continue;  // a bare *: keyword-only parameters follow
            }
            flags |= ID_FLAG_IS_STAR_PARAM;
            scope->scope_flags |= OV_BC_SCOPE_FLAG_VARARGS;
        } else if (p.dbl_star) {
            have_dbl_star = true;
            flags |= ID_FLAG_IS_DBL_STAR_PARAM;
            scope->scope_flags |= OV_BC_SCOPE_FLAG_VARKEYWORDS;
        } else if (have_star) {
            scope->num_kwonly_args++;
            if (!ov_parse_node_is_null(p.dflt)) {
                scope->scope_flags |= OV_BC_SCOPE_FLAG_DEFKWARGS;
            }
        } else {
            scope->num_pos_args++;
            if (!ov_parse_node_is_null(p.dflt)) {
                scope->num_def_pos_args++;
            }
        }
        bool added;
        id_info_t *id = scope_find_or_add_id(scope, p.name, ID_INFO_KIND_LOCAL, &added);
        // The record exists already, so the same name was used twice, as in def f(a, a).
        if (!added) {
            compile_syntax_error(comp, params[i], OV_ERROR_TEXT("argument name reused"));
            return;
        }
        id->flags = flags;
    }
}

// Runs one pass over the body of one scope. Functions defined in it are merely created here; their
// bodies follow when compile_all reaches their own scopes.
void compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    // Labels restart so that the same tree gives the same numbers in each pass, which lets a later
    // pass use positions found by an earlier one.
    comp->next_label = 0;
    comp->break_label = kNoLabel;
    comp->continue_label = kNoLabel;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    emit_t *e = E(comp);
    ov_emit_bc_start_pass(e, pass, scope);
    ov_parse_node_t pn = (ov_parse_node_t)scope->pn;
    switch (scope->kind) {
        case SCOPE_MODULE:
            if (is_kind(pn, RULE_eval_input)) {
                // An expression input returns the value of the expression, whereas a file or
                // prompt input returns None.
                compile_node(comp, as_struct(pn)->nodes[0]);
            } else {
                compile_node(comp, pn);
                ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
            }
            ov_emit_bc_return_value(e);
            break;
        case SCOPE_FUNCTION: {
            ov_parse_node_struct_t *pns = as_struct(pn);  // name, params, annotation, body
            if (pass == OV_PASS_SCOPE) {
                declare_params(comp, scope, pns->nodes[1]);
            }
            compile_node(comp, pns->nodes[3]);
            // Added whether or not the body ends in a return, so that running off the end gives
            // None.
            ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
            ov_emit_bc_return_value(e);
            break;
        }
        case SCOPE_LAMBDA: {
            ov_parse_node_struct_t *pns = as_struct(pn);  // params, body
            if (pass == OV_PASS_SCOPE) {
                declare_params(comp, scope, pns->nodes[0]);
            }
            compile_node(comp, pns->nodes[1]);
            // In a generator lambda the body's value is not the result of the call, so it is
            // dropped and the generator ends with None.
            if (scope->scope_flags & OV_BC_SCOPE_FLAG_GENERATOR) {
                ov_emit_bc_pop_top(e);
                ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
            }
            ov_emit_bc_return_value(e);
            break;
        }
        case SCOPE_CLASS: {
            ov_parse_node_struct_t *pns = as_struct(pn);  // name, bases, body
            if (pass == OV_PASS_SCOPE) {
                // Entered before the methods get their scope pass, so that a use of __class__ or
                // super() in a method finds a binding here to capture.
                scope_find_or_add_id(scope, OV_QSTR___class__, ID_INFO_KIND_LOCAL, nullptr);
            }
            // The class body starts by filling in __module__ from the current __name__ and
            // __qualname__ from the bare class name; the body may assign both anew.
            compile_load_id(comp, OV_QSTR___name__);
            compile_store_id(comp, OV_QSTR___module__);
            ov_emit_bc_load_const_str(e, scope->simple_name);
            compile_store_id(comp, OV_QSTR___qualname__);
            compile_node(comp, pns->nodes[2]);
            id_info_t *cls = scope_find(scope, OV_QSTR___class__);
            // If no method captured __class__, there is no cell and the body returns None.
            // Otherwise it returns the cell, so that the finished class can be put in and super()
            // in a method finds it.
            if (pass == OV_PASS_SCOPE || cls->kind == ID_INFO_KIND_LOCAL) {
                ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
            } else {
                ov_emit_bc_load_cell_obj(e, cls->local_num);  // filled by the class builder
            }
            ov_emit_bc_return_value(e);
            break;
        }
        default: {  // comprehensions: the element (or key:value item) and the comp_for
            ov_parse_node_struct_t *pns = as_struct(pn);
            ov_parse_node_struct_t *pns_for = as_struct(pns->nodes[1]);
            if (pass == OV_PASS_SCOPE) {
                // The scope is called with one positional argument, the first iterable, which
                // compile_comprehension evaluates outside. Its record is made by hand, as there is
                // no parameter list.
                id_info_t *id = scope_find_or_add_id(scope, OV_QSTR_, ID_INFO_KIND_LOCAL, nullptr);
                id->flags = ID_FLAG_IS_PARAM;
                scope->num_pos_args = 1;
                if (scope->kind == SCOPE_GEN_EXPR) {
                    scope->scope_flags |= OV_BC_SCOPE_FLAG_GENERATOR;
                }
            }
            // The collection is created before the iterator, so it lies underneath and
            // compile_comprehension_iter can reach it at a fixed distance. It is what remains on
            // the stack to be returned.
            if (scope->kind == SCOPE_LIST_COMP) {
                ov_emit_bc_build(e, 0, OV_EMIT_BUILD_LIST);
            } else if (scope->kind == SCOPE_DICT_COMP) {
                ov_emit_bc_build(e, 0, OV_EMIT_BUILD_MAP);
            } else if (scope->kind == SCOPE_SET_COMP) {
                ov_emit_bc_build(e, 0, OV_EMIT_BUILD_SET);
            }
            if (scope->kind == SCOPE_GEN_EXPR) {
                // The argument is already an iterator: the four-slot form around it.
                ov_emit_bc_load_null(e);
                compile_load_id(comp, OV_QSTR_);
                ov_emit_bc_load_null(e);
                ov_emit_bc_load_null(e);
            } else {
                compile_load_id(comp, OV_QSTR_);
                ov_emit_bc_get_iter(e, true);
            }
            compile_comprehension_iter(comp, pns_for, pns->nodes[0], 0);
            if (scope->kind == SCOPE_GEN_EXPR) {
                // A generator expression has no collection on the stack, so it needs a value for
                // its return.
                ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
            }
            ov_emit_bc_return_value(e);
            break;
        }
    }
}

uint16_t check_u16(size_t v, const char *what) {
    // The values are stored in 16-bit fields; a larger one raises here instead of being cut off.
    if (v > 0xffff) {
        ov_raise_RuntimeError_varg(OV_ERROR_TEXT("%s too large for bytecode"), what);
    }
    return (uint16_t)v;
}

// Local slots: parameters and locals in record order (the * parameter after the keyword-only
// ones), then cells; free variables first of all, in the parent's order.
void scope_compute_things(scope_t *scope) {
    // The call code expects the * parameter behind the keyword-only ones. It changes places with
    // the last plain parameter: a, *b, c, d is recorded as a, b, c, d and becomes a, d, c, b.
    // Without keyword-only parameters nothing plain is found behind it and the order stays.
    if (scope->scope_flags & OV_BC_SCOPE_FLAG_VARARGS) {
        id_info_t *last_plain = nullptr;
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (last_plain != nullptr) {
                    id_info_t tmp = *id;
                    *id = *last_plain;
                    *last_plain = tmp;
                }
                break;
            }
            if (last_plain == nullptr && id->flags == ID_FLAG_IS_PARAM) {
                last_plain = id;
            }
        }
    }
    size_t n_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        // An uncaptured __class__ needs no slot, since the class body stores its names in a
        // dictionary. When a method captures it, its kind is CELL and the second loop gives it
        // one.
        if (scope->kind == SCOPE_CLASS && id->qst == OV_QSTR___class__) {
            continue;
        }
        // A parameter keeps its place even when it is captured, because the caller fills slots by
        // position.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = check_u16(n_locals++, "local count");
        }
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = check_u16(n_locals++, "local count");
        }
    }
    // Follows the parent's records with the same tests as close_over_variables_etc. The parent
    // must have been through this function first, as the exchange above can change the order of
    // its records.
    size_t n_free = 0;
    if (scope->parent != nullptr) {
        scope_t *parent = scope->parent;
        for (size_t i = 0; i < parent->id_info_len; ++i) {
            id_info_t *pid = &parent->id_info[i];
            if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            id_info_t *id = scope_find(scope, pid->qst);
            if (id != nullptr && id->kind == ID_INFO_KIND_FREE) {
                id->local_num = check_u16(n_free++, "local count");
            }
        }
    }
    // The closure hands over its cells in front of the real arguments, so the other slots move up.
    // With one free x, a parameter a and a local b, x gets 0, a 1 and b 2, and num_pos_args goes
    // from 1 to 2.
    if (n_free > 0) {
        for (size_t i = 0; i < scope->id_info_len; ++i) {
            id_info_t *id = &scope->id_info[i];
            if (id->kind != ID_INFO_KIND_FREE) {
                id->local_num = check_u16(id->local_num + n_free, "local count");
            }
        }
        scope->num_pos_args = check_u16(scope->num_pos_args + n_free, "argument count");
    }
    scope->num_locals = check_u16(n_locals + n_free, "local count");
}

// Traceback entry (file, line, block) on a compile error.
void add_traceback(ov_obj_t exc, qstr file, size_t line, qstr block) {
    if (!ov_obj_is_exception_instance(exc)) {
        return;
    }
    ov_obj_exception_t *e = (ov_obj_exception_t *)OV_OBJ_TO_PTR(exc);
    ov_obj_traceback_t *tb = e->traceback;
    // The empty traceback is a shared constant and must not be written to, so the exception gets a
    // fresh one. If memory is short, the error is still raised, just without this entry.
    if (tb == nullptr || tb == &ov_const_empty_traceback_obj) {
        tb = (ov_obj_traceback_t *)m_malloc_maybe(sizeof(ov_obj_traceback_t));
        if (tb == nullptr) {
            return;
        }
        tb->base.type = &ov_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        e->traceback = tb;
    }
    // An entry takes three words, and room is made for exactly one more. On failure the old data
    // stays in place and untouched.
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
    tb->data[tb->len++] = block;
}

void free_scopes(compiler_t *comp) {
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        // Read before the scope is freed, since the link is part of it.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    comp->scope_head = nullptr;
}

// Runs every pass over every scope. Returns false after a compile error (in comp).
bool compile_all(compiler_t *comp) {
    // The list grows during this loop: scopes found in the pass over s are added at its end and
    // visited later. s->next must therefore be read after the pass, as the loop header does.
    for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
        compile_scope(comp, s, OV_PASS_SCOPE);
        if (comp->compile_error != OV_NULL_OBJ) {
            return false;
        }
        // Names still implicit in s are now looked for in the enclosing scopes. These have
        // finished their own scope pass, so a binding that comes after the nested def in the
        // source is found too.
        for (size_t i = 0; i < s->id_info_len; ++i) {
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        // What is left in a function can only be a module global or a built-in, so its kind is
        // made explicit. Module and class scopes keep the implicit kind.
        if (is_function_like(s)) {
            for (size_t i = 0; i < s->id_info_len; ++i) {
                if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                    s->id_info[i].kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
                }
            }
        }
        if (comp->next_label > comp->max_num_labels) {
            comp->max_num_labels = comp->next_label;
        }
    }
    // Starts after the last scope pass, because an inner scope can turn a local of an outer one
    // into a cell. Going from parents to children also lets each child see its parent's final
    // record order.
    for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
        scope_compute_things(s);
    }
    ov_emit_bc_set_max_num_labels(comp->emit, comp->max_num_labels);
    for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
        // The first of the emitting passes. Each one builds on the numbers of the pass before and
        // runs only if no error was recorded.
        compile_scope(comp, s, OV_PASS_STACK_SIZE);
        if (comp->compile_error == OV_NULL_OBJ) {
            ov_emit_bc_end_pass(comp->emit);
            compile_scope(comp, s, OV_PASS_CODE_SIZE);
        }
        if (comp->compile_error == OV_NULL_OBJ) {
            ov_emit_bc_end_pass(comp->emit);
            // The emit pass is repeated until ov_emit_bc_end_pass accepts the result, so handlers
            // must be able to run it more than once without changing the tree or the records.
            do {
                compile_scope(comp, s, OV_PASS_EMIT);
            } while (comp->compile_error == OV_NULL_OBJ && !ov_emit_bc_end_pass(comp->emit));
        }
        if (comp->compile_error != OV_NULL_OBJ) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Takes over the tree: it is cleared on success and on failure, so the caller must not use it
// afterwards. cm->context must be set on entry, as the constant table is built into it.
void ov_compile_to_module(ov_parse_tree_t *tree, qstr source_file, bool is_repl,
                         ov_compiled_module_t *cm) {
    compiler_t *comp = m_new0(compiler_t, 1);
    comp->is_repl = is_repl;
    comp->compile_error = OV_NULL_OBJ;
    comp->continue_label = kNoLabel;
    comp->break_label = kNoLabel;
    comp->opt_level = (uint16_t)OV_STATE_VM(ov_optimise_value);
    ov_emit_common_init(&comp->emit_common, source_file);
    // The emitter has 8 bits for the level, so larger values are limited to 255 and do not wrap
    // round to a small one.
    comp->emit_common.opt_level = (uint8_t)(comp->opt_level > 255 ? 255 : comp->opt_level);
    comp->emit = ov_emit_bc_new(&comp->emit_common);

    ov_raw_code_t *module_rc = nullptr;
    nlr_buf_t nlr;
    // Covers everything that can raise after the setup, so that errors from limits, memory or the
    // stack check go through the same clean-up as syntax errors.
    if (nlr_push(&nlr) == 0) {
        comp->scope_cur = nullptr;
        scope_t *module = new_scope(comp, SCOPE_MODULE, tree->root, OV_QSTR__lt_module_gt_,
                                    OV_EMIT_OPT_BYTECODE);
        if (!compile_all(comp)) {
            ov_obj_t exc = comp->compile_error;
            size_t line = comp->compile_error_line;
            // When neither the erroneous node nor a statement around it gave a line, that of the
            // scope being compiled is used.
            if (line == 0 && comp->scope_cur != nullptr &&
                ov_parse_node_is_struct((ov_parse_node_t)comp->scope_cur->pn)) {
                line = as_struct((ov_parse_node_t)comp->scope_cur->pn)->source_line;
            }
            add_traceback(exc, source_file, line,
                          comp->scope_cur != nullptr ? comp->scope_cur->simple_name : OV_QSTRnull);
            // Jumps to the handler set up in this same function, which frees the compiler state
            // and then passes the exception to the caller.
            nlr_jump(OV_OBJ_TO_PTR(exc));
        }
        // Taken out now, because the scope that holds the pointer is freed below while the raw
        // code lives on in the result.
        module_rc = module->raw_code;
        // The constants are copied into the module context while the emitter's tables still exist;
        // the clean-up below discards them.
        ov_emit_common_build_constants(&comp->emit_common, &cm->context->constants);
        cm->n_qstr = ov_emit_common_qstr_count(&comp->emit_common);
        cm->n_obj = comp->emit_common.const_len;
        nlr_pop();
    } else {
        ov_emit_bc_free(comp->emit);
        ov_emit_common_deinit(&comp->emit_common);
        free_scopes(comp);
        m_del(compiler_t, comp, 1);
        // The scopes refer to nodes of the tree and the tree's blank children to the scopes, so
        // neither is used any more once this clean-up has begun.
        ov_parse_tree_clear(tree);
        nlr_jump(nlr.ret_val);
    }
    ov_emit_bc_free(comp->emit);
    ov_emit_common_deinit(&comp->emit_common);
    free_scopes(comp);
    m_del(compiler_t, comp, 1);
    ov_parse_tree_clear(tree);
    // Set last, after the clean-up, so cm->rc is filled in only when the compilation has
    // succeeded.
    cm->rc = module_rc;
}
