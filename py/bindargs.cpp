// Argument binding: positional values, defaults, keywords, keyword-only parameters, *args and
// **kwargs into the local slots of a bytecode function's code state, then the cells.
#include "py/bc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Prepares a bytecode frame by decoding the function's prelude, filling the parameter slots and
// leaving ip at the first opcode. The caller must already have set fun_bc and n_state on the code
// state, with n_state slots behind it. Positional values go in first; a call with no keywords and
// no keyword defaults then takes a short path, while any other call matches names first and fills
// the gaps afterwards. An empty slot is the shared signal throughout: it means nothing has been
// bound there yet.
void ov_setup_code_state(ov_code_state_t *cs, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_obj_fun_bc_t *fun = cs->fun_bc;
    const uint8_t *ip = fun->bytecode;
    ov_bc_prelude_t p;
    ov_bc_decode_prelude(&ip, &p);
    const uint8_t *code_info = ip;

    size_t n_state = cs->n_state;
    // The later OV_NULL_OBJ tests rely on this clearing; a stale slot would look like an argument
    // already given.
    memset(cs->state, 0, n_state * sizeof(ov_obj_t));
    // The stack starts empty, one below the first slot, while locals are numbered down from the
    // other end of the same array.
    cs->sp = cs->state - 1;
    cs->exc_sp_idx = 0;
    // Local i lives at state[n_state - 1 - i].
    ov_obj_t *top = cs->state + n_state - 1;
// With n_state 6, local 0 is state[5] and local 2 is state[3].
#define LOCAL(i) (top[-(ptrdiff_t)(i)])

    const size_t A = p.n_pos_args;
    const size_t K = p.n_kwonly_args;
    const size_t D = p.n_def_pos_args;
    const bool has_varargs = (p.scope_flags & OV_BC_SCOPE_FLAG_VARARGS) != 0;
    const bool has_varkw = (p.scope_flags & OV_BC_SCOPE_FLAG_VARKEYWORDS) != 0;
    const bool has_defkw = (p.scope_flags & OV_BC_SCOPE_FLAG_DEFKWARGS) != 0;
    const size_t star_slot = A + K;
    // The keyword dict moves up one slot only when a *args tuple occupies the slot before it.
    const size_t dstar_slot = A + K + (has_varargs ? 1 : 0);

    if (n_args > A) {
        if (!has_varargs) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)A, (int)n_args);
        }
        // With A = 2 and five positionals, the tuple takes the three values from args[2] on.
        LOCAL(star_slot) = ov_obj_new_tuple(n_args - A, args + A);
    } else {
        if (has_varargs) {
            LOCAL(star_slot) = ov_const_empty_tuple;
        }
        // Defaults may be filled early only when no keyword can follow; otherwise a default would
        // make the slot look taken and a valid keyword would be refused as a duplicate.
        if (n_kw == 0 && !has_defkw) {
            if (n_args + D < A) {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                        (int)(A - D), (int)n_args);
            }
            // With A = 3, D = 2 and one argument, slots 1 and 2 take extra_args[0] and
            // extra_args[1].
            for (size_t i = n_args; i < A; ++i) {
                LOCAL(i) = fun->extra_args[i - (A - D)];
            }
        }
    }
    size_t n_copy = n_args < A ? n_args : A;
    for (size_t i = 0; i < n_copy; ++i) {
        LOCAL(i) = args[i];
    }

    if (n_kw > 0 || has_defkw) {
        ov_obj_t dict = OV_NULL_OBJ;
        if (has_varkw) {
            dict = ov_obj_new_dict(n_kw);
            LOCAL(dstar_slot) = dict;
        }
        // Keywords follow the positionals as name, value pairs, so args holds n_args + 2 * n_kw
        // entries.
        const ov_obj_t *kws = args + n_args;
        const qstr_short_t *qstr_table = fun->context->constants.qstr_table;
        for (size_t k = 0; k < n_kw; ++k) {
            ov_obj_t name = kws[2 * k];
            ov_obj_t value = kws[2 * k + 1];
            const uint8_t *names = ov_decode_uint_skip(code_info);  // past the function's name
            bool matched = false;
            for (size_t j = 0; j < A + K; ++j) {
                qstr pname = qstr_table[ov_decode_uint(&names)];
                // Names are matched by comparing object values, not text, so a keyword name must
                // arrive as the same qstr object.
                if (ov_obj_new_qstr(pname) == name) {
                    // Filled either by a positional value or by an earlier keyword of the same
                    // name.
                    if (LOCAL(j) != OV_NULL_OBJ) {
                        ov_raise_TypeError_varg(OV_ERROR_TEXT("function got multiple values for argument '%q'"),
                                                ov_obj_qstr_value(name));
                    }
                    LOCAL(j) = value;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
            if (dict == OV_NULL_OBJ) {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("unexpected keyword argument '%q'"), ov_obj_qstr_value(name));
            }
            ov_map_elem_t *e = ov_map_lookup(ov_obj_dict_get_map(dict), name, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            // A value already present means this name was passed twice among the extra keywords.
            if (e->value != OV_NULL_OBJ) {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("function got multiple values for argument '%q'"),
                                        ov_obj_qstr_value(name));
            }
            e->value = value;
        }
        // Empty positionals from the defaults, checked from the last one back.
        for (size_t i = A; i-- > 0;) {
            if (LOCAL(i) != OV_NULL_OBJ) {
                continue;
            }
            // Written as a sum because i - (A - D) would wrap for a slot that has no default.
            if (i + D >= A) {
                LOCAL(i) = fun->extra_args[i - (A - D)];
            } else {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("function missing required positional argument #%d"), (int)i);
            }
        }
        if (K > 0) {
            const uint8_t *names = ov_decode_uint_skip(code_info);
            for (size_t j = 0; j < A; ++j) {
                names = ov_decode_uint_skip(names);
            }
            // The keyword-only defaults dict sits right after the D positional defaults.
            ov_obj_t kwdefs = has_defkw ? fun->extra_args[D] : OV_NULL_OBJ;
            for (size_t j = A; j < A + K; ++j) {
                qstr pname = qstr_table[ov_decode_uint(&names)];
                if (LOCAL(j) != OV_NULL_OBJ) {
                    continue;
                }
                ov_map_elem_t *e = kwdefs == OV_NULL_OBJ
                                       ? nullptr
                                       : ov_map_lookup(ov_obj_dict_get_map(kwdefs), ov_obj_new_qstr(pname),
                                                       OV_MAP_LOOKUP);
                if (e == nullptr) {
                    ov_raise_TypeError_varg(OV_ERROR_TEXT("function missing required keyword argument '%q'"), pname);
                }
                LOCAL(j) = e->value;
            }
        }
    } else {
        // No keywords and no keyword defaults reach this branch, so any keyword-only parameter is
        // certainly unfilled.
        if (K > 0) {
            ov_raise_TypeError(OV_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (has_varkw) {
            LOCAL(dstar_slot) = ov_obj_new_dict(0);
        }
    }

    // Captured variables (parameters included) become cells before the body runs.
    const uint8_t *cells = code_info + p.n_info;
    for (size_t i = 0; i < p.n_cell; ++i) {
        size_t n = cells[i];
        // The cell takes over the slot's current value, so this must follow all binding; a
        // captured local that is not a parameter starts as an empty cell.
        LOCAL(n) = ov_obj_new_cell(LOCAL(n));
    }
    cs->ip = cells + p.n_cell;
#undef LOCAL
}
