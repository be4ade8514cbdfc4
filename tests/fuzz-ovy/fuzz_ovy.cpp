// Mutation fuzzer of the .ovy loader.
//
//   fuzz-ovy [--iterations N] [--seconds T] [--seed S] [--cases DIR] [--last FILE]
//
// Loads every file in DIR (kept crashers and edge cases), then N mutants of the built-in seeds.
// Each load must end in success or a clean exception. With --last, each input is written to
// FILE before it is tried, so the input of a crash is kept.
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>
#include "py/bc.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/stackctrl.h"

namespace {

// One static heap backs all loads here, and reset_heap hands it to the collector again from
// scratch. Whatever a load allocates, raw code included, stays usable only until the next reset,
// so nothing may keep a pointer into it across that call.
alignas(16) uint8_t heap[2 * 1024 * 1024];

using bytes = std::vector<uint8_t>;

// Seeds: the worked example, constants of every kind, exception blocks, a loop, a closure.
const std::vector<bytes> seeds = {
    {0x54, 0x06, 0x03, 0x1f, 0x04, 0x00, 0x0e, 'c', 'o', 'd', 'e', '.', 'p', 'y', 0x00, 0x0f,
     0x02, 'f', 0x00, 0x02, 'a', 0x00, 0x4c, 0x00, 0x02, 0x01, 0x32, 0x00, 0x16, 0x02, 0x51,
     0x63, 0x01, 0x48, 0x11, 0x06, 0x02, 0x03, 0x20, 0xb0, 0x81, 0xf2, 0x63},
    {0x54, 0x06, 0x03, 0x1f, 0x01, 0x01, 0x03, 0x0a, 0x08, 0x01, 0x04, 0x05, 0x02, 'h', 'i',
     0x00, 0x06, 0x01, 0x00, 0x00, 0x07, 0x03, '1', '2', '3', 0x00, 0x08, 0x03, '2', '.', '5',
     0x00, 0x09, 0x02, '2', 'j', 0x00, 0x0a, 0x01, 0x03, 0x30, 0x00, 0x02, 0x00, 0x23, 0x00,
     0x63},
    {0x54, 0x06, 0x03, 0x1f, 0x01, 0x01, 0x03, 0x07, 0x14, '-', '1', '2', '3', '4', '5', '6',
     '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x00, 0x30, 0x00, 0x02,
     0x00, 0x23, 0x00, 0x63},
    {0x54, 0x06, 0x03, 0x1f, 0x01, 0x00, 0x03, 0x68, 0x0d, 0x04, 0x00, 0x00, 0x48, 0x02, 0x4a,
     0x03, 0x59, 0x4a, 0x00, 0xb0, 0x63},
    {0x54, 0x06, 0x03, 0x1f, 0x01, 0x00, 0x03, 0x60, 0x28, 0x02, 0x00, 0x51, 0x5f, 0x4b, 0x03,
     0xc0, 0x42, 0x3b, 0x51, 0x63},
    {0x54, 0x06, 0x03, 0x1f, 0x01, 0x00, 0x03, 0x70, 0x0c, 0x02, 0x00, 0x49, 0x04, 0x40, 0x44,
     0x01, 0x51, 0x5d, 0x42, 0x37, 0x51, 0x63},
    {0x54, 0x06, 0x03, 0x1f, 0x02, 0x00, 0x03, 0x02, 'x', 0x00, 0x4c, 0x08, 0x03, 0x00, 0x00,
     0xb0, 0x20, 0x00, 0x01, 0x63, 0x01, 0x38, 0x09, 0x04, 0x00, 0x01, 0x25, 0x00, 0x63},
};

// The flag skips gc_deinit on the first call, when no heap has been set up yet. The string table
// is restarted right after gc_init on each reset, so strings interned by earlier files do not
// carry over.
void reset_heap() {
    static bool live = false;
    if (live) {
        gc_deinit();
    }
    gc_init(heap, heap + sizeof(heap));
    qstr_init();
    live = true;
}

// Walks accepted code with the trusting decoders over an exact-size copy.
void walk(const ov_raw_code_t *rc) {
    // The vector holds exactly fun_data_len bytes, so a decoder that reads one byte too far leaves
    // the allocation, which an address sanitizer can report. Reading rc->fun_data in place would
    // only run on into the rest of the big static heap.
    bytes copy(rc->fun_data, rc->fun_data + rc->fun_data_len);
    const uint8_t *p = copy.data();
    ov_bc_prelude_t pre;
    ov_bc_decode_prelude(&p, &pre);
    // A second cursor reads the number at the start of the info block without moving p. The value
    // is dropped, as only the read itself is being exercised. p then skips the info and cell bytes
    // together to reach the first opcode.
    const uint8_t *info = p;
    ov_decode_uint(&info);
    p += pre.n_info + pre.n_cell;
    const uint8_t *end = copy.data() + copy.size();
    while (p < end) {
        uint8_t op = *p++;
        switch (ov_bc_operand_kind(op)) {
            // The loader has already accepted this code, so an unknown opcode means its check and
            // the decoders disagree. The abort turns that into a crash the fuzzer's caller can
            // see.
            case OV_BC_OPERAND_INVALID:
                fprintf(stderr, "accepted code holds opcode 0x%02x\n", op);
                abort();
            case OV_BC_OPERAND_NONE:
                break;
            case OV_BC_OPERAND_SINT:
                ov_decode_sint(&p);
                break;
            case OV_BC_OPERAND_CHILD_BYTE:
                // Two operands follow this opcode, a variable-length number and then one plain
                // byte, so p must move past both or the next operand byte would be taken for an
                // opcode.
                ov_decode_uint(&p);
                p++;
                break;
            case OV_BC_OPERAND_SJUMP:
            case OV_BC_OPERAND_UJUMP:
                ov_bc_decode_jump(&p, ov_bc_is_signed_jump(op));
                break;
            case OV_BC_OPERAND_SJUMP_BYTE:
                ov_bc_decode_jump(&p, true);
                p++;
                break;
            default:
                ov_decode_uint(&p);
                break;
        }
    }
    // The loop tests p only between instructions, so an operand that runs over the end leaves p
    // beyond it, not equal to it. Well-formed code lands exactly on end.
    if (p != end) {
        fprintf(stderr, "accepted code ends inside an instruction\n");
        abort();
    }
    for (size_t i = 0; i < rc->n_children; ++i) {
        walk(rc->children[i]);
    }
}

// True when the file loaded.
bool try_load(const bytes &file) {
    // The context lives in this stack frame, so cm and its pointer are valid only until the
    // function returns. walk therefore has to run here and not in the caller.
    ov_module_context_t ctx = {};
    ov_compiled_module_t cm = {};
    cm.context = &ctx;
    nlr_buf_t nlr;
    // nlr_push returns 0 when it is first called. An exception raised by the load comes back to
    // the same point with a nonzero value, which skips the block and counts as a refusal. walk
    // runs after nlr_pop, so nothing it does can be mistaken for a refused file.
    if (nlr_push(&nlr) == 0) {
        ov_raw_code_load_mem(file.data(), file.size(), &cm);
        nlr_pop();
        walk(cm.rc);
        return true;
    }
    return false;
}

// Applies one to four edits to a copy of the input. The position is drawn anew for each edit
// because earlier ones may have changed the size. On an empty buffer only the insertion has an
// effect.
bytes mutate(std::mt19937 &rng, const bytes &in) {
    bytes b = in;
    int n = 1 + (int)(rng() % 4);
    // 0x40 is listed twice, so it is drawn for 2 of the 16 slots.
    static const uint8_t interesting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x40, 0x3f, 0x4b,
                                          0x40, 0x48, 0x49, 0x47, 0x5d, 0x63, 0x0a, 0xc0};
    for (int i = 0; i < n; ++i) {
        size_t pos = b.empty() ? 0 : rng() % b.size();
        switch (rng() % 6) {
            case 0:
                // Flips a single bit: 0x63 with bit 3 chosen becomes 0x6b.
                if (!b.empty()) b[pos] ^= (uint8_t)(1u << (rng() % 8));
                break;
            case 1:
                if (!b.empty()) b[pos] = interesting[rng() % sizeof(interesting)];
                break;
            case 2:
                b.insert(b.begin() + (long)pos, (uint8_t)rng());
                break;
            case 3:
                if (!b.empty()) b.erase(b.begin() + (long)pos);
                break;
            case 4:
                // Keeps the first pos bytes. As pos is below the size, a non-empty buffer loses at
                // least its last byte, and pos 0 empties it.
                b.resize(pos);
                break;
            case 5:
                if (!b.empty()) b[pos] = (uint8_t)rng();
                break;
        }
    }
    return b;
}

// The file is reopened and cut to zero length for each input, and closed before the load starts,
// so it holds the whole current input if the process dies.
void write_file(const char *path, const bytes &b) {
    FILE *f = fopen(path, "wb");
    if (f) {
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
}

bytes read_file(const std::string &path) {
    bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        return b;
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        b.insert(b.end(), buf, buf + n);
    }
    fclose(f);
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    long iterations = 1000;
    long seconds = 0;  // 0: no time limit
    unsigned seed = 1;
    const char *cases = nullptr, *last = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--iterations")) {
            iterations = atol(argv[i + 1]);
        } else if (!strcmp(argv[i], "--seconds")) {
            seconds = atol(argv[i + 1]);
        } else if (!strcmp(argv[i], "--seed")) {
            seed = (unsigned)atol(argv[i + 1]);
        } else if (!strcmp(argv[i], "--cases")) {
            cases = argv[i + 1];
        } else if (!strcmp(argv[i], "--last")) {
            last = argv[i + 1];
        } else {
            fprintf(stderr, "usage: fuzz-ovy [--iterations N] [--seconds T] [--seed S] "
                            "[--cases DIR] [--last FILE]\n");
            return 2;
        }
    }
    int top;
    // The address of a local in main marks where the collector's stack scan ends. The loads run in
    // deeper frames, so their references lie within the scanned range.
    gc_stack_set_top(&top);
    ov_stack_ctrl_init();
    ov_stack_set_limit(128 * 1024);
    reset_heap();

    long loaded = 0, refused = 0;
    if (cases) {
        if (DIR *d = opendir(cases)) {
            while (struct dirent *e = readdir(d)) {
                if (e->d_name[0] == '.') {
                    continue;
                }
                std::string path = std::string(cases) + "/" + e->d_name;
                try_load(read_file(path)) ? ++loaded : ++refused;
                // Each kept file starts on a fresh heap, so its result does not depend on the
                // files read before it.
                reset_heap();
            }
            closedir(d);
        }
    }
    for (size_t i = 0; i < seeds.size(); ++i) {
        // An unmutated seed that is refused ends the run with status 1, since its mutants would
        // then start from input that never gets past the loader. Seeds are not added to the
        // counters.
        if (!try_load(seeds[i])) {
            fprintf(stderr, "seed %zu does not load\n", i);
            return 1;
        }
    }
    std::mt19937 rng(seed);
    bytes current;
    time_t stop = seconds > 0 ? time(nullptr) + seconds : 0;
    long i = 0;
    // The clock is read only when i is a multiple of 1024, so a run can pass its time limit by up
    // to that many inputs. Both limits apply together: --seconds does not lift the iteration
    // count.
    for (; i < iterations && (stop == 0 || (i % 1024) || time(nullptr) < stop); ++i) {
        // About one mutant in four grows from the last mutant that loaded, once there is one. The
        // others start from a random seed, which keeps the run from drifting away from the seeds
        // for good.
        const bytes &base = (rng() % 4 == 0 && !current.empty()) ? current
                                                                 : seeds[rng() % seeds.size()];
        bytes m = mutate(rng, base);
        if (last) {
            write_file(last, m);
        }
        if (try_load(m)) {
            ++loaded;
            current = m;  // keep exploring from inputs that get through
        } else {
            ++refused;
        }
        // The first reset comes after i = 63, so up to 64 mutants share a heap and a load can meet
        // what earlier ones left behind.
        if (i % 64 == 63) {
            reset_heap();
        }
    }
    // i counts mutants only, while the other two numbers include the files from --cases: 1000
    // mutants and 5 cases add up to 1005.
    printf("fuzz-ovy: %ld inputs, %ld loaded, %ld refused\n", i, loaded, refused);
    return 0;
}
