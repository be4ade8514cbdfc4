// Formatting: choice of FAT type and cluster size by volume size, layout, and writing the
// boot region, the FATs and an empty root directory.
#include <string.h>

#include "lib/fat/fat.h"
#include "lib/fat/fat_internal.h"

namespace {

// Plans a FAT or exFAT layout from the sector count alone, then writes it to the device. The
// planners try cluster sizes through compute_layout, and plan picks between them by options and
// size, handing the result on in a layout_t. f_mkfs finds the volume's extent, plans, and only
// then writes: partition table, boot sectors, both FATs, root directory, sync and mount. An exFAT
// choice leaves that path after the partition table and goes to exfat_mkfs. The caller's work area
// is the one shared buffer, and each step overwrites it.
struct layout_t {
    uint8_t type;
    uint32_t spc;       // sectors per cluster
    uint32_t rsv;
    // Sectors in one copy of the FAT. An exFAT plan sets only type and spc, so rsv, fatsz, n_root
    // and n_clst mean nothing there.
    uint32_t fatsz;
    uint32_t n_root;
    // Data clusters, without the two reserved FAT entries.
    uint32_t n_clst;
};

// Each result is a multiple of 16, so the root fills whole sectors: 2, 8 or 32.
uint32_t root_entries_for(uint32_t sz) { return sz < 256 ? 32 : sz < 2048 ? 128 : 512; }

// Lays out a volume of sz sectors as FAT32 (fat32) or FAT12/16 with spc sectors per cluster.
bool compute_layout(uint32_t sz, uint32_t spc, bool fat32, layout_t *lo) {
    lo->spc = spc;
    lo->rsv = fat32 ? 32 : 1;
    lo->n_root = fat32 ? 0 : root_entries_for(sz);
    uint32_t rootsec = lo->n_root / FAT_ENTRIES_PER_SECTOR;
    static const int widths[3] = {12, 16, 32};
    for (int width_bits : widths) {
        if (fat32 != (width_bits == 32)) {
            continue;
        }
        uint64_t fatsz = 1;
        uint64_t n = 0;
        // FAT size and cluster count depend on each other, so the FAT grows from one sector until
        // it covers its clusters. With 2880 sectors, spc 1 and 12-bit entries: 1 FAT sector leaves
        // 2845 clusters, which need 9; 9 sectors leave 2829, which still need 9, so the loop
        // stops.
        for (int iter = 0; iter < 64; iter++) {
            uint64_t sys = lo->rsv + 2 * fatsz + rootsec;
            // Checked before the subtraction below, which would wrap if the system area filled the
            // volume.
            if (sys >= sz) {
                return false;
            }
            n = (sz - sys) / spc;
            // The 2 covers reserved entries 0 and 1. The sum is done in 64 bits because a large
            // volume's entry bits exceed 32.
            uint64_t need = ((n + 2) * (uint64_t)width_bits + 7) / 8;
            uint64_t nfs = (need + FAT_SECTOR_SIZE - 1) / FAT_SECTOR_SIZE;
            if (nfs <= fatsz) {
                break;
            }
            fatsz = nfs;
        }
        if (n == 0) {
            return false;
        }
        if (width_bits == 12 && n > FAT12_MAX_CLUSTERS) {
            continue;   // too many clusters for 12-bit entries: lay out again with 16
        }
        lo->fatsz = (uint32_t)fatsz;
        lo->n_clst = (uint32_t)n;
        // The cluster count alone decides the type, not the width the FAT was sized for. With 4144
        // sectors and spc 1, the 12-bit pass gives 4085 clusters, one too many; the 16-bit pass
        // has a larger FAT and gives 4077, so the result is FAT12 with a roomier FAT than it
        // needs.
        lo->type = n <= FAT12_MAX_CLUSTERS ? FAT_FS_FAT12 : n <= FAT16_MAX_CLUSTERS ? FAT_FS_FAT16 : FAT_FS_FAT32;
        if (fat32) {
            // FAT32 has a lower bound too: a volume with 65524 clusters or fewer would be taken
            // for FAT12 or FAT16.
            return lo->type == FAT_FS_FAT32 && n <= FAT32_MAX_CLUSTERS;
        }
        return lo->type != FAT_FS_FAT32;
    }
    return false;
}

uint32_t auto_spc_fat16(uint32_t sz) {
    if (sz < 32768) return 1;          // < 16 MiB
    if (sz < 262144) return 4;         // < 128 MiB: 2 KiB clusters
    if (sz < 524288) return 8;
    if (sz < 1048576) return 16;
    if (sz < 2097152) return 32;
    return 64;
}

uint32_t auto_spc_fat32(uint32_t sz) {
    if (sz < 532480) return 1;         // < 260 MiB
    if (sz < 16777216) return 8;       // < 8 GiB: 4 KiB clusters
    if (sz < 33554432) return 16;
    if (sz < 67108864) return 32;
    return 64;
}

FRESULT plan_fat16(uint32_t sz, uint32_t spc, layout_t *lo) {
    if (spc != 0) {
        return compute_layout(sz, spc, false, lo) ? FR_OK : FR_MKFS_ABORTED;
    }
    if (sz < 16384) {
        // Small volumes: FAT12 with the smallest cluster that keeps the count in range.
        for (uint32_t s = 1; s <= 64; s <<= 1) {
            // A FAT16 result is passed over in favour of a larger cluster. With 5000 sectors, spc
            // 1 gives 4927 clusters (FAT16), so spc 2 is tried and gives 2475 (FAT12).
            if (compute_layout(sz, s, false, lo) && lo->type == FAT_FS_FAT12) {
                return FR_OK;
            }
        }
        return FR_MKFS_ABORTED;
    }
    // Larger clusters lower the count towards the FAT16 limit. At 4194304 sectors (2 GiB) even spc
    // 64 leaves 65527 clusters, over 65524, so the plan fails.
    for (uint32_t s = auto_spc_fat16(sz); s <= 64; s <<= 1) {
        if (compute_layout(sz, s, false, lo)) {
            return FR_OK;
        }
    }
    return FR_MKFS_ABORTED;
}

FRESULT plan_fat32(uint32_t sz, uint32_t spc, layout_t *lo) {
    if (spc != 0) {
        return compute_layout(sz, spc, true, lo) ? FR_OK : FR_MKFS_ABORTED;
    }
    // Start from the size's usual cluster and go smaller until there are enough clusters.
    for (uint32_t s = auto_spc_fat32(sz); s >= 1; s >>= 1) {
        // Each halving of s roughly doubles the count, and the shift from 1 to 0 ends the loop. A
        // 65536-sector volume yields only 64480 clusters at spc 1 and is refused.
        if (compute_layout(sz, s, true, lo)) {
            return FR_OK;
        }
    }
    return FR_MKFS_ABORTED;
}

FRESULT plan(uint32_t sz, uint8_t opt, uint32_t au, layout_t *lo) {
    uint32_t spc = 0;
    if (au != 0) {
        // A cluster must be a power of two from 512 bytes to 16 MiB; 4096, for example, becomes
        // spc 8.
        if (au % FAT_SECTOR_SIZE != 0 || (au & (au - 1)) != 0 || au > 32768 * FAT_SECTOR_SIZE) {
            return FR_INVALID_PARAMETER;
        }
        spc = au / FAT_SECTOR_SIZE;
    }
    bool allow16 = opt & FAT_FM_FAT;
    bool allow32 = opt & FAT_FM_FAT32;
    // With no type bit set, both FAT kinds are allowed but exFAT is not, since allow_x reads its
    // own bit.
    if (!(opt & FAT_FM_ANY)) {
        allow16 = allow32 = true;
    }
    bool allow_x = opt & FAT_FM_EXFAT;
    auto plan_exfat = [&]() {
        uint32_t s = spc ? spc : exfat_auto_spc(sz);
        if (!allow_x || !exfat_layout_ok(sz, s)) {
            return FR_MKFS_ABORTED;
        }
        lo->type = FAT_FS_EXFAT;
        lo->spc = s;
        return FR_OK;
    };
    // The boot sector stores sectors per cluster in one byte, so 128 is the largest power of two
    // FAT can hold.
    if ((!allow16 && !allow32) || spc > 128) {
        return plan_exfat();   // exFAT alone, or a cluster larger than FAT allows
    }
    bool prefer32 = allow32 && (!allow16 || sz >= 1048576);   // 512 MiB and up
    // A failed attempt leaves partial values in lo, which the next planner overwrites. On 1 GiB
    // with 32 KiB clusters, FAT32 fails for having fewer than 65525 clusters and FAT16 takes over.
    if (prefer32 && plan_fat32(sz, spc, lo) == FR_OK) {
        return FR_OK;
    }
    if (allow16 && plan_fat16(sz, spc, lo) == FR_OK) {
        return FR_OK;
    }
    // Reached on smaller volumes when FAT16 cannot fit, such as 256 MiB with 512-byte clusters,
    // which has far too many for 16-bit entries.
    if (!prefer32 && allow32 && plan_fat32(sz, spc, lo) == FR_OK) {
        return FR_OK;
    }
    // exFAT when no FAT type suits the volume.
    return plan_exfat();
}

FRESULT write_sectors(fat_volume_t *fs, const uint8_t *buf, uint32_t sect, uint32_t n) {
    return fat_dev_write(fs, buf, sect, n) == DISK_OK ? FR_OK : FR_DISK_ERR;
}

// Writes n sectors of zeros using as much of the work area as it holds.
FRESULT zero_sectors(fat_volume_t *fs, uint8_t *work, uint32_t per, uint32_t sect, uint32_t n) {
    // The work area's old contents are lost, so callers must write or copy them first. Clearing
    // once is enough for all the writes: with per 8 and n 20 they take 8, 8 and 4 sectors.
    memset(work, 0, per * FAT_SECTOR_SIZE);
    while (n > 0) {
        uint32_t k = n < per ? n : per;
        FRESULT res = write_sectors(fs, work, sect, k);
        if (res != FR_OK) {
            return res;
        }
        sect += k;
        n -= k;
    }
    return FR_OK;
}

}  // namespace

// Touches no device. On failure *type and *spc keep their old values.
FRESULT fat_mkfs_plan(uint32_t sectors, uint8_t opt, uint32_t au, uint8_t *type, uint32_t *spc) {
    layout_t lo;
    FRESULT res = plan(sectors, opt, au, &lo);
    if (res == FR_OK) {
        *type = lo.type;
        *spc = lo.spc;
    }
    return res;
}

FRESULT f_mkfs(fat_volume_t *fs, uint8_t opt, uint32_t au, void *work, size_t len) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    if (!work || len < FAT_SECTOR_SIZE) {
        return FR_NOT_ENOUGH_CORE;
    }
    // Unmounted from here on, so any later failure leaves the record unmounted instead of
    // describing a volume that may be half overwritten.
    fs->fs_type = FAT_FS_NONE;
    uint8_t *buf = (uint8_t *)work;
    uint32_t per = (uint32_t)(len / FAT_SECTOR_SIZE);
    // Caps a single transfer at 32 KiB, however large the work area is.
    if (per > 64) {
        per = 64;
    }
    uint8_t st = 0;
    if (fat_dev_ioctl(fs, DISK_IOCTL_INIT, &st) != DISK_OK || (st & DISK_STA_NOINIT)) {
        return FR_NOT_READY;
    }
    if (st & DISK_STA_PROTECT) {
        return FR_WRITE_PROTECTED;
    }
    uint32_t b_vol, sz_vol;
    bool write_mbr = false;
    if (fs->part != 0) {
        if (fs->part > 4) {
            return FR_INVALID_DRIVE;
        }
        if (fat_dev_read(fs, buf, 0, 1) != DISK_OK) {
            return FR_DISK_ERR;
        }
        // Table entries are 16 bytes each, with the type at byte 4 (0 means empty), the first
        // sector at 8 and the sector count at 12. This branch only reads the table.
        const uint8_t *pe = buf + MBR_Table + (fs->part - 1) * 16;
        if (fat_ld16(buf + BS_Sig) != 0xAA55 || pe[4] == 0) {
            return FR_MKFS_ABORTED;
        }
        b_vol = fat_ld32(pe + 8);
        sz_vol = fat_ld32(pe + 12);
    } else {
        uint32_t sz_dev = 0;
        if (fat_dev_ioctl(fs, DISK_GET_SECTOR_COUNT, &sz_dev) != DISK_OK) {
            return FR_DISK_ERR;
        }
        if (opt & FAT_FM_SFD) {
            b_vol = 0;
            sz_vol = sz_dev;
        } else {
            write_mbr = true;
            // Devices of 64 MiB and up start the partition at 1 MiB; smaller ones give up just 63
            // sectors.
            b_vol = sz_dev >= 131072 ? 2048 : 63;
            if (sz_dev <= b_vol) {
                return FR_MKFS_ABORTED;
            }
            sz_vol = sz_dev - b_vol;
        }
    }
    layout_t lo;
    // Planning precedes the first write, so a format that does not fit leaves the device's
    // contents untouched.
    FRESULT res = plan(sz_vol, opt, au, &lo);
    if (res != FR_OK) {
        return res;
    }
    bool fat32 = lo.type == FAT_FS_FAT32;
    uint32_t serial = fat_volume_serial(fs->drv);

    if (write_mbr) {
        // Starts from zeros, so any earlier boot code and the other three partition entries are
        // dropped.
        memset(buf, 0, FAT_SECTOR_SIZE);
        uint8_t *pe = buf + MBR_Table;
        pe[1] = 0xFE;   // CHS addresses unused: LBA only
        pe[2] = 0xFF;
        pe[3] = 0xFF;
        // The type byte follows the planned format; FAT16 uses 0x04 below 65536 sectors (32 MiB)
        // and 0x06 from there up.
        pe[4] = lo.type == FAT_FS_EXFAT ? 0x07 : fat32 ? 0x0C : lo.type == FAT_FS_FAT12 ? 0x01 : sz_vol < 65536 ? 0x04 : 0x06;
        pe[5] = 0xFE;
        pe[6] = 0xFF;
        pe[7] = 0xFF;
        fat_st32(pe + 8, b_vol);
        fat_st32(pe + 12, sz_vol);
        fat_st16(buf + BS_Sig, 0xAA55);
        res = write_sectors(fs, buf, 0, 1);
        if (res != FR_OK) {
            return res;
        }
    }

    if (lo.type == FAT_FS_EXFAT) {
        res = exfat_mkfs(fs, b_vol, sz_vol, lo.spc, buf, per);
        if (res == FR_OK && fat_dev_ioctl(fs, DISK_CTRL_SYNC, nullptr) != DISK_OK) {
            res = FR_DISK_ERR;
        }
        return res == FR_OK ? f_mount(fs) : res;
    }

    // Boot sector.
    memset(buf, 0, FAT_SECTOR_SIZE);
    buf[0] = 0xEB;
    // The jump lands on the code written below: 2 + 0x3C = 62, or 2 + 0x58 = 90 for FAT32. Change
    // it together with `code`.
    buf[1] = fat32 ? 0x58 : 0x3C;
    buf[2] = 0x90;
    memcpy(buf + 3, "TARNWICK", 8);
    fat_st16(buf + BPB_BytsPerSec, FAT_SECTOR_SIZE);
    buf[BPB_SecPerClus] = (uint8_t)lo.spc;
    fat_st16(buf + BPB_RsvdSecCnt, (uint16_t)lo.rsv);
    buf[BPB_NumFATs] = 2;
    fat_st16(buf + BPB_RootEntCnt, (uint16_t)lo.n_root);
    // Only one of the two total fields is filled; the other stays zero from the memset. 65535
    // sectors fit the 16-bit field, 65536 do not.
    if (sz_vol < 0x10000 && !fat32) {
        fat_st16(buf + BPB_TotSec16, (uint16_t)sz_vol);
    } else {
        fat_st32(buf + BPB_TotSec32, sz_vol);
    }
    buf[BPB_Media] = 0xF8;
    fat_st16(buf + BPB_SecPerTrk, 63);
    fat_st16(buf + BPB_NumHeads, 255);
    fat_st32(buf + BPB_HiddSec, b_vol);
    unsigned code;
    if (fat32) {
        fat_st32(buf + BPB_FATSz32, lo.fatsz);
        fat_st32(buf + BPB_RootClus, 2);
        fat_st16(buf + BPB_FSInfo, 1);
        fat_st16(buf + BPB_BkBootSec, 6);
        buf[BS32_DrvNum] = 0x80;
        buf[BS32_BootSig] = 0x29;
        fat_st32(buf + BS32_VolID, serial);
        memcpy(buf + BS32_VolLab, "NO NAME    ", 11);
        memcpy(buf + BS32_FilSysType, "FAT32   ", 8);
        code = 90;
    } else {
        fat_st16(buf + BPB_FATSz16, (uint16_t)lo.fatsz);
        buf[BS16_DrvNum] = 0x80;
        buf[BS16_BootSig] = 0x29;
        fat_st32(buf + BS16_VolID, serial);
        memcpy(buf + BS16_VolLab, "NO NAME    ", 11);
        memcpy(buf + BS16_FilSysType, lo.type == FAT_FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
        code = 62;
    }
    // Not bootable: the boot code just halts in a loop.
    buf[code] = 0xF4;
    // Jumps back three bytes from the end of this instruction, onto the halt.
    buf[code + 1] = 0xEB;
    buf[code + 2] = 0xFD;
    fat_st16(buf + BS_Sig, 0xAA55);

    if (fat32) {
        // Clear the reserved area first, then place the boot sectors and FSInfo with backups.
        uint8_t boot[FAT_SECTOR_SIZE];
        // zero_sectors clears buf, so the finished boot sector has to be kept aside.
        memcpy(boot, buf, FAT_SECTOR_SIZE);
        res = zero_sectors(fs, buf, per, b_vol, lo.rsv);
        if (res != FR_OK) {
            return res;
        }
        // Sector 6 matches BPB_BkBootSec, and each FSInfo goes right after its boot sector, in
        // sectors 1 and 7.
        static const uint32_t copies[2] = {0, 6};
        for (uint32_t at : copies) {
            res = write_sectors(fs, boot, b_vol + at, 1);
            if (res != FR_OK) {
                return res;
            }
            memset(buf, 0, FAT_SECTOR_SIZE);
            fat_st32(buf + FSI_LeadSig, 0x41615252);
            fat_st32(buf + FSI_StrucSig, 0x61417272);
            // One less than the total because the root directory already occupies cluster 2.
            fat_st32(buf + FSI_Free_Count, lo.n_clst - 1);
            fat_st32(buf + FSI_Nxt_Free, 2);
            fat_st32(buf + FSI_TrailSig, 0xAA550000);
            res = write_sectors(fs, buf, b_vol + at + 1, 1);
            if (res != FR_OK) {
                return res;
            }
        }
    } else {
        res = write_sectors(fs, buf, b_vol, 1);
        if (res != FR_OK) {
            return res;
        }
    }

    // FATs: reserved entries 0 and 1 (and the FAT32 root's cluster 2), the rest free.
    uint32_t fatbase = b_vol + lo.rsv;
    for (unsigned i = 0; i < 2; i++) {
        uint32_t s = fatbase + i * lo.fatsz;
        memset(buf, 0, FAT_SECTOR_SIZE);
        if (lo.type == FAT_FS_FAT12) {
            // Packs two 12-bit entries, 0xFF8 and 0xFFF, into three bytes; the zero fourth byte
            // begins free entry 2. The low byte 0xF8 repeats the media byte.
            fat_st32(buf, 0x00FFFFF8);
        } else if (lo.type == FAT_FS_FAT16) {
            fat_st32(buf, 0xFFFFFFF8);
        } else {
            fat_st32(buf, 0x0FFFFFF8);
            fat_st32(buf + 4, 0x0FFFFFFF);
            fat_st32(buf + 8, 0x0FFFFFFF);
        }
        res = write_sectors(fs, buf, s, 1);
        // The remaining FAT sectors must be cleared, or old data there would read as allocated
        // clusters.
        if (res == FR_OK && lo.fatsz > 1) {
            res = zero_sectors(fs, buf, per, s + 1, lo.fatsz - 1);
        }
        if (res != FR_OK) {
            return res;
        }
    }
    // Root directory: the fixed region, or cluster 2.
    uint32_t rootsect = fatbase + 2 * lo.fatsz;
    // Cluster 2 begins right after the second FAT, so one start sector serves both cases. A zero
    // first name byte marks the directory's end; the rest of the data area is left unwritten.
    res = zero_sectors(fs, buf, per, rootsect, fat32 ? lo.spc : lo.n_root / FAT_ENTRIES_PER_SECTOR);
    if (res != FR_OK) {
        return res;
    }
    // Has the device flush its writes before the volume is mounted and success can be reported.
    if (fat_dev_ioctl(fs, DISK_CTRL_SYNC, nullptr) != DISK_OK) {
        return FR_DISK_ERR;
    }
    // Leave the new volume mounted, ready for use.
    return f_mount(fs);
}
