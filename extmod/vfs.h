// The virtual file system's records that the supervisor shares: the mount record, the block
// device embedded in each FAT volume, and the FAT volume itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/fat/fat.h"
#include "py/obj.h"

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
