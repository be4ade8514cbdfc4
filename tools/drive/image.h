// An image file (or a region of one) as a FAT engine block device.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/fat/fat.h"

struct drive_image {
    int fd = -1;
    uint64_t offset = 0;        // byte offset of the volume in the file
    uint64_t sectors = 0;       // sectors available from offset
    bool read_only = false;
};

extern const fat_disk_ops_t drive_image_ops;

// Problems found by the consistency check are printed to out; returns their number.
unsigned drive_check(fat_volume_t *fs, drive_image *img, FILE *out);
