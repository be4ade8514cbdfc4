// Shared set-up of the compiler tests: compile a source text and show every raw code of the
// result as hex bytes, depth first (a function's children after it), with the module's string
// table, or the description of the exception the compile raised.
#pragma once
#include <cstdio>
#include <string>
#include <vector>
#include "parse_test_util.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/misc.h"
#include "py/rawcode.h"

namespace compile_test {

struct Compiled {
    std::vector<std::string> codes;    // fun_data of each raw code as "11 06 02 ..."
    std::vector<std::string> strings;  // the string table
    std::vector<ov_raw_code_t *> raw;  // same order as codes
    std::vector<ov_obj_t> consts;      // the constant table
    std::string error;                 // "Type: message @line" when the compile raised
    size_t n_rejected = 0;             // raw codes the bytecode checker refuses
};

inline std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

inline void walk(const ov_raw_code_t *rc, Compiled &out) {
    out.raw.push_back(const_cast<ov_raw_code_t *>(rc));
    out.codes.push_back(hex(rc->fun_data, rc->fun_data_len));
    for (size_t i = 0; i < rc->n_children; i++) {
        walk(rc->children[i], out);
    }
}

inline Compiled compile_src(const std::string &src, bool is_repl = false,
                            ov_parse_input_kind_t kind = OV_PARSE_FILE_INPUT) {
    Compiled out;
    ov_obj_t exc = parse_test::raised([&] {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<t>"), src.data(), src.size(), 0);
        ov_parse_tree_t tree = ov_parse(lex, kind);
        ov_module_context_t *ctx = m_new0(ov_module_context_t, 1);
        ov_compiled_module_t cm = {ctx, nullptr, 0, 0};
        ov_compile_to_module(&tree, qstr_from_str("<t>"), is_repl, &cm);
        walk(cm.rc, out);
        for (const ov_raw_code_t *rc : out.raw) {
            ov_bc_check_limits_t limits = {cm.n_qstr, cm.n_obj, rc->n_children};
            if (!ov_bc_check_fun_data(rc->fun_data, rc->fun_data_len, &limits)) {
                out.n_rejected++;
            }
        }
        for (size_t i = 0; i < cm.n_qstr; i++) {
            out.strings.push_back(qstr_str(ctx->constants.qstr_table[i]));
        }
        for (size_t i = 0; i < cm.n_obj; i++) {
            out.consts.push_back(ctx->constants.obj_table[i]);
        }
    });
    if (exc != OV_NULL_OBJ) {
        out.error = parse_test::describe_exception(exc);
    }
    return out;
}

}  // namespace compile_test
