// Disassembler over the bytecode header's decoders.
#include "dump.h"
#include <string>
#include "py/bc.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/qstr.h"

namespace {

// Prints a compiled module as readable text: its string and constant tables first, then each
// function with its header data and instructions, followed by its nested functions. A function's
// bytes are walked with a single forward pass in which each decoder advances the pointer, so the
// reads must happen in the order the data is laid out. Instructions refer to strings and constants
// by table index, which is why both tables are listed up front.
void to_file(void *data, const char *str, size_t len) {
    fwrite(str, 1, len, (FILE *)data);
}

// An index past the table prints as "?" instead of reading beyond it.
const char *qstr_at(const ov_compiled_module_t *cm, size_t idx) {
    return idx < cm->n_qstr ? qstr_str(cm->context->constants.qstr_table[idx]) : "?";
}

void print_obj(FILE *out, ov_obj_t o) {
    ov_print_t p = {out, to_file};
    ov_obj_print_helper(&p, o, PRINT_REPR);
}

// One instruction at ip; returns the next.
const uint8_t *dump_insn(FILE *out, const ov_compiled_module_t *cm, const uint8_t *code,
                         const uint8_t *ip, const std::string &indent) {
    uint8_t op = *ip;
    fprintf(out, "%s%04zx %-26s", indent.c_str(), (size_t)(ip - code), ov_bc_opcode_name(op));
    ++ip;
    // These opcodes carry a small operand in the opcode value itself, so it is recovered by
    // subtraction and no further bytes are consumed. The tests run in ascending opcode order, and
    // the last one has no upper bound.
    if (op >= OV_BC_LOAD_CONST_SMALL_INT_MULTI && op <= OV_BC_LOAD_CONST_SMALL_INT_MULTI_LAST) {
        fprintf(out, " %d", (int)op - OV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
    } else if (op >= OV_BC_LOAD_FAST_MULTI && op < OV_BC_UNARY_OP_MULTI) {
        // The mask restarts the number every 16 opcodes, so the seventeenth of the range prints 0
        // again.
        fprintf(out, " %d", (op - OV_BC_LOAD_FAST_MULTI) & 0xf);
    } else if (op >= OV_BC_UNARY_OP_MULTI && op < OV_BC_BINARY_OP_MULTI) {
        fprintf(out, " %d", op - OV_BC_UNARY_OP_MULTI);
    } else if (op >= OV_BC_BINARY_OP_MULTI) {
        fprintf(out, " %d", op - OV_BC_BINARY_OP_MULTI);
    }
    switch (ov_bc_operand_kind(op)) {
        case OV_BC_OPERAND_QSTR: {
            size_t q = ov_decode_uint(&ip);
            fprintf(out, " %zu '%s'", q, qstr_at(cm, q));
            break;
        }
        case OV_BC_OPERAND_UINT:
        case OV_BC_OPERAND_LOCAL:
            fprintf(out, " %u", (unsigned)ov_decode_uint(&ip));
            break;
        case OV_BC_OPERAND_SINT:
            fprintf(out, " %d", (int)ov_decode_sint(&ip));
            break;
        case OV_BC_OPERAND_CONST: {
            size_t c = ov_decode_uint(&ip);
            fprintf(out, " %zu ", c);
            if (c < cm->n_obj) {
                print_obj(out, cm->context->constants.obj_table[c]);
            }
            break;
        }
        case OV_BC_OPERAND_CHILD:
            fprintf(out, " child %u", (unsigned)ov_decode_uint(&ip));
            break;
        case OV_BC_OPERAND_CHILD_BYTE: {
            // The child index is decoded in its own statement because the cell count follows it in
            // the stream, and the order in which call arguments are evaluated is not fixed.
            unsigned child = (unsigned)ov_decode_uint(&ip);
            fprintf(out, " child %u, %u cells", child, *ip++);
            break;
        }
        case OV_BC_OPERAND_SJUMP:
        case OV_BC_OPERAND_UJUMP:
        case OV_BC_OPERAND_SJUMP_BYTE: {
            ov_int_t rel = ov_bc_decode_jump(&ip, ov_bc_is_signed_jump(op));
            int byte = -1;
            // The extra byte is consumed before the target is worked out, since the offset counts
            // from the end of the whole instruction. With ip at 0014 after that byte and rel 6,
            // the target printed is 001a.
            if (op == OV_BC_UNWIND_JUMP) {
                byte = *ip++;
            }
            fprintf(out, " -> %04zx", (size_t)((ip - code) + rel));
            if (byte >= 0) {
                fprintf(out, " unwind %d%s", byte & OV_BC_UNWIND_DEPTH_MAX,
                        (byte & OV_BC_UNWIND_ITER_FLAG) ? " +iter" : "");
            }
            break;
        }
        default:
            break;
    }
    fputc('\n', out);
    return ip;
}

}  // namespace

void ovy_dump_raw_code(FILE *out, const ov_compiled_module_t *cm, const ov_raw_code_t *rc,
                       int depth) {
    std::string indent(2 * depth, ' ');
    const uint8_t *p = rc->fun_data;
    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(&p, &pre);
    // The info block starts with the function name, then the parameter names, then the line table.
    // Its length from the prelude marks where the line table ends and the cell list begins.
    const uint8_t *info = p, *info_end = p + pre.n_info;
    size_t name = ov_decode_uint(&info);
    fprintf(out, "%sfunction '%s': %zu bytes, state %zu, exception depth %zu, flags 0x%02zx, "
            "args %zu pos / %zu kw-only / %zu defaults, %zu children\n",
            indent.c_str(), qstr_at(cm, name), rc->fun_data_len, pre.n_state, pre.n_exc_stack,
            pre.scope_flags, pre.n_pos_args, pre.n_kwonly_args, pre.n_def_pos_args,
            rc->n_children);
    size_t n_params = pre.n_pos_args + pre.n_kwonly_args;
    if (n_params) {
        fprintf(out, "%s  parameters:", indent.c_str());
        for (size_t i = 0; i < n_params; ++i) {
            fprintf(out, " %s", qstr_at(cm, ov_decode_uint(&info)));
        }
        fputc('\n', out);
    }
    if (info < info_end) {
        fprintf(out, "%s  lines:", indent.c_str());
        size_t off = 0, line = 1;
        for (const uint8_t *l = info; l < info_end;) {
            ov_code_lineinfo_t li = ov_bc_decode_lineinfo(&l);
            off += li.bc_increment;
            line += li.line_increment;
            fprintf(out, " %04zx:%zu", off, line);
        }
        fputc('\n', out);
    }
    // One byte per cell, directly after the info block; the first instruction follows the last of
    // them.
    const uint8_t *cells = info_end;
    if (pre.n_cell) {
        fprintf(out, "%s  cells:", indent.c_str());
        for (size_t i = 0; i < pre.n_cell; ++i) {
            fprintf(out, " %u", cells[i]);
        }
        fputc('\n', out);
    }
    // Printed offsets count from here and not from the start of fun_data, so jump targets match
    // the left column of the listing.
    const uint8_t *code = cells + pre.n_cell, *end = rc->fun_data + rc->fun_data_len;
    for (const uint8_t *ip = code; ip < end;) {
        ip = dump_insn(out, cm, code, ip, indent + "  ");
    }
    // Children follow their parent's code, indented by two more spaces, in the order that the
    // "child" operands number them.
    for (size_t i = 0; i < rc->n_children; ++i) {
        ovy_dump_raw_code(out, cm, rc->children[i], depth + 1);
    }
}

void ovy_dump_module(FILE *out, const ov_compiled_module_t *cm) {
    fprintf(out, "strings (%zu):\n", cm->n_qstr);
    for (size_t i = 0; i < cm->n_qstr; ++i) {
        qstr q = cm->context->constants.qstr_table[i];
        fprintf(out, "  %zu '%s'%s\n", i, qstr_str(q), q < OV_QSTRnumber_of_static ? " (static)" : "");
    }
    fprintf(out, "constants (%zu):\n", cm->n_obj);
    for (size_t i = 0; i < cm->n_obj; ++i) {
        fprintf(out, "  %zu ", i);
        print_obj(out, cm->context->constants.obj_table[i]);
        fputc('\n', out);
    }
    ovy_dump_raw_code(out, cm, cm->rc, 0);
}
