// storage over the mount table: a mount is checked against the directory it covers and the
// mounts already there; remount changes who may write a mounted volume.
#include "shared-module/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "os/drivers.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/os/__init__.h"
#include "supervisor/filesystem.h"
#include "supervisor/tick.h"


// Adds and removes volumes in the mount table and sets who may write to them. A mount makes its
// path absolute, checks the directory and any mount already covering it, calls the volume's own
// mount method, sets its write flags and only then enters it in the table, so a failure on the way
// leaves the table as it was. Unmounting by path finds the object and hands over to unmounting by
// object. Remounting changes flags alone, and erasing ends in a restart.
void common_hal_storage_mount(ov_obj_t vfs_obj, const char *mount_path, bool readonly) {
    const char *abs = common_hal_os_path_abspath(mount_path);
    ov_vfs_mount_t *vfs = m_new_obj(ov_vfs_mount_t);
    vfs->str = abs;
    vfs->len = strlen(abs);
    vfs->obj = vfs_obj;
    vfs->next = nullptr;
    bool is_root = strcmp(abs, "/") == 0;
    if (!is_root) {
        // Volatile because it is set between nlr_push and a possible jump back, after which an
        // ordinary local could hold a stale value.
        volatile bool is_dir = false;
        nlr_buf_t nlr;
        // A stat that raises, as for a missing path, lands after this block with is_dir still
        // false and becomes the RuntimeError below. nlr_pop belongs to the successful path only.
        if (nlr_push(&nlr) == 0) {
            ov_obj_t st = common_hal_os_stat(abs);
            size_t n;
            ov_obj_t *items;
            ov_obj_tuple_get(st, &n, &items);
            is_dir = (ov_obj_get_int(items[0]) & 0x4000) != 0;
            nlr_pop();
        }
        if (!is_dir) {
            ov_raise_RuntimeError(OV_ERROR_TEXT("Mount point directory missing"));
        }
    }
    const char *under = nullptr;
    ov_vfs_mount_t *existing = ov_vfs_lookup_path(abs, &under);
    // A new mount may sit below the volume at "/", whose path length is 1, but not on or below
    // another volume, nor may a second one go on "/". The marker values are tested first, since
    // len can be read only from a real mount.
    bool allowed = existing == OV_VFS_ROOT || existing == OV_VFS_NONE || (!is_root && existing->len == 1);
    if (!allowed) {
        ov_raise_OSError(OV_EPERM);
    }
    ov_obj_t meth[4];
    ov_load_method(vfs_obj, OV_QSTR_mount, meth);
    meth[2] = ov_obj_new_bool(readonly);
    meth[3] = ov_const_false;
    ov_call_method_n_kw(2, 0, meth);
    fs_user_mount_t *fs = (fs_user_mount_t *)OV_OBJ_TO_PTR(vfs_obj);
    // The flag is the reverse of the code's own access: a volume that is read-only here becomes
    // writable over USB, and the other way round.
    filesystem_set_writable_by_usb(fs, readonly);
    filesystem_set_concurrent_write_protection(fs, true);
    ov_vfs_mount_insert(vfs);
}

void common_hal_storage_umount_path(const char *mount_path) {
    ov_vfs_mount_t *m = ov_vfs_find_mount(common_hal_os_path_abspath(mount_path));
    if (m == nullptr) {
        ov_raise_OSError(OV_EINVAL);
    }
    common_hal_storage_umount_object(m->obj);
}

void common_hal_storage_umount_object(ov_obj_t vfs_obj) {
    if (ov_obj_is_exact_type(vfs_obj, &ov_type_vfs_fat)) {
        // Files still open on the volume are closed while it is still reachable.
        ov_vfs_fat_close_files((fs_user_mount_t *)OV_OBJ_TO_PTR(vfs_obj));
    }
    ov_vfs_umount(vfs_obj);
}

void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection) {
    const char *abs = common_hal_os_path_abspath(mount_path);
    const char *under = nullptr;
    fs_user_mount_t *fs = filesystem_for_path(abs, &under);
    // The path has to name the volume itself: with a volume at "/sd", "/sd" is accepted, while
    // "/sd/lib" leaves "/lib" under it and is refused.
    if (fs == nullptr || (strcmp(abs, "/") != 0 && strcmp(under, "/") != 0)) {
        ov_raise_OSError(OV_EINVAL);
    }
    filesystem_set_writable_by_usb(fs, readonly);
    filesystem_set_concurrent_write_protection(fs, !disable_concurrent_write_protection);
    blockdev_unlock(fs);
}

ov_obj_t common_hal_storage_getmount(const char *mount_path) {
    ov_vfs_mount_t *m = ov_vfs_find_mount(common_hal_os_path_abspath(mount_path));
    if (m == nullptr) {
        ov_raise_OSError(OV_EINVAL);
    }
    return m->obj;
}

// Does not return: the drive is set up anew after a one-second wait, and the warm reboot follows.
// The argument has no effect.
void common_hal_storage_erase_filesystem(bool extended) {
    (void)extended;
    ov_hal_delay_ms(1000);
    filesystem_init(false, true);
    // The board reset: the drive is flushed first, then the board restarts.
    filesystem_flush();
    sys_reboot(SYS_REBOOT_WARM);
}
