// The bytecode emitter (see emitbc.h for the passes).
//
// Coordinates: code_info_offset counts the signature, size bytes, names and line table;
// bytecode_offset counts from the first opcode (the cell bytes sit before it). The buffer
// holds the code-info part of the previous pass's size, then the cells, then the opcodes.
#include "py/emitbc.h"
#include <cstring>
#include "py/bc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/runtime.h"

// ---- shared tables -----------------------------------------------------------------------

void ov_emit_common_init(ov_emit_common_t *common, qstr source_file) {
    memset(common, 0, sizeof(*common));
    ov_map_init(&common->qstr_map, 0);
    // This must be the first string added: a new entry gets index used - 1, so source_file takes
    // index 0, which the module's string table relies on.
    ov_emit_common_use_qstr(common, source_file);
}

void ov_emit_common_deinit(ov_emit_common_t *common) {
    ov_map_deinit(&common->qstr_map);
    // Frees just the array of words; ov_emit_common_build_constants copies them into its own
    // block, so a module's table outlives this one.
    m_free(common->const_objs);
    common->const_objs = nullptr;
    common->const_len = common->const_alloc = 0;
}

size_t ov_emit_common_use_qstr(ov_emit_common_t *common, qstr q) {
    ov_map_elem_t *elem =
        ov_map_lookup(&common->qstr_map, ov_obj_new_qstr(q), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks a slot the lookup has just added. The map's count already includes it, so
    // used - 1 numbers the strings 0, 1, 2 and so on without gaps; a repeated string returns its
    // first index in every pass.
    if (elem->value == OV_NULL_OBJ) {
        elem->value = ov_obj_new_small_int((ov_int_t)common->qstr_map.used - 1);
    }
    return (size_t)ov_obj_small_int_value(elem->value);
}

size_t ov_emit_common_qstr_count(const ov_emit_common_t *common) {
    return common->qstr_map.used;
}

namespace {

// Same type and equal value; containers element by element. 0.0 and -0.0 differ, as their
// words do.
bool strictly_equal(ov_obj_t a, ov_obj_t b) {
    if (a == b) {
        return true;
    }
    if (!ov_obj_is_obj(a) || !ov_obj_is_obj(b)) {
        return false;  // immediates, small ints, qstrs and floats are equal only as words
    }
    const ov_obj_type_t *t = ov_obj_get_type(a);
    // The type test keeps 'a' and b'a' apart: str and bytes share the data comparison below, which
    // would find them equal.
    if (t != ov_obj_get_type(b)) {
        return false;
    }
    if (t == &ov_type_tuple) {
        const ov_obj_tuple_t *ta = (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(a);
        const ov_obj_tuple_t *tb = (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(b);
        if (ta->len != tb->len) {
            return false;
        }
        for (size_t i = 0; i < ta->len; ++i) {
            // Recursing, rather than using ordinary equality, keeps (1, 0.0) and (1, -0.0) as two
            // constants; merged, one of them would load with the wrong sign.
            if (!strictly_equal(ta->items[i], tb->items[i])) {
                return false;
            }
        }
        return true;
    }
    if (t == &ov_type_str || t == &ov_type_bytes) {
        const ov_obj_str_t *sa = (const ov_obj_str_t *)OV_OBJ_TO_PTR(a);
        const ov_obj_str_t *sb = (const ov_obj_str_t *)OV_OBJ_TO_PTR(b);
        return sa->len == sb->len && memcmp(sa->data, sb->data, sa->len) == 0;
    }
    if (t == &ov_type_int) {
        return ov_obj_equal(a, b);
    }
    return false;  // other heap constants (complex) are kept apart unless identical
}

}  // namespace

// Returns the index of an equal constant, or appends this one. Entries are not moved or removed,
// so an object handed in again by a later pass gets the same index and its operand keeps the same
// length.
size_t ov_emit_common_use_const_obj(ov_emit_common_t *common, ov_obj_t o) {
    for (size_t i = 0; i < common->const_len; ++i) {
        if (strictly_equal(common->const_objs[i], o)) {
            return i;
        }
    }
    if (common->const_len == common->const_alloc) {
        // Capacity goes 4, 8, 16 and so on; only const_len entries are valid.
        size_t alloc = common->const_alloc ? common->const_alloc * 2 : 4;
        common->const_objs = m_renew(ov_obj_t, common->const_objs, common->const_alloc, alloc);
        common->const_alloc = alloc;
    }
    common->const_objs[common->const_len] = o;
    return common->const_len++;
}

void ov_emit_common_build_constants(ov_emit_common_t *common, ov_module_constants_t *out) {
    size_t n_qstr = common->qstr_map.used;
    // Both tables share one block, so the string part is rounded up to whole words to keep
    // obj_table aligned. With 2-byte strings and 8-byte words, 5 strings need 10 bytes, (10 + 7) /
    // 8 = 2 words, and the objects start at word 2. obj_table points inside the block and cannot
    // be freed by itself.
    size_t qstr_words = (n_qstr * sizeof(qstr_short_t) + sizeof(ov_obj_t) - 1) / sizeof(ov_obj_t);
    ov_obj_t *block = m_new(ov_obj_t, qstr_words + common->const_len);
    out->qstr_table = (qstr_short_t *)block;
    out->obj_table = block + qstr_words;
    // The map is walked in slot order, which is not index order; the index stored as each value
    // puts the string in its place. As the indices have no gaps, every table entry is filled.
    for (size_t i = 0; i < common->qstr_map.alloc; ++i) {
        if (ov_map_slot_is_filled(&common->qstr_map, i)) {
            ov_map_elem_t *e = &common->qstr_map.table[i];
            out->qstr_table[ov_obj_small_int_value(e->value)] =
                (qstr_short_t)ov_obj_qstr_value(e->key);
        }
    }
    if (common->const_len) {
        memcpy(out->obj_table, common->const_objs, common->const_len * sizeof(ov_obj_t));
    }
}

// ---- emitter life cycle ------------------------------------------------------------------

namespace {

[[noreturn]] void too_large(const char *what) {
    ov_raise_RuntimeError_varg(OV_ERROR_TEXT("%s too large for bytecode"), what);
}

// False in the scope pass, where no stack depth, offset or byte is tracked. This lets the same
// emitter calls run in all passes.
bool counting(const emit_t *emit) {
    return emit->pass >= OV_PASS_STACK_SIZE;
}

uint8_t *bytecode_base(emit_t *emit) {
    // Uses the code-info size recorded by the previous pass, not the running offset, so opcodes
    // land in the right place while the line table is still being written.
    return emit->code_base + emit->code_info_size + emit->n_cell;
}

// Code-info bytes: counted in every pass, written in the emit pass.
void info_bytes(emit_t *emit, const uint8_t *b, size_t n) {
    if (emit->pass == OV_PASS_EMIT) {
        if (emit->code_info_offset + n > emit->code_info_size) {
            emit->overflow = true;  // cannot happen while sizes only shrink; never write past
        } else {
            memcpy(emit->code_base + emit->code_info_offset, b, n);
        }
    }
    // The offset advances even when nothing was written, so that ov_emit_bc_end_pass learns the
    // full size needed.
    emit->code_info_offset += n;
}

void info_uint(emit_t *emit, ov_uint_t v) {
    uint8_t buf[OV_ENCODE_UINT_MAX_BYTES];
    info_bytes(emit, buf, ov_encode_uint(buf, v));
}

void info_qstr(emit_t *emit, qstr q) {
    info_uint(emit, ov_emit_common_use_qstr(emit->emit_common, q));
}

// Bytecode bytes: nothing while suppressed.
void code_bytes(emit_t *emit, const uint8_t *b, size_t n) {
    if (emit->pass == OV_PASS_EMIT) {
        // bytecode_size counts the cell bytes as well as the opcodes, hence n_cell on the left
        // side.
        if (emit->n_cell + emit->bytecode_offset + n > emit->bytecode_size) {
            emit->overflow = true;
        } else {
            memcpy(bytecode_base(emit) + emit->bytecode_offset, b, n);
        }
    }
    emit->bytecode_offset += n;
}

// Every instruction starts here: the stack count, then whether it is written at all.
bool pre(emit_t *emit, int delta) {
    if (!counting(emit)) {
        return false;
    }
    // The depth is updated even while output is suppressed, so that the count is still right when
    // a label makes the following code reachable again.
    emit->stack_size += delta;
    if (emit->stack_size < 0) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("bad bytecode stack depth"));
    }
    // Keeps the deepest point reached. ov_emit_bc_start_pass adds it to the locals for the
    // signature of the next pass, so an instruction with a wrong delta would give the frame too
    // little room.
    if (emit->stack_size > emit->scope->stack_size) {
        if (emit->stack_size > 0xffff) {
            too_large("stack size");
        }
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
    return !emit->suppress;
}

void op(emit_t *emit, int delta, uint8_t opcode) {
    if (pre(emit, delta)) {
        code_bytes(emit, &opcode, 1);
    }
}

void op_uint(emit_t *emit, int delta, uint8_t opcode, ov_uint_t v) {
    if (pre(emit, delta)) {
        uint8_t buf[1 + OV_ENCODE_UINT_MAX_BYTES];
        buf[0] = opcode;
        code_bytes(emit, buf, 1 + ov_encode_uint(buf + 1, v));
    }
}

void op_qstr(emit_t *emit, int delta, uint8_t opcode, qstr q) {
    if (pre(emit, delta)) {
        uint8_t buf[1 + OV_ENCODE_UINT_MAX_BYTES];
        buf[0] = opcode;
        // The string is interned after the suppression test, so a name used just in unreachable
        // code takes no table entry.
        size_t idx = ov_emit_common_use_qstr(emit->emit_common, q);
        code_bytes(emit, buf, 1 + ov_encode_uint(buf + 1, idx));
    }
}

// The child's index is its position among this scope's MAKE_FUNCTION/CLOSURE instructions.
void op_child(emit_t *emit, int delta, uint8_t opcode, ov_raw_code_t *child, int extra_byte) {
    if (!pre(emit, delta)) {
        return;
    }
    ov_emit_common_t *c = emit->emit_common;
    // The counter restarts at 0 in each pass and skips suppressed instructions, so a child has the
    // same index throughout. Its final value in the code-size pass sets the length of the children
    // array.
    size_t idx = c->ct_cur_child++;
    if (emit->pass == OV_PASS_EMIT && c->children != nullptr) {
        c->children[idx] = child;
    }
    uint8_t buf[2 + OV_ENCODE_UINT_MAX_BYTES];
    buf[0] = opcode;
    size_t n = 1 + ov_encode_uint(buf + 1, idx);
    if (extra_byte >= 0) {
        buf[n++] = (uint8_t)extra_byte;
    }
    code_bytes(emit, buf, n);
}

// A jump to label. extra is a byte written after the operand (UNWIND_JUMP's depth), or -1.
void op_jump(emit_t *emit, int delta, uint8_t opcode, size_t label, int extra) {
    if (!pre(emit, delta)) {
        return;
    }
    label &= OV_EMIT_LABEL_MASK;
    bool is_signed = ov_bc_is_signed_jump(opcode);
    size_t tail = extra >= 0 ? 1 : 0;
    // Jumps are numbered in the order they are emitted, so this slot holds the form the same jump
    // had in the previous pass. Passes must therefore emit the same sequence of jumps.
    size_t idx = emit->n_jumps++;
    if (idx >= emit->jump_sizes_alloc) {
        size_t alloc = emit->jump_sizes_alloc ? emit->jump_sizes_alloc * 2 : 16;
        emit->jump_sizes = m_renew(uint8_t, emit->jump_sizes, emit->jump_sizes_alloc, alloc);
        emit->jump_sizes_alloc = alloc;
    }
    // The stack-size pass assumes two bytes and ignores the array, which may still hold the forms
    // of another scope.
    size_t prev = emit->pass == OV_PASS_STACK_SIZE ? 2 : emit->jump_sizes[idx];
    size_t form = 2;
    ov_int_t rel = 0;
    if (emit->pass != OV_PASS_STACK_SIZE) {
        // A label already assigned in this pass lies at or before this jump, in this pass's
        // coordinates; a later one still has its previous-pass offset, so the distance is
        // measured from where this jump was in that pass.
        size_t target = emit->label_offsets[label];
        ov_int_t here = (ov_int_t)emit->bytecode_offset;
        // For example, this jump is now at 50, earlier jumps saved 1 byte in this pass, and the
        // label was at 80. The jump was at 51, so the one-byte distance is 80 - (51 + 2) = 27.
        // Comparing 80 with 50 would mix the coordinates of two passes.
        if (target > emit->bytecode_offset) {
            here += (ov_int_t)emit->jump_shrink;
        }
        // Distances count from the end of the instruction: opcode, one operand byte and the
        // optional extra byte. The two-byte form below therefore subtracts 3 instead of 2.
        ov_int_t one = (ov_int_t)target - (here + 2 + (ov_int_t)tail);
        if (prev == 1 || ov_bc_jump_fits_one_byte(one, is_signed)) {
            form = 1;  // never grow back: a shrunken form stays (overflow flags a misfit)
            rel = one;
        } else {
            rel = (ov_int_t)target - (here + 3 + (ov_int_t)tail);
        }
    }
    // Records the bytes saved so far. Any saving moves later labels, so a nonzero total makes
    // ov_emit_bc_end_pass ask for another pass.
    emit->jump_shrink += prev - form;
    emit->jump_sizes[idx] = (uint8_t)form;
    uint8_t buf[4];
    buf[0] = opcode;
    // A distance that does not fit matters only in the emit pass; earlier passes need the length,
    // not the operand.
    if (!ov_bc_encode_jump(buf + 1, rel, is_signed, form) && emit->pass == OV_PASS_EMIT) {
        emit->overflow = true;
    }
    if (extra >= 0) {
        buf[1 + form] = (uint8_t)extra;
    }
    code_bytes(emit, buf, 1 + form + tail);
}

// After an unconditional transfer nothing is written until the next label.
void suppress(emit_t *emit) {
    if (counting(emit)) {
        emit->suppress = true;
    }
}

}  // namespace

emit_t *ov_emit_bc_new(ov_emit_common_t *common) {
    // The zero fill matters: null buffers and zero capacities are what the first allocations and
    // ov_emit_bc_free start from.
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = common;
    return emit;
}

void ov_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    // Must be set before the stack-size pass, which marks every entry unassigned. Label numbers
    // must be below this maximum, as they index the array without a check.
    emit->label_offsets = m_new(size_t, max_num_labels ? max_num_labels : 1);
}

void ov_emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit->jump_sizes);
    // Null once a scope has been finished, because the raw code then owns the buffer; otherwise
    // this releases a buffer left by an abandoned scope. The shared emit_common is not freed here.
    m_free(emit->code_base);
    m_free(emit);
}

// Resets what belongs to one pass and writes the signature, cells and names. Label offsets, jump
// forms, the recorded sizes and the scope's maximum depths carry over from the previous pass, so
// the passes must run in order for one scope at a time.
void ov_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->scope = scope;
    emit->emit_common->pass = pass;
    emit->emit_common->ct_cur_child = 0;
    emit->stack_size = 0;
    emit->exc_depth = 0;
    emit->suppress = false;
    emit->overflow = false;
    emit->last_source_line = 1;
    emit->last_source_line_offset = 0;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->n_jumps = 0;
    emit->jump_shrink = 0;
    if (pass < OV_PASS_STACK_SIZE) {
        return;
    }
    if (pass == OV_PASS_STACK_SIZE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
        for (size_t i = 0; i < emit->max_num_labels; ++i) {
            emit->label_offsets[i] = (size_t)-1;
        }
        m_free(emit->code_base);
        emit->code_base = nullptr;
        emit->n_info_prev = 0;
    }

    // Signature, from the numbers of the previous pass.
    ov_bc_prelude_t p;
    // With 3 locals and a maximum depth of 4 this gives 7. In the stack-size pass the depth has
    // just been cleared, so that signature is provisional; nothing is written from it.
    size_t n_state = (size_t)scope->num_locals + scope->stack_size;
    if (n_state == 0) {
        n_state = 1;
    }
    if (n_state > 0xffff) {
        too_large("state size");
    }
    p.n_state = n_state;
    p.n_exc_stack = scope->exc_stack_size;
    p.scope_flags = scope->scope_flags & OV_BC_SCOPE_FLAG_MASK;
    p.n_pos_args = scope->num_pos_args;
    p.n_kwonly_args = scope->num_kwonly_args;
    p.n_def_pos_args = scope->num_def_pos_args;
    uint8_t buf[OV_BC_SIGNATURE_MAX_BYTES];
    info_bytes(emit, buf, ov_bc_encode_signature(buf, &p));

    // The cells are known from the start: every CELL identifier in record order.
    emit->n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            // Each cell's local number is stored as a single byte.
            if (id->local_num > 0xff) {
                too_large("cell number");
            }
            if (pass == OV_PASS_EMIT) {
                // The cells sit directly after the code info, at the size the previous pass
                // recorded; bytecode_base skips them.
                emit->code_base[emit->code_info_size + emit->n_cell] = (uint8_t)id->local_num;
            }
            emit->n_cell++;
        }
    }
    // The size field holds the length of the names and line table, which is first known when the
    // stack-size pass ends. Its own length can vary with that value, so it is counted from the
    // code-size pass on.
    if (pass >= OV_PASS_CODE_SIZE) {
        uint8_t sz[OV_BC_SIZE_MAX_BYTES + 4];
        info_bytes(emit, sz, ov_bc_encode_size(sz, emit->n_info_prev, emit->n_cell));
    }
    emit->n_info = emit->code_info_offset;  // start of the code info proper

    // Name, then one name per parameter position ("*" where none is named).
    info_qstr(emit, scope->simple_name);
    size_t n_params = (size_t)scope->num_pos_args + scope->num_kwonly_args;
    for (size_t pos = 0; pos < n_params; ++pos) {
        qstr name = OV_QSTR__star_;
        for (size_t i = 0; i < scope->id_info_len; ++i) {
            const id_info_t *id = &scope->id_info[i];
            // Matches on the parameter flag, not on the kind, so a parameter that lives in a cell
            // is still found. A parameter's local number equals its position.
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == pos) {
                name = id->qst;
                break;
            }
        }
        info_qstr(emit, name);
    }
}

// Returns false only when the emit pass has to be run again for the same scope; the caller must
// repeat it until the result is true.
bool ov_emit_bc_end_pass(emit_t *emit) {
    if (!counting(emit)) {
        return true;
    }
    // Every push must be matched by a pop over the whole scope, counting suppressed instructions
    // too.
    if (emit->stack_size != 0) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("bad bytecode stack depth"));
    }
    size_t n_info = emit->code_info_offset - emit->n_info;
    size_t info_size = emit->code_info_offset;
    size_t code_size = emit->n_cell + emit->bytecode_offset;
    scope_t *scope = emit->scope;
    ov_emit_common_t *common = emit->emit_common;
    if (emit->pass == OV_PASS_STACK_SIZE) {
        emit->n_info_prev = n_info;
        return true;
    }
    if (emit->pass == OV_PASS_CODE_SIZE) {
        emit->n_info_prev = n_info;
        emit->code_info_size = info_size;
        emit->bytecode_size = code_size;
        // Bytecode holds only indices: the collector need not scan it.
        emit->code_alloc = info_size + code_size;
        emit->code_base = (uint8_t *)m_malloc_without_collect(emit->code_alloc);
        common->children = common->ct_cur_child
                               ? m_new0(ov_raw_code_t *, common->ct_cur_child)
                               : nullptr;
        return true;
    }
    // Emit pass: repeat while anything shrank (the label offsets of this pass are kept).
    if (info_size != emit->code_info_size || code_size != emit->bytecode_size ||
        n_info != emit->n_info_prev || emit->jump_shrink != 0) {
        emit->n_info_prev = n_info;
        emit->code_info_size = info_size;
        emit->bytecode_size = code_size;
        return false;
    }
    // Tested only after the sizes settle. An overflow seen in a pass that will be repeated is
    // discarded, as ov_emit_bc_start_pass clears the flag.
    if (emit->overflow) {
        ov_raise_RuntimeError(OV_ERROR_TEXT("bytecode overflow"));
    }
    // Hands over the buffer and the children array. Both pointers are then cleared so that the
    // next scope neither frees nor writes into them. The length passed may be less than was
    // allocated.
    ov_emit_glue_assign_bytecode(scope->raw_code, emit->code_base, info_size + code_size,
                                 common->children, common->ct_cur_child, scope->scope_flags);
    emit->code_base = nullptr;  // now owned by the raw code
    common->children = nullptr;
    return true;
}

// Changes the tracked depth without writing a byte, for slots that the running code pushes or
// drops by itself.
void ov_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (counting(emit)) {
        pre(emit, delta);
    }
}

// Call before emitting the line's first instruction, as the current offset becomes where that line
// starts. Lines that do not increase add no entry, so their code stays attributed to the higher
// line already recorded.
void ov_emit_bc_set_source_line(emit_t *emit, size_t line) {
    if (!counting(emit) || emit->suppress || emit->emit_common->opt_level >= 3 ||
        line <= emit->last_source_line) {
        return;
    }
    size_t bytes = emit->bytecode_offset - emit->last_source_line_offset;
    size_t lines = line - emit->last_source_line;
    while (bytes > 0 || lines > 0) {
        uint8_t buf[2];
        info_bytes(emit, buf, ov_bc_encode_line_entry(buf, &bytes, &lines));
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = line;
}

void ov_emit_bc_label_assign(emit_t *emit, size_t label) {
    if (!counting(emit)) {
        return;
    }
    label &= OV_EMIT_LABEL_MASK;
    // Code after a label counts as reachable even if no jump to it was written.
    emit->suppress = false;
    if (emit->pass == OV_PASS_EMIT && emit->bytecode_offset > emit->label_offsets[label]) {
        emit->overflow = true;  // a label may only move down; a later one would misplace jumps
    }
    emit->label_offsets[label] = emit->bytecode_offset;
}

// ---- instructions ------------------------------------------------------------------------

void ov_emit_bc_load_const_tok(emit_t *emit, ov_emit_const_tok_t tok) {
    switch (tok) {
        case OV_TOKEN_KW_FALSE:
            op(emit, 1, OV_BC_LOAD_CONST_FALSE);
            break;
        case OV_TOKEN_KW_NONE:
            op(emit, 1, OV_BC_LOAD_CONST_NONE);
            break;
        case OV_TOKEN_KW_TRUE:
            op(emit, 1, OV_BC_LOAD_CONST_TRUE);
            break;
        case OV_TOKEN_ELLIPSIS:
            // Ellipsis has no opcode of its own and goes through the constant table.
            ov_emit_bc_load_const_obj(emit, ov_const_ellipsis);
            break;
        default:
            break;  // not a constant token
    }
}

void ov_emit_bc_load_const_small_int(emit_t *emit, ov_int_t arg) {
    // These 64 values are folded into the opcode: 5 becomes one byte, the base plus 5, while 48
    // needs an opcode and an operand. The limits must match the opcode range, or a value would run
    // into a neighbouring opcode.
    if (arg >= -16 && arg <= 47) {
        op(emit, 1, (uint8_t)(OV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
    } else if (pre(emit, 1)) {
        uint8_t buf[2 + OV_ENCODE_UINT_MAX_BYTES];
        buf[0] = OV_BC_LOAD_CONST_SMALL_INT;
        code_bytes(emit, buf, 1 + ov_encode_sint(buf + 1, arg));
    }
}

void ov_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    op_qstr(emit, 1, OV_BC_LOAD_CONST_STRING, qst);
}

void ov_emit_bc_load_const_obj(emit_t *emit, ov_obj_t obj) {
    if (pre(emit, 1)) {
        // Interned only when reachable, so constants in suppressed code are left out of the
        // module's table.
        size_t idx = ov_emit_common_use_const_obj(emit->emit_common, obj);
        uint8_t buf[1 + OV_ENCODE_UINT_MAX_BYTES];
        buf[0] = OV_BC_LOAD_CONST_OBJ;
        code_bytes(emit, buf, 1 + ov_encode_uint(buf + 1, idx));
    }
}

void ov_emit_bc_load_null(emit_t *emit) {
    op(emit, 1, OV_BC_LOAD_NULL);
}

void ov_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    // A variable that is not a plain local is reached through the cell in its slot. Low slot
    // numbers of plain locals are folded into the opcode, saving the operand.
    if (kind != ID_INFO_KIND_LOCAL) {
        op_uint(emit, 1, OV_BC_LOAD_DEREF, local_num);
    } else if (local_num < OV_BC_FAST_MULTI_NUM) {
        op(emit, 1, (uint8_t)(OV_BC_LOAD_FAST_MULTI + local_num));
    } else {
        op_uint(emit, 1, OV_BC_LOAD_FAST_N, local_num);
    }
}

void ov_emit_bc_load_cell_obj(emit_t *emit, size_t local_num) {
    // Passing the plain local kind pushes the cell itself; with the cell's own kind, LOAD_DEREF
    // would push its contents instead.
    ov_emit_bc_load_local(emit, OV_QSTRnull, local_num, ID_INFO_KIND_LOCAL);
}

void ov_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    if (kind != ID_INFO_KIND_LOCAL) {
        op_uint(emit, -1, OV_BC_STORE_DEREF, local_num);
    } else if (local_num < OV_BC_FAST_MULTI_NUM) {
        op(emit, -1, (uint8_t)(OV_BC_STORE_FAST_MULTI + local_num));
    } else {
        op_uint(emit, -1, OV_BC_STORE_FAST_N, local_num);
    }
}

void ov_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    op_uint(emit, 0, kind != ID_INFO_KIND_LOCAL ? OV_BC_DELETE_DEREF : OV_BC_DELETE_FAST,
            local_num);
}

void ov_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    // Load, store and delete must choose between the GLOBAL and NAME opcodes in the same way, or a
    // name could be stored in one namespace and looked up in another.
    op_qstr(emit, 1, kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? OV_BC_LOAD_GLOBAL : OV_BC_LOAD_NAME,
            qst);
}

void ov_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    op_qstr(emit, -1,
            kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? OV_BC_STORE_GLOBAL : OV_BC_STORE_NAME, qst);
}

void ov_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    op_qstr(emit, 0,
            kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? OV_BC_DELETE_GLOBAL : OV_BC_DELETE_NAME, qst);
}

void ov_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    // The object becomes two slots, method and self, for a net +1. The super form takes three
    // slots and leaves the same two, for a net -1.
    op_qstr(emit, is_super ? -1 : 1, is_super ? OV_BC_LOAD_SUPER_METHOD : OV_BC_LOAD_METHOD,
            qst);
}

void ov_emit_bc_load_build_class(emit_t *emit) {
    op(emit, 1, OV_BC_LOAD_BUILD_CLASS);
}

void ov_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == OV_EMIT_ATTR_LOAD) {
        op_qstr(emit, 0, OV_BC_LOAD_ATTR, qst);
        return;
    }
    // Deletion is a store of null. The swap puts null beneath the object, where the store expects
    // the value; the depth goes 1, 2, 2, 0.
    if (kind == OV_EMIT_ATTR_DELETE) {
        ov_emit_bc_load_null(emit);
        ov_emit_bc_rot_two(emit);
    }
    op_qstr(emit, -2, OV_BC_STORE_ATTR, qst);
}

void ov_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == OV_EMIT_SUBSCR_LOAD) {
        op(emit, -1, OV_BC_LOAD_SUBSCR);
        return;
    }
    // As for attributes, but null has to go beneath both the base and the index; the depth goes 2,
    // 3, 3, 0.
    if (kind == OV_EMIT_SUBSCR_DELETE) {
        ov_emit_bc_load_null(emit);
        ov_emit_bc_rot_three(emit);
    }
    op(emit, -3, OV_BC_STORE_SUBSCR);
}

void ov_emit_bc_dup_top(emit_t *emit) {
    op(emit, 1, OV_BC_DUP_TOP);
}

void ov_emit_bc_dup_top_two(emit_t *emit) {
    op(emit, 2, OV_BC_DUP_TOP_TWO);
}

void ov_emit_bc_pop_top(emit_t *emit) {
    op(emit, -1, OV_BC_POP_TOP);
}

void ov_emit_bc_rot_two(emit_t *emit) {
    op(emit, 0, OV_BC_ROT_TWO);
}

void ov_emit_bc_rot_three(emit_t *emit) {
    op(emit, 0, OV_BC_ROT_THREE);
}

void ov_emit_bc_jump(emit_t *emit, size_t label) {
    op_jump(emit, 0, OV_BC_JUMP, label, -1);
    suppress(emit);
}

void ov_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    op_jump(emit, -1, cond ? OV_BC_POP_JUMP_IF_TRUE : OV_BC_POP_JUMP_IF_FALSE, label, -1);
}

void ov_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The -1 describes falling through; when the jump is taken the value stays. In "a or b" the
    // depth is 1 after a, 0 after this, and 1 after b, so both paths meet at the label with one
    // value.
    op_jump(emit, -1, cond ? OV_BC_JUMP_IF_TRUE_OR_POP : OV_BC_JUMP_IF_FALSE_OR_POP, label, -1);
}

void ov_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    // With no exception block to leave, a plain jump is enough. The four pops drop the iterator
    // slots that GET_ITER_STACK occupies.
    if (except_depth == 0) {
        if (label & OV_EMIT_BREAK_FROM_FOR) {
            for (int i = 0; i < 4; ++i) {
                ov_emit_bc_pop_top(emit);
            }
            ov_emit_bc_adjust_stack_size(emit, 4);  // the loop's exit path still drops them
        }
        ov_emit_bc_jump(emit, label);
        return;
    }
    // The depth shares its byte with the iterator flag, so it must stay within its own bits.
    if (except_depth > OV_BC_UNWIND_DEPTH_MAX) {
        too_large("unwind depth");
    }
    int byte = (int)except_depth | ((label & OV_EMIT_BREAK_FROM_FOR) ? OV_BC_UNWIND_ITER_FLAG : 0);
    op_jump(emit, 0, OV_BC_UNWIND_JUMP, label, byte);
    suppress(emit);
}

void ov_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    uint8_t opcode = kind == OV_EMIT_SETUP_BLOCK_WITH     ? OV_BC_SETUP_WITH
                     : kind == OV_EMIT_SETUP_BLOCK_EXCEPT ? OV_BC_SETUP_EXCEPT
                                                          : OV_BC_SETUP_FINALLY;
    // SETUP_WITH turns the context manager into three slots: the two for __exit__ and the result
    // of __enter__.
    op_jump(emit, kind == OV_EMIT_SETUP_BLOCK_WITH ? 2 : 0, opcode, label, -1);
    if (counting(emit)) {
        // Counted even while suppressed, to stay paired with ov_emit_bc_end_finally. The maximum
        // goes into the signature of the next pass.
        emit->exc_depth++;
        if (emit->exc_depth > emit->scope->exc_stack_size) {
            if (emit->exc_depth > 0xffff) {
                too_large("exception depth");
            }
            emit->scope->exc_stack_size = (uint16_t)emit->exc_depth;
        }
    }
}

void ov_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    // None stands for "no exception" when the body ends normally; an exception arrives at the
    // label with its own value in that slot. From the two __exit__ slots the depth goes 3, 5, 1,
    // and ov_emit_bc_end_finally takes the last one.
    ov_emit_bc_load_const_tok(emit, OV_TOKEN_KW_NONE);
    ov_emit_bc_label_assign(emit, label);
    // __exit__ is called with three arguments over the method slots, then all four go.
    ov_emit_bc_adjust_stack_size(emit, 2);
    op(emit, -4, OV_BC_WITH_CLEANUP);
}

void ov_emit_bc_end_finally(emit_t *emit) {
    op(emit, -1, OV_BC_END_FINALLY);
    if (counting(emit) && emit->exc_depth > 0) {
        emit->exc_depth--;
    }
}

void ov_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    // The iterable's slot grows to four for an iterator kept on the stack, hence +3. The four pops
    // in ov_emit_bc_unwind_jump and the -4 in ov_emit_bc_for_iter_end depend on this size.
    op(emit, use_stack ? 3 : 0, use_stack ? OV_BC_GET_ITER_STACK : OV_BC_GET_ITER);
}

void ov_emit_bc_for_iter(emit_t *emit, size_t label) {
    // The +1 is the next item, present only on the path that enters the loop body.
    op_jump(emit, 1, OV_BC_FOR_ITER, label, -1);
}

void ov_emit_bc_for_iter_end(emit_t *emit) {
    // Only the count changes; no pop is written here for the four iterator slots.
    ov_emit_bc_adjust_stack_size(emit, -4);
}

void ov_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    op_jump(emit, 0, OV_BC_POP_EXCEPT_JUMP, label, -1);
    suppress(emit);
}

void ov_emit_bc_unary_op(emit_t *emit, ov_unary_op_t opn) {
    op(emit, 0, (uint8_t)(OV_BC_UNARY_OP_MULTI + opn));
}

void ov_emit_bc_binary_op(emit_t *emit, ov_binary_op_t opn) {
    bool invert = false;
    // The negated forms are written as the positive operator followed by NOT, so "a not in b"
    // takes two opcodes; the depth goes 2, 1, 1.
    if (opn == OV_BINARY_OP_NOT_IN) {
        invert = true;
        opn = OV_BINARY_OP_IN;
    } else if (opn == OV_BINARY_OP_IS_NOT) {
        invert = true;
        opn = OV_BINARY_OP_IS;
    }
    op(emit, -1, (uint8_t)(OV_BC_BINARY_OP_MULTI + opn));
    if (invert) {
        ov_emit_bc_unary_op(emit, OV_UNARY_OP_NOT);
    }
}

void ov_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    static const uint8_t opcodes[] = {OV_BC_BUILD_TUPLE, OV_BC_BUILD_LIST, OV_BC_BUILD_MAP,
                                      OV_BC_BUILD_SET, OV_BC_BUILD_SLICE};
    // For a map n_args does not count stack slots: the map is pushed and its pairs arrive through
    // ov_emit_bc_store_map. The other kinds replace their arguments with one object: 3 items give
    // -2, none gives +1. The opcode table must stay in the order of the kind constants.
    int delta = kind == OV_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    op_uint(emit, delta, opcodes[kind], n_args);
}

void ov_emit_bc_store_map(emit_t *emit) {
    op(emit, -2, OV_BC_STORE_MAP);
}

void ov_emit_bc_store_comp(emit_t *emit, int kind, size_t collection_index) {
    size_t t;
    int delta;
    if (kind == OV_EMIT_BUILD_MAP) {
        t = OV_BC_STORE_COMP_DICT;
        delta = -2;
    } else {
        t = kind == OV_EMIT_BUILD_SET ? OV_BC_STORE_COMP_SET : OV_BC_STORE_COMP_LIST;
        delta = -1;
    }
    // The low two bits hold the collection type and the rest its index: index 5 gives 20 + t.
    op_uint(emit, delta, OV_BC_STORE_COMP, (ov_uint_t)collection_index * 4 + t);
}

void ov_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    op_uint(emit, -1 + (int)n_args, OV_BC_UNPACK_SEQUENCE, n_args);
}

void ov_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    if (n_left > 0xff || n_right > 0xff) {
        too_large("unpack count");
    }
    // The sequence is replaced by the named items plus one list, so the net is n_left + n_right.
    // For "a, *b, c" that is +2, with operand 1 | 256 = 257. The limit of 255 keeps n_left out of
    // n_right's bits.
    op_uint(emit, (int)(n_left + n_right), OV_BC_UNPACK_EX, n_left | (n_right << 8));
}

void ov_emit_bc_make_function(emit_t *emit, ov_raw_code_t *child, size_t n_pos_defaults,
                              size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        op_child(emit, 1, OV_BC_MAKE_FUNCTION, child, -1);
    } else {
        // This form takes two default slots and pushes the function, net -1, so both must be on
        // the stack even if only one sort of default exists.
        op_child(emit, -1, OV_BC_MAKE_FUNCTION_DEFARGS, child, -1);
    }
}

void ov_emit_bc_make_closure(emit_t *emit, ov_raw_code_t *child, size_t n_closed_over,
                             size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_closed_over > 0xff) {
        too_large("closure count");
    }
    // The closed-over cells are popped as well: two cells give -1 without defaults and -3 with
    // them. The count travels as one extra byte, hence the limit above.
    int n = (int)n_closed_over;
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        op_child(emit, 1 - n, OV_BC_MAKE_CLOSURE, child, n);
    } else {
        op_child(emit, -1 - n, OV_BC_MAKE_CLOSURE_DEFARGS, child, n);
    }
}

namespace {

void call(emit_t *emit, int base_delta, uint8_t opcode, size_t n_positional, size_t n_keyword,
          unsigned star_flags) {
    if (n_positional > 0xff || n_keyword > 0xff) {
        too_large("argument count");
    }
    // A keyword takes two slots, name and value. For f(a, b, k=1) the depth falls from 5 to 1, a
    // delta of -4, and the operand is 2 | 256 = 258. base_delta is -1 for methods, whose callee
    // occupies two slots.
    int delta = base_delta - (int)n_positional - 2 * (int)n_keyword;
    if (star_flags) {
        delta -= 1;  // the star mask
        opcode += 1; // the VAR_KW form follows each plain form
    }
    op_uint(emit, delta, opcode, n_positional | (n_keyword << 8));
}

}  // namespace

void ov_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword,
                              unsigned star_flags) {
    call(emit, 0, OV_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void ov_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword,
                            unsigned star_flags) {
    call(emit, -1, OV_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void ov_emit_bc_return_value(emit_t *emit) {
    op(emit, -1, OV_BC_RETURN_VALUE);
    suppress(emit);
}

void ov_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    static const uint8_t opcodes[] = {OV_BC_RAISE_LAST, OV_BC_RAISE_OBJ, OV_BC_RAISE_FROM};
    // The number of arguments picks the opcode: none re-raises, one raises an object, two is
    // "raise x from y".
    op(emit, -(int)n_args, opcodes[n_args < 3 ? n_args : 2]);
    suppress(emit);
}

void ov_emit_bc_yield(emit_t *emit, int kind) {
    if (kind == OV_EMIT_YIELD_VALUE) {
        // The yielded value is replaced by the one sent in, so the depth is unchanged. YIELD_FROM
        // takes two slots and leaves the result.
        op(emit, 0, OV_BC_YIELD_VALUE);
    } else {
        op(emit, -1, OV_BC_YIELD_FROM);
    }
    if (counting(emit)) {
        // Set even when the yield itself is suppressed, because in Python an unreachable yield
        // still makes the function a generator. The flag enters the signature from the next pass
        // on.
        emit->scope->scope_flags |= OV_BC_SCOPE_FLAG_GENERATOR;
    }
}

void ov_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == OV_EMIT_IMPORT_NAME) {
        // Importing takes two slots and leaves the module. IMPORT_FROM adds the attribute and
        // keeps the module for further names; IMPORT_STAR uses it up.
        op_qstr(emit, -1, OV_BC_IMPORT_NAME, qst);
    } else if (kind == OV_EMIT_IMPORT_FROM) {
        op_qstr(emit, 1, OV_BC_IMPORT_FROM, qst);
    } else {
        op(emit, -1, OV_BC_IMPORT_STAR);
    }
}

void ov_emit_bc_start_except_handler(emit_t *emit) {
    // Reserves four slots at handler entry. ov_emit_bc_end_except_handler gives back three, and
    // the last is popped by ov_emit_bc_end_finally.
    ov_emit_bc_adjust_stack_size(emit, 4);
}

void ov_emit_bc_end_except_handler(emit_t *emit) {
    ov_emit_bc_adjust_stack_size(emit, -3);
}

void ov_emit_bc_async_with_setup_finally(emit_t *emit, size_t label) {
    // A finally block adds nothing to the depth, unlike SETUP_WITH with its two extra slots.
    ov_emit_bc_setup_block(emit, label, OV_EMIT_SETUP_BLOCK_FINALLY);
}
