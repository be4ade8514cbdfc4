// VfsFat: a FAT volume over any block device (native, or a class written in Python), with the
// file-system methods the mount table forwards to.
#include <cstring>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils.h"
#include "supervisor/filesystem.h"

namespace {

// Pairs an engine result code with the errno that Python code sees; both fit in a byte.
// ov_vfs_fat_errno searches the pairs in order.
struct errno_map_t {
    uint8_t res;
    uint8_t err;
};

const errno_map_t fresult_errno[] = {
    {FR_DISK_ERR, OV_EIO},          {FR_INT_ERR, OV_EIO},
    {FR_NOT_READY, OV_EBUSY},       {FR_NO_FILE, OV_ENOENT},
    {FR_NO_PATH, OV_ENOENT},        {FR_INVALID_NAME, OV_EINVAL},
    {FR_DENIED, OV_EACCES},         {FR_EXIST, OV_EEXIST},
    {FR_INVALID_OBJECT, OV_EINVAL}, {FR_WRITE_PROTECTED, OV_EROFS},
    {FR_INVALID_DRIVE, OV_ENODEV},  {FR_NOT_ENABLED, OV_ENODEV},
    {FR_NO_FILESYSTEM, OV_ENODEV},  {FR_MKFS_ABORTED, OV_EIO},
    {FR_TIMEOUT, OV_EIO},           {FR_LOCKED, OV_EIO},
    {FR_NOT_ENOUGH_CORE, OV_ENOMEM}, {FR_TOO_MANY_OPEN_FILES, OV_EMFILE},
    {FR_INVALID_PARAMETER, OV_EINVAL},
};

constexpr uint64_t ROOT_TIME = 946684800;  // 2000-01-01 00:00:00

// An unchecked cast: self must already be known to be a volume object.
fs_user_mount_t *vol(ov_obj_t self) { return (fs_user_mount_t *)OV_OBJ_TO_PTR(self); }

[[noreturn]] void raise_res(FRESULT res) { ov_raise_OSError(ov_vfs_fat_errno(res)); }

// Turns an engine failure into an OSError. It does not return on failure, so temporary buffers
// should be released before the call.
void check(FRESULT res) {
    if (res != FR_OK) {
        raise_res(res);
    }
}

// Called ahead of changes to the volume, so that a refusal comes before the engine has touched
// anything.
void check_writable(fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python(vfs)) {
        ov_raise_OSError(OV_EROFS);
    }
}

const char *path_of(ov_obj_t path) { return ov_obj_str_get_str(path); }

// Scratch sector for f_mkfs, kept static so that formatting takes neither stack nor heap for it.
// It is shared by all volumes, so two formats must not overlap.
uint8_t mkfs_work[FAT_SECTOR_SIZE];

// Formats as FAT without a partition table; falls back to FAT32 when the volume does not fit
// FAT12/16.
FRESULT format(fs_user_mount_t *vfs) {
    // Only FR_MKFS_ABORTED leads to the second attempt; other errors, such as a disk error, are
    // returned at once.
    FRESULT res = f_mkfs(&vfs->fatfs, FAT_FM_FAT | FAT_FM_SFD, 0, mkfs_work, sizeof(mkfs_work));
    if (res == FR_MKFS_ABORTED) {
        res = f_mkfs(&vfs->fatfs, FAT_FM_FAT32 | FAT_FM_SFD, 0, mkfs_work, sizeof(mkfs_work));
    }
    return res;
}

// Builds a volume object that is not yet mounted: the caller decides whether to mount or to format
// it. Raises if the device lacks a required method.
fs_user_mount_t *new_volume(ov_obj_t device) {
    fs_user_mount_t *vfs = ov_obj_malloc(fs_user_mount_t, &ov_type_vfs_fat);
    // Clearing comes first because the object memory is not assumed to be zero, and
    // ov_vfs_blockdev_init adds to the flags and fills in method pairs.
    memset(&vfs->blockdev, 0, sizeof(vfs->blockdev));
    memset(&vfs->fatfs, 0, sizeof(vfs->fatfs));
    vfs->lock_count = 0;
    vfs->blockdev.flags = OV_BLOCKDEV_FLAG_FREE_OBJ;
    vfs->blockdev.block_size = FAT_SECTOR_SIZE;
    // The engine hands this pointer back to its disk layer, which is how a sector request finds
    // the block device belonging to the volume.
    vfs->fatfs.drv = vfs;
    ov_vfs_blockdev_init(&vfs->blockdev, device);
    return vfs;
}

// VfsFat(device): takes exactly one argument. A device without a file system is still accepted and
// only flagged, so that a later mount can format it; other mount errors raise here.
ov_obj_t vfs_fat_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = new_volume(args[0]);
    // The device has to be initialised before f_mount, which may read its sectors.
    ov_vfs_blockdev_ioctl(&vfs->blockdev, OV_BLOCKDEV_IOCTL_INIT, 0);
    FRESULT res = f_mount(&vfs->fatfs);
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= OV_BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else if (res != FR_OK) {
        raise_res(res);
    }
    return OV_OBJ_FROM_PTR(vfs);
}

// VfsFat.mkfs(device): formats through a temporary volume object that is dropped afterwards, so it
// takes the device and not an existing volume.
ov_obj_t vfs_fat_mkfs(ov_obj_t device) {
    fs_user_mount_t *vfs = new_volume(device);
    check(format(vfs));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_mkfs_obj, vfs_fat_mkfs);

// Settles who may write and, if the constructor found no file system, formats the device when mkfs
// is true or raises ENODEV when it is false. A volume that already has a file system is not
// reformatted, even with mkfs true.
ov_obj_t vfs_fat_mount(ov_obj_t self, ov_obj_t readonly, ov_obj_t mkfs) {
    fs_user_mount_t *vfs = vol(self);
    // The two sides are opposites: mounting read-only for Python leaves writing to the USB host.
    filesystem_set_writable_by_usb(vfs, ov_obj_is_true(readonly));
    if (vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NO_FILESYSTEM) {
        if (!ov_obj_is_true(mkfs)) {
            raise_res(FR_NO_FILESYSTEM);
        }
        check(format(vfs));
        // Cleared only after a successful format, so a failed attempt leaves the flag in place and
        // mount can be tried again.
        vfs->blockdev.flags &= uint16_t(~OV_BLOCKDEV_FLAG_NO_FILESYSTEM);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_mount_obj, vfs_fat_mount);

// Changes nothing in the volume, so the object's methods keep working after it has left the mount
// table.
ov_obj_t vfs_fat_umount(ov_obj_t self) {
    (void)self;
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_umount_obj, vfs_fat_umount);

ov_obj_t vfs_fat_open(ov_obj_t self, ov_obj_t path, ov_obj_t mode) {
    return ov_vfs_fat_file_open(vol(self), path, mode);
}
OV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_open_obj, vfs_fat_open);

// ---- directory listing -----------------------------------------------------------------------

struct ilistdir_it_t {
    // The first three members follow the layout that the polymorphic iterator type expects: it
    // calls iternext and finaliser through these positions, so their order must not change.
    ov_obj_base_t base;
    ov_fun_1_t iternext;
    ov_fun_1_t finaliser;
    // Names are returned as str when the path was a str or was omitted, and as bytes otherwise.
    bool is_str;
    // Tells whether dir holds an open directory; ilistdir_close relies on it.
    bool open;
    fat_dir_t dir;
};

// Reached at the end of the listing, after a read error and from the finaliser, so it must
// tolerate repeated calls. The flag is cleared first, and a second call does nothing.
ov_obj_t ilistdir_close(ov_obj_t self_in) {
    ilistdir_it_t *self = (ilistdir_it_t *)OV_OBJ_TO_PTR(self_in);
    if (self->open) {
        self->open = false;
        f_closedir(&self->dir);
    }
    return ov_const_none;
}

// Returns the next (name, type, inode, size) tuple, or null to end the iteration. An exhausted
// iterator keeps returning null because its directory is closed.
ov_obj_t ilistdir_next(ov_obj_t self_in) {
    ilistdir_it_t *self = (ilistdir_it_t *)OV_OBJ_TO_PTR(self_in);
    if (!self->open) {
        return OV_NULL_OBJ;
    }
    // Large for the stack of a board; it lives in the heap for the one call.
    fat_fileinfo_t *fi = m_new_obj(fat_fileinfo_t);
    FRESULT res = f_readdir(&self->dir, fi);
    // The engine signals the end of the directory with FR_OK and an empty name. Both the end and
    // an error release the buffer and the directory before anything is raised.
    if (res != FR_OK || fi->fname[0] == '\0') {
        m_del_obj(fat_fileinfo_t, fi);
        ilistdir_close(self_in);
        if (res != FR_OK) {
            raise_res(res);
        }
        return OV_NULL_OBJ;
    }
    size_t n = strlen(fi->fname);
    ov_obj_t items[4];
    items[0] = self->is_str ? ov_obj_new_str(fi->fname, n) : ov_obj_new_bytes((const uint8_t *)fi->fname, n);
    // The type uses the Unix mode bits: 0x4000 for a directory, 0x8000 for a regular file. FAT has
    // no inode numbers, so the next item is 0.
    items[1] = ov_obj_new_small_int((fi->fattrib & FAT_ATTR_DIR) ? 0x4000 : 0x8000);
    items[2] = ov_obj_new_small_int(0);
    items[3] = ov_obj_new_int_from_ull(fi->fsize);
    m_del_obj(fat_fileinfo_t, fi);
    return ov_obj_new_tuple(4, items);
}

ov_obj_t vfs_fat_ilistdir(size_t n_args, const ov_obj_t *args) {
    fs_user_mount_t *vfs = vol(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        is_str = ov_obj_is_str(args[1]);
        path = path_of(args[1]);
    }
    ilistdir_it_t *it = (ilistdir_it_t *)ov_obj_malloc_with_finaliser_helper(sizeof(ilistdir_it_t),
                                                                            &ov_type_polymorph_iter);
    it->iternext = ilistdir_next;
    it->finaliser = ilistdir_close;
    it->is_str = is_str;
    // f_opendir may fail and check then raises, leaving this object to the collector. With open
    // still false, the finaliser will not close a directory that was never opened.
    it->open = false;
    check(f_opendir(&vfs->fatfs, &it->dir, path));
    it->open = true;
    return OV_OBJ_FROM_PTR(it);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_fat_ilistdir_obj, 1, 2, vfs_fat_ilistdir);

// ---- entries -----------------------------------------------------------------------------------

ov_obj_t vfs_fat_mkdir(ov_obj_t self, ov_obj_t path) {
    check_writable(vol(self));
    check(f_mkdir(&vol(self)->fatfs, path_of(path)));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_mkdir_obj, vfs_fat_mkdir);

// Removes a file (want_dir false) or a directory, refusing the other kind.
ov_obj_t remove_entry(ov_obj_t self, ov_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = vol(self);
    check_writable(vfs);
    const char *path = path_of(path_in);
    fat_fileinfo_t *fi = m_new_obj(fat_fileinfo_t);
    FRESULT res = f_stat(&vfs->fatfs, path, fi);
    // The attribute is copied out because the buffer is freed before check can raise. After a
    // failed f_stat the value means nothing, and check(res) leaves before it is used.
    bool is_dir = fi->fattrib & FAT_ATTR_DIR;
    m_del_obj(fat_fileinfo_t, fi);
    check(res);
    // f_unlink removes files and empty directories alike, so the distinction between remove and
    // rmdir is made here: a file given to rmdir gives ENOTDIR, a directory given to remove gives
    // EISDIR.
    if (is_dir != want_dir) {
        ov_raise_OSError(want_dir ? OV_ENOTDIR : OV_EISDIR);
    }
    check(f_unlink(&vfs->fatfs, path));
    return ov_const_none;
}

ov_obj_t vfs_fat_remove(ov_obj_t self, ov_obj_t path) { return remove_entry(self, path, false); }
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_remove_obj, vfs_fat_remove);

ov_obj_t vfs_fat_rmdir(ov_obj_t self, ov_obj_t path) { return remove_entry(self, path, true); }
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_rmdir_obj, vfs_fat_rmdir);

// The engine refuses to rename onto an existing name, whereas Python code expects a file there to
// be replaced, so FR_EXIST leads to a delete and a second attempt.
ov_obj_t vfs_fat_rename(ov_obj_t self, ov_obj_t old_in, ov_obj_t new_in) {
    fs_user_mount_t *vfs = vol(self);
    check_writable(vfs);
    const char *old_path = path_of(old_in);
    const char *new_path = path_of(new_in);
    FRESULT res = f_rename(&vfs->fatfs, old_path, new_path);
    if (res == FR_EXIST) {
        // Replace an existing file (never a directory) and try again.
        fat_fileinfo_t *fi = m_new_obj(fat_fileinfo_t);
        FRESULT st = f_stat(&vfs->fatfs, new_path, fi);
        bool is_dir = fi->fattrib & FAT_ATTR_DIR;
        m_del_obj(fat_fileinfo_t, fi);
        // If the target is a directory or cannot be examined, res keeps FR_EXIST and the caller
        // gets EEXIST.
        if (st == FR_OK && !is_dir) {
            check(f_unlink(&vfs->fatfs, new_path));
            res = f_rename(&vfs->fatfs, old_path, new_path);
        }
    }
    check(res);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_rename_obj, vfs_fat_rename);

ov_obj_t vfs_fat_chdir(ov_obj_t self, ov_obj_t path) {
    check(f_chdir(&vol(self)->fatfs, path_of(path)));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_chdir_obj, vfs_fat_chdir);

ov_obj_t vfs_fat_getcwd(ov_obj_t self) {
    // Holds a path of 96 bytes and its terminator; f_getcwd fails on a longer one, which check
    // turns into an OSError.
    char buf[96 + 1];
    check(f_getcwd(&vol(self)->fatfs, buf, sizeof(buf)));
    return ov_obj_new_str(buf, strlen(buf));
}
OV_DEFINE_CONST_FUN_OBJ_1(vfs_fat_getcwd_obj, vfs_fat_getcwd);

// Builds the ten items of os.stat: mode, five unused fields set to 0, size, then access,
// modification and change time, which all carry the same value.
ov_obj_t stat_tuple(uint32_t mode, uint64_t size, uint64_t t) {
    ov_obj_t items[10];
    items[0] = ov_obj_new_small_int((ov_int_t)mode);
    for (int i = 1; i < 6; i++) {
        items[i] = ov_obj_new_small_int(0);
    }
    items[6] = ov_obj_new_int_from_ull(size);
    items[7] = items[8] = items[9] = ov_obj_new_int_from_ull(t);
    return ov_obj_new_tuple(10, items);
}

ov_obj_t vfs_fat_stat(ov_obj_t self, ov_obj_t path_in) {
    const char *path = path_of(path_in);
    // The root has no directory entry of its own that f_stat could read, so its result is made up:
    // a directory of size 0 with a fixed time.
    if (path[0] == '\0' || strcmp(path, "/") == 0) {
        return stat_tuple(0x4000, 0, ROOT_TIME);
    }
    fat_fileinfo_t *fi = m_new_obj(fat_fileinfo_t);
    FRESULT res = f_stat(&vol(self)->fatfs, path, fi);
    if (res != FR_OK) {
        m_del_obj(fat_fileinfo_t, fi);
        // Raising needs memory for the exception object. When the heap cannot be used, None stands
        // for the failed lookup, so callers running in that state must check for it.
        if (!gc_alloc_possible()) {
            return ov_const_none;
        }
        raise_res(res);
    }
    // FAT packs the date as year since 1980 (7 bits), month (4) and day (5), and the time as hour
    // (5), minute (6) and seconds halved (5). Date 0x586F is 44, 3, 15, so 2024-03-15; time 0x6DAF
    // is 13, 45, 15, so 13:45:30. Odd seconds cannot be represented.
    uint64_t t = timeutils_seconds_since_1970(1980 + (fi->fdate >> 9), (fi->fdate >> 5) & 15, fi->fdate & 31,
                                              fi->ftime >> 11, (fi->ftime >> 5) & 63, 2 * (fi->ftime & 31));
    uint32_t mode = (fi->fattrib & FAT_ATTR_DIR) ? 0x4000 : 0x8000;
    uint64_t size = fi->fsize;
    m_del_obj(fat_fileinfo_t, fi);
    return stat_tuple(mode, size, t);
}
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_stat_obj, vfs_fat_stat);

// Fills the ten items of os.statvfs with the cluster as the block unit. The path is ignored, since
// the figures hold for the whole volume.
ov_obj_t vfs_fat_statvfs(ov_obj_t self, ov_obj_t path) {
    (void)path;
    fs_user_mount_t *vfs = vol(self);
    uint32_t nfree = 0;
    check(f_getfree(&vfs->fatfs, &nfree));
    // The cluster size is stored in sectors: 8 sectors of 512 bytes give a block size of 4096.
    uint32_t csize = uint32_t(vfs->fatfs.csize) * 512;
    ov_obj_t items[10];
    items[0] = items[1] = ov_obj_new_int_from_uint(csize);
    // The first two entries of a FAT are reserved and describe no cluster, so 1002 entries mean
    // 1000 data clusters.
    items[2] = ov_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2);
    items[3] = items[4] = ov_obj_new_int_from_uint(nfree);
    items[5] = items[6] = items[7] = items[8] = ov_obj_new_small_int(0);
    // The longest file name, in characters, that FAT long names allow.
    items[9] = ov_obj_new_small_int(255);
    return ov_obj_new_tuple(10, items);
}
OV_DEFINE_CONST_FUN_OBJ_2(vfs_fat_statvfs_obj, vfs_fat_statvfs);

// utime(path, (atime, mtime)): the modification time sets the entry's FAT date and time.
ov_obj_t vfs_fat_utime(ov_obj_t self, ov_obj_t path, ov_obj_t times) {
    if (!ov_obj_is_exact_type(times, &ov_type_tuple)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), OV_QSTR_times, OV_QSTR_tuple,
                                (qstr)ov_obj_get_type(times)->name);
    }
    size_t n;
    ov_obj_t *items;
    ov_obj_tuple_get(times, &n, &items);
    if (n != 2) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), OV_QSTR_times, OV_QSTR_tuple,
                                (qstr)ov_obj_get_type(times)->name);
    }
    ov_obj_get_int(items[0]);  // read for its type check only
    int64_t mtime = ov_obj_get_int(items[1]);
    uint32_t fattime = filesystem_fattime_of_seconds(mtime);
    fat_fileinfo_t *fi = m_new0(fat_fileinfo_t, 1);
    // The packed value carries the date in its upper 16 bits and the time in the lower 16:
    // 0x586F6DAF splits into date 0x586F and time 0x6DAF.
    fi->fdate = uint16_t(fattime >> 16);
    fi->ftime = uint16_t(fattime);
    FRESULT res = f_utime(&vol(self)->fatfs, path_of(path), fi);
    m_del_obj(fat_fileinfo_t, fi);
    check(res);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_3(vfs_fat_utime_obj, vfs_fat_utime);

// Serves loads and stores of attributes. On entry dest[0] is null for a load and the sentinel for
// a store or delete, where a null dest[1] means delete. A load answers through dest[0]; a store
// reports success by setting dest[0] to null.
void vfs_fat_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    fs_user_mount_t *vfs = vol(self);
    if (dest[0] == OV_NULL_OBJ) {
        if (attr == OV_QSTR_readonly) {
            dest[0] = ov_obj_new_bool(!filesystem_is_writable_by_python(vfs));
            return;
        }
        if (attr == OV_QSTR_label) {
            // A FAT label has at most 11 characters, plus the terminator.
            char label[12];
            check(f_getlabel(&vfs->fatfs, label, nullptr));
            dest[0] = ov_obj_new_str(label, strlen(label));
            return;
        }
        if (attr == OV_QSTR_mkfs) {
            dest[0] = OV_ROM_PTR(&vfs_fat_mkfs_obj);  // static: never bound to the volume
            return;
        }
    } else if (dest[0] == OV_SENTINEL_OBJ && attr == OV_QSTR_label && dest[1] != OV_NULL_OBJ) {
        check_writable(vfs);
        FRESULT res = f_setlabel(&vfs->fatfs, ov_obj_str_get_str(dest[1]));
        if (res == FR_WRITE_PROTECTED) {
            ov_raise_OSError_msg(OV_ERROR_TEXT("Read-only filesystem"));
        }
        check(res);
        dest[0] = OV_NULL_OBJ;
        return;
    }
    // Not handled here: the sentinel tells the runtime to go on to the locals dictionary, where
    // the ordinary methods are found.
    dest[1] = OV_SENTINEL_OBJ;
}

const ov_rom_map_elem_t vfs_fat_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_mkfs), OV_ROM_PTR(&vfs_fat_mkfs_obj)},
    {OV_ROM_QSTR(OV_QSTR_open), OV_ROM_PTR(&vfs_fat_open_obj)},
    {OV_ROM_QSTR(OV_QSTR_ilistdir), OV_ROM_PTR(&vfs_fat_ilistdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_mkdir), OV_ROM_PTR(&vfs_fat_mkdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_rmdir), OV_ROM_PTR(&vfs_fat_rmdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_chdir), OV_ROM_PTR(&vfs_fat_chdir_obj)},
    {OV_ROM_QSTR(OV_QSTR_getcwd), OV_ROM_PTR(&vfs_fat_getcwd_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&vfs_fat_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_rename), OV_ROM_PTR(&vfs_fat_rename_obj)},
    {OV_ROM_QSTR(OV_QSTR_stat), OV_ROM_PTR(&vfs_fat_stat_obj)},
    {OV_ROM_QSTR(OV_QSTR_statvfs), OV_ROM_PTR(&vfs_fat_statvfs_obj)},
    {OV_ROM_QSTR(OV_QSTR_mount), OV_ROM_PTR(&vfs_fat_mount_obj)},
    {OV_ROM_QSTR(OV_QSTR_umount), OV_ROM_PTR(&vfs_fat_umount_obj)},
    {OV_ROM_QSTR(OV_QSTR_utime), OV_ROM_PTR(&vfs_fat_utime_obj)},
};
OV_DEFINE_CONST_DICT(vfs_fat_locals_dict, vfs_fat_locals_table);

}  // namespace

// A linear search is enough for so short a table. FR_OK is not listed and gives 0, as does any
// code absent from the table, so callers test for FR_OK first.
int ov_vfs_fat_errno(FRESULT res) {
    for (const errno_map_t &m : fresult_errno) {
        if (m.res == res) {
            return m.err;
        }
    }
    return 0;
}

const ov_obj_type_t ov_type_vfs_fat = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_VfsFat,
    .slot_index_make_new = 1,
    .slot_index_attr = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.make_new = vfs_fat_make_new}, {.attr = vfs_fat_attr}, {.locals_dict = &vfs_fat_locals_dict}},
};
