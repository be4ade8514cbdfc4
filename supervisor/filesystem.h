// The supervisor's view of the drive: mounting (and on first boot creating) the internal
// drive, flushing, the write-access rules between Python and the USB host, and a small file
// interface that works on a volume directly, also while no interpreter exists.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extmod/vfs.h"
#include "lib/fat/fat.h"

// Mounts the internal drive; creates it when it holds no file system and create_allowed, or
// always when force_create. True when the drive is mounted.
bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present(void);
// Mounts the internal drive again after the USB host changed it (main thread, between runs).
bool filesystem_remount_internal(void);
// The internal drive's volume, or null when it is absent.
fs_user_mount_t *filesystem_tarnwick(void);
// Writes everything to flash and frees the RAM cache; restarts the flush countdown.
void filesystem_flush(void);
// 1 ms tick (timer context) and its background work: the flush countdown.
void filesystem_tick(void);
void filesystem_background(void);

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection_of(fs_user_mount_t *vfs, bool ignore);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
// For the internal drive: lets the supervisor write whatever the rules say.
void filesystem_set_ignore_write_protection(bool ignore);
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs);
bool filesystem_lock(fs_user_mount_t *vfs);
void filesystem_unlock(fs_user_mount_t *vfs);
bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);

// The USB side's check before host access to the internal drive. The first check that finds
// the drive writable by USB takes the block-device lock for the host, which keeps it.
typedef enum {
    FILESYSTEM_USB_READY = 0,
    FILESYSTEM_USB_NO_MEDIUM,
    FILESYSTEM_USB_WRITE_PROTECTED,
} filesystem_usb_status_t;
filesystem_usb_status_t filesystem_usb_status(void);

// The volume for an absolute path and the path under its mount, or null.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);
bool filesystem_mount_table_empty(void);
// End of a run: unmount every mount that lives in the run's heap; the root mount stays.
void filesystem_unmount_run_mounts(void);

// Convenience for the run cycle, on the internal drive. Relative paths are taken from the
// drive's current directory.
bool filesystem_is_file(const char *path);
bool filesystem_is_dir(const char *path);
bool filesystem_chdir(const char *path);
// Reads up to cap bytes of a file; false if it cannot be opened or read.
bool filesystem_read_file(const char *path, char *buf, size_t cap, size_t *len);
// Creates or truncates path and writes data; false on any failure.
bool filesystem_write_file(const char *path, const char *data, size_t len);

// ---- Supervisor file interface ----------------------------------------------------------------
// Every call returns an FRESULT; a handle that is not open gives FR_INT_ERR.
constexpr uint8_t SUPERVISOR_VFS_READ = 0x01;
constexpr uint8_t SUPERVISOR_VFS_WRITE = 0x02;
constexpr uint8_t SUPERVISOR_VFS_OPEN_OR_CREATE = 0x04;
constexpr uint8_t SUPERVISOR_VFS_CREATE_OR_TRUNCATE = 0x08;  // wins over OPEN_OR_CREATE

struct supervisor_vfs_file_t {
    bool open;
    uint32_t fattime;  // FAT time stamp for this file's writes; 0 for the clock's
    fat_file_t fp;
};

bool supervisor_vfs_supported(const fs_user_mount_t *vfs);
// mtime_ns: modification time in nanoseconds since 1970, or 0 for none.
int supervisor_vfs_open_file(fs_user_mount_t *vfs, const char *path, uint8_t flags, int64_t mtime_ns,
                             supervisor_vfs_file_t *file);
int supervisor_vfs_close_file(supervisor_vfs_file_t *file);
int supervisor_vfs_read_file(supervisor_vfs_file_t *file, void *buf, size_t len, size_t *read);
int supervisor_vfs_write_file(supervisor_vfs_file_t *file, const void *buf, size_t len, size_t *written);
int supervisor_vfs_seek_file(supervisor_vfs_file_t *file, uint32_t position);
int supervisor_vfs_file_size(supervisor_vfs_file_t *file, uint32_t *size);
int supervisor_vfs_stat(fs_user_mount_t *vfs, const char *path, bool *is_dir, uint32_t *size, int64_t *mtime_ns);

// FAT time stamp (date << 16 | time) of a time in seconds since 1970; 0 before 1980.
uint32_t filesystem_fattime_of_seconds(int64_t seconds);
