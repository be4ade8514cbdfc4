// Per-run interpreter state: interned strings, the preallocated exceptions, sys.modules,
// __main__, sys.path and sys.argv, and the builtins; plus the board's import file system.
#include "py/runtime_exec.h"

#include "py/map.h"
#include "py/misc.h"
#include "py/objlist.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/filesystem.h"

// The builtins module's globals (py/modbuiltins.cpp).
extern const ov_obj_dict_t ov_module_builtins_globals;

void ov_init(void) {
    // Comes first because the steps below already use interned strings as dict keys and values.
    qstr_init();
    OV_STATE_THREAD(ov_pending_exception) = OV_NULL_OBJ;
    OV_STATE_THREAD(stop_iteration_arg) = OV_NULL_OBJ;
    // These two exceptions live inside the VM state rather than in a fresh heap object, so raising
    // them needs no allocation.
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_kbd_exception), &ov_type_KeyboardInterrupt);
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_reload_exception), &ov_type_ReloadException);
    OV_STATE_VM(ov_optimise_value) = 0;
    ov_obj_dict_init(&OV_STATE_VM(ov_loaded_modules_dict), 3);
    ov_obj_dict_init(&OV_STATE_VM(dict_main), 1);
    // Lets the usual __name__ == "__main__" test succeed in code that runs directly in this dict.
    ov_obj_dict_store(OV_OBJ_FROM_PTR(&OV_STATE_VM(dict_main)), ov_obj_new_qstr(OV_QSTR___name__),
                      ov_obj_new_qstr(OV_QSTR___main__));
    // Locals and globals are the same dict, as at module level: a name assigned by top-level code
    // is at once a global.
    OV_STATE_THREAD(dict_locals) = &OV_STATE_VM(dict_main);
    OV_STATE_THREAD(dict_globals) = &OV_STATE_VM(dict_main);
    OV_STATE_VM(ov_module_builtins_override_dict) = nullptr;
    // The cast only removes const from the pointer type. The table itself is const, so nothing may
    // be stored through ov_builtins_dict.
    ov_builtins_dict = const_cast<ov_obj_dict_t *>(&ov_module_builtins_globals);
    ov_obj_t empty = ov_obj_new_qstr(OV_QSTR_);
    // A one-entry path to start with; ov_sys_path_set_defaults replaces it with the full list.
    OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = ov_obj_new_list(1, &empty);
    ov_obj_list_init(&OV_STATE_VM(ov_sys_argv_obj), 0);
}

void ov_deinit(void) {}

// Call it after ov_init, which would otherwise overwrite the path again. It installs a new list
// object instead of extending the old one, so a reference taken earlier keeps the old entries.
void ov_sys_path_set_defaults(void) {
    ov_obj_t items[3] = {ov_obj_new_qstr(OV_QSTR_), ov_obj_new_qstr(OV_QSTR__slash_),
                         ov_obj_new_qstr(OV_QSTR__slash_lib)};
    OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = ov_obj_new_list(3, items);
    ov_obj_list_init(&OV_STATE_VM(ov_sys_argv_obj), 0);
}

// ---- the board's drive as the import file system --------------------------------------------

namespace {

// A path that is neither a directory nor a file, for whatever reason, is reported as not existing.
int drive_stat(const char *path) {
    if (filesystem_is_dir(path)) {
        return OV_IMPORT_STAT_DIR;
    }
    return filesystem_is_file(path) ? OV_IMPORT_STAT_FILE : OV_IMPORT_STAT_NO_EXIST;
}

// Returns the number of bytes read, which may be less than size, or -1 when the read fails, so an
// error can be told apart from a read of zero bytes.
ptrdiff_t drive_read(void *ctx, uint8_t *buf, size_t size) {
    size_t n = 0;
    if (supervisor_vfs_read_file(static_cast<supervisor_vfs_file_t *>(ctx), buf, size, &n) != FR_OK) {
        return -1;
    }
    return ptrdiff_t(n);
}

// The file must be closed before its record is freed, since closing still uses the record. The
// reader must not be used afterwards.
void drive_close(void *ctx) {
    auto *f = static_cast<supervisor_vfs_file_t *>(ctx);
    supervisor_vfs_close_file(f);
    m_del(supervisor_vfs_file_t, f, 1);
}

bool drive_open_reader(const char *path, ov_reader_t *reader) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    if (vfs == nullptr) {
        return false;
    }
    // Allocated on the heap because the reader keeps using the record after this function returns.
    // On success drive_close frees it; if opening fails it is freed here and the reader is left
    // unset.
    supervisor_vfs_file_t *f = m_new0(supervisor_vfs_file_t, 1);
    if (supervisor_vfs_open_file(vfs, path, SUPERVISOR_VFS_READ, 0, f) != FR_OK) {
        m_del(supervisor_vfs_file_t, f, 1);
        return false;
    }
    ov_reader_new_fn(reader, f, drive_read, drive_close);
    return true;
}

const ov_import_fs_t drive_fs = {drive_stat, drive_open_reader};

}  // namespace

// The pointer itself is not const, so another file system can be installed by assigning it.
// ov_lexer_new_from_file treats null as file not found.
const ov_import_fs_t *ov_import_fs = &drive_fs;
