// The compile-and-run pipeline: lexer -> parser -> compiler -> module function -> call.
#include "py/runtime_exec.h"

#include "py/compile.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/ovstate.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/traceback.h"

namespace {

// The caller's name spaces, put back by the jump callback when an exception passes.
struct saved_scope_t {
    // Must stay the first member: only the node's address is registered, and restore_scope casts
    // the pointer it receives straight back to the whole struct.
    nlr_jump_callback_node_t node;
    ov_obj_dict_t *globals;
    ov_obj_dict_t *locals;
};

// Writes both pointers back together, so code in the caller never sees the globals of one scope
// paired with the locals of another.
void restore_scope(void *ctx) {
    auto *s = static_cast<saved_scope_t *>(ctx);
    ov_state_ctx.thread.dict_globals = s->globals;
    ov_state_ctx.thread.dict_locals = s->locals;
}

}  // namespace

ov_obj_t ov_compile_source(ov_lexer_t *lex, ov_parse_input_kind_t input_kind, ov_obj_t module, bool is_repl) {
    // Taken before parsing because the lexer is not touched again once ov_parse has run.
    qstr source_name = lex->source_name;
    ov_parse_tree_t tree = ov_parse(lex, input_kind);
    ov_module_context_t *ctx = m_new0(ov_module_context_t, 1);
    ctx->module = module;
    // The compiler fills this record in; its rc field is read only after ov_compile_to_module
    // returns, and ctx ties the resulting function to the module that holds its globals.
    ov_compiled_module_t cm = {ctx, nullptr, 0, 0};
    ov_compile_to_module(&tree, source_name, is_repl, &cm);
    return ov_make_function_from_proto_fun(cm.rc, ctx, nullptr);
}

// Saves the caller's scope, installs the new one, compiles and then calls. With null globals
// nothing is installed, locals is ignored, and the compiled function comes back uncalled.
ov_obj_t ov_parse_compile_execute(ov_lexer_t *lex, ov_parse_input_kind_t input_kind, ov_obj_dict_t *globals,
                                  ov_obj_dict_t *locals) {
    saved_scope_t saved;
    saved.globals = ov_state_ctx.thread.dict_globals;
    saved.locals = ov_state_ctx.thread.dict_locals;
    if (globals != nullptr) {
        ov_state_ctx.thread.dict_globals = globals;
        ov_state_ctx.thread.dict_locals = locals;
    }
    // Registered only once saved is filled in, and before anything below can raise, so a syntax
    // error while compiling restores the caller's scope just as a failing run does.
    nlr_push_jump_callback(&saved.node, restore_scope);
    // The module record only carries the globals for the function; the globals in use while
    // compiling are those just installed.
    ov_obj_module_t *holder = ov_obj_malloc(ov_obj_module_t, &ov_type_module);
    holder->globals = ov_state_ctx.thread.dict_globals;
    ov_obj_t fun = ov_compile_source(lex, input_kind, OV_OBJ_FROM_PTR(holder), input_kind == OV_PARSE_SINGLE_INPUT);
    ov_obj_t ret = fun;
    if (globals != nullptr) {
        ret = ov_call_function_0(fun);
    }
    // Passing true runs restore_scope as well as unlinking it, so the normal exit restores the
    // scope through the same code as an exception.
    nlr_pop_jump_callback(true);
    return ret;
}

// ---- import file system ---------------------------------------------------------------------

ov_lexer_t *ov_lexer_new_from_file(qstr filename) {
    ov_reader_t reader;
    // The raise does not return, so past this check the reader has been filled in by open_reader.
    if (ov_import_fs == nullptr || !ov_import_fs->open_reader(qstr_str(filename), &reader)) {
        ov_raise_OSError(OV_ENOENT);
    }
    return ov_lexer_new(filename, reader);
}

// ---- reporting ------------------------------------------------------------------------------

const char *ov_obj_exception_type_name(ov_obj_t exc) { return qstr_str(ov_obj_get_type(exc)->name); }

bool ov_obj_exception_innermost(ov_obj_t exc, int *line, const char **file) {
    // The cast is unchecked: exc must be an exception instance. On a false return, line and file
    // are left unwritten.
    const auto *e = static_cast<const ov_obj_exception_t *>(OV_OBJ_TO_PTR(exc));
    if (e->traceback == nullptr || e->traceback->len < 3) {
        return false;
    }
    *file = qstr_str(e->traceback->data[0]);
    *line = int(e->traceback->data[1]);
    return true;
}

namespace {

// A print sink into a bounded buffer that counts the full length.
struct bounded_text_t {
    char *buf;
    size_t cap;
    size_t len;
};

void bounded_text_strn(void *data, const char *str, size_t len) {
    auto *t = static_cast<bounded_text_t *>(data);
    for (size_t i = 0; i < len; i++, t->len++) {
        // Counting goes on after the buffer is full. With cap 4, writing "abc" then "def" stores
        // "abcd" and leaves len at 6. A null buf only measures.
        if (t->buf && t->len < t->cap) {
            t->buf[t->len] = str[i];
        }
    }
}

}  // namespace

// A result larger than cap tells the caller that the text was cut. No terminator is added, so the
// valid bytes are the smaller of the result and cap.
size_t ov_print_exception_to(ov_obj_t exc, char *buf, size_t cap) {
    bounded_text_t text = {buf, cap, 0};
    ov_print_t sink = {&text, bounded_text_strn};
    ov_obj_print_exception(&sink, exc);
    return text.len;
}
