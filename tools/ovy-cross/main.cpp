// ovy-cross: precompiles Python modules to .ovy files; --dump FILE.ovy shows one.
#include <cstdio>
#include <cstring>
#include <vector>
#include "compile_file.h"
#include "dump.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

// Turns a Python source file into a precompiled module, or prints the contents of a precompiled or
// freshly compiled one. main sets up the collected heap, the stack limit and the interned strings
// before any compiling or loading starts. With --dump the suffix picks the path: a .py file is
// compiled in memory and disassembled, other files are read whole and loaded. Both dump paths
// catch raised exceptions, print them to stderr and return 1; wrong usage returns 2.
alignas(16) uint8_t heap[8 * 1024 * 1024];

void usage(FILE *out) {
    fprintf(out,
            "usage: ovy-cross FILE.py [-o FILE.ovy] [-O LEVEL] [-s SOURCE_NAME]\n"
            "       ovy-cross --dump FILE.ovy|FILE.py [-O LEVEL]\n"
            "\n"
            "  -o FILE.ovy       output file (default: FILE.py with the suffix .ovy)\n"
            "  -O LEVEL          optimisation level 0-3 (default 0)\n"
            "  -s SOURCE_NAME    file name recorded for tracebacks (default: FILE.py as given)\n"
            "  --dump FILE       check and disassemble a precompiled module, or compile a\n"
            "                    source file and disassemble what the compiler made\n"
            "  -h, --help        show this help\n");
}

void to_stderr(void *data, const char *str, size_t len) {
    fwrite(str, 1, len, stderr);
}

// The length test keeps the suffix pointer inside the string. A bare ".py" has length 3, which is
// not above 3, so it is no source.
bool is_source(const char *path) {
    size_t n = strlen(path);
    return n > 3 && strcmp(path + n - 3, ".py") == 0;
}

int dump_source(const char *path, int opt) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass; a raise inside the block comes back here with a
    // non-zero result and falls to the error printing below. nlr_pop must run before the normal
    // return, because the buffer lives in this frame.
    if (nlr_push(&nlr) == 0) {
        ov_compiled_module_t cm = {};
        ovy_compile_source(path, nullptr, opt, &cm);
        ovy_dump_module(stdout, &cm);
        nlr_pop();
        return 0;
    }
    ov_print_t err = {nullptr, to_stderr};
    fprintf(stderr, "%s: ", path);
    ov_obj_print_helper(&err, (ov_obj_t)nlr.ret_val, PRINT_EXC);
    fputc('\n', stderr);
    return 1;
}

int dump(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    fclose(f);
    // Printed before the load, so the header shows even when the loader then raises. A first byte
    // outside 0x20 to 0x7e prints as '?'.
    if (data.size() >= 4) {
        printf("%s: magic '%c', version %u, features 0x%02x, small int bits %u\n", path,
               data[0] >= 0x20 && data[0] < 0x7f ? data[0] : '?', data[1], data[2], data[3]);
    }
    ov_module_context_t ctx = {};
    ov_compiled_module_t cm = {};
    cm.context = &ctx;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_raw_code_load_mem(data.data(), data.size(), &cm);
        ovy_dump_module(stdout, &cm);
        nlr_pop();
        return 0;
    }
    ov_print_t err = {nullptr, to_stderr};
    fprintf(stderr, "%s: ", path);
    ov_obj_print_helper(&err, (ov_obj_t)nlr.ret_val, PRINT_EXC);
    fputc('\n', stderr);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    int here;
    gc_init(heap, heap + sizeof(heap));
    gc_stack_set_top(&here);
    ov_stack_ctrl_init();
    ov_stack_set_limit(256 * 1024);
    qstr_init();
    const char *in = nullptr, *out = nullptr, *source_name = nullptr;
    bool dumping = false;
    int opt = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // An option given last without its value fails its branch and ends in the usage message
        // with status 2.
        bool has_value = i + 1 < argc;
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            usage(stdout);
            return 0;
        } else if (strcmp(a, "--dump") == 0 && has_value) {
            dumping = true;
            in = argv[++i];
        } else if (strcmp(a, "-o") == 0 && has_value) {
            out = argv[++i];
        } else if (strcmp(a, "-s") == 0 && has_value) {
            source_name = argv[++i];
        } else if (strcmp(a, "-O") == 0 && has_value) {
            const char *v = argv[++i];
            // Accepts exactly one digit: "2" gives level 2, while "12" fails on its second
            // character.
            if (v[0] < '0' || v[0] > '3' || v[1] != 0) {
                fprintf(stderr, "ovy-cross: -O takes a level from 0 to 3\n");
                return 2;
            }
            opt = v[0] - '0';
        } else if (a[0] != '-' && !in) {
            in = a;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (!in) {
        usage(stderr);
        return 2;
    }
    if (dumping) {
        return is_source(in) ? dump_source(in, opt) : dump(in);
    }
    return ovy_compile_file(in, out, source_name, opt);
}

