// The os module: path operations over the mount table, random bytes, system identification
// and the settings lookup getenv.
#include "shared-module/os/__init__.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Every path argument must be a str.
const char *path_arg(ov_obj_t path, qstr name) {
    // The type is checked before the text is taken, so the functions below hand common_hal_os_* a
    // plain C string. The name argument only feeds the error text: chdir(5) raises a TypeError
    // that begins "path must be of type str".
    if (!ov_obj_is_str(path)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), name, OV_QSTR_str,
                                (qstr)ov_obj_get_type(path)->name);
    }
    return ov_obj_str_get_str(path);
}

ov_obj_t os_getcwd(void) { return common_hal_os_getcwd(); }
OV_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

ov_obj_t os_chdir(ov_obj_t path) {
    common_hal_os_chdir(path_arg(path, OV_QSTR_path));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

// With no argument the path comes from common_hal_os_getcwd(), the same call that backs getcwd(),
// so listdir() and listdir(getcwd()) pass on the same text. args[0] may be read only when n_args
// is 1.
ov_obj_t os_listdir(size_t n_args, const ov_obj_t *args) {
    const char *path = n_args == 1 ? path_arg(args[0], OV_QSTR_path) : "";
    if (n_args == 0) {
        path = ov_obj_str_get_str(common_hal_os_getcwd());
    }
    return common_hal_os_listdir(path);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

ov_obj_t os_mkdir(ov_obj_t path) {
    common_hal_os_mkdir(path_arg(path, OV_QSTR_path));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

ov_obj_t os_remove(ov_obj_t path) {
    common_hal_os_remove(path_arg(path, OV_QSTR_path));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

ov_obj_t os_rmdir(ov_obj_t path) {
    common_hal_os_rmdir(path_arg(path, OV_QSTR_path));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

ov_obj_t os_rename(ov_obj_t old_path, ov_obj_t new_path) {
    // Both names pass the str check before the rename is started, so a wrong type in either one
    // leaves the file system untouched. Each argument has its own name in the error text.
    common_hal_os_rename(path_arg(old_path, OV_QSTR_old_path), path_arg(new_path, OV_QSTR_new_path));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

// common_hal_os_stat returns the result object directly and reports failure by raising. The
// supervisor module's path_exists relies on that and calls it without this wrapper.
ov_obj_t os_stat(ov_obj_t path) { return common_hal_os_stat(path_arg(path, OV_QSTR_path)); }
OV_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

ov_obj_t os_statvfs(ov_obj_t path) { return common_hal_os_statvfs(path_arg(path, OV_QSTR_path)); }
OV_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

// Only path is checked here. times goes on exactly as the caller gave it, so its form has to be
// judged by common_hal_os_utime.
ov_obj_t os_utime(ov_obj_t path, ov_obj_t times) {
    common_hal_os_utime(path_arg(path, OV_QSTR_path), times);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

ov_obj_t os_sync(void) {
    common_hal_os_sync();
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

ov_obj_t os_urandom(ov_obj_t size_in) {
    // Zero is the smallest size accepted. A negative size must be refused before the casts to
    // size_t below, where -1 would turn into the largest possible length.
    ov_int_t size = ov_arg_validate_int_min(ov_obj_get_int(size_in), 0, OV_QSTR_size);
    vstr_t v;
    vstr_init_len(&v, (size_t)size);
    // The random bytes are written straight into the vstr's buffer, which already has its full
    // length, so no second buffer is needed.
    if (!common_hal_os_urandom((uint8_t *)v.buf, (size_t)size)) {
        // The raise below does not return, so the buffer has to be released first. The success
        // path does not clear it, because the vstr is passed on to become the bytes object.
        vstr_clear(&v);
        ov_raise_NotImplementedError(OV_ERROR_TEXT("No hardware random available"));
    }
    return ov_obj_new_bytes_from_vstr(&v);
}
OV_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

ov_obj_t os_getenv(size_t n_args, const ov_obj_t *args) {
    // The default is optional and becomes None when left out. args[1] exists only if n_args is 2,
    // hence the test before it is read.
    return common_hal_os_getenv(path_arg(args[0], OV_QSTR_key), n_args > 1 ? args[1] : ov_const_none);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_getenv_obj, 1, 2, os_getenv);

// uname(): a named tuple built once per run (its type lives in the run's heap).
ov_obj_t os_uname(void) {
    static const qstr fields[] = {OV_QSTR_sysname, OV_QSTR_nodename, OV_QSTR_release, OV_QSTR_version,
                                  OV_QSTR_machine};
    // The namedtuple type is made at run time from the five field names, and its type name is
    // filled in afterwards. The order of fields must match the order of items below, since a field
    // is found by its position.
    ov_obj_namedtuple_type_t *type = ov_obj_new_namedtuple_base(5, fields);
    type->name = OV_QSTR_uname_result;
    ov_obj_t items[5] = {
        ov_obj_new_qstr(OV_QSTR_rp2350a),
        ov_obj_new_qstr(OV_QSTR_rp2350a),
        ov_obj_new_str_from_cstr("11.0.0"),
        ov_obj_new_str_from_cstr("11.0.0-alpha.1 on 2026-09-24"),
        ov_obj_new_str_from_cstr("Raspberry Pi Pico 2 with rp2350a"),
    };
    // An ordinary tuple is created first and then its type pointer is swapped for the uname type.
    // This works because a namedtuple instance has the same layout as a tuple, and the five items
    // match the five fields.
    ov_obj_t t = ov_obj_new_tuple(5, items);
    ((ov_obj_base_t *)OV_OBJ_TO_PTR(t))->type = (const ov_obj_type_t *)type;
    return t;
}
OV_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// remove and unlink share one function object, so a change to os_remove affects both names. sep is
// a constant string, not a function.
const ov_rom_map_elem_t os_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_os)},
    {OV_ROM_QSTR(OV_QSTR_uname), OV_ROM_PTR(&os_uname_obj)},
    {OV_ROM_QSTR(OV_QSTR_chdir), OV_ROM_PTR(&os_chdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_getcwd), OV_ROM_PTR(&os_getcwd_obj)},
    {OV_ROM_QSTR(OV_QSTR_getenv), OV_ROM_PTR(&os_getenv_obj)},
    {OV_ROM_QSTR(OV_QSTR_listdir), OV_ROM_PTR(&os_listdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_mkdir), OV_ROM_PTR(&os_mkdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&os_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_rename), OV_ROM_PTR(&os_rename_obj)},
    {OV_ROM_QSTR(OV_QSTR_rmdir), OV_ROM_PTR(&os_rmdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_stat), OV_ROM_PTR(&os_stat_obj)},
    {OV_ROM_QSTR(OV_QSTR_statvfs), OV_ROM_PTR(&os_statvfs_obj)},
    {OV_ROM_QSTR(OV_QSTR_unlink), OV_ROM_PTR(&os_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_utime), OV_ROM_PTR(&os_utime_obj)},
    {OV_ROM_QSTR(OV_QSTR_sync), OV_ROM_PTR(&os_sync_obj)},
    {OV_ROM_QSTR(OV_QSTR_urandom), OV_ROM_PTR(&os_urandom_obj)},
    {OV_ROM_QSTR(OV_QSTR_sep), OV_ROM_QSTR(OV_QSTR__slash_)},
};
OV_MODULE_CONST_DICT(os_globals, os_globals_table);

}  // namespace

// The cast drops const because the module record's field takes a non-const dictionary pointer,
// while the table itself is constant data.
const ov_obj_module_t ov_module_os = {{&ov_type_module}, (ov_obj_dict_t *)&os_globals};
