// The mass-storage disk: the internal drive as the USB host sees it (sector 0 is the synthetic
// boot record, then the drive partition). Runs in the USB stack's context.
#include "supervisor/usb_msc.h"

#include "os/drivers.h"
#include "os/kernel.h"
#include "supervisor/filesystem.h"
#include "supervisor/flash.h"
#include "supervisor/reload.h"

namespace {

volatile bool host_wrote = false;      // since the last sync
volatile bool host_changed = false;    // since the main thread last looked

int msc_init(disk_info *) { return 0; }

int msc_status(disk_info *) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    return vfs && filesystem_is_writable_by_usb(vfs) ? 0 : 0x04;  // 0x04: write protected
}

int msc_read(disk_info *, uint8_t *buf, uint32_t sector, uint32_t count) {
    return flash_read_blocks(buf, sector, count) == 0 ? 0 : -OS_EINVAL;
}

int msc_write(disk_info *, const uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    if (!vfs || !filesystem_is_writable_by_usb(vfs)) {
        return -OS_EBUSY;  // Python has the drive
    }
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    host_wrote = true;
    return flash_write_blocks(buf, sector, count) == 0 ? 0 : -OS_EINVAL;
}

int msc_ioctl(disk_info *, uint8_t cmd, void *buf) {
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT:
            *static_cast<uint32_t *>(buf) = supervisor_flash_get_block_count() + 1;
            return 0;
        case DISK_IOCTL_GET_SECTOR_SIZE:
            *static_cast<uint32_t *>(buf) = 512;
            return 0;
        case DISK_IOCTL_CTRL_SYNC: {
            supervisor_flash_flush();
            autoreload_resume(AUTORELOAD_SUSPEND_USB);
            if (host_wrote) {
                host_wrote = false;
                host_changed = true;
                autoreload_trigger();
            }
            return 0;
        }
        default:
            return -OS_EINVAL;
    }
}

const disk_operations msc_ops = {msc_init, msc_status, msc_read, msc_write, msc_ioctl};
disk_info msc_disk = {"TARNWICK", &msc_ops};

}  // namespace

void usb_msc_init(void) { disk_access_register(&msc_disk); }

bool usb_msc_take_host_changed(void) {
    bool changed = host_changed;
    host_changed = false;
    return changed;
}
