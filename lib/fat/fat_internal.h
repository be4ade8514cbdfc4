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

#define FAT_EOC 0x0FFFFFFFu
#define EXFAT_MAX_DIR_ENTRIES 0x800000u   // 256 MiB of entries
#define NO_SECTOR 0xFFFFFFFFu

static inline uint32_t fat_max_entries(const fat_volume_t *fs) {
    return fs->fs_type == FAT_FS_EXFAT ? EXFAT_MAX_DIR_ENTRIES : FAT_MAX_DIR_ENTRIES;
}

// Shared by the FAT and exFAT parts of the engine (fat.cpp).
FRESULT fat_sync_window(fat_volume_t *fs);
FRESULT fat_move_window(fat_volume_t *fs, uint32_t sect);
FRESULT fat_sync_fs(fat_volume_t *fs);
FRESULT fat_check_writable(fat_volume_t *fs);
FRESULT fat_check_mounted(fat_volume_t *fs);
uint32_t fat_clst2sect(const fat_volume_t *fs, uint32_t clst);
// FAT entry of clst: 0 free, next cluster, FAT_EOC, 1 broken, 0xFFFFFFFF disk error.
uint32_t fat_get_fat(fat_volume_t *fs, uint32_t clst);
FRESULT fat_put_fat(fat_volume_t *fs, uint32_t clst, uint32_t val);
FRESULT fat_chain_error(uint32_t v);
// A free cluster, marked allocated and end-of-chain; 0 when full, 1 / 0xFFFFFFFF on error.
uint32_t fat_alloc_cluster(fat_volume_t *fs);
FRESULT fat_zero_cluster(fat_volume_t *fs, uint32_t clst);
uint8_t *fat_dir_entry(fat_dir_t *dp);
FRESULT fat_dir_sdi(fat_dir_t *dp, uint32_t idx);
FRESULT fat_dir_next(fat_dir_t *dp, bool stretch);
FRESULT fat_create_name(fat_dir_t *dp, const char **path);
unsigned fat_utf16_to_utf8(const uint16_t *src, char *dst, unsigned cap);
uint16_t fat_ascii_upper(uint16_t c);

// Name status flags, kept in fat_dir_t::sfn[11].
enum {
    NS_LOSS = 0x01,   // short name is a lossy conversion: needs a numeric tail
    NS_LFN = 0x02,    // a long name must be written
    NS_LAST = 0x04,   // last component of the path
    NS_BODY = 0x08,   // body is all lower case (stored in DIR_NTres)
    NS_EXT = 0x10,    // extension is all lower case
    NS_DOT = 0x20,    // "." or ".."
    NS_NONAME = 0x80, // the path named the starting directory itself
};

// ---- exFAT (exfat.cpp) ----
// Boot region offsets and entry types.
enum {
    XBS_PartOff = 64, XBS_VolLen = 72, XBS_FatOff = 80, XBS_FatLen = 84, XBS_HeapOff = 88,
    XBS_ClCount = 92, XBS_RootClus = 96, XBS_VolSerial = 100, XBS_FsRev = 104, XBS_VolFlags = 106,
    XBS_BpsShift = 108, XBS_SpcShift = 109, XBS_NumFats = 110, XBS_DrvSel = 111, XBS_PctUse = 112,
};
enum {
    XET_BITMAP = 0x81, XET_UPCASE = 0x82, XET_LABEL = 0x83, XET_FILE = 0x85, XET_GUID = 0xA0,
    XET_STREAM = 0xC0, XET_NAME = 0xC1,
};
// File entry (xdir[0..31]) and stream entry (xdir[32..63]) fields.
enum {
    XDIR_SecCount = 1, XDIR_SetSum = 2, XDIR_Attr = 4, XDIR_CrtTime = 8, XDIR_ModTime = 12,
    XDIR_AccTime = 16, XDIR_Crt10ms = 20, XDIR_Mod10ms = 21, XDIR_CrtTz = 22, XDIR_ModTz = 23,
    XDIR_AccTz = 24, XDIR_GenFlags = 33, XDIR_NameLen = 35, XDIR_NameHash = 36, XDIR_ValidLen = 40,
    XDIR_FstClus = 52, XDIR_DataLen = 56,
};
enum { XFLAG_ALLOC = 0x01, XFLAG_NOFAT = 0x02 };

static inline uint64_t fat_ld64(const uint8_t *p) { return fat_ld32(p) | (uint64_t)fat_ld32(p + 4) << 32; }
static inline void fat_st64(uint8_t *p, uint64_t v) {
    fat_st32(p, (uint32_t)v);
    fat_st32(p + 4, (uint32_t)(v >> 32));
}
static inline uint32_t fat_ncl(const fat_volume_t *fs, uint64_t bytes) {
    uint64_t bcs = (uint64_t)fs->csize * FAT_SECTOR_SIZE;
    return (uint32_t)((bytes + bcs - 1) / bcs);
}

// Mounts the exFAT volume whose boot sector is at bsect (in the window).
FRESULT exfat_mount(fat_volume_t *fs, uint32_t bsect);
// Allocation bitmap: marks a free cluster allocated (searching from `near`, 0 for the hint).
uint32_t exfat_alloc_cluster(fat_volume_t *fs, uint32_t near);
// Whether clst is free in the bitmap: 1 free, 0 used, 0xFFFFFFFF disk error.
uint32_t exfat_cluster_free(fat_volume_t *fs, uint32_t clst);
FRESULT exfat_set_bit(fat_volume_t *fs, uint32_t clst, bool used);
// Frees an object's clusters: ncl contiguous ones from clst, or its FAT chain.
FRESULT exfat_free_chain(fat_volume_t *fs, uint32_t clst, bool nofat, uint32_t ncl);
// Writes FAT links for ncl contiguous clusters from clst (ending the chain there).
FRESULT exfat_link_run(fat_volume_t *fs, uint32_t clst, uint32_t ncl);
FRESULT exfat_count_free(fat_volume_t *fs, uint32_t *nfree);
// Grows the directory dp walks by one zeroed cluster linked after dp->clust; updates its entry.
uint32_t exfat_grow_dir(fat_dir_t *dp);
// Entry-set level operations, the exFAT counterparts of the FAT directory functions.
FRESULT exfat_dir_read(fat_dir_t *dp, bool want_label);
FRESULT exfat_dir_find(fat_dir_t *dp);
FRESULT exfat_follow_path(fat_volume_t *fs, fat_dir_t *dp, const char *path);
// Writes a new entry set for fs->lfn with the file and stream entries in fs->xdir.
FRESULT exfat_dir_register(fat_dir_t *dp);
FRESULT exfat_dir_remove(fat_dir_t *dp);
// Rewrites the file and stream entries of the set at index idx of a directory from fs->xdir.
FRESULT exfat_update_set(fat_volume_t *fs, uint32_t dsclust, bool dnofat, uint32_t dsize, uint32_t idx);
// Fresh file and stream entries in fs->xdir: attributes, time stamps, empty stream.
void exfat_init_xdir(fat_volume_t *fs, uint8_t attr);
void exfat_fileinfo(fat_volume_t *fs, fat_fileinfo_t *fno);
FRESULT exfat_getlabel(fat_volume_t *fs, char *label);
FRESULT exfat_setlabel(fat_volume_t *fs, const char *label);
// Formats the sz sectors from b_vol as exFAT with spc sectors per cluster.
FRESULT exfat_mkfs(fat_volume_t *fs, uint32_t b_vol, uint32_t sz, uint32_t spc, uint8_t *work, uint32_t per);
uint32_t exfat_auto_spc(uint32_t sz);
bool exfat_layout_ok(uint32_t sz, uint32_t spc);
FRESULT exfat_enter_dir(fat_dir_t *dp);
// Loads the entry set at index idx of a directory into fs->xdir and fs->lfn_rd.
FRESULT exfat_load_at(fat_volume_t *fs, uint32_t dsclust, bool dnofat, uint32_t dsize, uint32_t idx);
FRESULT exfat_chdir(fat_volume_t *fs, const char *path);

// Checksums: the boot region (sector 0 skips its flag and use bytes), an entry set (its first
// entry skips the checksum field), and the up-case table.
static inline uint32_t exfat_boot_sum(const uint8_t *sect, bool first, uint32_t sum) {
    for (unsigned i = 0; i < FAT_SECTOR_SIZE; i++) {
        if (first && (i == 106 || i == 107 || i == 112)) {
            continue;
        }
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + sect[i];
    }
    return sum;
}
static inline uint16_t exfat_entry_sum(const uint8_t *ent, bool first, uint16_t sum) {
    for (unsigned i = 0; i < 32; i++) {
        if (first && (i == 2 || i == 3)) {
            continue;
        }
        sum = (uint16_t)(((sum & 1) ? 0x8000u : 0) + (sum >> 1) + ent[i]);
    }
    return sum;
}
static inline uint32_t exfat_table_sum(const uint8_t *p, uint32_t n, uint32_t sum) {
    for (uint32_t i = 0; i < n; i++) {
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + p[i];
    }
    return sum;
}
