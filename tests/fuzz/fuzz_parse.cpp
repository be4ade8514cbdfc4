// Random-mutation fuzzer for the lexer and parser. Each input is a seed source (built in, or a
// file from the regression directory) mutated by byte flips, insertions, deletions and splices,
// then parsed as a module, a prompt line and an expression. Exceptions are expected; a crash,
// a sanitizer report or a hang is a finding. Inputs that crashed once are kept in the
// regression directory and are run unmutated first.
//
//   fuzz-parse [--iterations N] [--seconds S] [--seed X] [--regressions DIR] [--save DIR]
#include <dirent.h>
#include <pthread.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/stackctrl.h"

namespace {

// Each parse gets this memory as a newly initialised heap, so tokens, strings and trees from one
// input cannot affect the next.
alignas(16) uint8_t heap[512 * 1024];

// Not all of these are valid source: one mixes a tab with spaces and ends on an indent that
// matches no open block, so error paths are starting points too. All are run unmutated and then
// serve as the first pool entries.
const char *const kSeeds[] = {
    "def f(a, b=1, *c, d, **e) -> int:\n    '''doc'''\n    return a + b * 2 ** -c\n",
    "class C(B, metaclass=M):\n    x: int = 3\n    @prop\n    def g(self): pass\n",
    "for i in range(10):\n    if i % 2 == 0 and not i > 5 or i is None:\n        continue\nelse:\n    break\n",
    "try:\n    x = [i for i in y if i]\nexcept (E, F) as e:\n    raise G from e\nfinally:\n    del x\n",
    "with open(p) as f, g() as h:\n    data = f.read()[1:-1:2]\n",
    "x = {1: 'a', **d}\ny = {1, 2, *s}\nz = (1, 2, (3,), ())\n",
    "async def f():\n    await g()\n    async for x in y:\n        yield x\n    async with a as b: pass\n",
    "lambda x, *, y=2: (x if y else -x) | ~y ^ x & 3 << 1 >> 2\n",
    "f'{x!r:>{w}} {y=} {{z}}' 'plain' b'\\x00\\777' r'\\n' '''tri\nple'''\n",
    "_C = const(1 << 4)\nN = const(_C + 1)\nprint(errno.ENOENT, N)\n",
    "from ..a.b import (c as d, e,)\nimport x.y as z, w\nglobal q\nnonlocal r\n",
    "assert x, 'msg'\nwhile (n := n - 1) > 0: pass\na, *b = c\na[1, 2:3, ...] += 0x1e5 + 1.5e-3j + 0o17 + 0b11\n",
    "if a:\n\tb\n        c\n  d\n",
    "x = (((((((((((1)))))))))))\n[[[[[[[[[]]]]]]]]]\n",
    "@d.e(1)\nclass K: ...\nx = \\\n  1\n",
};

// The sum of lowest address and size is the high end of the stack. Taking it from the thread's
// attributes covers all frames, whichever function asks.
char *machine_stack_top() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

// One parse in a fresh heap; every outcome but a crash is fine.
void run_one(const std::string &src, ov_parse_input_kind_t kind) {
    gc_init(heap, heap + sizeof(heap));
    qstr_init();
    nlr_buf_t nlr;
    // A syntax error raised by the lexer or parser returns here with a nonzero value and skips the
    // block, including the nlr_pop that only the normal path needs.
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<fuzz>"), src.data(), src.size(), 0);
        ov_parse_tree_t tree = ov_parse(lex, kind);
        // Only a finished parse has a tree to clear. When the parse raised, whatever it had built
        // goes with the heap in gc_deinit.
        ov_parse_tree_clear(&tree);
        nlr_pop();
    }
    gc_deinit();
}

// Each kind is a separate run with its own heap and exception handler, so an error in one does not
// keep the others from being tried.
void run_all_kinds(const std::string &src) {
    run_one(src, OV_PARSE_FILE_INPUT);
    run_one(src, OV_PARSE_SINGLE_INPUT);
    run_one(src, OV_PARSE_EVAL_INPUT);
}

// Several entries are cut-off tokens, such as an opening quote, a lone backslash or 0x with no
// digits, so inserting one can change how all the text after it is split up.
const char *const kFragments[] = {"(", ")", "[", "]", "{", "}", "'", "\"", "'''", "f'", "{x}", "\\",
                                  "\n", "\t", "    ", ":", ",", "=", "const(", "errno.", "lambda",
                                  "not ", " or ", "**", "0x", "1e", "..", "\\N", "\\x", "\r", "#"};

// Up to four edits build on each other, and each draws its position from the length the previous
// one left. The input is copied, so pool entries are not altered.
std::string mutate(std::mt19937 &rng, const std::string &in, const std::vector<std::string> &pool) {
    std::string s = in;
    int rounds = 1 + (int)(rng() % 4);
    for (int r = 0; r < rounds; r++) {
        // The range includes the end: for 10 bytes pos is 0 to 10. Inserting at 10 appends, while
        // the cases that index a byte wrap 10 round to 0.
        size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 6) {
            case 0:  // flip a byte
                if (!s.empty()) {
                    s[pos % s.size()] ^= (char)(1u << (rng() % 8));
                }
                break;
            case 1:  // random byte
                // Any byte can appear, zero included. run_one passes the length explicitly, so a
                // zero byte does not cut the source short.
                s.insert(pos, 1, (char)(rng() % 256));
                break;
            case 2:  // delete a run
                if (!s.empty()) {
                    s.erase(pos % s.size(), 1 + rng() % 8);
                }
                break;
            case 3:  // interesting fragment
                s.insert(pos, kFragments[rng() % (sizeof(kFragments) / sizeof(kFragments[0]))]);
                break;
            case 4: {  // splice from another input
                const std::string &o = pool[rng() % pool.size()];
                if (!o.empty()) {
                    size_t a = rng() % o.size();
                    // substr stops at the end of the other input, so the splice is 1 to 40 bytes
                    // or whatever remains after a.
                    s.insert(pos, o.substr(a, 1 + rng() % 40));
                }
                break;
            }
            default:  // repeat a slice (deep nesting, long lines)
                if (!s.empty()) {
                    size_t a = pos % s.size();
                    std::string slice = s.substr(a, 1 + rng() % 4);
                    // At most 200 copies of 4 bytes, 800 in all, are added. A slice "[" with n =
                    // 150 gives 151 opening brackets in a row.
                    int n = 1 + (int)(rng() % 200);
                    std::string rep;
                    for (int i = 0; i < n; i++) {
                        rep += slice;
                    }
                    s.insert(a, rep);
                }
                break;
        }
    }
    // Mutants are fed back into the pool, so the cap keeps their length from building up over many
    // rounds. The cut may fall inside a token.
    if (s.size() > 8192) {
        s.resize(8192);
    }
    return s;
}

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
    // Only when both limits are missing does the default apply. --iterations 0 is a given value,
    // so it runs the regression cases and seeds and then stops.
    if (iterations < 0 && seconds < 0) {
        iterations = 1000;
    }
    gc_stack_set_top(machine_stack_top());
    ov_stack_set_top(machine_stack_top());
    ov_stack_set_limit(256 * 1024);

    std::vector<std::string> pool(std::begin(kSeeds), std::end(kSeeds));
    size_t regression_count = 0;
    if (!regressions.empty()) {
        // A directory that cannot be opened is passed over, and the summary then reports 0
        // regression cases.
        if (DIR *d = opendir(regressions.c_str())) {
            while (dirent *e = readdir(d)) {
                // Skips the entries for the directory itself and its parent, along with hidden
                // files.
                if (e->d_name[0] == '.') {
                    continue;
                }
                std::string src = read_file(regressions + "/" + e->d_name);
                run_all_kinds(src);
                // The order readdir returns the files in decides their pool index, so the same
                // seed repeats a run only with the same directory order.
                pool.push_back(src);
                regression_count++;
            }
            closedir(d);
        }
    }
    for (const char *s : kSeeds) {
        run_all_kinds(s);
    }

    // What the parser does with an input has no influence on later choices, so the seed and the
    // starting pool alone determine the sequence of mutants.
    std::mt19937 rng(seed);
    auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (;; done++) {
        // Either limit ends the loop when it was given, whichever is reached first.
        if (iterations >= 0 && done >= iterations) {
            break;
        }
        if (seconds >= 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds) {
            break;
        }
        std::string src = mutate(rng, pool[rng() % pool.size()], pool);
        if (!save.empty()) {
            // The input under test, so that a crash leaves it behind.
            std::ofstream(save + "/current.py", std::ios::binary) << src;
        }
        run_all_kinds(src);
        // Every 64th mutant joins the pool, starting with the first, whether or not it parsed.
        // With the 15 built-in seeds and no regression files, 241 additions fill it to 256, the
        // last at done = 15360.
        if (done % 64 == 0 && pool.size() < 256) {
            pool.push_back(src);
        }
    }
    // Printed only if the process survived all inputs. The seed is included so that the run can be
    // started again with the same choices.
    printf("fuzz-parse: %ld inputs, %zu regression cases, seed %u: no crash\n", done, regression_count, seed);
    return 0;
}
