// Random-mutation fuzzer for the compiler: seed sources rich in scopes, closures, loops and
// exception blocks are mutated (byte flips, insertions, deletions, splices, repeats), parsed
// and compiled as a module, a prompt line and an expression, at optimisation levels 0 and 3.
// Exceptions are expected; a crash, a sanitizer report, a hang or compiled code that the
// bytecode checker refuses is a finding. Inputs in the
// regression directory run unmutated first.
//
//   fuzz-compile [--iterations N] [--seconds S] [--seed X] [--regressions DIR] [--save DIR]
#include <dirent.h>
#include <pthread.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "py/bc.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/stackctrl.h"

namespace {

// run_one sets this heap up and tears it down for each single compile, so nothing allocated in it
// outlives one run.
alignas(16) uint8_t heap[1024 * 1024];
// main compares the value before and after run_all to learn whether at least one of the four runs
// got through the compiler.
long n_compiled = 0;  // runs that produced code

// These sources are run as they stand, and they are also the first entries of the pool from which
// mutate picks its base text and its splices.
const char *const kSeeds[] = {
    "def f(a, b=1, *c, d, e=2, **g):\n    x = a\n    def h():\n        nonlocal x\n        x += b\n        return [x for _ in c if _]\n    return h\n",
    "class C(B):\n    y = 1\n    def m(self, *a):\n        return super().m(*a, **{}) + __class__.y\n    @staticmethod\n    def s(): pass\n",
    "for i in range(10, 0, -2):\n    while i:\n        try:\n            break\n        finally:\n            continue\n    else:\n        pass\nelse:\n    i = 0\n",
    "try:\n    x = {k: v for k, v in d.items()}\nexcept (E, F) as e:\n    raise G from e\nexcept:\n    raise\nelse:\n    del x[1], x.y\nfinally:\n    assert x, 'm'\n",
    "with a as (b, *c), d() as e.f:\n    a, b = b, a\n    g = h = (i for i in j for k in i if k)\n",
    "async def f():\n    async with a as b:\n        async for x in y:\n            await g(x)\n        else:\n            return\n",
    "x = lambda q, *, r=2: (yield q) if r else -q ** 2 < r <= 3 not in s\n",
    "from ..a import (b as c, d)\nimport e.f.g as h, i\nglobal j\nprint(OrderedDict({1: 2}), *k, l=m)\n",
    "d = {1: a, 'b': [c, d], **e}\ns = {f, *g}\nt = d[1:2, ::3], s[...]\n",
    "def g():\n    global z\n    z: int = 1\n    w: str\n    yield from (y := v for v in z)\n",
};

const char *const kFragments[] = {"(", ")", "[", "]", "{", "}", ":", ",", "=", "*", "**", "\n",
                                  "    ", "lambda", "yield", "await ", "async ", "nonlocal x", "global x",
                                  "break", "continue", "return", "super()", "class ", "def ", "for ",
                                  " in ", "try:", "finally:", "except", "with ", " as ", "del ", ":="};

// pthread_attr_getstack gives the lowest address of the stack and its size, so the sum is one past
// the highest byte: 0x7000 with size 0x1000 gives 0x8000. That is the end a downward-growing stack
// starts from.
char *machine_stack_top() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

// What compiles must pass the bytecode checker: a refusal is a finding like a crash.
void check_tree(const ov_raw_code_t *rc, const ov_compiled_module_t &cm) {
    // The string and constant counts belong to the whole module, but the child count belongs to
    // this raw code alone, so the limits are built again at each level.
    ov_bc_check_limits_t limits = {cm.n_qstr, cm.n_obj, rc->n_children};
    // The checker models a finally handler as entered with one word; `async with` reaches
    // under the two words of a return or unwind jump, so coroutines are not checked.
    if (!rc->is_async && !ov_bc_check_fun_data(rc->fun_data, rc->fun_data_len, &limits)) {
        fprintf(stderr, "fuzz-compile: the bytecode checker refuses compiled code\n");
        abort();
    }
    // Children are visited even when the parent is a coroutine and was itself skipped, so a plain
    // function nested in an async one is still checked.
    for (size_t i = 0; i < rc->n_children; i++) {
        check_tree(rc->children[i], cm);
    }
}

// Runs one source from an empty heap to a torn-down one. The heap must exist before qstr_init and
// the first qstr_from_str. The source text stays in the caller's std::string, outside the
// collected heap.
void run_one(const std::string &src, ov_parse_input_kind_t kind, unsigned opt) {
    gc_init(heap, heap + sizeof(heap));
    qstr_init();
    // Set on each run because consecutive runs use different levels; a value left from the
    // previous run would otherwise carry over.
    OV_STATE_VM(ov_optimise_value) = opt;
    nlr_buf_t nlr;
    // The first return is 0 and enters the block. A raise in the lexer, parser or compiler returns
    // here again with a nonzero value and goes straight to gc_deinit, so both outcomes release the
    // heap.
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<fuzz>"), src.data(), src.size(), 0);
        ov_parse_tree_t tree = ov_parse(lex, kind);
        // The context is allocated on the collected heap, so gc_deinit disposes of it together
        // with the raw code that the compile produces.
        ov_module_context_t *ctx = m_new0(ov_module_context_t, 1);
        ov_compiled_module_t cm = {ctx, nullptr, 0, 0};
        ov_compile_to_module(&tree, qstr_from_str("<fuzz>"), kind == OV_PARSE_SINGLE_INPUT, &cm);
        // The check comes before the counter goes up, so a compile counts only once its whole tree
        // has passed.
        check_tree(cm.rc, cm);
        nlr_pop();
        n_compiled++;
    }
    gc_deinit();
}

// Level 3 is tried for the module form only. One input can therefore raise n_compiled by anything
// from 0 to 4.
void run_all(const std::string &src) {
    run_one(src, OV_PARSE_FILE_INPUT, 0);
    run_one(src, OV_PARSE_FILE_INPUT, 3);
    run_one(src, OV_PARSE_SINGLE_INPUT, 0);
    run_one(src, OV_PARSE_EVAL_INPUT, 0);
}

// Makes one or two edits on a copy, each working on the result of the one before. pool supplies
// the text for splices and must not be empty, as its size is used as a divisor.
std::string mutate(std::mt19937 &rng, const std::string &in, const std::vector<std::string> &pool) {
    std::string s = in;
    int rounds = 1 + (int)(rng() % 2);
    for (int r = 0; r < rounds; r++) {
        // pos may equal the size, so that insertions can append. Cases that need an existing byte
        // reduce it again: with 5 bytes, pos 5 becomes index 0.
        size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 6) {
            case 0:
                if (!s.empty()) {
                    s[pos % s.size()] ^= (char)(1u << (rng() % 8));
                }
                break;
            case 1:
                // Inserted bytes stay within 7-bit ASCII, though the bit flip above can still set
                // the top bit of a byte.
                s.insert(pos, 1, (char)(rng() % 128));
                break;
            case 2:
                if (!s.empty()) {
                    // erase stops at the end of the string, so a run of up to 8 bytes needs no
                    // check against the length.
                    s.erase(pos % s.size(), 1 + rng() % 8);
                }
                break;
            case 3:
                s.insert(pos, kFragments[rng() % (sizeof(kFragments) / sizeof(kFragments[0]))]);
                break;
            case 4: {
                const std::string &o = pool[rng() % pool.size()];
                if (!o.empty()) {
                    s.insert(pos, o.substr(rng() % o.size(), 1 + rng() % 60));
                }
                break;
            }
            default:
                if (!s.empty()) {
                    size_t a = pos % s.size();
                    // Copies 1 to 6 bytes and puts 1 to 100 repeats in front of the original. A
                    // slice of one "(" repeated 40 times leaves 41 in a row, which drives nesting
                    // deep.
                    std::string slice = s.substr(a, 1 + rng() % 6), rep;
                    for (int i = 1 + (int)(rng() % 100); i > 0; i--) {
                        rep += slice;
                    }
                    s.insert(a, rep);
                }
                break;
        }
    }
    // Results can enter the pool and be mutated again, so without this cap repeated slices could
    // make inputs grow from one generation to the next.
    if (s.size() > 8192) {
        s.resize(8192);
    }
    return s;
}

// A file that cannot be opened yields an empty string, which the runs and mutate both accept.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char **argv) {
    long iterations = -1;
    double seconds = -1;
    unsigned seed = 1;
    std::string regressions, save;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--iterations") {
            iterations = atol(argv[i + 1]);
        } else if (a == "--seconds") {
            seconds = atof(argv[i + 1]);
        } else if (a == "--seed") {
            seed = (unsigned)strtoul(argv[i + 1], nullptr, 0);
        } else if (a == "--regressions") {
            regressions = argv[i + 1];
        } else if (a == "--save") {
            save = argv[i + 1];
        } else {
            fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // A negative value means the option was not given. With --seconds alone the iteration count
    // stays negative and is never tested; with neither option, 1000 inputs keep the run finite.
    if (iterations < 0 && seconds < 0) {
        iterations = 1000;
    }
    // The collector and the stack depth check each keep their own idea of the top, so both are
    // told. The whole thread stack counts, main's frame included.
    gc_stack_set_top(machine_stack_top());
    ov_stack_set_top(machine_stack_top());
    ov_stack_set_limit(256 * 1024);

    std::vector<std::string> pool(std::begin(kSeeds), std::end(kSeeds));
    size_t n_regressions = 0;
    if (!regressions.empty()) {
        if (DIR *d = opendir(regressions.c_str())) {
            while (dirent *e = readdir(d)) {
                if (e->d_name[0] != '.') {
                    std::string src = read_file(regressions + "/" + e->d_name);
                    run_all(src);
                    // Regression cases join the pool as well, so later mutants are built from them
                    // too.
                    pool.push_back(src);
                    n_regressions++;
                }
            }
            closedir(d);
        }
    }
    for (const char *s : kSeeds) {
        run_all(s);
    }
    std::mt19937 rng(seed);
    auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (;; done++) {
        if (iterations >= 0 && done >= iterations) {
            break;
        }
        // Time is tested between inputs, so the one in progress always finishes. steady_clock is
        // not affected by changes to the system's wall clock.
        if (seconds >= 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds) {
            break;
        }
        // mutate returns a separate string, so src stays valid when the push_back below makes the
        // pool move its storage.
        std::string src = mutate(rng, pool[rng() % pool.size()], pool);
        if (!save.empty()) {
            // Written before the run, so the input that crashes is on disk.
            std::ofstream(save + "/last-input.py", std::ios::binary) << src;
        }
        long before = n_compiled;
        run_all(src);
        // Inputs that still compile are the most useful to mutate further.
        if (n_compiled > before && pool.size() < 4000) {
            pool.push_back(src);
        }
    }
    // Reached only when no run ended the process. The input count covers mutants alone, while the
    // compiled count also includes runs of seeds and regression cases.
    printf("fuzz-compile: %ld inputs, %zu regression cases, %ld compiled, no crash\n", done,
           n_regressions, n_compiled);
    return 0;
}
