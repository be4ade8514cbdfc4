// The storage module: mounting FAT volumes, the write-access switch of mounted volumes and the
// reformatting of the internal drive.
#include "shared-module/storage/__init__.h"

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// The qstr given as name appears in the message, so a caller should pass the name that the Python
// programmer knows the argument by.
const char *str_arg(ov_obj_t o, qstr name) {
    if (!ov_obj_is_str(o)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), name, OV_QSTR_str,
                                (qstr)ov_obj_get_type(o)->name);
    }
    return ov_obj_str_get_str(o);
}

ov_obj_t storage_mount(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    // These values index vals, and ov_arg_parse_all fills vals in the order of the rows in
    // allowed. A new argument therefore needs a row and an enum entry at the same position, and
    // the two counts of 3 raised with them.
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const ov_arg_t allowed[] = {
        {OV_QSTR_filesystem, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_rom_obj = OV_NULL_OBJ}},
        {OV_QSTR_mount_path, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_rom_obj = OV_NULL_OBJ}},
        {OV_QSTR_readonly, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    // The file system is checked before the path, so a call with both wrong is told about
    // filesystem first. Nothing is mounted until both have passed.
    ov_obj_t fs = ov_arg_validate_type(vals[ARG_filesystem].u_obj, &ov_type_vfs_fat, OV_QSTR_filesystem);
    common_hal_storage_mount(fs, str_arg(vals[ARG_mount_path].u_obj, OV_QSTR_mount_path), vals[ARG_readonly].u_bool);
    return ov_const_none;
}
// The minimum of 0 positional arguments lets filesystem and mount_path be given by keyword. The
// OV_ARG_REQUIRED flags make the parser refuse a call that lacks either one.
OV_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

ov_obj_t storage_umount(ov_obj_t mnt) {
    // A str selects the mount by its path, and anything else is taken to be the mounted object. No
    // type check is made for the second case, so common_hal_storage_umount_object receives
    // whatever the caller passed.
    if (ov_obj_is_str(mnt)) {
        common_hal_storage_umount_path(ov_obj_str_get_str(mnt));
    } else {
        common_hal_storage_umount_object(mnt);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

ov_obj_t storage_remount(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable };
    // readonly may be given by position here, whereas mount() takes it by keyword only. The second
    // flag is keyword only, so remount("/", False, True) is refused. Both flags are false when
    // left out.
    static const ov_arg_t allowed[] = {
        {OV_QSTR_mount_path, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_rom_obj = OV_NULL_OBJ}},
        {OV_QSTR_readonly, OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_disable_concurrent_write_protection, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    common_hal_storage_remount(str_arg(vals[ARG_mount_path].u_obj, OV_QSTR_mount_path), vals[ARG_readonly].u_bool,
                               vals[ARG_disable].u_bool);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

// A wrong type is reported under the name mount_path, the same name that mount() and remount()
// use.
ov_obj_t storage_getmount(ov_obj_t path) { return common_hal_storage_getmount(str_arg(path, OV_QSTR_mount_path)); }
OV_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

ov_obj_t storage_erase_filesystem(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    // extended is taken as an object rather than a bool, so its default can be None. None and
    // False both count as not extended.
    static const ov_arg_t allowed[] = {
        {OV_QSTR_extended, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = ov_const_none}},
    };
    ov_arg_val_t vals[1];
    ov_arg_parse_all(n_args, args, kw_args, 1, allowed, vals);
    // Any true value is refused before the drive is touched. The message has a fixed text, so
    // extended=1 is also reported as "extended=True".
    if (ov_obj_is_true(vals[0].u_obj)) {
        ov_raise_NotImplementedError_varg(OV_ERROR_TEXT("%q=%q"), OV_QSTR_extended, OV_QSTR_True);
    }
    common_hal_storage_erase_filesystem(false);
}
OV_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Raises on every call and takes no arguments. The table below binds three names to this one
// object, so they all fail with the same message.
ov_obj_t storage_usb_drive_unchangeable(void) {
    ov_raise_RuntimeError(OV_ERROR_TEXT("Cannot change USB devices now"));
}
OV_DEFINE_CONST_FUN_OBJ_0(storage_usb_drive_obj, storage_usb_drive_unchangeable);

// VfsFat is the very type that mount() demands for its filesystem argument, so programs can reach
// it through this module.
const ov_rom_map_elem_t storage_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_storage)},
    {OV_ROM_QSTR(OV_QSTR_mount), OV_ROM_PTR(&storage_mount_obj)},
    {OV_ROM_QSTR(OV_QSTR_umount), OV_ROM_PTR(&storage_umount_obj)},
    {OV_ROM_QSTR(OV_QSTR_remount), OV_ROM_PTR(&storage_remount_obj)},
    {OV_ROM_QSTR(OV_QSTR_getmount), OV_ROM_PTR(&storage_getmount_obj)},
    {OV_ROM_QSTR(OV_QSTR_erase_filesystem), OV_ROM_PTR(&storage_erase_filesystem_obj)},
    {OV_ROM_QSTR(OV_QSTR_disable_usb_drive), OV_ROM_PTR(&storage_usb_drive_obj)},
    {OV_ROM_QSTR(OV_QSTR_enable_usb_drive), OV_ROM_PTR(&storage_usb_drive_obj)},
    {OV_ROM_QSTR(OV_QSTR_unsafe_disable_usb_drive), OV_ROM_PTR(&storage_usb_drive_obj)},
    {OV_ROM_QSTR(OV_QSTR_VfsFat), OV_ROM_PTR(&ov_type_vfs_fat)},
};
OV_MODULE_CONST_DICT(storage_globals, storage_globals_table);

}  // namespace

const ov_obj_module_t ov_module_storage = {{&ov_type_module}, (ov_obj_dict_t *)&storage_globals};
