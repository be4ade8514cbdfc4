// The virtual file system's records that the supervisor shares: the mount record, the block
// device embedded in each FAT volume, and the FAT volume itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/fat/fat.h"
#include "py/obj.h"
#include "py/objfun.h"

// Block-device flags. 0x10-0x80 are the write-access flags of the internal drive's rules.
constexpr uint16_t OV_BLOCKDEV_FLAG_NATIVE = 0x01;
constexpr uint16_t OV_BLOCKDEV_FLAG_FREE_OBJ = 0x02;       // the volume was created from Python
constexpr uint16_t OV_BLOCKDEV_FLAG_HAVE_IOCTL = 0x04;
constexpr uint16_t OV_BLOCKDEV_FLAG_NO_FILESYSTEM = 0x08;
constexpr uint16_t OV_BLOCKDEV_FLAG_USB_WRITABLE = 0x10;
constexpr uint16_t OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED = 0x20;
constexpr uint16_t OV_BLOCKDEV_FLAG_LOCKED = 0x40;
constexpr uint16_t OV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION = 0x80;

// Control operations.
constexpr uint32_t OV_BLOCKDEV_IOCTL_INIT = 1;
constexpr uint32_t OV_BLOCKDEV_IOCTL_DEINIT = 2;
constexpr uint32_t OV_BLOCKDEV_IOCTL_SYNC = 3;
constexpr uint32_t OV_BLOCKDEV_IOCTL_BLOCK_COUNT = 4;
constexpr uint32_t OV_BLOCKDEV_IOCTL_BLOCK_SIZE = 5;
constexpr uint32_t OV_BLOCKDEV_IOCTL_BLOCK_ERASE = 6;

// A native device's functions: block I/O returns 0 on success and 1 on failure; the control
// function returns true when it handled the operation, with its answer in *out.
struct ov_vfs_blockdev_t {
    uint16_t flags;
    uint32_t block_size;
    uint32_t (*readblocks)(uint8_t *dest, uint32_t block, uint32_t count);
    uint32_t (*writeblocks)(const uint8_t *src, uint32_t block, uint32_t count);
    bool (*ioctl)(uint32_t op, int32_t *out);
    // A device written in Python: bound methods as (method, self) pairs, null when absent.
    // Without ioctl, sync (optional) and count (required) stand in for it.
    ov_obj_t u_readblocks[2];
    ov_obj_t u_writeblocks[2];
    ov_obj_t u_ioctl[2];
    ov_obj_t u_sync[2];
    ov_obj_t u_count[2];
};

// A FAT volume (VfsFat). The engine's drive pointer is the record itself.
struct fs_user_mount_t {
    ov_obj_base_t base;
    ov_vfs_blockdev_t blockdev;
    fat_volume_t fatfs;
    int8_t lock_count;
};

struct ov_vfs_mount_t {
    const char *str;  // absolute mount path, "/" for the root
    size_t len;       // 1 for the root; 0 while the record is unused
    ov_obj_t obj;     // the file-system object
    ov_vfs_mount_t *next;
};

// ---- Mount table and path resolution --------------------------------------------------------

// Lookup answers besides a mount record: the path is "/" itself, or no mount holds it.
#define OV_VFS_NONE ((ov_vfs_mount_t *)0)
#define OV_VFS_ROOT ((ov_vfs_mount_t *)1)

// Splits path into its mount and the path under it (a pointer into path, or "/").
ov_vfs_mount_t *ov_vfs_lookup_path(const char *path, const char **path_out);
// The same for a str or bytes object; *path_out keeps the type of path.
ov_vfs_mount_t *ov_vfs_lookup_path_obj(ov_obj_t path, ov_obj_t *path_out);
// Calls method of the mount's file system; ENODEV for no match, EPERM for the root answer.
ov_obj_t ov_vfs_proxy_call(ov_vfs_mount_t *vfs, qstr method, size_t n_args, const ov_obj_t *args);
// Adds a mount record at the head of the table (the checks are the caller's).
void ov_vfs_mount_insert(ov_vfs_mount_t *vfs);
// Unmounts the record whose path equals the str mnt_in, or whose object is mnt_in; EINVAL when
// there is none. Calls the object's umount().
void ov_vfs_umount(ov_obj_t mnt_in);
// The record mounted at exactly this absolute path, or null.
ov_vfs_mount_t *ov_vfs_find_mount(const char *path);
// 0 no such entry, 1 directory, 2 file.
int ov_vfs_import_stat(const char *path);
// The built-in open(file, mode="r", buffering=-1, encoding=None).
extern const ov_obj_fun_builtin_var_t ov_vfs_open_obj;
ov_obj_t ov_vfs_open(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args);
bool ov_obj_is_fileio(ov_obj_t o);
// Marks the open files for the collector: an open file stays alive until closed or until the
// run ends, when it is closed so that none of its data is lost.
void ov_vfs_gc_collect(void);

// ---- FAT volumes ------------------------------------------------------------------------------

extern const ov_obj_type_t ov_type_vfs_fat;
extern const ov_obj_type_t ov_type_vfs_fat_fileio;
extern const ov_obj_type_t ov_type_vfs_fat_textio;
// The errno for an engine result (0 for FR_OK).
int ov_vfs_fat_errno(FRESULT res);
// Opens path on vfs with a parsed mode; raises as open() does.
ov_obj_t ov_vfs_fat_file_open(fs_user_mount_t *vfs, ov_obj_t path, ov_obj_t mode);
// Closes every open file (of every volume, or of vfs only when it is not null).
void ov_vfs_fat_close_files(fs_user_mount_t *vfs);

// ---- Block devices ----------------------------------------------------------------------------

void ov_vfs_blockdev_init(ov_vfs_blockdev_t *bdev, ov_obj_t device);
// 0 on success, else a negative errno.
int ov_vfs_blockdev_read(ov_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, uint8_t *buf);
int ov_vfs_blockdev_write(ov_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, const uint8_t *buf);
// The device's answer to a control operation, or None.
ov_obj_t ov_vfs_blockdev_ioctl(ov_vfs_blockdev_t *bdev, uint32_t op, uint32_t arg);
