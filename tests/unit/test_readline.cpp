// The line editor fed from byte tables: keys in, exact echo and resulting line out; history,
// automatic indentation, statement continuation and completion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/vstr.h"
#include "shared/readline.h"
#include "shared/repl.h"
#include "supervisor/port.h"

namespace {

constexpr size_t HEAP_SIZE = 32 * 1024;
alignas(16) uint8_t heap_buf[HEAP_SIZE];

std::string echoed;
void capture_strn(void *, const char *s, size_t n) { echoed.append(s, n); }
const ov_print_t capture = {nullptr, capture_strn};

class Readline : public ::testing::Test {
protected:
    vstr_t line;
    void SetUp() override {
        static bool outer_heap_ready = false;
        if (!outer_heap_ready) {
            port_heap_init();
            outer_heap_ready = true;
        }
        gc_stack_set_top(nullptr);
        gc_init(heap_buf, heap_buf + HEAP_SIZE);
        qstr_init();
        readline_init0();
        readline_set_output(&capture);
        ov_repl_set_attr_lookup(nullptr);
        ov_repl_set_builtin_modules(nullptr, 0);
        vstr_init(&line, 32);
        echoed.clear();
    }
    void TearDown() override {
        readline_set_output(nullptr);
        gc_deinit();
    }
    // Starts a line (buffer prefix before, prompt "> ") and feeds keys; returns the first
    // result other than -1, or -1 if the keys ran out.
    int feed(const std::string &keys, const std::string &before = "") {
        vstr_reset(&line);
        vstr_add_strn(&line, before.data(), before.size());
        echoed.clear();
        readline_init(&line, "> ");
        for (unsigned char c : keys) {
            int r = readline_process_char(c);
            if (r >= 0) {
                return r;
            }
        }
        return -1;
    }
    std::string text() { return std::string(vstr_str(&line), vstr_len(&line)); }
};

struct edit_case {
    const char *name;
    std::string keys;
    std::string line;  // buffer when the line ended
    std::string echo;  // everything after the prompt
};

TEST_F(Readline, KeysGiveExactEchoAndLine) {
    const std::string LEFT = "\x1b[D", RIGHT = "\x1b[C";
    const std::vector<edit_case> cases = {
        {"plain", "abc\r", "abc", "abc\r\n"},
        {"insert in the middle", "ac" + LEFT + "b\r", "abc", "ac\bbc\b\r\n"},
        {"backspace at end", "abc\x7f\r", "ab", "abc\b\x1b[K\r\n"},
        {"backspace at the start does nothing", "\x08" "a\r", "a", "a\r\n"},
        {"backspace in the middle", "abc" + LEFT + "\x08\r", "ac", "abc\b\b\x1b[Kc\b\r\n"},
        {"CTRL-A home then insert", "bc\x01" "a\r", "abc", "bc\b\babc\b\b\r\n"},
        {"CTRL-E end", "ab\x01\x05" "c\r", "abc", "ab\b\babc\r\n"},
        {"home and end keys", "ab\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~!\r", "ab!",
         "ab\b\bab\b\bab\b\bab\b\bab!\r\n"},
        {"delete key", "abc\x01\x1b[3~\r", "bc", "abc\b\b\b\x1b[Kbc\b\b\r\n"},
        {"delete at end does nothing", "ab\x1b[3~\r", "ab", "ab\r\n"},
        {"right stops at the end", "a" + RIGHT + "b\r", "ab", "ab\r\n"},
        {"left stops at the line start", "a" + LEFT + LEFT + "b\r", "ba", "a\bba\b\r\n"},
        {"long move back uses a count", "abcdef\x01", "abcdef", "abcdef\x1b[6D"},
        {"unknown escape ends the sequence", "\x1b[Zx\x1bxy\r", "xy", "xy\r\n"},
        {"other control bytes ignored", "a\x02\x04\x07\x0b" "b\r", "ab", "ab\r\n"},
        {"tab after a space inserts four spaces", "a \t\r", "a     ", "a     \r\n"},
        {"ctrl-L redraws", "ab\x01\x0c", "ab", "ab\b\b\x1b[;H\x1b[2J> ab\b\b"},
        // Characters, not bytes: the cursor steps over whole UTF-8 sequences.
        {"two-byte character", "\xc3\xa9\r", "\xc3\xa9", "\xc3\xa9\r\n"},
        {"left over a character then insert", "\xc3\xa9" + LEFT + "x\r", "x\xc3\xa9",
         "\xc3\xa9\bx\xc3\xa9\b\r\n"},
        {"backspace removes the whole character", "a\xe2\x82\xac\x7f\r", "a", "a\xe2\x82\xac\b\x1b[K\r\n"},
        {"delete removes the whole character", "\xf0\x9f\x90\x8d" "b\x01\x1b[3~\r", "b",
         "\xf0\x9f\x90\x8d" "b\b\b\x1b[Kb\b\r\n"},
        {"right over a character", "\xc3\xa9z\x01" + RIGHT + "y\r", "\xc3\xa9yz",
         "\xc3\xa9z\b\b\xc3\xa9yz\b\r\n"},
    };
    for (const auto &c : cases) {
        int r = feed(c.keys);
        bool ended = !c.keys.empty() && c.keys.back() == '\r';
        EXPECT_EQ(r, ended ? 0 : -1) << c.name;
        EXPECT_EQ(text(), c.line) << c.name;
        EXPECT_EQ(echoed, "> " + c.echo) << c.name;
    }
}

TEST_F(Readline, ControlKeysReturnOnlyOnAnEmptyLine) {
    for (int key = 1; key <= 5; key++) {
        EXPECT_EQ(feed(std::string(1, char(key))), key);
    }
    EXPECT_EQ(feed("ab\x03"), 3);  // CTRL-C also abandons typed text
    EXPECT_EQ(feed("ab\x04\x02"), -1);
    // A continuation line counts as empty until something is typed on it.
    EXPECT_EQ(feed("\x04", "x = (\n"), 4);
}

TEST_F(Readline, LineEndPairsCountOnce) {
    EXPECT_EQ(feed("a\r"), 0);
    EXPECT_EQ(feed("\nb\r"), 0);  // the LF of CR LF is dropped, not an empty line
    EXPECT_EQ(text(), "b");
    EXPECT_EQ(echoed, "> b\r\n");
    EXPECT_EQ(feed("\r"), 0);  // the same byte again is a new line end
    EXPECT_EQ(feed("c\n"), 0);  // a pair only directly follows the line end
    EXPECT_EQ(text(), "c");
    EXPECT_EQ(feed("\n"), 0);
    EXPECT_EQ(feed("\rd\r"), 0);
    EXPECT_EQ(text(), "d");
}

TEST_F(Readline, HistoryRecallAndLimits) {
    for (const char *entry : {"one", "two", "two", "", "three"}) {
        feed(std::string(entry) + "\r");
    }
    EXPECT_STREQ(readline_history(0), "three");
    EXPECT_STREQ(readline_history(1), "two");  // a repeat of the newest is not stored
    EXPECT_STREQ(readline_history(2), "one");
    EXPECT_EQ(readline_history(3), nullptr);

    const std::string UP = "\x1b[A", DOWN = "\x1b[B";
    EXPECT_EQ(feed("xy" + UP + UP + "\r"), 0);
    EXPECT_EQ(text(), "two");
    EXPECT_EQ(echoed, "> xy\b\bthree\x1b[5D\x1b[Ktwo\r\n") << "long step back and erase of a shorter line";
    EXPECT_EQ(feed(UP + UP + UP + UP + UP + "\r"), 0);
    EXPECT_EQ(text(), "one") << "stops at the oldest";
    EXPECT_EQ(feed(UP + DOWN + DOWN + "z\r"), 0);
    EXPECT_EQ(text(), "z") << "down past the newest is an empty line";

    for (int i = 0; i < 10; i++) {
        feed("line" + std::to_string(i) + "\r");
    }
    EXPECT_STREQ(readline_history(0), "line9");
    EXPECT_STREQ(readline_history(7), "line2");
    EXPECT_EQ(readline_history(8), nullptr);

    readline_init0();
    EXPECT_EQ(readline_history(0), nullptr);
    EXPECT_EQ(feed(UP + "\r"), 0);
    EXPECT_EQ(text(), "");
}

TEST_F(Readline, HistoryEntryThatDoesNotFitIsSkipped) {
    feed("kept\r");
    gc_lock();
    feed("lost\r");
    gc_unlock();
    EXPECT_STREQ(readline_history(0), "kept");
}

TEST_F(Readline, AutomaticIndentation) {
    feed("x\r");  // a statement's first line enables indentation for its continuation lines
    // After "if 1:" the continuation line starts with one level, echoed.
    EXPECT_EQ(feed("print(1)\r", "if 1:\n"), 0);
    EXPECT_EQ(echoed, "> " "    print(1)\r\n");
    EXPECT_EQ(text(), "if 1:\n    print(1)");
    // The indentation of the line before is kept; a ':' adds a level.
    feed("", "if 1:\n    x\n");
    EXPECT_EQ(text(), "if 1:\n    x\n    ");
    feed("", "if 1:\n    for i in x:\n");
    EXPECT_EQ(text(), "if 1:\n    for i in x:\n        ");
    // A space typed first turns one level into exactly one space.
    EXPECT_EQ(feed(" \r", "if 1:\n"), 0);
    EXPECT_EQ(text(), "if 1:\n ");
    EXPECT_EQ(echoed, "> " "    \b\b\b\x1b[K\r\n");
    // A tab typed first keeps the indentation and inserts nothing.
    feed("\tx\r", "if 1:\n");
    EXPECT_EQ(text(), "if 1:\n    x");
    // Backspace over automatic indentation removes a whole level.
    feed("\x7f\r", "if 1:\n    for i in x:\n");
    EXPECT_EQ(text(), "if 1:\n    for i in x:\n    ");
    // Two blank lines in a row end the automatic indentation.
    feed("", "if 1:\n    x\n    \n    \n");
    EXPECT_EQ(text(), "if 1:\n    x\n    \n    \n");
    // A first line never gets indentation.
    feed("x\r");
    EXPECT_EQ(text(), "x");
}

struct continue_case {
    const char *text;
    bool unfinished;
};

TEST(ReplContinue, UnfinishedStatements) {
    const continue_case cases[] = {
        {"", false},
        {"x = 1", false},
        {"if 1:", true},
        {"if 1:\n    x\n", false},
        {"while x:", true},
        {"for i in y:", true},
        {"try:", true},
        {"with f:", true},
        {"def f():", true},
        {"class A:", true},
        {"async def f():", true},
        {"@decorator", true},
        {"iffy = 1", false},
        {"if_ = 1", false},
        {"if(x): pass", true},
        {"classy", false},
        {"if", true},
        {"x = (1,", true},
        {"x = [1, {2:", true},
        {"x = (1)", false},
        {"x = ')'", false},
        {"x = '('", false},
        {"x = \"(\" + (", true},
        {"s = '''abc", true},
        {"s = '''abc'''", false},
        {"s = \"\"\"a\n'''", true},
        {"s = \"\"\"a\"\"\"", false},
        {"s = 'it\\'s'", false},
        {"s = '\\\\'", false},
        {"x = 1 + \\", true},
        {"s = \"a\\\"(\"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ov_repl_continue_with_input(c.text), c.unfinished) << c.text;
    }
}

// A namespace for completion: __main__ holds "machine", "math_value" and "_private"; the
// object "machine" has "freq" and "freeze".
ov_obj_t fake_lookup(ov_obj_t obj, qstr name) {
    const char *n = qstr_str(name);
    if (obj == OV_NULL_OBJ) {
        for (const char *g : {"machine", "math_value", "_private"}) {
            if (strcmp(n, g) == 0) {
                return ov_obj_new_qstr(name);
            }
        }
        return OV_NULL_OBJ;
    }
    if (strcmp(qstr_str(ov_obj_qstr_value(obj)), "machine") == 0) {
        for (const char *a : {"freq", "freeze"}) {
            if (strcmp(n, a) == 0) {
                return ov_const_none;
            }
        }
    }
    return OV_NULL_OBJ;
}

struct complete_case {
    const char *text;
    int result;
    const char *inserted;  // when result > 0
    const char *listed;    // printed candidates when result is -1
};

TEST_F(Readline, CompletionTable) {
    for (const char *name : {"machine", "math_value", "_private", "freq", "freeze", "time", "timeout"}) {
        qstr_from_str(name);
    }
    static qstr modules[3];
    modules[0] = qstr_from_str("time");
    modules[1] = qstr_from_str("timeout");
    modules[2] = qstr_from_str("machine");
    ov_repl_set_builtin_modules(modules, 3);
    ov_repl_set_attr_lookup(fake_lookup);
    const complete_case cases[] = {
        {"mac", 4, "hine", nullptr},
        {"x = mac", 4, "hine", nullptr},
        {"ma", -1, nullptr, "\nmachine         math_value\n"},
        {"m", 1, "a", nullptr},
        {"machine", 0, nullptr, nullptr},
        {"nothing", 0, nullptr, nullptr},
        {"machine.fr", 1, "e", nullptr},
        {"machine.free", 2, "ze", nullptr},
        {"machine.freq", 0, nullptr, nullptr},
        {"missing.fr", 0, nullptr, nullptr},
        {"unknownqstrxyz.fr", 0, nullptr, nullptr},
        {"impo", 3, "rt ", nullptr},
        {"i", 6, "mport ", nullptr},
        {"x impo", 0, nullptr, nullptr},
        {"import ti", 2, "me", nullptr},
        {"import ma", 5, "chine", nullptr},
        {"import time", -1, nullptr, "\ntime            timeout\n"},
        {"", 2, "ma", nullptr},  // names starting with '_' are left out
        {"_", 7, "private", nullptr},
    };
    for (const auto &c : cases) {
        echoed.clear();
        const char *compl_str = nullptr;
        int r = ov_repl_autocomplete(c.text, strlen(c.text), &capture, &compl_str);
        EXPECT_EQ(r, c.result) << c.text;
        if (c.result > 0) {
            EXPECT_EQ(std::string(compl_str, size_t(r)), c.inserted) << c.text;
        }
        EXPECT_EQ(echoed, c.listed ? c.listed : "") << c.text;
    }
}

TEST_F(Readline, CompletionColumnsWrapAtSixtyFour) {
    static std::vector<std::string> names;
    names = {"alpha_one", "alpha_two", "alpha_three_is_long", "alpha_four", "alpha_5"};
    for (auto &n : names) {
        qstr_from_str(n.c_str());
    }
    ov_repl_set_attr_lookup([](ov_obj_t obj, qstr q) -> ov_obj_t {
        if (obj != OV_NULL_OBJ) {
            return OV_NULL_OBJ;
        }
        for (auto &n : names) {
            if (n == qstr_str(q)) {
                return ov_const_none;
            }
        }
        return OV_NULL_OBJ;
    });
    const char *compl_str;
    EXPECT_EQ(ov_repl_autocomplete("alpha_", 6, &capture, &compl_str), -1);
    // Interned order; 16-column slots, at least 2 spaces between names, wrap past 64.
    EXPECT_EQ(echoed, "\nalpha_one       alpha_two       alpha_three_is_long\n"
                      "alpha_four      alpha_5\n");
}

TEST_F(Readline, TabCompletesInTheEditor) {
    EXPECT_EQ(feed("impo\t\r"), 0);
    EXPECT_EQ(text(), "import ");
    EXPECT_EQ(echoed, "> import \r\n");
    // A printed list is followed by the prompt and the line again.
    static qstr modules[2];
    modules[0] = qstr_from_str("time");
    modules[1] = qstr_from_str("timeout");
    ov_repl_set_builtin_modules(modules, 2);
    EXPECT_EQ(feed("import time\t"), -1);
    EXPECT_EQ(echoed, "> import time\ntime            timeout\n> import time");
}

}  // namespace
