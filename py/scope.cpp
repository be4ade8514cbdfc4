// Scopes and their identifier records (see scope.h).
#include "py/scope.h"
#include "py/misc.h"
#include "py/rawcode.h"
#include "py/runtime.h"

namespace {

// Keeps each scope's identifiers in a growable array searched by qstr, and changes their kinds
// when an inner scope uses a name that an outer one owns. scope_find_or_add_id looks before it
// appends, so a scope holds one record per name. scope_check_to_close_over searches outwards for
// the owner, then close_over_in_parents marks the path to it. These walks and scope_find_global
// follow parent links, which scope_new leaves null, so the caller has to set parent first.
const qstr kFixedNames[] = {
    OV_QSTR__lt_module_gt_,   // SCOPE_MODULE
    OV_QSTRnull,              // SCOPE_CLASS: its own name
    OV_QSTR__lt_lambda_gt_,   // SCOPE_LAMBDA
    OV_QSTR__lt_listcomp_gt_, // SCOPE_LIST_COMP
    OV_QSTR__lt_dictcomp_gt_, // SCOPE_DICT_COMP
    OV_QSTR__lt_setcomp_gt_,  // SCOPE_SET_COMP
    OV_QSTR__lt_genexpr_gt_,  // SCOPE_GEN_EXPR
    OV_QSTRnull,              // SCOPE_FUNCTION: its own name
};

constexpr uint16_t kInitialIds = 4;
constexpr uint16_t kGrowIds = 6;

}  // namespace

scope_t *scope_new(scope_kind_t kind, const void *pn, qstr simple_name, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    scope->raw_code = ov_emit_glue_new_raw_code();
    // kind indexes the table directly, so the table's order must match scope_kind_t.
    scope->simple_name = kFixedNames[kind] != OV_QSTRnull ? kFixedNames[kind] : simple_name;
    scope->emit_options = emit_options;
    scope->id_info_alloc = kInitialIds;
    scope->id_info = m_new(id_info_t, kInitialIds);
    return scope;
}

void scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        if (added) {
            *added = false;
        }
        return id;
    }
    if (scope->id_info_len == scope->id_info_alloc) {
        // Tested before the addition so that the 16-bit capacity cannot wrap: it runs 4, 10, 16
        // and so on up to 65530, where the next growth raises.
        if (scope->id_info_alloc > 0xffff - kGrowIds) {
            ov_raise_RuntimeError_varg(OV_ERROR_TEXT("%s too large for bytecode"), "identifier count");
        }
        uint16_t alloc = (uint16_t)(scope->id_info_alloc + kGrowIds);
        // Growing can move the array, so a record pointer taken earlier from this scope may be
        // stale after an addition.
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, alloc);
        scope->id_info_alloc = alloc;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    if (added) {
        *added = true;
    }
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_EXPLICIT, nullptr);
}

namespace {

// qst is now FREE in scope: every scope between it and the owner learns of it.
void close_over_in_parents(scope_t *scope, qstr qst) {
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        bool added;
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_FREE, &added);
        if (added) {
            continue;  // passes through: free here too
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
        }
        return;  // the owner (now a cell) or a scope that already passes it on
    }
}

}  // namespace

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    for (scope_t *s = scope->parent; s != nullptr && s->parent != nullptr; s = s->parent) {
        id_info_t *outer = scope_find(s, id->qst);
        if (outer == nullptr) {
            continue;
        }
        // The nearest scope with a record decides. If that record is of a global kind, id stays as
        // it is.
        if (outer->kind == ID_INFO_KIND_LOCAL || outer->kind == ID_INFO_KIND_CELL ||
            outer->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            // Starts from scope, not s, so that the scopes skipped above get their FREE records.
            // If f has local x and h, inside g, inside f, uses x, then h and g hold x as FREE and
            // f holds it as CELL.
            close_over_in_parents(scope, id->qst);
        }
        return;
    }
}
