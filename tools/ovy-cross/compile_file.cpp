// ovy-cross's compile path (see compile_file.h).
#include "compile_file.h"
#include <cstdio>
#include <string>
#include <vector>
#include "py/compile.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/print.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// Turns one Python source file into a saved bytecode file. The source is read whole into memory,
// lexed, parsed and compiled into a module structure, which is then serialised through a print
// object whose callback writes to a stdio stream. Errors travel as non-local jumps, so compiling
// needs an nlr_push in a caller.
void to_file(void *data, const char *str, size_t len) {
    fwrite(str, 1, len, (FILE *)data);
}

bool read_all(const char *path, std::vector<char> *data) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        data->insert(data->end(), buf, buf + n);
    }
    fclose(f);
    return true;
}

}  // namespace

void ovy_compile_source(const char *in, const char *source_name, int opt, ov_compiled_module_t *cm) {
    std::vector<char> src;
    if (!read_all(in, &src)) {
        ov_raise_msg(&ov_type_OSError, OV_ERROR_TEXT("can't read the source file"));
    }
    // This is global interpreter state, so it has to be set before parsing and compiling, and it
    // stays set afterwards.
    OV_STATE_VM(ov_optimise_value) = opt;
    qstr source = qstr_from_str(source_name ? source_name : in);
    ov_lexer_t *lex = ov_lexer_new_from_str_len(source, src.data(), src.size(), 0);
    ov_parse_tree_t tree = ov_parse(lex, OV_PARSE_FILE_INPUT);
    cm->context = m_new0(ov_module_context_t, 1);
    ov_compile_to_module(&tree, source, false, cm);
}

int ovy_compile_file(const char *in, const char *out, const char *source_name, int opt) {
    std::string out_path = out ? out : in;
    if (!out) {
        // "a.py" becomes "a.ovy", while "a.txt" becomes "a.txt.ovy".
        if (out_path.size() > 3 && out_path.compare(out_path.size() - 3, 3, ".py") == 0) {
            out_path.resize(out_path.size() - 3);
        }
        out_path += ".ovy";
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_compiled_module_t cm = {};
        ovy_compile_source(in, source_name, opt, &cm);
        // Opened only once compilation has succeeded, so a syntax error leaves an earlier output
        // file intact.
        FILE *f = fopen(out_path.c_str(), "wb");
        if (!f) {
            // The jump buffer lives in this stack frame, so it must be unlinked before returning.
            nlr_pop();
            perror(out_path.c_str());
            return 1;
        }
        ov_print_t print = {f, to_file};
        ov_raw_code_save(&cm, &print);
        fclose(f);
        nlr_pop();
        return 0;
    }
    ov_print_t err = {stderr, to_file};
    ov_obj_print_helper(&err, (ov_obj_t)nlr.ret_val, PRINT_EXC);
    fputc('\n', stderr);
    return 1;
}
