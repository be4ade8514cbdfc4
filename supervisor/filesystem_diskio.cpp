// The FAT engine's disk callbacks for the firmware's volumes. The drive pointer is the volume
// record; its block device says how to reach the blocks and the write-access flags decide
// whether the engine may write.
#include <cstring>

#include "os/drivers.h"
#include "supervisor/filesystem.h"

namespace {

fs_user_mount_t *volume_of(void *drive) { return static_cast<fs_user_mount_t *>(drive); }

// Result of a control operation: handled with an answer, or not handled.
bool control(fs_user_mount_t *vfs, uint32_t op, int32_t *out) {
    if ((vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NATIVE) && vfs->blockdev.ioctl) {
        return vfs->blockdev.ioctl(op, out);
    }
    return false;
}

}  // namespace

int disk_read(void *drive, uint8_t *buffer, uint32_t sector, unsigned count) {
    fs_user_mount_t *vfs = volume_of(drive);
    if (!vfs) {
        return DISK_PARERR;
    }
    if (!(vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NATIVE) || !vfs->blockdev.readblocks) {
        return DISK_ERROR;
    }
    return vfs->blockdev.readblocks(buffer, sector, count) == 0 ? DISK_OK : DISK_ERROR;
}

int disk_write(void *drive, const uint8_t *buffer, uint32_t sector, unsigned count) {
    fs_user_mount_t *vfs = volume_of(drive);
    if (!vfs) {
        return DISK_PARERR;
    }
    if (!vfs->blockdev.writeblocks) {
        return DISK_WRPRT;
    }
    if (!(vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NATIVE)) {
        return DISK_ERROR;
    }
    return vfs->blockdev.writeblocks(buffer, sector, count) == 0 ? DISK_OK : DISK_ERROR;
}

int disk_ioctl(void *drive, uint8_t command, void *buffer) {
    fs_user_mount_t *vfs = volume_of(drive);
    if (!vfs) {
        return DISK_PARERR;
    }
    int32_t answer = 0;
    switch (command) {
        case DISK_CTRL_SYNC:
            // A sync that could not write the data back is an error, not a success: the
            // caller must not believe its data is on flash.
            if (control(vfs, OV_BLOCKDEV_IOCTL_SYNC, &answer) && answer != 0) {
                return DISK_ERROR;
            }
            return DISK_OK;
        case DISK_GET_SECTOR_COUNT:
            if (!control(vfs, OV_BLOCKDEV_IOCTL_BLOCK_COUNT, &answer)) {
                answer = 0;
            }
            *static_cast<uint32_t *>(buffer) = uint32_t(answer);
            return DISK_OK;
        case DISK_GET_SECTOR_SIZE:
            if (!control(vfs, OV_BLOCKDEV_IOCTL_BLOCK_SIZE, &answer) || answer == 0) {
                answer = 512;
            }
            vfs->blockdev.block_size = uint32_t(answer);
            *static_cast<uint16_t *>(buffer) = uint16_t(answer);
            return DISK_OK;
        case DISK_GET_BLOCK_SIZE:
            *static_cast<uint32_t *>(buffer) = 1;
            return DISK_OK;
        case DISK_IOCTL_INIT:
        case DISK_IOCTL_STATUS: {
            bool handled = control(vfs, OV_BLOCKDEV_IOCTL_INIT, &answer);
            uint8_t st;
            if (!handled || answer == 0 || answer == 1) {
                st = filesystem_is_writable_by_python(vfs) ? 0 : DISK_STA_PROTECT;
            } else {
                st = DISK_STA_NOINIT;
            }
            *static_cast<uint8_t *>(buffer) = st;
            return DISK_OK;
        }
        default:
            return DISK_PARERR;
    }
}

// Four random bytes for each volume the firmware formats.
uint32_t fat_volume_serial(void *) {
    uint32_t v = 0;
    sys_csrand_get(&v, sizeof(v));
    return v;
}
