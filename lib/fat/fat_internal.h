// Helpers shared by the FAT engine's source files.
#pragma once
#include "lib/fat/fat.h"

static inline uint16_t fat_ld16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static inline uint32_t fat_ld32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline void fat_st16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void fat_st32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static inline int fat_dev_read(fat_volume_t *fs, uint8_t *buf, uint32_t sect, unsigned n) {
    return fs->ops ? fs->ops->read(fs->drv, buf, sect, n) : disk_read(fs->drv, buf, sect, n);
}
static inline int fat_dev_write(fat_volume_t *fs, const uint8_t *buf, uint32_t sect, unsigned n) {
    return fs->ops ? fs->ops->write(fs->drv, buf, sect, n) : disk_write(fs->drv, buf, sect, n);
}
static inline int fat_dev_ioctl(fat_volume_t *fs, uint8_t cmd, void *buf) {
    return fs->ops ? fs->ops->ioctl(fs->drv, cmd, buf) : disk_ioctl(fs->drv, cmd, buf);
}

// Boot-sector field offsets.
enum {
    BPB_BytsPerSec = 11, BPB_SecPerClus = 13, BPB_RsvdSecCnt = 14, BPB_NumFATs = 16,
    BPB_RootEntCnt = 17, BPB_TotSec16 = 19, BPB_Media = 21, BPB_FATSz16 = 22, BPB_SecPerTrk = 24,
    BPB_NumHeads = 26, BPB_HiddSec = 28, BPB_TotSec32 = 32,
    BS16_DrvNum = 36, BS16_BootSig = 38, BS16_VolID = 39, BS16_VolLab = 43, BS16_FilSysType = 54,
    BPB_FATSz32 = 36, BPB_ExtFlags = 40, BPB_FSVer = 42, BPB_RootClus = 44, BPB_FSInfo = 48,
    BPB_BkBootSec = 50, BS32_DrvNum = 64, BS32_BootSig = 66, BS32_VolID = 67, BS32_VolLab = 71,
    BS32_FilSysType = 82,
    FSI_LeadSig = 0, FSI_StrucSig = 484, FSI_Free_Count = 488, FSI_Nxt_Free = 492, FSI_TrailSig = 508,
    MBR_Table = 446, BS_Sig = 510,
};

// Directory entry field offsets.
enum {
    DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime10 = 13, DIR_CrtTime = 14,
    DIR_CrtDate = 16, DIR_LstAccDate = 18, DIR_FstClusHI = 20, DIR_WrtTime = 22, DIR_WrtDate = 24,
    DIR_FstClusLO = 26, DIR_FileSize = 28,
    LDIR_Ord = 0, LDIR_Attr = 11, LDIR_Type = 12, LDIR_Chksum = 13, LDIR_FstClusLO = 26,
};

#define FAT_DIR_ENTRY 32u
#define FAT_ENTRIES_PER_SECTOR (FAT_SECTOR_SIZE / FAT_DIR_ENTRY)
#define FAT_ATTR_LFN 0x0F
#define FAT_DELETED 0xE5
#define FAT_MAX_DIR_ENTRIES 65536u   // a directory never grows past 2 MiB
#define FAT12_MAX_CLUSTERS 4084u
#define FAT16_MAX_CLUSTERS 65524u
#define FAT32_MAX_CLUSTERS 0x0FFFFFF5u

// Checksum of an 11-byte short name, stored in each of its long-name entries.
static inline uint8_t fat_sfn_sum(const uint8_t *sfn) {
    uint8_t sum = 0;
    for (unsigned i = 0; i < 11; i++) {
        sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    }
    return sum;
}
