// Shared set-up of the lexer and parser tests: a collected heap, the stack bounds, and helpers
// that turn tokens, trees and raised exceptions into text.
#pragma once
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <vector>
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/vstr.h"

namespace parse_test {

inline char *machine_stack_top() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

class ParseFixture : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap[2 * 1024 * 1024];
    void SetUp() override {
        gc_init(heap, heap + sizeof(heap));
        gc_stack_set_top(machine_stack_top());
        ov_stack_set_top(machine_stack_top());
        ov_stack_set_limit(0);
        OV_STATE_VM(ov_optimise_value) = 0;
        qstr_init();
    }
    void TearDown() override {
        ov_stack_set_limit(0);
        gc_deinit();
        gc_stack_set_top(nullptr);
    }
};

// The exception raised by f, or null when it returned.
template <typename F> ov_obj_t raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return OV_NULL_OBJ;
    }
    return (ov_obj_t)nlr.ret_val;
}

inline std::string obj_str(ov_obj_t o) {
    vstr_t v;
    ov_print_t p;
    vstr_init_print(&v, 16, &p);
    ov_obj_print_helper(&p, o, PRINT_STR);
    std::string s(v.buf, v.len);
    vstr_clear(&v);
    return s;
}

// "TypeName: message @line" (line from the first traceback entry, 0 without one).
inline std::string describe_exception(ov_obj_t exc) {
    if (exc == OV_NULL_OBJ) {
        return "no exception";
    }
    ov_obj_exception_t *e = (ov_obj_exception_t *)OV_OBJ_TO_PTR(exc);
    std::string s = qstr_str(e->base.type->name);
    if (e->args->len > 0) {
        s += ": " + obj_str(e->args->items[0]);
    }
    size_t line = e->traceback->len >= 3 ? e->traceback->data[1] : 0;
    return s + " @" + std::to_string(line);
}

struct Tok {
    int kind;
    std::string text;
    bool operator==(const Tok &o) const { return kind == o.kind && text == o.text; }
};
inline std::ostream &operator<<(std::ostream &os, const Tok &t) {
    return os << "{" << t.kind << ", \"" << t.text << "\"}";
}

// Every token up to and including END (at most 500).
inline std::vector<Tok> lex_all(const std::string &src) {
    std::vector<Tok> out;
    ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<t>"), src.data(), src.size(), 0);
    for (int i = 0; i < 500; i++) {
        out.push_back({lex->tok_kind, std::string(lex->vstr.buf, lex->vstr.len)});
        if (lex->tok_kind == OV_TOKEN_END) {
            break;
        }
        ov_lexer_to_next(lex);
    }
    ov_lexer_free(lex);
    return out;
}

inline std::vector<int> kinds(const std::vector<Tok> &toks) {
    std::vector<int> k;
    for (const Tok &t : toks) {
        k.push_back(t.kind);
    }
    return k;
}

inline std::string dump_node(ov_parse_node_t pn) {
    vstr_t v;
    ov_print_t p;
    vstr_init_print(&v, 64, &p);
    ov_parse_node_print(&p, pn, 0);
    std::string s(v.buf, v.len);
    vstr_clear(&v);
    return s;
}

// The tree dump of src, or the description of the exception the parse raised.
inline std::string parse_dump(const std::string &src, ov_parse_input_kind_t kind = OV_PARSE_FILE_INPUT) {
    std::string out;
    ov_obj_t exc = raised([&] {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<t>"), src.data(), src.size(), 0);
        ov_parse_tree_t tree = ov_parse(lex, kind);
        out = dump_node(tree.root);
        ov_parse_tree_clear(&tree);
    });
    return exc == OV_NULL_OBJ ? out : describe_exception(exc);
}

}  // namespace parse_test
