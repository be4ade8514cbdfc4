// Import: __import__ walks a dotted name one component at a time, taking built-in modules,
// modules already in sys.modules, and source (.py) or precompiled (.ovy) files and package
// directories found along sys.path through the import file system.
#include <cstring>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_exec.h"

namespace {

// Resolves a dotted name to a module object, loading files where needed.
// ov_builtin___import___default makes the name absolute, then handles one component after another:
// sys.modules first, then built-ins, then candidate paths built in a path_t. candidate_kind
// decides what a path stands for, load_module creates the module object and load_file runs the
// code in its globals. Each module found becomes the place where the next component is searched,
// so a parent is loaded before its child. Failures leave by raising, and a callback takes the
// half-loaded module out again.
constexpr size_t PATH_CAP = 96;

// A candidate path in a fixed buffer; running out of room raises RuntimeError.
struct path_t {
    char buf[PATH_CAP];
    size_t len;
};

void path_add(path_t *p, const char *s, size_t n) {
    // The comparison keeps one byte for the terminator, so the longest path is 95 characters. The
    // check comes before the copy, and buf stays a valid C string for stat_path after each call.
    if (p->len + n >= PATH_CAP) {
        ov_raise_o(ov_obj_new_exception(&ov_type_RuntimeError));  // as a full fixed builder does
    }
    memcpy(p->buf + p->len, s, n);
    p->len += n;
    p->buf[p->len] = '\0';
}

// Without a mounted import file system each path counts as missing, so the search ends with
// built-ins or ImportError.
int stat_path(const char *path) { return ov_import_fs == nullptr ? OV_IMPORT_STAT_NO_EXIST : ov_import_fs->stat(path); }

// Whether `p + suffix` is a file; p is left with the suffix on success.
bool file_with_suffix(path_t *p, const char *suffix) {
    size_t keep = p->len;
    path_add(p, suffix, strlen(suffix));
    if (stat_path(p->buf) == OV_IMPORT_STAT_FILE) {
        return true;
    }
    // Cuts the suffix off again so that the caller can try the next one on the same buffer.
    p->len = keep;
    p->buf[keep] = '\0';
    return false;
}

// What the candidate names: 0 nothing, 1 a package directory (p unchanged), 2 a file (p gets
// its suffix).
int candidate_kind(path_t *p) {
    if (stat_path(p->buf) != OV_IMPORT_STAT_DIR) {
        // Source wins over precompiled code when both exist, here and for the __init__ files.
        if (file_with_suffix(p, ".py") || file_with_suffix(p, ".ovy")) {
            return OV_IMPORT_STAT_FILE;
        }
        return OV_IMPORT_STAT_NO_EXIST;
    }
    // Works on a copy because the caller needs the bare directory for __path__, without
    // /__init__.py behind it.
    path_t init = *p;
    if (file_with_suffix(&init, "/__init__.py") || file_with_suffix(&init, "/__init__.ovy")) {
        return OV_IMPORT_STAT_DIR;
    }
    // For a directory without an __init__ file, a file of the same name comes first: with foo/ and
    // foo.py both present, foo.py is loaded. If there is no such file, the directory is itself
    // taken as a package.
    path_t plain = *p;
    if (file_with_suffix(&plain, ".py") || file_with_suffix(&plain, ".ovy")) {
        *p = plain;
        return OV_IMPORT_STAT_FILE;
    }
    return OV_IMPORT_STAT_DIR;
}

bool ends_with(const char *s, size_t len, const char *suffix) {
    size_t n = strlen(suffix);
    return len >= n && memcmp(s + len - n, suffix, n) == 0;
}

// Reads a precompiled module through a reader.
ov_uint_t ovy_readbyte(void *data) { return static_cast<ov_reader_t *>(data)->readbyte(static_cast<ov_reader_t *>(data)->data); }
void ovy_close(void *data) { static_cast<ov_reader_t *>(data)->close(static_cast<ov_reader_t *>(data)->data); }

// Runs a file into module's globals.
void load_file(ov_obj_t module, const char *path, size_t len) {
    ov_obj_module_t *m = (ov_obj_module_t *)OV_OBJ_TO_PTR(module);
    qstr file = qstr_from_strn(path, len);
    if (ends_with(path, len, ".ovy")) {
        ov_reader_t *reader = m_new_obj(ov_reader_t);
        if (ov_import_fs == nullptr || !ov_import_fs->open_reader(path, reader)) {
            ov_raise_OSError(2);
        }
        ov_ovy_source_t src = {reader, ovy_readbyte, ovy_close};
        ov_module_context_t *ctx = m_new0(ov_module_context_t, 1);
        ctx->module = module;
        ov_compiled_module_t cm = {ctx, nullptr, 0, 0};
        ov_raw_code_load_source(&src, &cm);
        // Stored before the code runs, so that the module's own top-level statements can read
        // __file__.
        ov_obj_dict_store(OV_OBJ_FROM_PTR(m->globals), ov_obj_new_qstr(OV_QSTR___file__), ov_obj_new_qstr(file));
        ov_obj_t fun = ov_make_function_from_proto_fun(cm.rc, ctx, nullptr);
        ov_obj_dict_t *old_globals = ov_globals_get();
        ov_obj_dict_t *old_locals = ov_locals_get();
        ov_state_ctx.thread.dict_globals = m->globals;
        ov_state_ctx.thread.dict_locals = m->globals;
        // The module body must see its own dictionary as globals and locals, while the importer
        // needs its old ones back on both ways out. The handler therefore restores them and then
        // passes the exception on.
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ov_call_function_0(fun);
            nlr_pop();
        } else {
            ov_state_ctx.thread.dict_globals = old_globals;
            ov_state_ctx.thread.dict_locals = old_locals;
            nlr_jump(nlr.ret_val);
        }
        ov_state_ctx.thread.dict_globals = old_globals;
        ov_state_ctx.thread.dict_locals = old_locals;
        return;
    }
    ov_lexer_t *lex = ov_lexer_new_from_file(file);
    ov_obj_dict_store(OV_OBJ_FROM_PTR(m->globals), ov_obj_new_qstr(OV_QSTR___file__), ov_obj_new_qstr(file));
    ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, m->globals, m->globals);
}

// Removes a half-loaded module from sys.modules when loading raises.
struct unregister_t {
    nlr_jump_callback_node_t node;
    qstr name;
};

void unregister_module(void *ctx) {
    auto *u = static_cast<unregister_t *>(ctx);
    ov_map_lookup(&OV_STATE_VM(ov_loaded_modules_dict).map, ov_obj_new_qstr(u->name), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// Loads what the candidate names as the module full_name; kind from candidate_kind.
ov_obj_t load_module(qstr full_name, path_t *p, int kind, ov_obj_t outer, qstr component) {
    ov_obj_t module = ov_obj_new_module(full_name);
    unregister_t u;
    u.name = full_name;
    // From here on, an exception while loading runs unregister_module, so a later import starts
    // afresh instead of finding a half-filled module. The node lives in this stack frame and has
    // to be popped before returning.
    nlr_push_jump_callback(&u.node, unregister_module);
    ov_obj_module_t *m = (ov_obj_module_t *)OV_OBJ_TO_PTR(module);
    if (kind == OV_IMPORT_STAT_DIR) {
        // Set before __init__ runs: a relative import inside __init__ tests for __path__ to learn
        // that it is in a package, and submodules are searched below this path.
        ov_obj_dict_store(OV_OBJ_FROM_PTR(m->globals), ov_obj_new_qstr(OV_QSTR___path__),
                          ov_obj_new_str(p->buf, p->len));
        path_t init = *p;
        if (file_with_suffix(&init, "/__init__.py") || file_with_suffix(&init, "/__init__.ovy")) {
            load_file(module, init.buf, init.len);
        }
    } else {
        load_file(module, p->buf, p->len);
    }
    gc_collect();
    // Binds the submodule as an attribute of its package, as in a.b after importing a.b. This
    // happens while the callback is still registered, so a failure here also removes the module.
    if (outer != OV_NULL_OBJ) {
        ov_store_attr(outer, component, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

[[noreturn]] void no_module(qstr name) {
    ov_raise_msg_varg(&ov_type_ImportError, OV_ERROR_TEXT("no module named '%q'"), name);
}

ov_map_elem_t *globals_lookup(ov_obj_dict_t *d, qstr name) {
    return ov_map_lookup(&d->map, ov_obj_new_qstr(name), OV_MAP_LOOKUP);
}

}  // namespace

ov_obj_t ov_builtin___import___default(size_t n_args, const ov_obj_t *args) {
    ov_obj_t fromlist = n_args > 3 ? args[3] : ov_const_none;
    ov_int_t level = n_args > 4 ? ov_obj_get_int(args[4]) : 0;
    if (level < 0) {
        ov_raise_o(ov_obj_new_exception(&ov_type_ValueError));
    }
    size_t name_len;
    const char *name = ov_obj_str_get_data(args[0], &name_len);
    // The absolute name, assembled in a collected buffer for relative imports.
    vstr_t full;
    vstr_init(&full, name_len + 1);
    if (level > 0) {
        ov_obj_dict_t *globals = ov_globals_get();
        if (n_args > 1 && args[1] != ov_const_none) {
            if (!ov_obj_is_exact_type(args[1], &ov_type_dict)) {
                ov_raise_o(ov_obj_new_exception(&ov_type_TypeError));
            }
            globals = (ov_obj_dict_t *)OV_OBJ_TO_PTR(args[1]);
        }
        ov_map_elem_t *this_name = globals_lookup(globals, OV_QSTR___name__);
        size_t cur_len = 0;
        const char *cur = "";
        if (this_name != nullptr) {
            cur = ov_obj_str_get_data(this_name->value, &cur_len);
        }
        // A package's name already is the base for one dot, while a plain module must first drop
        // its last component. In package a.b, one dot means a.b; in module a.b.c, one dot also
        // gives a.b and two dots give a.
        if (globals_lookup(globals, OV_QSTR___path__) != nullptr) {
            level--;  // a package's own name is the first level
        }
        for (; level > 0; --level) {
            // Drops characters back to the previous dot. Arriving at length 0 means the name has
            // no parent left, so the import asked for more levels than there are.
            while (cur_len > 0 && cur[cur_len - 1] != '.') {
                cur_len--;
            }
            if (cur_len == 0) {
                ov_raise_msg(&ov_type_ImportError, OV_ERROR_TEXT("can't perform relative import"));
            }
            cur_len--;  // the dot
        }
        if (cur_len == 0) {
            ov_raise_msg(&ov_type_ImportError, OV_ERROR_TEXT("can't perform relative import"));
        }
        vstr_add_strn(&full, cur, cur_len);
        if (name_len > 0) {
            vstr_add_byte(&full, '.');
        }
    } else if (name_len == 0) {
        ov_raise_o(ov_obj_new_exception(&ov_type_ValueError));
    }
    vstr_add_strn(&full, name, name_len);
    // Taken after the last append, since the vstr may move its buffer while growing.
    const char *text = vstr_str(&full);
    size_t len = vstr_len(&full);

    ov_obj_t path_list = OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH];
    size_t n_path = 0;
    ov_obj_t *path_items = nullptr;
    if (ov_obj_is_exact_type(path_list, &ov_type_tuple)) {
        ov_obj_tuple_get(path_list, &n_path, &path_items);
    } else if (ov_obj_is_exact_type(path_list, &ov_type_list)) {
        ov_obj_list_get(path_list, &n_path, &path_items);
    }

    ov_obj_t top = OV_NULL_OBJ;
    ov_obj_t outer = OV_NULL_OBJ;
    for (size_t start = 0; start < len;) {
        size_t end = start;
        while (end < len && text[end] != '.') {
            end++;
        }
        qstr full_q = qstr_from_strn(text, end);
        qstr component = qstr_from_strn(text + start, end - start);
        ov_obj_t module = OV_NULL_OBJ;
        ov_map_elem_t *loaded = nullptr;
        // sys.modules is consulted when the search path has entries; with an empty path the lookup
        // goes straight to the built-in modules.
        if (n_path > 0) {
            loaded = ov_map_lookup(&OV_STATE_VM(ov_loaded_modules_dict).map, ov_obj_new_qstr(full_q), OV_MAP_LOOKUP);
        }
        if (loaded != nullptr) {
            module = loaded->value;
        } else if (outer != OV_NULL_OBJ) {
            ov_obj_module_t *om = (ov_obj_module_t *)OV_OBJ_TO_PTR(outer);
            // A fixed globals map belongs to a module with constant contents. Its submodules are
            // plain members of that map, so the component is looked up there before the full
            // dotted name is tried as a built-in.
            if (om->globals->map.is_fixed) {
                ov_map_elem_t *e = globals_lookup(om->globals, component);
                if (e != nullptr && ov_obj_is_exact_type(e->value, &ov_type_module)) {
                    module = e->value;
                }
            }
            if (module == OV_NULL_OBJ) {
                module = ov_module_get_builtin(full_q, false);
            }
            if (module == OV_NULL_OBJ) {
                ov_map_elem_t *outer_path = globals_lookup(om->globals, OV_QSTR___path__);
                // A parent without __path__ is not a package, so it has no place in which to look
                // for files.
                if (outer_path == nullptr) {
                    no_module(full_q);
                }
                path_t p = {{0}, 0};
                size_t op_len;
                const char *op = ov_obj_str_get_data(outer_path->value, &op_len);
                path_add(&p, op, op_len);
                path_add(&p, "/", 1);
                path_add(&p, text + start, end - start);
                int kind = candidate_kind(&p);
                if (kind == OV_IMPORT_STAT_NO_EXIST) {
                    no_module(full_q);
                }
                module = load_module(full_q, &p, kind, outer, component);
            }
        } else {
            module = ov_module_get_builtin(full_q, false);
            for (size_t i = 0; module == OV_NULL_OBJ && i < n_path; ++i) {
                path_t p = {{0}, 0};
                size_t entry_len;
                const char *entry = ov_obj_str_get_data(path_items[i], &entry_len);
                // An empty entry adds no prefix, so component foo is tried as plain foo. Entry
                // /lib gives /lib/foo, and entry / gives /foo without a doubled slash.
                if (entry_len > 0) {
                    path_add(&p, entry, entry_len);
                    if (entry[entry_len - 1] != '/') {
                        path_add(&p, "/", 1);
                    }
                }
                path_add(&p, text + start, end - start);
                int kind = candidate_kind(&p);
                if (kind != OV_IMPORT_STAT_NO_EXIST) {
                    module = load_module(full_q, &p, kind, OV_NULL_OBJ, component);
                }
            }
            if (module == OV_NULL_OBJ) {
                // Built-ins found with true come after the file system, so a file on sys.path can
                // take the place of such a module; those found with false above cannot be replaced
                // this way.
                module = ov_module_get_builtin(full_q, true);
            }
            if (module == OV_NULL_OBJ) {
                no_module(full_q);
            }
        }
        if (top == OV_NULL_OBJ) {
            top = module;
        }
        outer = module;
        // Steps over the dot. After the last component end equals len, so start becomes len + 1
        // and the loop ends.
        start = end + 1;
    }
    // For a.b without a fromlist the caller gets a, the name that the import statement binds; with
    // a fromlist it gets a.b, from which the names are taken.
    return fromlist == ov_const_none || fromlist == OV_NULL_OBJ ? top : outer;
}

OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin___import___obj, 1, 5, ov_builtin___import___default);
