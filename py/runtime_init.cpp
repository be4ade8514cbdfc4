// Per-run interpreter state: interned strings, the preallocated exceptions, sys.modules,
// __main__, sys.path and sys.argv, and the builtins; plus the board's import file system.
#include "py/runtime_exec.h"

#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objclass.h"
#include "py/objlist.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "extmod/vfs.h"
#include "py/objstr.h"
#include "py/stream.h"

#include <cstring>

// The builtins module's globals (py/modbuiltins.cpp).
extern const ov_obj_dict_t ov_module_builtins_globals;

void ov_init(void) {
    qstr_init();
    OV_STATE_THREAD(ov_pending_exception) = OV_NULL_OBJ;
    OV_STATE_THREAD(stop_iteration_arg) = OV_NULL_OBJ;
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_kbd_exception), &ov_type_KeyboardInterrupt);
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_reload_exception), &ov_type_ReloadException);
    OV_STATE_VM(ov_optimise_value) = 0;
    ov_obj_dict_init(&OV_STATE_VM(ov_loaded_modules_dict), 3);
    ov_obj_dict_init(&OV_STATE_VM(dict_main), 1);
    ov_obj_dict_store(OV_OBJ_FROM_PTR(&OV_STATE_VM(dict_main)), ov_obj_new_qstr(OV_QSTR___name__),
                      ov_obj_new_qstr(OV_QSTR___main__));
    OV_STATE_THREAD(dict_locals) = &OV_STATE_VM(dict_main);
    OV_STATE_THREAD(dict_globals) = &OV_STATE_VM(dict_main);
    OV_STATE_VM(ov_module_builtins_override_dict) = nullptr;
    ov_builtins_dict = const_cast<ov_obj_dict_t *>(&ov_module_builtins_globals);
    ov_obj_t empty = ov_obj_new_qstr(OV_QSTR_);
    OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = ov_obj_new_list(1, &empty);
    ov_obj_list_init(&OV_STATE_VM(ov_sys_argv_obj), 0);
    gc_finaliser_hook = ov_obj_gc_finaliser;  // __del__ of collected objects
}

void ov_deinit(void) {}

void ov_sys_path_set_defaults(void) {
    ov_obj_t items[3] = {ov_obj_new_qstr(OV_QSTR_), ov_obj_new_qstr(OV_QSTR__slash_),
                         ov_obj_new_qstr(OV_QSTR__slash_lib)};
    OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = ov_obj_new_list(3, items);
    ov_obj_list_init(&OV_STATE_VM(ov_sys_argv_obj), 0);
}

// ---- the virtual file system as the import file system ----------------------------------------
// Paths go through the mount table, so modules load from every mounted volume and relative
// paths follow the current directory.

namespace {

int vfs_stat(const char *path) { return ov_vfs_import_stat(path); }

// The reader's state: the open file object (kept alive by the collector through this block).
struct vfs_reader_t {
    ov_obj_t file;
};

ptrdiff_t vfs_read(void *ctx, uint8_t *buf, size_t size) {
    int err = 0;
    ov_uint_t n = ov_stream_rw(static_cast<vfs_reader_t *>(ctx)->file, buf, size, &err, OV_STREAM_RW_READ | OV_STREAM_RW_ONCE);
    return err != 0 ? -1 : ptrdiff_t(n);
}

void vfs_close(void *ctx) {
    auto *r = static_cast<vfs_reader_t *>(ctx);
    ov_obj_t close[2];
    ov_load_method_protected(r->file, OV_QSTR_close, close, true);
    if (close[0] != OV_NULL_OBJ) {
        ov_call_method_n_kw(0, 0, close);
    }
    m_del(vfs_reader_t, r, 1);
}

bool vfs_open_reader(const char *path, ov_reader_t *reader) {
    if (ov_vfs_import_stat(path) != OV_IMPORT_STAT_FILE) {
        return false;
    }
    ov_obj_t args[2] = {ov_obj_new_str(path, strlen(path)), ov_obj_new_qstr(OV_QSTR_rb)};
    vfs_reader_t *r = m_new_obj(vfs_reader_t);
    r->file = ov_vfs_open(2, args, nullptr);
    ov_reader_new_fn(reader, r, vfs_read, vfs_close);
    return true;
}

const ov_import_fs_t vfs_fs = {vfs_stat, vfs_open_reader};

}  // namespace

const ov_import_fs_t *ov_import_fs = &vfs_fs;
