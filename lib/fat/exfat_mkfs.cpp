// Formatting as exFAT: cluster size by volume size, the layout (boot region and its backup,
// one FAT, the cluster heap starting with the allocation bitmap, the up-case table and the
// root directory) and writing it.
#include <string.h>

#include "lib/fat/fat.h"
#include "lib/fat/fat_internal.h"

namespace {

// The up-case table written to new volumes, compressed: characters map to themselves except
// the ASCII lower-case letters, matching how the engine compares names.
const uint16_t upcase_table[] = {
    0xFFFF, 0x0061,   // 0x0000-0x0060 unchanged
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
    'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
    0xFFFF, 0xFF85,   // 0x007B-0xFFFF unchanged
};
constexpr uint32_t upcase_bytes = sizeof upcase_table;

struct xlayout {
    uint32_t spc, fatoff, fatlen, heapoff, ccount;
    uint32_t bm_bytes, bm_clusters;
};

bool layout(uint32_t sz, uint32_t spc, xlayout *lo) {
    if (spc == 0 || (spc & (spc - 1)) != 0 || spc > 32768 || sz < 2048) {
        return false;
    }
    lo->spc = spc;
    lo->fatoff = 32;   // after the boot region (12 sectors) and its backup
    uint64_t fatlen = 1, cc = 0, heap = 0;
    for (int iter = 0; iter < 64; iter++) {
        heap = (lo->fatoff + fatlen + spc - 1) / spc * spc;
        if (heap >= sz) {
            return false;
        }
        cc = (sz - heap) / spc;
        uint64_t need = ((cc + 2) * 4 + FAT_SECTOR_SIZE - 1) / FAT_SECTOR_SIZE;
        if (need <= fatlen) {
            break;
        }
        fatlen = need;
    }
    if (cc > 0x0FFFFFF0u) {
        return false;
    }
    lo->fatlen = (uint32_t)fatlen;
    lo->heapoff = (uint32_t)heap;
    lo->ccount = (uint32_t)cc;
    lo->bm_bytes = (lo->ccount + 7) / 8;
    uint32_t bcs = spc * FAT_SECTOR_SIZE;
    lo->bm_clusters = (lo->bm_bytes + bcs - 1) / bcs;
    // The bitmap, the up-case table and the root need their clusters, and some room is left.
    return lo->ccount >= lo->bm_clusters + 2 + 1;
}

FRESULT write_sectors(fat_volume_t *fs, const uint8_t *buf, uint32_t sect, uint32_t n) {
    return fat_dev_write(fs, buf, sect, n) == DISK_OK ? FR_OK : FR_DISK_ERR;
}

}  // namespace

uint32_t exfat_auto_spc(uint32_t sz) {
    if (sz < 524288) return 8;         // < 256 MiB: 4 KiB clusters
    if (sz < 67108864) return 64;      // < 32 GiB: 32 KiB
    return 256;                        // 128 KiB
}

bool exfat_layout_ok(uint32_t sz, uint32_t spc) {
    xlayout lo;
    return layout(sz, spc, &lo);
}

FRESULT exfat_mkfs(fat_volume_t *fs, uint32_t b_vol, uint32_t sz, uint32_t spc, uint8_t *buf, uint32_t per) {
    (void)per;
    xlayout lo;
    if (!layout(sz, spc, &lo)) {
        return FR_MKFS_ABORTED;
    }
    uint32_t bcs = spc * FAT_SECTOR_SIZE;
    uint32_t uc_clst = 2 + lo.bm_clusters, root_clst = uc_clst + 1;
    uint32_t nsys = lo.bm_clusters + 2;
    uint32_t heap = b_vol + lo.heapoff;
    FRESULT res = FR_OK;

    // FAT: the reserved entries, then one chain each for the bitmap, up-case table and root.
    for (uint32_t s = 0; s < lo.fatlen && res == FR_OK; s++) {
        memset(buf, 0, FAT_SECTOR_SIZE);
        for (uint32_t k = 0; k < FAT_SECTOR_SIZE / 4; k++) {
            uint32_t c = s * (FAT_SECTOR_SIZE / 4) + k, v = 0;
            if (c == 0) {
                v = 0xFFFFFFF8;
            } else if (c == 1 || c == uc_clst || c == root_clst || c == 1 + lo.bm_clusters) {
                v = 0xFFFFFFFF;
            } else if (c >= 2 && c < 1 + lo.bm_clusters) {
                v = c + 1;
            }
            fat_st32(buf + k * 4, v);
        }
        res = write_sectors(fs, buf, b_vol + lo.fatoff + s, 1);
    }
    // Bitmap: the system clusters are in use.
    for (uint32_t s = 0; s < lo.bm_clusters * spc && res == FR_OK; s++) {
        memset(buf, 0, FAT_SECTOR_SIZE);
        for (uint32_t bit = s * FAT_SECTOR_SIZE * 8; bit < nsys && bit < (s + 1) * FAT_SECTOR_SIZE * 8; bit++) {
            buf[bit / 8 % FAT_SECTOR_SIZE] |= (uint8_t)(1u << (bit % 8));
        }
        res = write_sectors(fs, buf, heap + s, 1);
    }
    // Up-case table, then the root directory.
    uint32_t uc_sum = 0;
    for (uint32_t s = 0; s < spc && res == FR_OK; s++) {
        memset(buf, 0, FAT_SECTOR_SIZE);
        if (s == 0) {
            for (uint32_t i = 0; i < upcase_bytes / 2; i++) {
                fat_st16(buf + 2 * i, upcase_table[i]);
            }
            uc_sum = exfat_table_sum(buf, upcase_bytes, 0);
        }
        res = write_sectors(fs, buf, heap + (uc_clst - 2) * spc + s, 1);
    }
    for (uint32_t s = 0; s < spc && res == FR_OK; s++) {
        memset(buf, 0, FAT_SECTOR_SIZE);
        if (s == 0) {
            buf[0] = XET_LABEL;   // empty label
            uint8_t *e = buf + 32;
            e[0] = XET_BITMAP;
            fat_st32(e + 20, 2);
            fat_st64(e + 24, lo.bm_bytes);
            e = buf + 64;
            e[0] = XET_UPCASE;
            fat_st32(e + 4, uc_sum);
            fat_st32(e + 20, uc_clst);
            fat_st64(e + 24, upcase_bytes);
        }
        res = write_sectors(fs, buf, heap + (root_clst - 2) * spc + s, 1);
    }
    if (res != FR_OK) {
        return res;
    }

    // Boot region and its backup last, so that an interrupted format leaves no volume.
    uint32_t sum = 0;
    uint32_t serial = fat_volume_serial(fs->drv);
    for (uint32_t s = 0; s < 12 && res == FR_OK; s++) {
        memset(buf, 0, FAT_SECTOR_SIZE);
        if (s == 0) {
            buf[0] = 0xEB;
            buf[1] = 0x76;
            buf[2] = 0x90;
            memcpy(buf + 3, "EXFAT   ", 8);
            fat_st64(buf + XBS_PartOff, b_vol);
            fat_st64(buf + XBS_VolLen, sz);
            fat_st32(buf + XBS_FatOff, lo.fatoff);
            fat_st32(buf + XBS_FatLen, lo.fatlen);
            fat_st32(buf + XBS_HeapOff, lo.heapoff);
            fat_st32(buf + XBS_ClCount, lo.ccount);
            fat_st32(buf + XBS_RootClus, root_clst);
            fat_st32(buf + XBS_VolSerial, serial);
            fat_st16(buf + XBS_FsRev, 0x0100);
            buf[XBS_BpsShift] = 9;
            buf[XBS_SpcShift] = (uint8_t)__builtin_ctz(spc);
            buf[XBS_NumFats] = 1;
            buf[XBS_DrvSel] = 0x80;
            // Not bootable: the boot code halts in a loop.
            buf[120] = 0xF4;
            buf[121] = 0xEB;
            buf[122] = 0xFD;
            fat_st16(buf + BS_Sig, 0xAA55);
        } else if (s <= 8) {
            fat_st32(buf + 508, 0xAA550000);   // extended boot sectors
        }
        if (s == 11) {
            for (unsigned i = 0; i < FAT_SECTOR_SIZE; i += 4) {
                fat_st32(buf + i, sum);
            }
        } else {
            sum = exfat_boot_sum(buf, s == 0, sum);
        }
        res = write_sectors(fs, buf, b_vol + 12 + s, 1);
        if (res == FR_OK) {
            res = write_sectors(fs, buf, b_vol + s, 1);
        }
    }
    (void)bcs;
    return res;
}
