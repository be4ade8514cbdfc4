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

alignas(16) uint8_t heap[8 * 1024 * 1024];

void usage(FILE *out) {
    fprintf(out,
            "usage: ovy-cross --dump FILE.ovy\n"
            "       ovy-cross FILE.py [-o FILE.ovy]\n"
            "\n"
            "  --dump FILE.ovy   check and disassemble a precompiled module\n"
            "  -h, --help        show this help\n");
}

void to_stderr(void *data, const char *str, size_t len) {
    fwrite(str, 1, len, stderr);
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
    if (argc == 3 && strcmp(argv[1], "--dump") == 0) {
        return dump(argv[2]);
    }
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc == 2 && argv[1][0] != '-') {
        return ovy_compile_file(argv[1], nullptr);
    }
    if (argc == 4 && argv[1][0] != '-' && strcmp(argv[2], "-o") == 0) {
        return ovy_compile_file(argv[1], argv[3]);
    }
    usage(stderr);
    return 2;
}
