// Default callbacks: time stamps, the serial-number fallback, and the disk callbacks used when
// the firmware's file system layer is not linked in. The firmware's own definitions of the
// disk callbacks and of fat_volume_serial replace these weak ones.
#include "lib/fat/fat.h"

static uint32_t fat_time_override;

void override_fattime(uint32_t fattime) { fat_time_override = fattime; }

uint32_t get_fattime(void) { return fat_time_override ? fat_time_override : FAT_DEFAULT_TIME; }

__attribute__((weak)) uint32_t fat_volume_serial(void *drive) {
    // Mix the time stamp and the drive address so two volumes formatted together differ.
    uint32_t x = get_fattime() ^ (uint32_t)(uintptr_t)drive ^ 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    return x;
}

__attribute__((weak)) int disk_read(void *, uint8_t *, uint32_t, unsigned) { return DISK_PARERR; }
__attribute__((weak)) int disk_write(void *, const uint8_t *, uint32_t, unsigned) { return DISK_PARERR; }
__attribute__((weak)) int disk_ioctl(void *, uint8_t, void *) { return DISK_PARERR; }
