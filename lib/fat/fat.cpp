// FAT12/16/32 engine: sector window, cluster chains, directories, long names and the f_*
// operations.
//
// Write order, chosen so that a power cut leaves every file whose last f_sync or f_close
// completed readable: new clusters are marked end-of-chain before anything links to them; a
// directory cluster is zeroed before it is linked; file data reach the disk before the
// directory entry that gives their size; a directory entry stops pointing at a chain before
// the chain is freed; a rename writes the new entry before it deletes the old one. A cut can
// leak clusters (lost chains) but never makes an entry point at freed or foreign clusters.
//
// Robustness: every cluster number read from the volume is range-checked, every chain walk is
// bounded by the cluster count and every directory walk by the 65536-entry limit, so a hostile
// image gives FR_INT_ERR or FR_NO_FILESYSTEM instead of a hang or an out-of-range access.
#include "lib/fat/fat.h"

#include <string.h>

#include "lib/fat/fat_internal.h"
#include "lib/fat/fat_unicode.h"

// Internal file flags beyond the open mode bits.
enum { FILE_MODIFIED = 0x40, FILE_APPEND = 0x20 };

// Value of lfn_index when the short entry has no valid long name before it. dir_read sets it and
// dir_remove then deletes the short entry alone.
#define NO_INDEX 0xFFFFFFFFu

// Raised by each successful f_mount and copied into fs->id. Files, open directories and writer
// records keep the id they were made under, so a remount turns the old ones into FR_INVALID_OBJECT
// or free slots.
static uint16_t fat_mount_generation;

// ---- Sector window -------------------------------------------------------------------------

FRESULT fat_sync_window(fat_volume_t *fs) {
    // The window is a one-sector write-back cache: code changes fs->win, sets wflag, and the
    // sector reaches the disk here, at the latest when the window moves elsewhere.
    if (!fs->wflag) {
        return FR_OK;
    }
    uint32_t s = fs->winsect;
    if (fat_dev_write(fs, fs->win, s, 1) != DISK_OK) {
        return FR_DISK_ERR;
    }
    fs->wflag = 0;
    // A FAT sector is mirrored into the other copies.
    if (s >= fs->fatbase && s - fs->fatbase < fs->fsize) {
        // The copies lie fsize sectors apart. With fsize 9, a change in sector fatbase + 3 is
        // written again at fatbase + 12. When n_fats is 1, as parse_bpb sets it with mirroring
        // off, the loop does not run.
        for (unsigned i = 1; i < fs->n_fats; i++) {
            if (fat_dev_write(fs, fs->win, s + i * fs->fsize, 1) != DISK_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    return FR_OK;
}

// Makes fs->win hold sector sect and does no disk access when it already does. Any pointer into
// fs->win taken before a call may show another sector afterwards, so callers copy out what they
// need or fetch the pointer again.
FRESULT fat_move_window(fat_volume_t *fs, uint32_t sect) {
    if (sect == fs->winsect) {
        return FR_OK;
    }
    // The old sector must be on disk before its buffer is reused. If that write fails, the window
    // keeps its old sector number and the read is not tried.
    FRESULT res = fat_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fat_dev_read(fs, fs->win, sect, 1) != DISK_OK) {
        // A failed read may have left part of the new sector in the buffer, so the window is tied
        // to no sector and the next request reads again.
        fs->winsect = NO_SECTOR;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Writes the window, the FSInfo sector when its counts changed, and asks the device to sync.
FRESULT fat_sync_fs(fat_volume_t *fs) {
    FRESULT res = fat_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // The counts are written back only when they changed and mounting found valid FSInfo
    // signatures. On the other types the flag is just cleared further down.
    if (fs->fs_type == FAT_FS_FAT32 && fs->fsi_flag && fs->fsi_ok) {
        uint32_t s = fs->volbase + 1;
        // Loading the sector through the window keeps its signatures and unused bytes, as just the
        // two counters are replaced.
        res = fat_move_window(fs, s);
        if (res != FR_OK) {
            return res;
        }
        fat_st32(fs->win + FSI_Free_Count, fs->free_clst);
        fat_st32(fs->win + FSI_Nxt_Free, fs->last_clst);
        fs->wflag = 1;
        res = fat_sync_window(fs);
        if (res != FR_OK) {
            return res;
        }
    }
    fs->fsi_flag = 0;
    // The sync request comes after the last sector write, so success means that the device has
    // been asked to flush everything written before it.
    if (fat_dev_ioctl(fs, DISK_CTRL_SYNC, nullptr) != DISK_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// Asks the device for its status bits. A failed query counts as status 0, which callers read as
// ready and not write-protected; a real fault then shows up at the next sector access.
static uint8_t disk_status(fat_volume_t *fs) {
    uint8_t st = 0;
    if (fat_dev_ioctl(fs, DISK_IOCTL_STATUS, &st) != DISK_OK) {
        return 0;
    }
    return st;
}

// Run by operations that change the volume before they touch anything. NOINIT is tested first, so
// a drive that is both absent and protected reports FR_NOT_READY.
FRESULT fat_check_writable(fat_volume_t *fs) {
    uint8_t st = disk_status(fs);
    if (st & DISK_STA_NOINIT) {
        return FR_NOT_READY;
    }
    return (st & DISK_STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
}

// First check of the operations that take a volume. A null pointer or fs_type 0, the state before
// f_mount and after f_umount, gives FR_NOT_ENABLED.
FRESULT fat_check_mounted(fat_volume_t *fs) {
    if (!fs || !fs->fs_type) {
        return FR_NOT_ENABLED;
    }
    if (disk_status(fs) & DISK_STA_NOINIT) {
        return FR_NOT_READY;
    }
    return FR_OK;
}

// ---- FAT entries and cluster chains --------------------------------------------------------

uint32_t fat_clst2sect(const fat_volume_t *fs, uint32_t clst) {
    // Cluster numbers start at 2, so cluster 2 lies at database itself. With csize 8, cluster 5
    // starts at database + 24. Callers check the range first, since a value below 2 would wrap
    // around.
    return fs->database + (clst - 2) * fs->csize;
}

// The FAT entry of clst: 0 free, 2..n_fatent-1 next cluster, FAT_EOC end of chain,
// 1 for anything broken (out of range, bad or reserved value), 0xFFFFFFFF for a disk error.
uint32_t fat_get_fat(fat_volume_t *fs, uint32_t clst) {
    // Entries 0 and 1 are reserved and describe no cluster. The check comes before any sector is
    // computed, so a broken number cannot lead the read outside the FAT.
    if (clst < 2 || clst >= fs->n_fatent) {
        return 1;
    }
    uint32_t v;
    switch (fs->fs_type) {
        case FAT_FS_FAT12: {
            // FAT12 packs two entries into three bytes, so the entry starts at byte clst * 3 / 2.
            // Cluster 341 starts at byte 511 and ends at byte 512, in the next sector.
            uint32_t bc = clst + clst / 2;
            if (fat_move_window(fs, fs->fatbase + bc / FAT_SECTOR_SIZE) != FR_OK) {
                return 0xFFFFFFFF;
            }
            uint32_t lo = fs->win[bc % FAT_SECTOR_SIZE];
            bc++;
            // The second byte may lie in the next sector, so the window is moved once more; lo was
            // saved because that move replaces the buffer. Within one sector the call costs
            // nothing.
            if (fat_move_window(fs, fs->fatbase + bc / FAT_SECTOR_SIZE) != FR_OK) {
                return 0xFFFFFFFF;
            }
            v = lo | (uint32_t)fs->win[bc % FAT_SECTOR_SIZE] << 8;
            // An odd cluster owns the upper 12 of the 16 bits, an even one the lower 12. Bytes
            // 0x34 0x12 read as 0x123 for an odd cluster and as 0x234 for an even one.
            v = (clst & 1) ? v >> 4 : v & 0xFFF;
            if (v >= 0xFF8) {
                return FAT_EOC;
            }
            break;
        }
        case FAT_FS_FAT16:
            if (fat_move_window(fs, fs->fatbase + clst / (FAT_SECTOR_SIZE / 2)) != FR_OK) {
                return 0xFFFFFFFF;
            }
            // A sector holds 256 two-byte entries: cluster 300 is in the FAT's sector 1 at byte
            // 600 % 512 = 88.
            v = fat_ld16(fs->win + clst * 2 % FAT_SECTOR_SIZE);
            if (v >= 0xFFF8) {
                return FAT_EOC;
            }
            break;
        default:
            if (fat_move_window(fs, fs->fatbase + clst / (FAT_SECTOR_SIZE / 4)) != FR_OK) {
                return 0xFFFFFFFF;
            }
            v = fat_ld32(fs->win + clst * 4 % FAT_SECTOR_SIZE);
            if (fs->fs_type == FAT_FS_EXFAT) {
                // exFAT entries are full 32-bit values; 0xFFFFFFF7 marks a bad cluster.
                if (v == 0xFFFFFFFF) {
                    return FAT_EOC;
                }
                // Tested on the full 32 bits, before the mask below, since dropping the top four
                // bits could turn a bad or reserved exFAT value into what looks like a valid
                // cluster number.
                if (v > 0x0FFFFFF0) {
                    return 1;
                }
            }
            // A FAT32 entry has 28 significant bits; the top four are reserved and must not affect
            // the comparison.
            v &= 0x0FFFFFFF;
            if (v >= 0x0FFFFFF8) {
                return FAT_EOC;
            }
            break;
    }
    if (v == 0) {
        return 0;
    }
    // Callers may follow a returned link without a range check of their own: whatever is not free,
    // end of chain or a disk error is either a cluster inside the volume or 1.
    return (v < 2 || v >= fs->n_fatent) ? 1 : v;
}

// Sets the entry of clst in the window and marks it dirty. The sector reaches the disk when the
// window moves or is synced, so callers that depend on the order of writes call fat_sync_window.
FRESULT fat_put_fat(fat_volume_t *fs, uint32_t clst, uint32_t val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
        case FAT_FS_FAT12: {
            uint32_t bc = clst + clst / 2;
            // Cuts val to 12 bits so that no higher bits spill into the neighbouring entry that
            // shares a byte with this one.
            val &= 0xFFF;
            res = fat_move_window(fs, fs->fatbase + bc / FAT_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            uint8_t *p = fs->win + bc % FAT_SECTOR_SIZE;
            *p = (clst & 1) ? (uint8_t)((*p & 0x0F) | (val << 4 & 0xF0)) : (uint8_t)val;
            // Must be set before the window moves to the second byte: when that byte is in the
            // next sector, the move is what writes this half of the entry out.
            fs->wflag = 1;
            bc++;
            res = fat_move_window(fs, fs->fatbase + bc / FAT_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            p = fs->win + bc % FAT_SECTOR_SIZE;
            *p = (clst & 1) ? (uint8_t)(val >> 4) : (uint8_t)((*p & 0xF0) | (val >> 8 & 0x0F));
            break;
        }
        case FAT_FS_FAT16:
            res = fat_move_window(fs, fs->fatbase + clst / (FAT_SECTOR_SIZE / 2));
            if (res != FR_OK) {
                return res;
            }
            fat_st16(fs->win + clst * 2 % FAT_SECTOR_SIZE, (uint16_t)val);
            break;
        default: {
            res = fat_move_window(fs, fs->fatbase + clst / (FAT_SECTOR_SIZE / 4));
            if (res != FR_OK) {
                return res;
            }
            uint8_t *p = fs->win + clst * 4 % FAT_SECTOR_SIZE;
            if (fs->fs_type == FAT_FS_EXFAT) {
                // The exFAT end mark fills all 32 bits, unlike the 28-bit FAT32 one, so FAT_EOC is
                // translated here, as fat_get_fat translates it back.
                fat_st32(p, val == FAT_EOC ? 0xFFFFFFFF : val);
            } else {
                // The reserved top four bits keep the value found on disk.
                fat_st32(p, (val & 0x0FFFFFFF) | (fat_ld32(p) & 0xF0000000));
            }
            break;
        }
    }
    fs->wflag = 1;
    return FR_OK;
}

// Turns a failing result of the chain functions into an FRESULT. Anything but 0xFFFFFFFF counts as
// a broken chain, which includes FAT_EOC where a caller needed another cluster.
FRESULT fat_chain_error(uint32_t v) { return v == 0xFFFFFFFF ? FR_DISK_ERR : FR_INT_ERR; }

// Finds a free cluster and marks it end-of-chain, without linking it to anything.
// Returns the cluster, 0 when the volume is full, 1 or 0xFFFFFFFF on error.
uint32_t fat_alloc_cluster(fat_volume_t *fs) {
    // A known count of 0 saves the scan of the whole FAT. An unknown count is 0xFFFFFFFF and
    // passes.
    if (fs->free_clst == 0) {
        return 0;
    }
    if (fs->fs_type == FAT_FS_EXFAT) {
        return exfat_alloc_cluster(fs, 0);
    }
    // The search is circular and starts after the last allocated cluster, which tends to keep
    // files contiguous. A hint outside 2..n_fatent-1 becomes 1, so that the first cluster tried is
    // 2.
    uint32_t n = fs->n_fatent - 2;
    uint32_t c = fs->last_clst;
    if (c < 2 || c >= fs->n_fatent) {
        c = 1;
    }
    // n steps visit each cluster once. With n_fatent 10 and last_clst 8 the order is 9, 2, 3 up to
    // 8.
    for (uint32_t i = 0; i < n; i++) {
        c = (c + 1 >= fs->n_fatent) ? 2 : c + 1;
        uint32_t v = fat_get_fat(fs, c);
        if (v == 0xFFFFFFFF) {
            return v;
        }
        if (v == 0) {
            // Marking the cluster at once keeps a second allocation from returning it before the
            // caller has linked it.
            if (fat_put_fat(fs, c, FAT_EOC) != FR_OK) {
                return 0xFFFFFFFF;
            }
            fs->last_clst = c;
            // An unknown count must stay unknown: decrementing 0xFFFFFFFF would make it look like
            // a real number.
            if (fs->free_clst != 0xFFFFFFFF && fs->free_clst > 0) {
                fs->free_clst--;
            }
            fs->fsi_flag = 1;
            return c;
        }
    }
    // The full circle found nothing, so the count is now known to be 0 and later calls return at
    // once.
    fs->free_clst = 0;
    return 0;
}

// The cluster after clst, allocating and linking one when clst ends its chain (clst 0 starts a
// new chain). Same returns as fat_alloc_cluster.
static uint32_t create_chain(fat_volume_t *fs, uint32_t clst) {
    // An existing successor is returned as it is, so overwriting the middle of a file walks the
    // chain without allocating. Error values of fat_get_fat pass through the same return.
    if (clst != 0) {
        uint32_t v = fat_get_fat(fs, clst);
        if (v != FAT_EOC) {
            return v == 0 ? 1 : v;   // a free cluster inside a chain is a broken chain
        }
    }
    uint32_t nc = fat_alloc_cluster(fs);
    // The link is written after fat_alloc_cluster has marked nc as end of chain. The other order
    // could leave clst pointing at an entry that still says free.
    if (nc >= 2 && nc != 0xFFFFFFFF && clst != 0) {
        if (fat_put_fat(fs, clst, nc) != FR_OK) {
            return 0xFFFFFFFF;
        }
    }
    return nc;
}

// Frees the chain starting at clst; when prev is not 0 it becomes the chain's new end first.
static FRESULT remove_chain(fat_volume_t *fs, uint32_t clst, uint32_t prev) {
    FRESULT res;
    // Cutting the chain first means prev does not point at a freed cluster. The caller has already
    // taken the chain out of the directory entry on disk, or never entered it there.
    if (prev != 0) {
        res = fat_put_fat(fs, prev, FAT_EOC);
        if (res != FR_OK) {
            return res;
        }
    }
    // A chain cannot have more links than the FAT has entries, so the bound ends a walk over a
    // corrupt table.
    for (uint32_t steps = 0; steps < fs->n_fatent; steps++) {
        if (clst < 2 || clst >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        // The link must be read before the entry is zeroed, as it is the sole record of where the
        // chain goes on.
        uint32_t next = fat_get_fat(fs, clst);
        if (next == 0) {
            return FR_OK;   // already free: stop rather than guess
        }
        if (next == 0xFFFFFFFF) {
            return FR_DISK_ERR;
        }
        res = fat_put_fat(fs, clst, 0);
        if (res != FR_OK) {
            return res;
        }
        // The count is adjusted only when known, and per cluster, so after an error halfway it
        // still covers what was freed.
        if (fs->free_clst != 0xFFFFFFFF) {
            fs->free_clst++;
        }
        fs->fsi_flag = 1;
        // A broken link still lets its own cluster go free, then ends the walk with FR_INT_ERR,
        // since there is nothing left to follow.
        if (next == FAT_EOC || next == 1) {
            return next == 1 ? FR_INT_ERR : FR_OK;
        }
        clst = next;
    }
    return FR_INT_ERR;
}

// Writes zeros over a cluster, leaving the window holding its first sector (zeros).
FRESULT fat_zero_cluster(fat_volume_t *fs, uint32_t clst) {
    // The window buffer is about to serve as the block of zeros, so a pending change in it has to
    // be written first.
    FRESULT res = fat_sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    uint32_t s = fat_clst2sect(fs, clst);
    memset(fs->win, 0, FAT_SECTOR_SIZE);
    // While the zeros go out, the buffer belongs to no sector. A failed write therefore does not
    // leave a window that claims to hold one.
    fs->winsect = NO_SECTOR;
    for (unsigned i = 0; i < fs->csize; i++) {
        if (fat_dev_write(fs, fs->win, s + i, 1) != DISK_OK) {
            return FR_DISK_ERR;
        }
    }
    // The buffer does match the first sector now. f_mkdir relies on this to put the dot entries
    // straight into fs->win.
    fs->winsect = s;
    return FR_OK;
}

// ---- Directory entries ---------------------------------------------------------------------

static uint32_t ld_clust(const fat_volume_t *fs, const uint8_t *ent) {
    // FAT12 and FAT16 use just the low half; the high field is ignored there, so its content
    // cannot produce a wrong cluster number.
    uint32_t c = fat_ld16(ent + DIR_FstClusLO);
    if (fs->fs_type == FAT_FS_FAT32) {
        c |= (uint32_t)fat_ld16(ent + DIR_FstClusHI) << 16;
    }
    return c;
}

// Counterpart of ld_clust. It changes the entry in memory; the caller sets wflag.
static void st_clust(const fat_volume_t *fs, uint8_t *ent, uint32_t c) {
    fat_st16(ent + DIR_FstClusLO, (uint16_t)c);
    if (fs->fs_type == FAT_FS_FAT32) {
        fat_st16(ent + DIR_FstClusHI, (uint16_t)(c >> 16));
    }
}

// The start cluster of a directory entry as a directory: 0 stands for the root in all types.
static uint32_t dir_clust(const fat_volume_t *fs, const uint8_t *ent) {
    // A FAT32 root has a real cluster number, while dp->sclust and fs->cdir use 0 for the root.
    // Mapping dirbase to 0 lets start clusters be compared directly on all types.
    uint32_t c = ld_clust(fs, ent);
    return (fs->fs_type == FAT_FS_FAT32 && c == fs->dirbase) ? 0 : c;
}

// Points at dp's entry inside the window. It is valid only while the window holds dp->sect, so
// fat_move_window(fs, dp->sect) has to come before it and no other move between it and the use.
uint8_t *fat_dir_entry(fat_dir_t *dp) {
    return dp->fs->win + (dp->index % FAT_ENTRIES_PER_SECTOR) * FAT_DIR_ENTRY;
}

// Positions dp at entry idx of its directory.
FRESULT fat_dir_sdi(fat_dir_t *dp, uint32_t idx) {
    fat_volume_t *fs = dp->fs;
    if (idx >= fat_max_entries(fs)) {
        return FR_INT_ERR;
    }
    uint32_t clst = dp->sclust;
    // A start cluster of 0 means the root. On FAT32 and exFAT that is a cluster chain starting at
    // dirbase; on FAT12 and FAT16 clst stays 0 and the fixed area below is used.
    if (clst == 0 && fs->fs_type >= FAT_FS_FAT32) {
        clst = fs->dirbase;
        dp->nofat = 0;
    }
    dp->index = idx;
    // The fixed root has no clusters: clust 0 tells fat_dir_next to count against n_rootdir
    // instead of following a chain. Entry 20 is in sector dirbase + 1, with 16 entries to a
    // sector.
    if (clst == 0) {
        if (idx >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->clust = 0;
        dp->sect = fs->dirbase + idx / FAT_ENTRIES_PER_SECTOR;
        return FR_OK;
    }
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    uint32_t per_cluster = fs->csize * FAT_ENTRIES_PER_SECTOR;
    if (dp->nofat) {
        // Contiguous directory: no chain to follow.
        uint32_t n = idx / per_cluster;
        // The target must lie inside the directory's recorded size and inside the volume, because
        // no FAT entry is read that would show the end.
        if (n >= fat_ncl(fs, dp->dsize) || clst + n >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        clst += n;
        idx -= n * per_cluster;
    }
    // One link is followed per full cluster. With csize 4 a cluster holds 64 entries, so index 150
    // follows two links and leaves idx 22, which is sector 1 of the third cluster.
    while (idx >= per_cluster) {
        uint32_t v = fat_get_fat(fs, clst);
        if (v < 2 || v == FAT_EOC || v == 0xFFFFFFFF) {
            return fat_chain_error(v);
        }
        clst = v;
        idx -= per_cluster;
    }
    dp->clust = clst;
    dp->sect = fat_clst2sect(fs, clst) + idx / FAT_ENTRIES_PER_SECTOR;
    return FR_OK;
}

// Moves dp to the next entry. At the end of the directory: FR_NO_FILE, or with stretch a new
// zeroed cluster is linked (FR_DENIED when the directory cannot grow).
FRESULT fat_dir_next(fat_dir_t *dp, bool stretch) {
    fat_volume_t *fs = dp->fs;
    uint32_t i = dp->index + 1;
    // sect 0 marks a position past the end. Once set, further calls and dir_read keep reporting
    // the end until fat_dir_sdi positions dp again.
    if (i >= fat_max_entries(fs) || dp->sect == 0) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    // The sector changes only at multiples of 16 entries; otherwise just the index moves on.
    if (i % FAT_ENTRIES_PER_SECTOR == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (i >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
        } else if ((i / FAT_ENTRIES_PER_SECTOR) % fs->csize == 0) {
            uint32_t c;
            // A contiguous directory has no FAT links, so the end comes from its size and the next
            // cluster is the following number. The value 1 stands for running past the volume, as
            // in fat_get_fat. The root does follow the FAT.
            if (dp->nofat && dp->sclust != 0) {
                uint32_t n = i / (FAT_ENTRIES_PER_SECTOR * fs->csize);
                c = n >= fat_ncl(fs, dp->dsize) ? FAT_EOC : dp->clust + 1 < fs->n_fatent ? dp->clust + 1 : 1;
            } else {
                c = fat_get_fat(fs, dp->clust);
            }
            // On exFAT, growing also concerns the directory's own size, so it is left to
            // exfat_grow_dir. A result of 0 means that no cluster was free.
            if (c == FAT_EOC && stretch && fs->fs_type == FAT_FS_EXFAT) {
                c = exfat_grow_dir(dp);
                if (c < 2 || c == 0xFFFFFFFF) {
                    dp->sect = 0;
                    return c == 0 ? FR_DENIED : fat_chain_error(c);
                }
            } else if (c == FAT_EOC) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                c = fat_alloc_cluster(fs);
                if (c == 0) {
                    dp->sect = 0;
                    return FR_DENIED;
                }
                if (c == 1 || c == 0xFFFFFFFF) {
                    return fat_chain_error(c);
                }
                // Zero entries mark the end of a directory. Linked without this step, the
                // cluster's old content would be read as entries.
                FRESULT res = fat_zero_cluster(fs, c);
                if (res == FR_OK) {
                    res = fat_put_fat(fs, dp->clust, c);
                }
                if (res != FR_OK) {
                    return res;
                }
            } else if (c < 2 || c == 0xFFFFFFFF) {
                return fat_chain_error(c);
            }
            dp->clust = c;
            dp->sect = fat_clst2sect(fs, c);
        }
    }
    // The index moves on last: after an error it still names the entry dp was on.
    dp->index = i;
    return FR_OK;
}

// Finds n consecutive free entries, growing the directory if needed; dp ends on the last one.
static FRESULT dir_alloc(fat_dir_t *dp, unsigned n) {
    FRESULT res = fat_dir_sdi(dp, 0);
    // run counts free entries in a row and returns to 0 at a used one, as the long-name entries
    // and their short entry must be adjacent. The run may cross sectors and clusters.
    unsigned run = 0;
    while (res == FR_OK) {
        res = fat_move_window(dp->fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        uint8_t c = fat_dir_entry(dp)[0];
        // 0 marks an entry beyond the end of the directory and FAT_DELETED one that was given up;
        // both can be reused.
        if (c == FAT_DELETED || c == 0) {
            if (++run == n) {
                return FR_OK;
            }
        } else {
            run = 0;
        }
        res = fat_dir_next(dp, true);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

// Offsets of the 13 UTF-16 characters in a long-name entry.
static const uint8_t lfn_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Collects the characters of one long-name entry into buf; false if the entry is malformed.
static bool pick_lfn(uint16_t *buf, const uint8_t *ent) {
    // A long-name entry has zero in the cluster field; anything else is not one, and the caller
    // then drops the name collected so far.
    if (fat_ld16(ent + LDIR_FstClusLO) != 0) {
        return false;
    }
    unsigned ord = ent[LDIR_Ord] & 0x3F;
    // Each entry holds 13 characters, so entry 1 fills buf[0..12] and entry 2 buf[13..25]. The
    // caller admits ord 1 to 20; ord 0 would make i wrap around.
    unsigned i = (ord - 1) * 13;
    bool ended = false;
    for (unsigned k = 0; k < 13; k++) {
        uint16_t wc = fat_ld16(ent + lfn_offsets[k]);
        // After the terminator the remaining slots must be 0xFFFF, otherwise the entry is
        // malformed.
        if (ended) {
            if (wc != 0xFFFF) {
                return false;
            }
            continue;
        }
        // Entry 20 covers positions 247 to 259, beyond the 255 characters allowed. Position 255
        // may hold just the terminator, which is not stored here.
        if (i >= FAT_MAX_LFN) {
            if (wc != 0) {
                return false;
            }
        } else {
            buf[i] = wc;
        }
        if (wc == 0) {
            ended = true;
        }
        i++;
    }
    // A name whose length is a multiple of 13 has no terminator on disk, so the entry flagged
    // 0x40, the last part of the name, adds it. For 13 characters that is buf[13].
    if ((ent[LDIR_Ord] & 0x40) && !ended) {
        if (i > FAT_MAX_LFN) {
            return false;
        }
        buf[i] = 0;
    }
    return true;
}

// Fills one long-name entry with the part of lfn that ord selects. sum is the checksum of the
// short name and ties the two together: dir_read rejects the long name when it does not match.
static void put_lfn(const uint16_t *lfn, uint8_t *ent, uint8_t ord, uint8_t sum) {
    ent[LDIR_Ord] = ord;
    ent[LDIR_Attr] = FAT_ATTR_LFN;
    ent[LDIR_Type] = 0;
    ent[LDIR_Chksum] = sum;
    fat_st16(ent + LDIR_FstClusLO, 0);
    unsigned i = ((ord & 0x3F) - 1) * 13;
    uint16_t wc = 1;
    for (unsigned k = 0; k < 13; k++) {
        // Once the terminator is written, wc stays 0xFFFF and lfn is not read past its end. A
        // 5-character name gives 5 characters, one 0 and seven 0xFFFF; one of exactly 13 fills the
        // entry with no terminator.
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        fat_st16(ent + lfn_offsets[k], wc);
        if (wc == 0) {
            wc = 0xFFFF;
        }
    }
}

// Reads the next object (short entry with its valid long name, if any) from dp's position.
// With want_label, volume-label entries are returned instead of files. FR_NO_FILE at the end.
// On success dp sits on the short entry and the window holds it; fs->lfn_rd has the long name
// (empty when there is none).
static FRESULT dir_read(fat_dir_t *dp, bool want_label) {
    fat_volume_t *fs = dp->fs;
    // ord is the number of the long-name entry just accepted minus one, thus the next one
    // expected. It counts down to 0 right before the short entry; 0xFF means that no valid
    // sequence is running.
    uint8_t ord = 0xFF, sum = 0xFF;
    dp->lfn_index = NO_INDEX;
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    for (;;) {
        FRESULT res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        const uint8_t *ent = fat_dir_entry(dp);
        uint8_t c = ent[DIR_Name];
        // A zero first byte ends the directory, whatever follows in the cluster. Clearing sect
        // makes later calls report the end as well.
        if (c == 0) {
            dp->sect = 0;
            return FR_NO_FILE;
        }
        uint8_t a = ent[DIR_Attr] & 0x3F;
        if (c == FAT_DELETED) {
            ord = 0xFF;
        } else if (a == FAT_ATTR_LFN) {
            if (want_label) {
                ord = 0xFF;
            } else {
                // The highest part comes first on disk and carries 0x40. It starts a new sequence
                // and fixes the checksum the other parts must repeat. Its index is kept so that
                // dir_remove can delete the whole group.
                if (c & 0x40) {
                    c &= 0x3F;
                    sum = ent[LDIR_Chksum];
                    ord = (c >= 1 && c <= 20) ? c : 0xFF;
                    dp->lfn_index = dp->index;
                }
                // Entries must follow in falling order with one checksum. For a 30-character name
                // the order bytes are 0x43, 0x02 and 0x01, and ord goes 3, 2, 1, 0. One mismatch
                // drops the sequence.
                if (ord != 0xFF && c == ord && sum == ent[LDIR_Chksum] && pick_lfn(fs->lfn_rd, ent)) {
                    ord--;
                } else {
                    ord = 0xFF;
                }
            }
        } else if ((a & FAT_ATTR_VOL) != 0) {
            ord = 0xFF;
            // A volume label has the volume bit set without the other bits of a long-name entry,
            // hence the exact comparison.
            if (want_label && a == FAT_ATTR_VOL) {
                return FR_OK;
            }
        } else if (!want_label) {
            // The long name counts only if all its parts were seen and the checksum fits this
            // short entry. Otherwise it was left behind by software that changed short entries
            // alone, and the object is shown by its short name.
            if (ord != 0 || sum != fat_sfn_sum(ent) || fs->lfn_rd[0] == 0) {
                fs->lfn_rd[0] = 0;
                dp->lfn_index = NO_INDEX;
            }
            return FR_OK;
        }
        res = fat_dir_next(dp, false);
        if (res != FR_OK) {
            return res;
        }
    }
}

// Folds a to z only. Other letters compare as they are, so names that differ in the case of an
// accented letter are different names here.
uint16_t fat_ascii_upper(uint16_t c) { return (c >= 'a' && c <= 'z') ? (uint16_t)(c - 0x20) : c; }

// Comparing before testing for the end is enough: if one name is shorter, its 0 differs from the
// other's character and the loop returns false without reading on.
static bool lfn_equal(const uint16_t *a, const uint16_t *b) {
    for (;; a++, b++) {
        if (fat_ascii_upper(*a) != fat_ascii_upper(*b)) {
            return false;
        }
        if (*a == 0) {
            return true;
        }
    }
}

// Finds the object named by dp->sfn / fs->lfn in dp's directory.
static FRESULT dir_find(fat_dir_t *dp) {
    fat_volume_t *fs = dp->fs;
    FRESULT res = fat_dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    // The flags choose what may match. Dot names are compared by short name only, and a lossy
    // short name is not compared, since its replaced or cut characters could match an unrelated
    // entry.
    uint8_t ns = dp->sfn[11];
    while ((res = dir_read(dp, false)) == FR_OK) {
        const uint8_t *ent = fat_dir_entry(dp);
        if (fs->lfn_rd[0] != 0 && !(ns & NS_DOT) && lfn_equal(fs->lfn_rd, fs->lfn)) {
            return FR_OK;
        }
        // Also finds files by their short alias, such as NAME~1.TXT for an entry that has a long
        // name.
        if (!(ns & NS_LOSS) && memcmp(ent, dp->sfn, 11) == 0) {
            return FR_OK;
        }
        res = fat_dir_next(dp, false);
        if (res != FR_OK) {
            break;
        }
    }
    // FR_NO_FILE after a full scan tells callers that create objects that the name is unused;
    // dp->sfn and fs->lfn still hold it for dir_register.
    return res;
}

// Characters a short name may not hold (they become '_').
static bool sfn_forbidden(uint16_t c) { return c < 0x80 && strchr("+,;=[]", (char)c) != nullptr && c != 0; }

// Parses the next path component into fs->lfn and dp->sfn (with its status flags).
FRESULT fat_create_name(fat_dir_t *dp, const char **path) {
    // Works in one pass over the characters, then derives the 8.3 form. Both results are shared
    // state: fs->lfn is overwritten by the next component, so the name of a new object must be
    // used before another path is parsed.
    fat_volume_t *fs = dp->fs;
    uint16_t *lfn = fs->lfn;
    const char *p = *path;
    unsigned len = 0;
    uint32_t ch;
    for (;;) {
        ch = fat_utf8_next(&p);
        if (ch == 0xFFFFFFFF) {
            return FR_INVALID_NAME;
        }
        if (ch < 0x20 || ch == '/' || ch == '\\') {
            break;
        }
        // ch is at least 0x20 here, so strchr cannot match its string's terminator.
        if (ch < 0x80 && strchr("\"*:<>?|\x7F", (int)ch)) {
            return FR_INVALID_NAME;
        }
        if (ch >= 0x10000) {
            if (len + 2 > FAT_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            // Characters above 0xFFFF are stored as a surrogate pair and count as two toward the
            // limit. 0x1F600 becomes 0xD83D 0xDE00.
            ch -= 0x10000;
            lfn[len++] = (uint16_t)(0xD800 | ch >> 10);
            lfn[len++] = (uint16_t)(0xDC00 | (ch & 0x3FF));
        } else {
            if (len + 1 > FAT_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            lfn[len++] = (uint16_t)ch;
        }
    }
    if (ch != 0 && ch != '/' && ch != '\\') {
        return FR_INVALID_NAME;   // control character inside the name
    }
    uint8_t cf = 0;
    // The decoder has gone past the terminator; stepping back puts p on it again, so that the test
    // for the last component sees it.
    if (ch == 0) {
        p--;
    }
    // Repeated separators count as one, and a trailing one is swallowed, so "dir/" still marks dir
    // as the last component.
    while (*p == '/' || *p == '\\') {
        p++;
    }
    if (*p == 0) {
        cf |= NS_LAST;
    }
    *path = p;
    lfn[len] = 0;
    uint8_t *sfn = dp->sfn;
    memset(sfn, ' ', 11);
    // "." and ".." exist as real short entries in subdirectories, so the short name is set to
    // match them. They must be handled before the trimming below, which would reduce them to
    // nothing.
    if ((len == 1 && lfn[0] == '.') || (len == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        sfn[0] = '.';
        if (len == 2) {
            sfn[1] = '.';
        }
        sfn[11] = (uint8_t)(cf | NS_DOT);
        return FR_OK;
    }
    // Trailing spaces and dots are not part of the name: "a.txt. " and "a.txt" name the same
    // object. A component made only of them, such as "...", is rejected.
    while (len > 0 && (lfn[len - 1] == ' ' || lfn[len - 1] == '.')) {
        len--;
    }
    if (len == 0) {
        return FR_INVALID_NAME;
    }
    lfn[len] = 0;

    // Short name: body before the last dot, extension after it; spaces and extra dots dropped.
    int dot = -1;
    // The last dot separates the extension. "archive.tar.gz" has the body "archive.tar" and the
    // extension "gz".
    for (unsigned i = 0; i < len; i++) {
        if (lfn[i] == '.') {
            dot = (int)i;
        }
    }
    unsigned body_end = dot >= 0 ? (unsigned)dot : len;
    unsigned ext_start = dot >= 0 ? (unsigned)dot + 1 : len;
    bool lossy = false;
    uint8_t cases[2] = {0, 0};   // bit 0 lower, bit 1 upper, per part
    unsigned n_body = 0;
    // Copies lfn[from..to) into at most limit bytes of sfn at position at, in upper case, and
    // returns how many it stored. Whatever is dropped, replaced or cut sets lossy; cases notes
    // which letter cases the part contained.
    auto put = [&](unsigned from, unsigned to, unsigned at, unsigned limit, int part) -> unsigned {
        unsigned n = 0;
        for (unsigned i = from; i < to; i++) {
            uint16_t w = lfn[i];
            if (w == ' ' || w == '.') {
                lossy = true;
                continue;
            }
            // "archive.tar" gives ARCHIVET: the inner dot is skipped, T is the eighth character
            // and the next one ends the copy.
            if (n >= limit) {
                lossy = true;
                break;
            }
            uint8_t b;
            // Characters outside ASCII and those barred from short names become '_'. The true name
            // is then kept by long entries.
            if (w >= 0x80 || sfn_forbidden(w)) {
                b = '_';
                lossy = true;
            } else if (w >= 'a' && w <= 'z') {
                b = (uint8_t)(w - 0x20);
                cases[part] |= 1;
            } else {
                b = (uint8_t)w;
                if (w >= 'A' && w <= 'Z') {
                    cases[part] |= 2;
                }
            }
            sfn[at + n++] = b;
        }
        return n;
    };
    n_body = put(0, body_end, 0, 8, 0);
    if (n_body == 0) {
        // Nothing usable before the dot (".profile"): the rest becomes the body.
        lossy = true;
        n_body = put(ext_start, len, 0, 8, 0);
        if (n_body == 0) {
            sfn[0] = '_';
        }
    } else {
        put(ext_start, len, 8, 3, 1);
    }
    if (sfn[0] == FAT_DELETED) {
        sfn[0] = 0x05;
    }
    // A lossy name needs long entries to preserve it and, as NS_LOSS tells choose_short_name, a
    // numeric tail on its short form.
    if (lossy) {
        cf |= NS_LOSS | NS_LFN;
    } else if (cases[0] == 3 || cases[1] == 3) {
        // Mixed case within one part cannot be stored in the two case flags, so "Readme.txt" gets
        // long entries although its short form is exact.
        cf |= NS_LFN;
    } else {
        // A part entirely in lower case is recorded by a flag instead. "readme.TXT" is stored as
        // README TXT with NS_BODY and takes a single directory entry.
        if (cases[0] == 1) {
            cf |= NS_BODY;
        }
        if (cases[1] == 1) {
            cf |= NS_EXT;
        }
    }
    sfn[11] = cf;
    return FR_OK;
}

// Builds the short name with numeric tail n ("NAME~N.EXT") from base.
static void make_tail_name(uint8_t *dst, const uint8_t *base, uint32_t n) {
    // The digits are produced lowest first and written back in reverse at the end. The limit of 7
    // leaves room for the '~' within the 8 characters.
    char digits[8];
    unsigned nd = 0;
    do {
        digits[nd++] = (char)('0' + n % 10);
        n /= 10;
    } while (n && nd < 7);
    unsigned blen = 0;
    while (blen < 8 && base[blen] != ' ') {
        blen++;
    }
    // The body is shortened just enough for the tail: LONGNAME with n = 12 has two digits, so 5
    // characters stay and the result is LONGN~12. A short body such as AB keeps all of it and
    // becomes AB~12.
    unsigned keep = blen < 7 - nd ? blen : 7 - nd;
    memcpy(dst, base, 11);
    memset(dst, ' ', 8);
    memcpy(dst, base, keep);
    dst[keep] = '~';
    for (unsigned i = 0; i < nd; i++) {
        dst[keep + 1 + i] = (uint8_t)digits[nd - 1 - i];
    }
}

// Picks a short name for a new entry that no entry of the directory has yet.
static FRESULT choose_short_name(fat_dir_t *dp) {
    // Tails 1 to 1023 are tracked in a bitmap on the stack, 32 to a word, so one pass over the
    // directory is enough however many similar names there are.
    enum { TAILS = 1024 };
    uint32_t used[TAILS / 32];
    memset(used, 0, sizeof used);
    uint8_t base[11];
    // dp->sfn is overwritten with the result, so the unchanged name is kept as the base for each
    // candidate.
    memcpy(base, dp->sfn, 11);
    bool plain_taken = false;
    uint8_t cand[11];
    FRESULT res = fat_dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    // One pass marks every tail number already in use for this base.
    for (;;) {
        res = fat_move_window(dp->fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        const uint8_t *ent = fat_dir_entry(dp);
        if (ent[0] == 0) {
            break;
        }
        // Only short entries count; the bytes of a long-name entry could look like a name by
        // accident.
        if (ent[0] != FAT_DELETED && (ent[DIR_Attr] & 0x3F) != FAT_ATTR_LFN) {
            if (memcmp(ent, base, 11) == 0) {
                plain_taken = true;
            }
            // Searches for the last '~' from the right, as the body itself may contain one.
            int tilde = -1;
            for (int i = 7; i >= 0; i--) {
                if (ent[i] == '~') {
                    tilde = i;
                    break;
                }
            }
            if (tilde >= 0) {
                uint32_t n = 0;
                int i = tilde + 1;
                while (i < 8 && ent[i] >= '0' && ent[i] <= '9' && n < TAILS) {
                    n = n * 10 + (ent[i++] - '0');
                }
                if (n > 0 && n < TAILS) {
                    // The number alone does not show that the entry belongs to this base.
                    // Rebuilding the name for n and comparing all 11 bytes does: OTHER~3 leaves
                    // tail 3 free for LONGNAME.
                    make_tail_name(cand, base, n);
                    if (memcmp(cand, ent, 11) == 0) {
                        used[n / 32] |= 1u << (n % 32);
                    }
                }
            }
        }
        res = fat_dir_next(dp, false);
        if (res == FR_NO_FILE) {
            break;
        }
        if (res != FR_OK) {
            return res;
        }
    }
    // An exact short form that nobody uses is kept without a tail. A lossy one gets a tail in any
    // case, even when the plain form is free.
    if (!(dp->sfn[11] & NS_LOSS) && !plain_taken) {
        return FR_OK;
    }
    for (uint32_t n = 1; n < TAILS; n++) {
        if (!(used[n / 32] & (1u << (n % 32)))) {
            make_tail_name(dp->sfn, base, n);
            return FR_OK;
        }
    }
    // Over a thousand similar names: mix a hash of the long name into the body and probe.
    uint32_t h = 2166136261u;
    for (const uint16_t *w = dp->fs->lfn; *w; w++) {
        h = (h ^ *w) * 16777619u;
    }
    static const char hex[] = "0123456789ABCDEF";
    // Each round changes h, so a collision leads to another candidate. After 64 taken names the
    // call gives up with FR_DENIED.
    for (unsigned attempt = 0; attempt < 64; attempt++, h = h * 1103515245u + 12345u) {
        uint8_t hb[11];
        memcpy(hb, base, 11);
        // The first two characters stay and four hex digits follow: LONGNAME with digits 3F2A
        // becomes LO3F2A~1. Blanks in the first two places are filled, because make_tail_name ends
        // the body at the first blank.
        hb[2] = ' ';
        for (unsigned i = 0; i < 4; i++) {
            hb[2 + i] = (uint8_t)hex[(h >> (i * 4)) & 15];
        }
        hb[6] = ' ';
        hb[7] = ' ';
        if (hb[1] == ' ') {
            hb[1] = '_';
        }
        if (hb[0] == ' ') {
            hb[0] = '_';
        }
        make_tail_name(dp->sfn, hb, 1);
        uint8_t keep_flags = dp->sfn[11];
        // With NS_LOSS set, dir_find would skip the short-name comparison and report each
        // candidate as free. The flag and the first character of the long name are put back
        // afterwards.
        dp->sfn[11] = (uint8_t)(keep_flags & ~NS_LOSS);
        uint16_t save0 = dp->fs->lfn[0];
        dp->fs->lfn[0] = 0;   // match on the short name only
        res = dir_find(dp);
        dp->fs->lfn[0] = save0;
        dp->sfn[11] = keep_flags;
        if (res == FR_NO_FILE) {
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
    }
    return FR_DENIED;
}

// Writes the entries of a new object named by dp->sfn / fs->lfn; dp ends on the short entry,
// which is zeroed apart from its name and case flags.
static FRESULT dir_register(fat_dir_t *dp) {
    fat_volume_t *fs = dp->fs;
    uint8_t ns = dp->sfn[11];
    // A path that names the starting directory, "." or ".." gives no name for a new entry.
    if (ns & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    FRESULT res;
    unsigned nent = 1;
    // Without NS_LFN the short name is exact, and the caller's search has already shown that it is
    // not in use. With it, the alias must be made unique before its checksum goes into the long
    // entries.
    if (ns & NS_LFN) {
        res = choose_short_name(dp);
        if (res != FR_OK) {
            return res;
        }
        unsigned len = 0;
        while (fs->lfn[len]) {
            len++;
        }
        // One entry per 13 characters, rounded up: 14 characters need 2 long entries, so nent is 3
        // with the short one.
        nent += (len + 12) / 13;
    }
    res = dir_alloc(dp, nent);
    if (res != FR_OK) {
        return res;
    }
    if (nent > 1) {
        // dir_alloc leaves dp on the last entry of the run, so this goes back to the first.
        res = fat_dir_sdi(dp, dp->index - (nent - 1));
        if (res != FR_OK) {
            return res;
        }
        // Computed from the final short name, after any tail was added; dir_read compares it with
        // the same sum over the stored entry.
        uint8_t sum = fat_sfn_sum(dp->sfn);
        // The parts are written from the end of the name to its start. Three parts get the order
        // bytes 0x43, 0x02 and 0x01, and dp then stands on the place for the short entry.
        for (unsigned ord = nent - 1; ord >= 1; ord--) {
            res = fat_move_window(fs, dp->sect);
            if (res != FR_OK) {
                return res;
            }
            put_lfn(fs->lfn, fat_dir_entry(dp), (uint8_t)(ord | (ord == nent - 1 ? 0x40 : 0)), sum);
            fs->wflag = 1;
            res = fat_dir_next(dp, false);
            if (res != FR_OK) {
                // The run was reserved beforehand, so reaching the end of the directory here means
                // that its structure is inconsistent.
                return res == FR_NO_FILE ? FR_INT_ERR : res;
            }
        }
    }
    res = fat_move_window(fs, dp->sect);
    if (res != FR_OK) {
        return res;
    }
    uint8_t *ent = fat_dir_entry(dp);
    memset(ent, 0, FAT_DIR_ENTRY);
    memcpy(ent, dp->sfn, 11);
    // The rest of the entry stays zero for the caller to fill in. The window still holds it, so
    // attributes, times and cluster can be set without loading it again.
    ent[DIR_NTres] = ns & (NS_BODY | NS_EXT);
    fs->wflag = 1;
    return FR_OK;
}

// Deletes the object dp sits on: the short entry first, so the object vanishes at once.
static FRESULT dir_remove(fat_dir_t *dp) {
    fat_volume_t *fs = dp->fs;
    uint32_t last = dp->index;
    // dir_read recorded where the long entries start, if they were valid. Damaged ones are left in
    // place; later reads ignore them.
    uint32_t first = dp->lfn_index == NO_INDEX ? last : dp->lfn_index;
    FRESULT res = fat_move_window(fs, dp->sect);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_entry(dp)[0] = FAT_DELETED;
    fs->wflag = 1;
    if (first == last) {
        return FR_OK;
    }
    res = fat_dir_sdi(dp, first);
    // Marks the long entries from the first up to the one before the short entry, which is already
    // deleted. The loop may cross sectors, and each move writes the previous one out.
    while (res == FR_OK && dp->index < last) {
        res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        fat_dir_entry(dp)[0] = FAT_DELETED;
        fs->wflag = 1;
        res = fat_dir_next(dp, false);
    }
    // The end of the directory cannot come before an entry that was just there, so it is reported
    // as an inconsistency.
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Converts a zero-terminated name and returns its length in bytes. cap must be at least 1 for the
// terminator; a name that does not fit is cut between characters, not inside one.
unsigned fat_utf16_to_utf8(const uint16_t *src, char *dst, unsigned cap) {
    unsigned n = 0;
    for (unsigned i = 0; src[i]; i++) {
        uint32_t u = src[i];
        // Looking at src[i + 1] stays inside the string, as src[i] is not the terminator. 0xD83D
        // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate becomes '?'.
        if (u >= 0xD800 && u <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = '?';
        }
        char tmp[4];
        unsigned k = fat_utf8_put(tmp, u);
        // The comparison with >= keeps one byte for the terminator.
        if (n + k >= cap) {
            break;
        }
        memcpy(dst + n, tmp, k);
        n += k;
    }
    dst[n] = 0;
    return n;
}

// Formats a short entry's name as text, lower-casing the parts DIR_NTres marks.
static void sfn_to_text(const uint8_t *ent, char *dst, unsigned cap, bool utf8) {
    unsigned n = 0;
    uint8_t nt = ent[DIR_NTres];
    for (unsigned i = 0; i < 11; i++) {
        uint8_t c = ent[i];
        if (c == ' ') {
            continue;
        }
        // The dot is added when the first extension character is reached, so names without an
        // extension get none. "README  TXT" becomes README.TXT.
        if (i == 8 && n + 1 < cap) {
            dst[n++] = '.';
        }
        // A first byte of 0xE5 would mark the entry as deleted, so such a name is stored with 0x05
        // there and translated back for display.
        if (i == 0 && c == 0x05) {
            c = FAT_DELETED;
        }
        if (c >= 'A' && c <= 'Z' && (nt & (i < 8 ? NS_BODY : NS_EXT))) {
            c += 0x20;
        }
        char tmp[4];
        unsigned k;
        if (c < 0x80) {
            tmp[0] = (char)c;
            k = 1;
        } else if (utf8) {
            k = fat_utf8_put(tmp, fat_oem_to_uni(c));
        } else {
            tmp[0] = '?';
            k = 1;
        }
        if (n + k >= cap) {
            break;
        }
        memcpy(dst + n, tmp, k);
        n += k;
    }
    dst[n] = 0;
}

// Needs the state dir_read leaves behind: the window on the short entry and fs->lfn_rd with the
// long name. It must run before dp is advanced or another lookup is made.
static void get_fileinfo(fat_dir_t *dp, fat_fileinfo_t *fno) {
    const uint8_t *ent = fat_dir_entry(dp);
    if (dp->fs->lfn_rd[0] != 0 && dp->lfn_index != NO_INDEX) {
        fat_utf16_to_utf8(dp->fs->lfn_rd, fno->fname, sizeof fno->fname);
    } else {
        sfn_to_text(ent, fno->fname, sizeof fno->fname, true);
    }
    // The alternative name is formatted from a copy with the case flags cleared, so it appears in
    // upper case. Just the 11 name bytes and the flag byte are filled in, as sfn_to_text reads
    // nothing else.
    uint8_t plain[FAT_DIR_ENTRY];
    memcpy(plain, ent, 11);
    plain[DIR_NTres] = 0;
    sfn_to_text(plain, fno->altname, sizeof fno->altname, false);
    fno->fattrib = ent[DIR_Attr] & 0x3F;
    // The size field of a directory carries no length, so 0 is reported.
    fno->fsize = (fno->fattrib & FAT_ATTR_DIR) ? 0 : fat_ld32(ent + DIR_FileSize);
    fno->ftime = fat_ld16(ent + DIR_WrtTime);
    fno->fdate = fat_ld16(ent + DIR_WrtDate);
}

static bool is_dot_entry(const uint8_t *ent) { return ent[0] == '.'; }

// Resolves path to an object: dp sits on its short entry, or has NS_NONAME set in sfn[11]
// when the path names the starting directory itself (dp->sclust is that directory).
static FRESULT follow_path(fat_volume_t *fs, fat_dir_t *dp, const char *path) {
    if (fs->fs_type == FAT_FS_EXFAT) {
        return exfat_follow_path(fs, dp, path);
    }
    dp->fs = fs;
    dp->nofat = 0;
    bool absolute = false;
    while (*path == '/' || *path == '\\') {
        path++;
        absolute = true;
    }
    // A leading separator starts at the root, otherwise the walk starts at the current directory.
    // Several leading separators count as one.
    dp->sclust = absolute ? 0 : fs->cdir;
    dp->lfn_index = NO_INDEX;
    // Nothing is left to look up, as for "", "/" or a string that starts with a control character.
    // dp is then positioned at the start of the directory itself.
    if ((uint8_t)*path < 0x20) {
        dp->sfn[11] = NS_NONAME;
        return fat_dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = fat_create_name(dp, &path);
        if (res != FR_OK) {
            return res;
        }
        uint8_t ns = dp->sfn[11];
        // The root has no dot entries on disk, so searching for them would fail. Skipping the
        // component makes "/../a" the same as "/a".
        if ((ns & NS_DOT) && dp->sclust == 0) {
            // "." and ".." in the root stay at the root, which has no such entries.
            if (ns & NS_LAST) {
                dp->sfn[11] = NS_NONAME;
                return fat_dir_sdi(dp, 0);
            }
            continue;
        }
        res = dir_find(dp);
        if (res != FR_OK) {
            // Distinguishes a missing last component, which callers may create, from a missing
            // directory on the way to it.
            if (res == FR_NO_FILE && !(ns & NS_LAST)) {
                res = FR_NO_PATH;
            }
            return res;
        }
        if (ns & NS_LAST) {
            return FR_OK;
        }
        const uint8_t *ent = fat_dir_entry(dp);
        if (!(ent[DIR_Attr] & FAT_ATTR_DIR)) {
            return FR_NO_PATH;
        }
        uint32_t c = dir_clust(fs, ent);
        // Cluster 0 means the root and is valid in a ".." entry. In an ordinary directory entry it
        // would lead back to the root by a broken record, so it is refused.
        if (c == 0 && !(ns & NS_DOT)) {
            return FR_INT_ERR;
        }
        if (c != 0 && (c < 2 || c >= fs->n_fatent)) {
            return FR_INT_ERR;
        }
        // Descends: the next component is searched for in this directory. At the end, dp->sclust
        // is the directory that contains the object, not the object's own cluster.
        dp->sclust = c;
    }
}

// ---- Mounting ------------------------------------------------------------------------------

enum { BS_FAT = 0, BS_EXFAT = 1, BS_OTHER = 2, BS_NONE = 3, BS_ERR = 4 };

// Loads sector sect and classifies it. BS_OTHER has a boot signature but is not a known volume,
// which may be a partition table; BS_NONE has not even that. The sector stays in the window for
// the caller.
static int check_boot(fat_volume_t *fs, uint32_t sect) {
    // The window may still hold data of a medium used before, so it is dropped without being
    // written and the sector is really read.
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    if (fat_move_window(fs, sect) != FR_OK) {
        return BS_ERR;
    }
    const uint8_t *b = fs->win;
    bool sig = fat_ld16(b + BS_Sig) == 0xAA55;
    if (sig && b[0] == 0xEB && memcmp(b + 3, "EXFAT   ", 8) == 0) {
        return BS_EXFAT;
    }
    uint8_t spc = b[BPB_SecPerClus];
    // Requires a jump instruction, 512-byte sectors, a cluster size that is a power of two,
    // reserved sectors and one or two FATs. parse_bpb relies on this: a cluster size of 0 would
    // make it divide by zero.
    if ((b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) && fat_ld16(b + BPB_BytsPerSec) == FAT_SECTOR_SIZE &&
        spc != 0 && (spc & (spc - 1)) == 0 && fat_ld16(b + BPB_RsvdSecCnt) != 0 &&
        (b[BPB_NumFATs] == 1 || b[BPB_NumFATs] == 2)) {
        return BS_FAT;
    }
    return sig ? BS_OTHER : BS_NONE;
}

// Derives the layout from the boot sector that check_boot left in the window. Sums are done in 64
// bits and checked before they are stored in 32-bit fields, as each number comes from the disk.
static FRESULT parse_bpb(fat_volume_t *fs, uint32_t bsect) {
    const uint8_t *b = fs->win;
    uint64_t fatsz = fat_ld16(b + BPB_FATSz16);
    if (fatsz == 0) {
        fatsz = fat_ld32(b + BPB_FATSz32);
    }
    uint64_t tot = fat_ld16(b + BPB_TotSec16);
    if (tot == 0) {
        tot = fat_ld32(b + BPB_TotSec32);
    }
    uint32_t rsv = fat_ld16(b + BPB_RsvdSecCnt);
    uint32_t nroot = fat_ld16(b + BPB_RootEntCnt);
    uint32_t nfats = b[BPB_NumFATs];
    uint32_t csize = b[BPB_SecPerClus];
    // The root must fill whole sectors, and the last sector of the volume must have a 32-bit
    // number.
    if (fatsz == 0 || tot == 0 || nroot % FAT_ENTRIES_PER_SECTOR != 0 || (uint64_t)bsect + tot > 0xFFFFFFFFu) {
        return FR_NO_FILESYSTEM;
    }
    // Sectors before the data area. A 1.44 MB floppy has 1 reserved sector, 2 FATs of 9 and 224
    // root entries in 14 sectors, 33 in all; its 2880 sectors leave 2847 clusters.
    uint64_t sys = rsv + nfats * fatsz + nroot / FAT_ENTRIES_PER_SECTOR;
    if (sys >= tot) {
        return FR_NO_FILESYSTEM;
    }
    uint64_t nclst = (tot - sys) / csize;
    if (nclst == 0 || nclst > FAT32_MAX_CLUSTERS) {
        return FR_NO_FILESYSTEM;
    }
    // The type follows from the cluster count alone; the type text in the boot sector is not
    // looked at.
    uint8_t type = nclst <= FAT12_MAX_CLUSTERS ? FAT_FS_FAT12 : nclst <= FAT16_MAX_CLUSTERS ? FAT_FS_FAT16 : FAT_FS_FAT32;
    uint64_t n_fatent = nclst + 2;
    uint64_t need = type == FAT_FS_FAT12 ? (n_fatent * 3 + 1) / 2 : n_fatent * (type == FAT_FS_FAT16 ? 2 : 4);
    // The FAT must have an entry for each cluster, so that a checked cluster number leads to a
    // sector inside it. For 2847 clusters FAT12 needs (2849 * 3 + 1) / 2 = 4274 bytes, and 9
    // sectors hold 4608.
    if (fatsz * FAT_SECTOR_SIZE < need) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fats = (uint8_t)nfats;
    fs->fatbase = bsect + rsv;
    if (type == FAT_FS_FAT32) {
        if (nroot != 0 || fat_ld16(b + BPB_FATSz16) != 0 || fat_ld16(b + BPB_FSVer) != 0) {
            return FR_NO_FILESYSTEM;
        }
        uint16_t ext = fat_ld16(b + BPB_ExtFlags);
        if (ext & 0x80) {
            // Mirroring off: only the active FAT is used.
            if ((ext & 0x0F) >= nfats) {
                return FR_NO_FILESYSTEM;
            }
            // fatbase moves to the active copy and n_fats becomes 1, so the window does not
            // mirror. The data area is unaffected, as it is computed from sys.
            fs->fatbase += (uint32_t)((ext & 0x0F) * fatsz);
            fs->n_fats = 1;
        }
        // On FAT32 dirbase is the root's first cluster number; on FAT12 and FAT16, below, it is
        // the root's first sector. Code that uses it has to look at the type first.
        fs->dirbase = fat_ld32(b + BPB_RootClus);
        if (fs->dirbase < 2 || fs->dirbase >= n_fatent) {
            return FR_NO_FILESYSTEM;
        }
    } else {
        if (nroot == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + (uint32_t)(nfats * fatsz);
    }
    fs->fs_type = type;
    fs->csize = (uint16_t)csize;
    fs->n_rootdir = (uint16_t)nroot;
    fs->fsize = (uint32_t)fatsz;
    fs->n_fatent = (uint32_t)n_fatent;
    fs->volbase = bsect;
    fs->volsize = (uint32_t)tot;
    fs->database = bsect + (uint32_t)sys;
    // Defaults for a volume without usable hints: free count unknown, and a search that starts at
    // cluster 2.
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 1;
    fs->fsi_ok = 0;
    fs->fsi_flag = 0;
    // The FSInfo sector is used only at its usual place, sector 1 of the volume, since fat_sync_fs
    // writes it there.
    if (type == FAT_FS_FAT32 && fat_ld16(b + BPB_FSInfo) == 1 && rsv > 1) {
        if (fat_move_window(fs, bsect + 1) != FR_OK) {
            return FR_DISK_ERR;
        }
        const uint8_t *f = fs->win;
        if (fat_ld32(f + FSI_LeadSig) == 0x41615252 && fat_ld32(f + FSI_StrucSig) == 0x61417272 &&
            fat_ld32(f + FSI_TrailSig) == 0xAA550000) {
            fs->fsi_ok = 1;
            uint32_t fc = fat_ld32(f + FSI_Free_Count);
            uint32_t nx = fat_ld32(f + FSI_Nxt_Free);
            // The stored counts are mere hints. An impossible value is ignored, the count then
            // stays unknown and f_getfree will scan the FAT.
            if (fc <= nclst) {
                fs->free_clst = fc;
            }
            if (nx >= 2 && nx < n_fatent) {
                fs->last_clst = nx;
            }
        }
    }
    return FR_OK;
}

FRESULT f_mount(fat_volume_t *fs) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    // Until the layout has been read, the volume counts as not mounted, so an early return leaves
    // it unusable instead of half set up.
    fs->fs_type = FAT_FS_NONE;
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    uint8_t st = 0;
    if (fat_dev_ioctl(fs, DISK_IOCTL_INIT, &st) != DISK_OK || (st & DISK_STA_NOINIT)) {
        return FR_NOT_READY;
    }
    // A device that cannot report its sector size is taken to use 512 bytes; another reported size
    // is refused, because the window and all offsets assume it.
    uint16_t ss = 0;
    if (fat_dev_ioctl(fs, DISK_GET_SECTOR_SIZE, &ss) == DISK_OK && ss != 0 && ss != FAT_SECTOR_SIZE) {
        return FR_DISK_ERR;
    }
    uint32_t bsect = 0;
    int fmt;
    if (fs->part != 0) {
        if (fs->part > 4) {
            return FR_INVALID_DRIVE;
        }
        fmt = check_boot(fs, 0);
        if (fmt == BS_ERR) {
            return FR_DISK_ERR;
        }
        if (fat_ld16(fs->win + BS_Sig) != 0xAA55) {
            return FR_NO_FILESYSTEM;
        }
        // part 1 to 4 picks an entry of the partition table: 16 bytes each, with the first sector
        // at byte 8. A start of 0 means an empty entry.
        bsect = fat_ld32(fs->win + MBR_Table + (fs->part - 1) * 16 + 8);
        fmt = bsect ? check_boot(fs, bsect) : BS_NONE;
    } else {
        fmt = check_boot(fs, 0);
        // With part 0, sector 0 may itself be the volume. If it just has a boot signature, it is
        // treated as a partition table and the first partition with a known volume is taken.
        if (fmt == BS_OTHER) {
            uint32_t starts[4];
            for (unsigned i = 0; i < 4; i++) {
                const uint8_t *pe = fs->win + MBR_Table + i * 16;
                // All four starts are copied before any is tried, because check_boot replaces the
                // table in the window. A type byte of 0 marks an unused entry.
                starts[i] = pe[4] ? fat_ld32(pe + 8) : 0;
            }
            for (unsigned i = 0; i < 4; i++) {
                if (starts[i]) {
                    fmt = check_boot(fs, starts[i]);
                    if (fmt == BS_FAT || fmt == BS_EXFAT || fmt == BS_ERR) {
                        bsect = starts[i];
                        break;
                    }
                }
            }
        }
    }
    if (fmt == BS_ERR) {
        return FR_DISK_ERR;
    }
    if (fmt != BS_FAT && fmt != BS_EXFAT) {
        return FR_NO_FILESYSTEM;
    }
    FRESULT res = fmt == BS_EXFAT ? exfat_mount(fs, bsect) : parse_bpb(fs, bsect);
    if (res != FR_OK) {
        fs->fs_type = FAT_FS_NONE;
        return res;
    }
    // The new id is given out only after success and makes files and directories opened under the
    // previous mount invalid.
    fs->id = ++fat_mount_generation;
    fs->cdir = 0;
    fs->winsect = NO_SECTOR;
    return FR_OK;
}

FRESULT f_umount(fat_volume_t *fs) {
    if (!fs) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = FR_OK;
    if (fs->fs_type) {
        res = fat_sync_fs(fs);
    }
    // The volume is detached even if the sync failed; its open files then fail validation, since
    // fs_type is 0.
    fs->fs_type = FAT_FS_NONE;
    return res;
}

// ---- Open-file table -------------------------------------------------------------------------
//
// Files open for writing, by the location of their directory entry: a second writer, a delete
// or a rename of such a file gets FR_LOCKED, since the writer would otherwise write into
// clusters that another file may receive, or bring a deleted entry back. Readers are not
// recorded (at worst they read a file that has gone).

#define FAT_MAX_WRITERS 16

// A file is identified by the start cluster of its directory and the index of its entry, which
// stay the same while it is open. id tells the current mount from an earlier one of the same
// volume object.
static struct {
    fat_volume_t *fs;
    uint16_t id;
    uint32_t dir;
    uint32_t index;
} writers[FAT_MAX_WRITERS];

// Returns the slot of the writer for this entry, or -1. Including the mount id keeps records of an
// earlier mount from blocking anything.
static int lock_slot(fat_volume_t *fs, uint32_t dir, uint32_t index) {
    for (int i = 0; i < FAT_MAX_WRITERS; i++) {
        if (writers[i].fs == fs && writers[i].id == fs->id && writers[i].dir == dir && writers[i].index == index) {
            return i;
        }
    }
    return -1;
}

static bool lock_find(fat_volume_t *fs, const fat_dir_t *dj) { return lock_slot(fs, dj->sclust, dj->index) >= 0; }

static FRESULT lock_add(fat_file_t *fp) {
    // Files opened for reading take no slot, so their number is not limited by this table.
    if (!(fp->flag & FAT_WRITE)) {
        return FR_OK;
    }
    fat_volume_t *fs = fp->fs;
    for (int i = 0; i < FAT_MAX_WRITERS; i++) {
        // A slot can be reused when it is empty or its volume has been remounted or unmounted with
        // the file still open. The test reads the recorded volume object, so that object must stay
        // in memory while a slot refers to it.
        if (writers[i].fs == nullptr || writers[i].fs->id != writers[i].id || writers[i].fs->fs_type == FAT_FS_NONE) {
            writers[i].fs = fs;
            writers[i].id = fs->id;
            writers[i].dir = fp->dir_sclust;
            writers[i].index = fp->dir_index;
            return FR_OK;
        }
    }
    // The open fails, so fp is made invalid. A file that was created or truncated before this
    // point stays that way.
    fp->fs = nullptr;
    return FR_TOO_MANY_OPEN_FILES;
}

static void lock_remove(fat_file_t *fp) {
    if (fp->flag & FAT_WRITE) {
        int i = lock_slot(fp->fs, fp->dir_sclust, fp->dir_index);
        if (i >= 0) {
            writers[i].fs = nullptr;
        }
    }
}

// ---- Files ---------------------------------------------------------------------------------

static FRESULT validate_file(fat_file_t *fp) {
    if (!fp || !fp->fs || !fp->fs->fs_type || fp->id != fp->fs->id) {
        return FR_INVALID_OBJECT;
    }
    if (disk_status(fp->fs) & DISK_STA_NOINIT) {
        return FR_NOT_READY;
    }
    return FR_OK;
}

// The cluster after c in a file: contiguous exFAT files step by one up to their last cluster.
static uint32_t file_next(fat_file_t *fp, uint32_t c) {
    fat_volume_t *fs = fp->fs;
    if (!fp->nofat) {
        return fat_get_fat(fs, c);
    }
    // A contiguous file has no links in the FAT, so its end comes from ncl. With sclust 100 and
    // ncl 3, cluster 101 leads to 102, and 102 gives FAT_EOC.
    if (c < fp->sclust || c - fp->sclust + 1 >= fp->ncl) {
        return FAT_EOC;
    }
    return c + 1 < fs->n_fatent ? c + 1 : 1;
}

// The cluster after clst (0: the file's first), allocating one past the end of the file.
// Same returns as fat_alloc_cluster.
static uint32_t file_extend(fat_file_t *fp, uint32_t clst) {
    fat_volume_t *fs = fp->fs;
    // The other types describe each file by a FAT chain, so create_chain does all the work there.
    if (fs->fs_type != FAT_FS_EXFAT) {
        return create_chain(fs, clst);
    }
    if (clst != 0) {
        // Inside the file the next cluster already exists and is returned. Only at the end does
        // the code below allocate.
        uint32_t v = file_next(fp, clst);
        if (v != FAT_EOC) {
            return v == 0 ? 1 : v;
        }
        if (fp->nofat) {
            // A contiguous file stays so as long as the cluster right after it is free. Claiming
            // its bitmap bit is enough then; no FAT entry is written.
            uint32_t f = exfat_cluster_free(fs, clst + 1);
            if (f == 0xFFFFFFFF) {
                return f;
            }
            if (f == 1) {
                if (exfat_set_bit(fs, clst + 1, true) != FR_OK) {
                    return 0xFFFFFFFF;
                }
                fs->last_clst = clst + 1;
                fp->ncl++;
                return clst + 1;
            }
            // The cluster after the file is taken: from here on the file is a FAT chain.
            if (exfat_link_run(fs, fp->sclust, fp->ncl) != FR_OK) {
                return 0xFFFFFFFF;
            }
            // exfat_link_run has just written the links for the clusters the file already had, so
            // from now on the FAT describes it. The directory entry must record this, hence the
            // modified flag.
            fp->nofat = 0;
            fp->flag |= FILE_MODIFIED;
        }
    }
    // The cluster after the file is passed as the preferred place, so a fragmented file stays
    // close together; 0 expresses no preference.
    uint32_t nc = exfat_alloc_cluster(fs, clst ? clst + 1 : 0);
    if (nc < 2 || nc == 0xFFFFFFFF) {
        return nc;
    }
    if (clst == 0) {
        fp->nofat = 1;   // a new file starts contiguous
        // The end mark goes in before the link to it, the same order as in create_chain. A file's
        // first cluster needs neither, as it starts out contiguous.
        fp->ncl = 0;
    } else if (fat_put_fat(fs, nc, FAT_EOC) != FR_OK || fat_put_fat(fs, clst, nc) != FR_OK) {
        return 0xFFFFFFFF;
    }
    fp->ncl++;
    fp->flag |= FILE_MODIFIED;
    return nc;
}

// Releases the clusters of an exFAT file or directory described by an entry set.
static FRESULT exfat_free_object(fat_volume_t *fs, const uint8_t *xdir) {
    uint32_t c = fat_ld32(xdir + XDIR_FstClus);
    // An object without data has start cluster 0 and owns nothing. For the others, the flag and
    // the length tell how many clusters to release without reading the FAT.
    if (c == 0) {
        return FR_OK;
    }
    return exfat_free_chain(fs, c, xdir[XDIR_GenFlags] & XFLAG_NOFAT, fat_ncl(fs, fat_ld64(xdir + XDIR_DataLen)));
}

// The exFAT half of f_open. It takes the result of the path search in res, creates, empties or
// checks the file, and copies the entry set from fs->xdir into fp. f_open fills in the remaining
// fields.
static FRESULT exfat_open_entry(fat_volume_t *fs, fat_file_t *fp, fat_dir_t *dj, FRESULT res, uint8_t mode) {
    bool creating = mode & (FAT_CREATE_NEW | FAT_CREATE_ALWAYS | FAT_OPEN_ALWAYS | FILE_APPEND);
    uint8_t *x = fs->xdir;
    if (creating) {
        // The new entry set goes to disk at once, so an empty file exists even if nothing is
        // written to it.
        if (res == FR_NO_FILE) {
            exfat_init_xdir(fs, FAT_ATTR_ARC);
            res = exfat_dir_register(dj);
            if (res == FR_OK) {
                res = fat_sync_fs(fs);
            }
        } else if (res == FR_OK) {
            uint16_t a = fat_ld16(x + XDIR_Attr);
            if (a & (FAT_ATTR_RDO | FAT_ATTR_DIR)) {
                res = FR_DENIED;
            } else if (mode & FAT_CREATE_NEW) {
                res = FR_EXIST;
            } else if (mode & FAT_CREATE_ALWAYS) {
                uint8_t old[64];
                // The old start cluster, flags and length are needed to free the data, but the set
                // is about to be overwritten with zeros in those fields.
                memcpy(old, x, 64);
                uint32_t now = get_fattime();
                fat_st16(x + XDIR_Attr, (uint16_t)(a | FAT_ATTR_ARC));
                fat_st32(x + XDIR_ModTime, now);
                fat_st32(x + XDIR_AccTime, now);
                x[XDIR_Mod10ms] = 0;
                x[XDIR_GenFlags] = XFLAG_ALLOC;
                fat_st32(x + XDIR_FstClus, 0);
                fat_st64(x + XDIR_ValidLen, 0);
                fat_st64(x + XDIR_DataLen, 0);
                res = exfat_update_set(fs, dj->sclust, dj->nofat, dj->dsize, dj->index);
                if (res == FR_OK) {
                    // The set lets go of the old clusters on disk before they are freed.
                    res = fat_sync_window(fs);
                }
                if (res == FR_OK) {
                    res = exfat_free_object(fs, old);
                }
                if (res == FR_OK) {
                    res = fat_sync_fs(fs);
                }
            }
        }
    } else if (res == FR_OK) {
        uint16_t a = fat_ld16(x + XDIR_Attr);
        if (a & FAT_ATTR_DIR) {
            // Opening a directory without a creating mode reports that there is no such file, as
            // on the other types.
            res = FR_NO_FILE;
        } else if ((mode & FAT_WRITE) && (a & FAT_ATTR_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) {
        return res;
    }
    fp->sclust = fat_ld32(x + XDIR_FstClus);
    fp->nofat = (x[XDIR_GenFlags] & XFLAG_NOFAT) ? 1 : 0;
    fp->fsize = fat_ld64(x + XDIR_DataLen);
    uint64_t vdl = fat_ld64(x + XDIR_ValidLen);
    // The written part cannot be longer than the file. Clamping it lets the read and write code
    // rely on vdl <= fsize.
    fp->vdl = vdl < fp->fsize ? vdl : fp->fsize;
    fp->ncl = fat_ncl(fs, fp->fsize);
    if (fp->sclust == 0) {
        fp->nofat = 0;
    }
    // For a contiguous file the whole run must lie in the volume, because file_next and the reads
    // go by arithmetic. The sum is done in 64 bits so that it cannot wrap.
    if (fp->sclust != 0 && (fp->sclust < 2 || fp->sclust >= fs->n_fatent ||
                            (fp->nofat && (uint64_t)fp->sclust + fp->ncl > fs->n_fatent))) {
        return FR_INT_ERR;
    }
    // f_sync finds the entry set again by these four values. The directory's own flag and size are
    // among them, because it may be contiguous too.
    fp->dir_sclust = dj->sclust;
    fp->dir_nofat = dj->nofat;
    fp->dir_size = dj->dsize;
    fp->dir_index = dj->index;
    return FR_OK;
}

FRESULT f_open(fat_volume_t *fs, fat_file_t *fp, const char *path, uint8_t mode) {
    if (!fp) {
        return FR_INVALID_OBJECT;
    }
    // fp stays invalid until all steps have succeeded, so using it after a failed open gives
    // FR_INVALID_OBJECT.
    fp->fs = nullptr;
    FRESULT res = fat_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    mode &= FAT_READ | FAT_WRITE | FAT_CREATE_NEW | FAT_CREATE_ALWAYS | FAT_OPEN_ALWAYS | FILE_APPEND;
    bool creating = mode & (FAT_CREATE_NEW | FAT_CREATE_ALWAYS | FAT_OPEN_ALWAYS | FILE_APPEND);
    if (creating || (mode & FAT_WRITE)) {
        res = fat_check_writable(fs);
        if (res != FR_OK) {
            return res;
        }
    }
    fat_dir_t dj = {};
    res = follow_path(fs, &dj, path);
    if (res == FR_OK && (dj.sfn[11] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    // Checked after the path is resolved, since the directory and index identify the file, and
    // before truncation could free clusters that the other writer is using.
    if (res == FR_OK && (mode & FAT_WRITE || creating) && lock_find(fs, &dj)) {
        res = FR_LOCKED;   // another record has the file open
    }
    fp->nofat = 0;
    fp->ncl = 0;
    if (fs->fs_type == FAT_FS_EXFAT) {
        res = exfat_open_entry(fs, fp, &dj, res, mode);
        if (res != FR_OK) {
            return res;
        }
    } else {
        bool truncate = false;
        bool fresh = false;
        if (creating) {
            // dir_register needs the name that follow_path left in dj.sfn and fs->lfn. The new
            // entry then goes through the same initialisation as a truncated one.
            if (res == FR_NO_FILE) {
                res = dir_register(&dj);
                fresh = true;
                truncate = true;
            } else if (res == FR_OK) {
                uint8_t a = fat_dir_entry(&dj)[DIR_Attr];
                if (a & (FAT_ATTR_RDO | FAT_ATTR_DIR)) {
                    res = FR_DENIED;
                } else if (mode & FAT_CREATE_NEW) {
                    res = FR_EXIST;
                } else if (mode & FAT_CREATE_ALWAYS) {
                    truncate = true;
                }
            }
            if (res == FR_OK && truncate) {
                // A path search or registration leaves dj on the entry; loading its sector again
                // makes sure that the pointer below refers to it.
                res = fat_move_window(fs, dj.sect);
                if (res != FR_OK) {
                    return res;
                }
                uint8_t *ent = fat_dir_entry(&dj);
                uint32_t old = ld_clust(fs, ent);
                uint32_t now = get_fattime();
                // An existing file keeps its creation time when it is emptied.
                if (fresh) {
                    fat_st32(ent + DIR_CrtTime, now);
                }
                fat_st32(ent + DIR_WrtTime, now);
                fat_st16(ent + DIR_LstAccDate, (uint16_t)(now >> 16));
                ent[DIR_Attr] = FAT_ATTR_ARC;
                st_clust(fs, ent, 0);
                fat_st32(ent + DIR_FileSize, 0);
                fs->wflag = 1;
                if (old != 0) {
                    // The entry lets go of the old chain on disk before the chain is freed.
                    res = fat_sync_window(fs);
                    if (res == FR_OK) {
                        res = remove_chain(fs, old, 0);
                    }
                    // The next allocation begins its search right at the clusters just freed, so a
                    // rewritten file tends to get its old place back.
                    fs->last_clst = old - 1;
                }
                if (res == FR_OK) {
                    res = fat_sync_fs(fs);
                }
            }
        } else if (res == FR_OK) {
            uint8_t a = fat_dir_entry(&dj)[DIR_Attr];
            if (a & FAT_ATTR_DIR) {
                res = FR_NO_FILE;
            } else if ((mode & FAT_WRITE) && (a & FAT_ATTR_RDO)) {
                res = FR_DENIED;
            }
        }
        if (res != FR_OK) {
            return res;
        }
        res = fat_move_window(fs, dj.sect);
        if (res != FR_OK) {
            return res;
        }
        const uint8_t *ent = fat_dir_entry(&dj);
        // f_sync writes size, cluster and time back to this sector and offset. They stay valid
        // while the file is open, as a rename or delete of a file open for writing is refused.
        fp->dir_sect = dj.sect;
        fp->dir_ofs = (uint16_t)((dj.index % FAT_ENTRIES_PER_SECTOR) * FAT_DIR_ENTRY);
        fp->sclust = ld_clust(fs, ent);
        fp->fsize = fat_ld32(ent + DIR_FileSize);
        // FAT entries store no separate written length, so the whole file counts as written. The
        // two differ later when a seek extends the file.
        fp->vdl = fp->fsize;
        fp->dir_sclust = dj.sclust;
        fp->dir_index = dj.index;
    }
    fp->fptr = 0;
    fp->clust = 0;
    fp->err = 0;
    fp->cltbl = nullptr;
    fp->flag = (uint8_t)(mode & (FAT_READ | FAT_WRITE));
    fp->id = fs->id;
    fp->fs = fs;
    if (mode & FILE_APPEND) {
        // Appending is a seek to the end at opening; later writes go to wherever fptr then is.
        // f_lseek needs a valid fp, hence fs and id are set before it.
        res = f_lseek(fp, fp->fsize);
        if (res != FR_OK) {
            fp->fs = nullptr;
            return res;
        }
    }
    return lock_add(fp);
}

// Cluster holding byte offset ofs, from the fast-seek map; 0 when the map does not cover it.
static uint32_t map_cluster(const fat_file_t *fp, fat_size_t ofs) {
    const uint32_t *tbl = fp->cltbl + 1;
    // The table after its size word holds pairs of run length and start cluster, ended by 0. With
    // runs (3, 10) and (2, 50), file cluster 4 skips the first run, leaving 1, and gives 50 + 1 =
    // 51.
    fat_size_t cl = ofs / FAT_SECTOR_SIZE / fp->fs->csize;
    for (;;) {
        uint32_t n = *tbl++;
        if (n == 0) {
            return 0;
        }
        if (cl < n) {
            return (uint32_t)cl + *tbl;
        }
        cl -= n;
        tbl++;
    }
}

// Makes the error sticky: later reads, writes, seeks and syncs return it at once, because the
// position and cluster state can no longer be relied on. The file has to be opened again.
static FRESULT abort_file(fat_file_t *fp, FRESULT res) {
    fp->err = (uint8_t)res;
    return res;
}

FRESULT f_read(fat_file_t *fp, void *buff, unsigned btr, unsigned *br) {
    *br = 0;
    FRESULT res = validate_file(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FAT_READ)) {
        return FR_DENIED;
    }
    fat_volume_t *fs = fp->fs;
    uint8_t *out = (uint8_t *)buff;
    // Reading stops at the end of the file. The caller sees this as a count below the one asked
    // for, with FR_OK.
    fat_size_t remain = fp->fsize > fp->fptr ? fp->fsize - fp->fptr : 0;
    if (btr > remain) {
        btr = (unsigned)remain;
    }
    uint32_t bcs = (uint32_t)fs->csize * FAT_SECTOR_SIZE;
    while (btr > 0) {
        // Sector within the cluster; the mask works because csize is a power of two. At position
        // 5120 with csize 8, sector 10 gives 10 & 7 = 2.
        uint32_t csect = (uint32_t)(fp->fptr / FAT_SECTOR_SIZE) & (fs->csize - 1);
        // Between calls fp->clust is the cluster of the last byte passed, so at a cluster boundary
        // it is still the previous one. The next is looked up only when there is something to
        // read.
        if (fp->fptr % bcs == 0) {
            uint32_t c;
            if (fp->fptr == 0) {
                c = fp->sclust;
                // A file with a size but no valid start cluster is corrupt; 1 sends it to the
                // error exit below.
                if (c < 2 || c >= fs->n_fatent) {
                    c = 1;
                }
            } else if (fp->cltbl) {
                c = map_cluster(fp, fp->fptr);
                if (c < 2 || c >= fs->n_fatent) {
                    c = 1;
                }
            } else {
                c = file_next(fp, fp->clust);
            }
            if (c < 2 || c == FAT_EOC || c == 0xFFFFFFFF) {
                return abort_file(fp, fat_chain_error(c));
            }
            fp->clust = c;
        }
        uint32_t sect = fat_clst2sect(fs, fp->clust) + csect;
        uint32_t n;
        if (fp->fptr >= fp->vdl) {
            // Past the written part: zeros, whatever the clusters hold.
            n = bcs - (uint32_t)(fp->fptr % bcs);
            if (n > btr) {
                n = btr;
            }
            // Without this an exFAT file extended past its written part would reveal old disk
            // contents. The piece ends with the cluster, so the step to the next one is still
            // made.
            memset(out, 0, n);
        } else if (fp->fptr % FAT_SECTOR_SIZE == 0 && btr >= FAT_SECTOR_SIZE) {
            // Whole sectors go straight into the caller's buffer, as many as are asked for and
            // left in the cluster, instead of one by one through the window.
            uint32_t cc = btr / FAT_SECTOR_SIZE;
            if (csect + cc > fs->csize) {
                cc = fs->csize - csect;
            }
            // The direct read goes around the window, so a newer version of one of these sectors
            // waiting there must be written first, or old data would be returned.
            if (fs->wflag && fs->winsect >= sect && fs->winsect - sect < cc) {
                res = fat_sync_window(fs);
                if (res != FR_OK) {
                    return abort_file(fp, res);
                }
            }
            if (fat_dev_read(fs, out, sect, cc) != DISK_OK) {
                return abort_file(fp, FR_DISK_ERR);
            }
            n = cc * FAT_SECTOR_SIZE;
        } else {
            res = fat_move_window(fs, sect);
            if (res != FR_OK) {
                return abort_file(fp, res);
            }
            uint32_t o = (uint32_t)(fp->fptr % FAT_SECTOR_SIZE);
            n = FAT_SECTOR_SIZE - o;
            if (n > btr) {
                n = btr;
            }
            memcpy(out, fs->win + o, n);
        }
        // The piece began in the written part and ran past its end, so the bytes beyond vdl are
        // cleared. With vdl 700 and a read of bytes 512 to 1023, 188 are kept and 324 zeroed.
        if (fp->fptr < fp->vdl && fp->fptr + n > fp->vdl) {
            uint32_t keep = (uint32_t)(fp->vdl - fp->fptr);
            memset(out + keep, 0, n - keep);
        }
        out += n;
        fp->fptr += n;
        *br += n;
        btr -= n;
    }
    return FR_OK;
}

static FRESULT write_data(fat_file_t *fp, const uint8_t *in, unsigned btw, unsigned *bw, bool zeros);

// Writes zeros from the end of the written part up to fptr, so a gap left by a seek past the
// end never shows what the clusters held before.
static FRESULT fill_gap(fat_file_t *fp) {
    // The wanted position is saved because the seek back to the end of the written part changes
    // fptr. Writing the zeros then brings fptr back to the target and raises vdl with it.
    fat_size_t target = fp->fptr;
    FRESULT res = f_lseek(fp, fp->vdl);
    while (res == FR_OK && fp->fptr < target) {
        fat_size_t left = target - fp->fptr;
        // write_data takes an unsigned count, so a large gap is filled in pieces of at most 1 GiB.
        unsigned n = left > 0x40000000u ? 0x40000000u : (unsigned)left, done = 0;
        res = write_data(fp, nullptr, n, &done, true);
        if (res == FR_OK && done < n) {
            res = FR_DENIED;   // the volume filled up
        }
    }
    return res;
}

FRESULT f_write(fat_file_t *fp, const void *buff, unsigned btw, unsigned *bw) {
    *bw = 0;
    FRESULT res = validate_file(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FAT_WRITE)) {
        return FR_DENIED;
    }
    // Asked at each call, since the medium may have been removed or protected since the file was
    // opened.
    res = fat_check_writable(fp->fs);
    if (res != FR_OK) {
        return res;
    }
    // The position is beyond what has been written, so the gap must hold zeros before the new data
    // goes in. A write of 0 bytes does not trigger this.
    if (fp->fptr > fp->vdl && btw > 0) {
        res = fill_gap(fp);
        if (res == FR_DENIED) {
            return FR_OK;   // no room for the gap: nothing written
        }
        if (res != FR_OK) {
            return abort_file(fp, res);
        }
    }
    return write_data(fp, (const uint8_t *)buff, btw, bw, false);
}

static FRESULT write_data(fat_file_t *fp, const uint8_t *in, unsigned btw, unsigned *bw, bool zeros) {
    fat_volume_t *fs = fp->fs;
    FRESULT res;
    *bw = 0;
    // A FAT directory entry has a 32-bit size field, so the file ends at 0xFFFFFFFF bytes. From
    // position 0xFFFFFF00 a write of 512 is cut to 255 and returns a short count.
    fat_size_t limit = fs->fs_type == FAT_FS_EXFAT ? ~(fat_size_t)0 : 0xFFFFFFFFu;
    if (fp->fptr + btw > limit || fp->fptr + btw < fp->fptr) {
        btw = (unsigned)(limit - fp->fptr);
    }
    static const uint8_t zero_sector[FAT_SECTOR_SIZE] = {};
    uint32_t bcs = (uint32_t)fs->csize * FAT_SECTOR_SIZE;
    while (btw > 0) {
        uint32_t csect = (uint32_t)(fp->fptr / FAT_SECTOR_SIZE) & (fs->csize - 1);
        // At a cluster boundary the next cluster is followed or allocated. This is put off until
        // there is data for it, so a file that ends exactly on a boundary has no spare cluster.
        if (fp->fptr % bcs == 0) {
            uint32_t c;
            if (fp->fptr == 0) {
                c = fp->sclust;
                if (c == 0) {
                    c = file_extend(fp, 0);
                } else if (c >= fs->n_fatent || c < 2) {
                    c = 1;
                }
            } else {
                c = file_extend(fp, fp->clust);
            }
            if (c == 0) {
                break;   // volume full: a short count without error
            }
            if (c == 1 || c == FAT_EOC || c == 0xFFFFFFFF) {
                return abort_file(fp, fat_chain_error(c));
            }
            fp->clust = c;
            // The first cluster is recorded in fp only; the directory entry learns of it in
            // f_sync.
            if (fp->sclust == 0) {
                fp->sclust = c;
            }
        }
        uint32_t sect = fat_clst2sect(fs, fp->clust) + csect;
        uint32_t n;
        if (fp->fptr % FAT_SECTOR_SIZE == 0 && btw >= FAT_SECTOR_SIZE) {
            // The zero block is one sector long, so a zero fill goes sector by sector, while
            // caller data is written in one piece up to the end of the cluster.
            uint32_t cc = zeros ? 1 : btw / FAT_SECTOR_SIZE;
            if (csect + cc > fs->csize) {
                cc = fs->csize - csect;
            }
            const uint8_t *src = zeros ? zero_sector : in;
            // This write also goes around the window. If the window kept its old copy of one of
            // these sectors, a later read through it would return stale data, or a pending write
            // would undo this one.
            if (fs->winsect >= sect && fs->winsect - sect < cc) {
                // The window's sector is overwritten whole: keep it in step, clean.
                memcpy(fs->win, src + (fs->winsect - sect) * FAT_SECTOR_SIZE, FAT_SECTOR_SIZE);
                fs->wflag = 0;
            }
            if (fat_dev_write(fs, src, sect, cc) != DISK_OK) {
                return abort_file(fp, FR_DISK_ERR);
            }
            n = cc * FAT_SECTOR_SIZE;
        } else {
            uint32_t o = (uint32_t)(fp->fptr % FAT_SECTOR_SIZE);
            if (o == 0 && fp->fptr >= fp->vdl) {
                // A sector wholly past the written part: no need to read what is there.
                res = fat_sync_window(fs);
                if (res != FR_OK) {
                    return abort_file(fp, res);
                }
                memset(fs->win, 0, FAT_SECTOR_SIZE);
                // The buffer now stands for the new sector without a read. The part after the data
                // stays zero, so the rest of the sector holds no leftovers.
                fs->winsect = sect;
            } else {
                res = fat_move_window(fs, sect);
                if (res != FR_OK) {
                    return abort_file(fp, res);
                }
                if (fp->fptr >= fp->vdl) {
                    // The sector is partly written: the bytes before o are kept, and the old
                    // content after them is cleared before the new data goes in.
                    memset(fs->win + o, 0, FAT_SECTOR_SIZE - o);
                }
            }
            n = FAT_SECTOR_SIZE - o;
            if (n > btw) {
                n = btw;
            }
            if (zeros) {
                memset(fs->win + o, 0, n);
            } else {
                memcpy(fs->win + o, in, n);
            }
            // Partial sectors stay in the window, so many small writes to one sector cost a single
            // disk write.
            fs->wflag = 1;
        }
        if (!zeros) {
            in += n;
        }
        fp->fptr += n;
        *bw += n;
        btw -= n;
        // fsize and vdl grow only when the position passes them; overwriting earlier data leaves
        // both alone.
        if (fp->fptr > fp->fsize) {
            fp->fsize = fp->fptr;
        }
        if (fp->fptr > fp->vdl) {
            fp->vdl = fp->fptr;
        }
        fp->flag |= FILE_MODIFIED;
    }
    return FR_OK;
}

FRESULT f_sync(fat_file_t *fp) {
    FRESULT res = validate_file(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    // Nothing changed since the last sync, so the entry and its time stamp are left untouched.
    if (!(fp->flag & FILE_MODIFIED)) {
        return FR_OK;
    }
    fat_volume_t *fs = fp->fs;
    if (fp->vdl < fp->fsize) {
        // Grown by a seek and not written up to the end: the rest becomes zeros.
        fat_size_t at = fp->fptr;
        uint32_t cl = fp->clust;
        // fill_gap writes up to fptr, so the position is moved to the file's end for the call.
        // Position and cluster are restored afterwards; the number stays right, because growing a
        // file does not move its clusters.
        fp->fptr = fp->fsize;
        res = fill_gap(fp);
        if (res == FR_OK) {
            fp->fptr = at;
            fp->clust = cl;
        }
        if (res != FR_OK) {
            return abort_file(fp, res);
        }
    }
    uint32_t now = get_fattime();
    if (fs->fs_type == FAT_FS_EXFAT) {
        // The set is loaded again, since fs->xdir is shared by the whole volume and may describe
        // another object by now. Fields that are not set below keep their values.
        res = exfat_load_at(fs, fp->dir_sclust, fp->dir_nofat, fp->dir_size, fp->dir_index);
        if (res == FR_OK) {
            uint8_t *x = fs->xdir;
            fat_st16(x + XDIR_Attr, (uint16_t)(fat_ld16(x + XDIR_Attr) | FAT_ATTR_ARC));
            fat_st32(x + XDIR_ModTime, now);
            fat_st32(x + XDIR_AccTime, now);
            x[XDIR_Mod10ms] = 0;
            // The contiguous flag is stored only along with a start cluster, and tells later
            // readers to ignore the FAT for this file.
            x[XDIR_GenFlags] = (uint8_t)(XFLAG_ALLOC | (fp->nofat && fp->sclust ? XFLAG_NOFAT : 0));
            fat_st32(x + XDIR_FstClus, fp->sclust);
            fat_st64(x + XDIR_ValidLen, fp->vdl);
            fat_st64(x + XDIR_DataLen, fp->fsize);
            res = exfat_update_set(fs, fp->dir_sclust, fp->dir_nofat, fp->dir_size, fp->dir_index);
        }
        if (res == FR_OK) {
            res = fat_sync_fs(fs);
        }
        if (res != FR_OK) {
            return abort_file(fp, res);
        }
        // Cleared only after the device sync succeeded, so a failure is not mistaken for a saved
        // file.
        fp->flag &= (uint8_t)~FILE_MODIFIED;
        return FR_OK;
    }
    // Loading the entry's sector writes out the window (the file's last data) first.
    res = fat_move_window(fs, fp->dir_sect);
    if (res != FR_OK) {
        return abort_file(fp, res);
    }
    uint8_t *ent = fs->win + fp->dir_ofs;
    ent[DIR_Attr] |= FAT_ATTR_ARC;
    // Start cluster, size and time are changed together in one sector, so the entry on disk goes
    // from its old state to its new one in a single write.
    st_clust(fs, ent, fp->sclust);
    fat_st32(ent + DIR_FileSize, (uint32_t)fp->fsize);
    fat_st32(ent + DIR_WrtTime, now);
    fat_st16(ent + DIR_LstAccDate, (uint16_t)(now >> 16));
    fs->wflag = 1;
    res = fat_sync_fs(fs);
    if (res != FR_OK) {
        return abort_file(fp, res);
    }
    fp->flag &= (uint8_t)~FILE_MODIFIED;
    return FR_OK;
}

FRESULT f_close(fat_file_t *fp) {
    FRESULT res = validate_file(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->flag & FAT_WRITE) {
        // The sync result is returned, so f_close can report data that did not reach the disk. The
        // slot is released and fp becomes invalid even then.
        res = f_sync(fp);
    }
    lock_remove(fp);
    fp->fs = nullptr;
    return res;
}

// Builds the table map_cluster reads, in the array the caller put into fp->cltbl. tbl[0] holds the
// array's size in words on entry and the words needed on return.
static FRESULT build_linkmap(fat_file_t *fp) {
    fat_volume_t *fs = fp->fs;
    uint32_t *tbl = fp->cltbl;
    uint32_t maxw = tbl[0];
    uint32_t used = 2;   // the size word and the terminator
    uint32_t *w = tbl + 1;
    uint32_t c = fp->sclust;
    uint32_t total = 0;
    if (c != 0 && fp->nofat) {
        // A contiguous file is a single run, so the table takes 4 words and no FAT sector is read.
        used += 2;   // one run
        if (used <= maxw) {
            *w++ = fp->ncl;
            *w++ = c;
        }
    } else if (c != 0) {
        if (c < 2 || c >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        for (;;) {
            uint32_t start = c, run = 0, next;
            do {
                run++;
                // total counts all clusters followed, across runs, so a chain that returns to an
                // earlier cluster is caught.
                if (++total > fs->n_fatent) {
                    return FR_INT_ERR;   // the chain loops
                }
                next = fat_get_fat(fs, c);
                if (next == 1 || next == 0 || next == 0xFFFFFFFF) {
                    return fat_chain_error(next == 0 ? 1 : next);
                }
                // The run goes on while the links are consecutive. The chain 10, 11, 12, 50, 51
                // becomes the pairs (3, 10) and (2, 50) and needs 2 + 2 * 2 = 6 words.
                if (next == c + 1) {
                    c = next;
                } else {
                    break;
                }
            } while (true);
            used += 2;
            // When the array is full, the walk continues without storing, so that tbl[0] can
            // report the size that would do. The caller can then retry with a larger array.
            if (used <= maxw) {
                *w++ = run;
                *w++ = start;
            }
            if (next == FAT_EOC) {
                break;
            }
            c = next;
        }
    }
    tbl[0] = used;
    if (used > maxw) {
        return FR_NOT_ENOUGH_CORE;
    }
    *w = 0;
    return FR_OK;
}

FRESULT f_lseek(fat_file_t *fp, fat_size_t ofs) {
    FRESULT res = validate_file(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    fat_volume_t *fs = fp->fs;
    // With a map the position is found from the table, without reading the FAT. The map covers the
    // clusters present when it was built, so seeking cannot extend the file and stops at its end.
    if (fp->cltbl) {
        if (ofs == FAT_CREATE_LINKMAP) {
            return build_linkmap(fp);
        }
        if (ofs > fp->fsize) {
            ofs = fp->fsize;
        }
        fp->fptr = ofs;
        if (ofs > 0) {
            // ofs - 1 is used because fp->clust is the cluster of the last byte before the
            // position. At 4096 with 4 KiB clusters that is the first cluster, and the next access
            // steps on to the second.
            uint32_t c = map_cluster(fp, ofs - 1);
            if (c < 2 || c >= fs->n_fatent) {
                return abort_file(fp, FR_INT_ERR);
            }
            fp->clust = c;
        }
        return FR_OK;
    }
    if (ofs == FAT_CREATE_LINKMAP) {
        return FR_INVALID_PARAMETER;
    }
    if (fs->fs_type != FAT_FS_EXFAT && ofs > 0xFFFFFFFFu) {
        ofs = 0xFFFFFFFFu;
    }
    // Only a writer may seek past the end, which extends the file; for a reader the position is
    // limited to the size.
    if (ofs > fp->fsize && !(fp->flag & FAT_WRITE)) {
        ofs = fp->fsize;
    }
    fat_size_t old = fp->fptr;
    uint32_t bcs = (uint32_t)fs->csize * FAT_SECTOR_SIZE;
    fp->fptr = 0;
    if (ofs > 0) {
        uint32_t c;
        // A seek within the current cluster or forward starts from there instead of the file's
        // start. Chains link forward only, so going back to an earlier cluster starts again at
        // sclust.
        if (old > 0 && (ofs - 1) / bcs >= (old - 1) / bcs) {
            // Start of the cluster fp->clust refers to. With 4 KiB clusters, going from 5000 to
            // 10000 starts at 4096 with 5904 to go; one step gives 8192 with 1808 left.
            fp->fptr = (old - 1) & ~(fat_size_t)(bcs - 1);
            ofs -= fp->fptr;
            c = fp->clust;
        } else {
            c = fp->sclust;
            // A writer seeking in an empty file gives it a first cluster. When the volume is full,
            // c is 0 and the position stays at 0.
            if (c == 0 && (fp->flag & FAT_WRITE)) {
                c = file_extend(fp, 0);
                if (c == 1 || c == 0xFFFFFFFF) {
                    return abort_file(fp, fat_chain_error(c));
                }
                fp->sclust = c;
            }
            fp->clust = c;
        }
        if (c != 0) {
            if (c < 2 || c >= fs->n_fatent) {
                return abort_file(fp, FR_INT_ERR);
            }
            // The comparison is > and not >=, so a target on a cluster boundary stops with the
            // cluster before it, as the reads and writes expect.
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                if (fp->flag & FAT_WRITE) {
                    // For a writer this follows existing clusters and allocates beyond the last
                    // one. When space runs out the call still succeeds, so a caller that needs the
                    // full length has to compare fptr.
                    c = file_extend(fp, c);
                    if (c == 0) {
                        ofs = 0;   // volume full: stop at the end of the chain
                        break;
                    }
                } else {
                    c = file_next(fp, c);
                }
                if (c < 2 || c == FAT_EOC || c == 0xFFFFFFFF) {
                    return abort_file(fp, fat_chain_error(c));
                }
                fp->clust = c;
            }
            fp->fptr += ofs;
        }
    }
    // The size grows but vdl does not, so the new part counts as not written. f_sync or the next
    // write beyond it fills it with zeros.
    if (fp->fptr > fp->fsize) {
        fp->fsize = fp->fptr;
        fp->flag |= FILE_MODIFIED;
    }
    return FR_OK;
}

FRESULT f_truncate(fat_file_t *fp) {
    FRESULT res = validate_file(fp);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return (FRESULT)fp->err;
    }
    if (!(fp->flag & FAT_WRITE)) {
        return FR_DENIED;
    }
    fat_volume_t *fs = fp->fs;
    res = fat_check_writable(fs);
    // With the position at or past the end there is nothing to cut, and the check's FR_OK is
    // returned.
    if (res != FR_OK || fp->fptr >= fp->fsize) {
        return res;
    }
    bool exfat = fs->fs_type == FAT_FS_EXFAT;
    uint32_t free_from = 0, keep_last = 0, free_n = 0;
    // Taken before the branches change fp->nofat, as the released clusters must be freed the way
    // they were allocated.
    bool free_nofat = fp->nofat;
    if (fp->fptr == 0) {
        free_from = fp->sclust;
        free_n = fp->ncl;
        fp->sclust = 0;
        fp->nofat = 0;
        fp->ncl = 0;
    } else if (exfat && fp->nofat) {
        // Clusters needed for the kept part, rounded up. With 4 KiB clusters, ncl 5 and a cut at
        // 5000, keep is 2, and the 3 clusters from sclust + 2 are freed.
        uint32_t keep = fat_ncl(fs, fp->fptr);
        if (keep < fp->ncl) {
            free_from = fp->sclust + keep;
            free_n = fp->ncl - keep;
        }
        fp->ncl = keep;
    } else {
        // fp->clust holds the last byte that stays, so the chain after it is what goes. If it
        // already ends there, only the size changes.
        uint32_t n = fat_get_fat(fs, fp->clust);
        if (n == 0xFFFFFFFF || n == 1 || n == 0) {
            return abort_file(fp, fat_chain_error(n == 0 ? 1 : n));
        }
        if (n != FAT_EOC) {
            free_from = n;
            keep_last = fp->clust;
        }
        fp->ncl = fat_ncl(fs, fp->fptr);
    }
    fp->fsize = fp->fptr;
    if (fp->vdl > fp->fsize) {
        fp->vdl = fp->fsize;
    }
    fp->flag |= FILE_MODIFIED;
    // The fast-seek map still lists clusters that are about to be freed, so it is detached.
    fp->cltbl = nullptr;
    // The entry takes the new size before the clusters past it are released.
    res = f_sync(fp);
    if (res == FR_OK && free_from != 0) {
        if (exfat) {
            // The shortened exFAT chain gets its new end before the rest is released. remove_chain
            // does the same for the other types through its prev argument.
            if (keep_last != 0) {
                res = fat_put_fat(fs, keep_last, FAT_EOC);
            }
            if (res == FR_OK) {
                res = exfat_free_chain(fs, free_from, free_nofat, free_n);
            }
        } else {
            res = remove_chain(fs, free_from, keep_last);
        }
        if (res == FR_OK) {
            res = fat_sync_fs(fs);
        }
    }
    return res == FR_OK ? res : abort_file(fp, res);
}

// ---- Directories and names -----------------------------------------------------------------

FRESULT f_opendir(fat_volume_t *fs, fat_dir_t *dp, const char *path) {
    if (!dp) {
        return FR_INVALID_OBJECT;
    }
    dp->fs = nullptr;
    FRESULT res = fat_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    res = follow_path(fs, dp, path);
    // A directory that does not exist counts as a missing path here, since the caller asked for a
    // directory and not a file.
    if (res == FR_NO_FILE) {
        return FR_NO_PATH;
    }
    if (res != FR_OK) {
        return res;
    }
    if (!(dp->sfn[11] & NS_NONAME) && fs->fs_type == FAT_FS_EXFAT) {
        res = exfat_enter_dir(dp);
        if (res != FR_OK) {
            return res;
        }
    } else if (!(dp->sfn[11] & NS_NONAME)) {
        // follow_path leaves the window on the entry, so it can be read directly. dp then changes
        // from a position in the parent to the directory itself.
        const uint8_t *ent = fat_dir_entry(dp);
        if (!(ent[DIR_Attr] & FAT_ATTR_DIR)) {
            return FR_NO_PATH;
        }
        uint32_t c = dir_clust(fs, ent);
        if (c != 0 && (c < 2 || c >= fs->n_fatent)) {
            return FR_INT_ERR;
        }
        dp->sclust = c;
    }
    res = fat_dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    dp->id = fs->id;
    return FR_OK;
}

FRESULT f_closedir(fat_dir_t *dp) {
    if (!dp || !dp->fs || dp->id != dp->fs->id) {
        return FR_INVALID_OBJECT;
    }
    dp->fs = nullptr;
    return FR_OK;
}

FRESULT f_readdir(fat_dir_t *dp, fat_fileinfo_t *fno) {
    if (!dp || !dp->fs || !dp->fs->fs_type || dp->id != dp->fs->id) {
        return FR_INVALID_OBJECT;
    }
    // A null fno rewinds the directory to its first entry.
    if (!fno) {
        return fat_dir_sdi(dp, 0);
    }
    if (dp->fs->fs_type == FAT_FS_EXFAT) {
        FRESULT res = exfat_dir_read(dp, false);
        if (res == FR_NO_FILE) {
            fno->fname[0] = 0;
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        exfat_fileinfo(dp->fs, fno);
        // The information is copied out before dp moves on, because the move may reload the
        // window. Reaching the end here is not reported yet: the next call finds it and returns an
        // empty name.
        res = fat_dir_next(dp, false);
        return res == FR_NO_FILE ? FR_OK : res;
    }
    for (;;) {
        FRESULT res = dir_read(dp, false);
        if (res == FR_NO_FILE) {
            // The end of the directory is told by an empty name with FR_OK, so callers test
            // fname[0] and not just the result.
            fno->fname[0] = 0;
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        // "." and ".." are skipped, so listings look the same on all types. The loop goes on until
        // it has a real object or the end.
        bool dot = is_dot_entry(fat_dir_entry(dp));
        if (!dot) {
            get_fileinfo(dp, fno);
        }
        res = fat_dir_next(dp, false);
        if (res != FR_OK && res != FR_NO_FILE) {
            return res;
        }
        if (!dot) {
            return FR_OK;
        }
    }
}

FRESULT f_stat(fat_volume_t *fs, const char *path, fat_fileinfo_t *fno) {
    FRESULT res = fat_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dj = {};
    res = follow_path(fs, &dj, path);
    if (res == FR_OK) {
        // The starting directory, as in "/", has no entry of its own that could be described.
        if (dj.sfn[11] & NS_NONAME) {
            return FR_INVALID_NAME;
        }
        // fno may be null when the caller only wants to know whether the object exists.
        if (fno && fs->fs_type == FAT_FS_EXFAT) {
            exfat_fileinfo(fs, fno);
        } else if (fno) {
            get_fileinfo(&dj, fno);
        }
    }
    return res;
}

// ---- exFAT directory operations ------------------------------------------------------------

static FRESULT exfat_mkdir(fat_volume_t *fs, fat_dir_t *dj) {
    uint32_t dcl = exfat_alloc_cluster(fs, 0);
    if (dcl == 0) {
        return FR_DENIED;
    }
    if (dcl == 1 || dcl == 0xFFFFFFFF) {
        return fat_chain_error(dcl);
    }
    // The cluster is zeroed (and its bitmap bit written) before an entry points at it.
    FRESULT res = fat_zero_cluster(fs, dcl);
    if (res == FR_OK) {
        uint32_t bcs = (uint32_t)fs->csize * FAT_SECTOR_SIZE;
        exfat_init_xdir(fs, FAT_ATTR_DIR);
        uint8_t *x = fs->xdir;
        // A new directory is one contiguous cluster, marked as written in full, since its zeros
        // are valid empty entries. It gets no "." or "..".
        x[XDIR_GenFlags] = XFLAG_ALLOC | XFLAG_NOFAT;
        fat_st32(x + XDIR_FstClus, dcl);
        fat_st64(x + XDIR_ValidLen, bcs);
        fat_st64(x + XDIR_DataLen, bcs);
        res = exfat_dir_register(dj);
    }
    if (res != FR_OK) {
        exfat_set_bit(fs, dcl, false);   // nothing points at it yet
    }
    // Runs after a failure as well, so that the returned bitmap bit reaches the disk. The first
    // error is the one reported.
    FRESULT r2 = fat_sync_fs(fs);
    return res == FR_OK ? r2 : res;
}

static FRESULT exfat_unlink(fat_volume_t *fs, fat_dir_t *dj) {
    uint8_t x[64];
    // fs->xdir is overwritten when the directory's contents are read below, so the set is copied
    // while it still describes the object to delete.
    memcpy(x, fs->xdir, 64);
    uint16_t attr = fat_ld16(x + XDIR_Attr);
    if (attr & FAT_ATTR_RDO) {
        return FR_DENIED;
    }
    FRESULT res = FR_OK;
    if (attr & FAT_ATTR_DIR) {
        fat_dir_t sub = *dj;
        res = exfat_enter_dir(&sub);
        if (res != FR_OK) {
            return res;
        }
        // Removing the current directory would leave fs->cdir pointing at freed clusters.
        if (sub.sclust == fs->cdir) {
            return FR_DENIED;
        }
        res = fat_dir_sdi(&sub, 0);
        if (res == FR_OK) {
            res = exfat_dir_read(&sub, false);
        }
        // Finding any object means the directory is in use; FR_NO_FILE is the result that allows
        // the removal.
        if (res == FR_OK) {
            return FR_DENIED;   // not empty
        }
        if (res != FR_NO_FILE) {
            return res;
        }
        res = fat_dir_sdi(dj, dj->index);
    }
    if (res == FR_OK) {
        res = exfat_dir_remove(dj);
    }
    if (res == FR_OK) {
        // The deleted entry set is on disk before the clusters are freed, so no entry on the
        // volume refers to clusters that may be given to another file.
        res = fat_sync_window(fs);
    }
    if (res == FR_OK) {
        res = exfat_free_object(fs, x);
    }
    if (res == FR_OK) {
        res = fat_sync_fs(fs);
    }
    return res;
}

static FRESULT exfat_rename(fat_volume_t *fs, fat_dir_t *djo, const char *path_new) {
    uint8_t saved[64];
    memcpy(saved, fs->xdir, 64);
    bool is_dir = fat_ld16(saved + XDIR_Attr) & FAT_ATTR_DIR;
    uint32_t dcl = is_dir ? fat_ld32(saved + XDIR_FstClus) : 0;
    // Without ".." entries a move cannot be checked by climbing up, as is_within does on FAT.
    // Instead, the directory's cluster is left in probe_clst while the new path is resolved, and
    // probe_hit tells whether the walk met it.
    fs->probe_clst = is_dir ? dcl : 0xFFFFFFFF;
    fs->probe_hit = 0;
    fat_dir_t djn = {};
    FRESULT res = follow_path(fs, &djn, path_new);
    fs->probe_clst = 0xFFFFFFFF;
    if (res == FR_OK) {
        if (djn.sfn[11] & NS_NONAME) {
            return FR_INVALID_NAME;
        }
        // An existing target is accepted only if it is the very entry being renamed, as when just
        // the letter case changes.
        if (djn.sclust != djo->sclust || djn.index != djo->index) {
            return FR_EXIST;
        }
        res = FR_NO_FILE;   // the same object under another spelling: rewrite its name
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (djn.sfn[11] & NS_DOT) {
        return FR_INVALID_NAME;
    }
    if (is_dir && (fs->probe_hit || djn.sclust == dcl)) {
        return FR_INVALID_NAME;   // a directory cannot move into itself
    }
    // Resolving the new path replaced fs->xdir, so the saved set is put back and registered under
    // the new name with its old clusters, sizes and times.
    memcpy(fs->xdir, saved, 64);
    if (!is_dir) {
        fat_st16(fs->xdir + XDIR_Attr, (uint16_t)(fat_ld16(saved + XDIR_Attr) | FAT_ATTR_ARC));
    }
    // The new set is complete on disk before the old one goes.
    res = exfat_dir_register(&djn);
    if (res == FR_OK) {
        res = fat_sync_window(fs);
    }
    if (res == FR_OK) {
        // Registering the new set may have used other sectors, so the old position is set up again
        // before its removal.
        res = fat_dir_sdi(djo, djo->index);
    }
    if (res == FR_OK) {
        res = exfat_dir_remove(djo);
    }
    if (res == FR_OK) {
        res = fat_sync_fs(fs);
    }
    return res;
}

FRESULT f_mkdir(fat_volume_t *fs, const char *path) {
    FRESULT res = fat_check_mounted(fs);
    if (res == FR_OK) {
        res = fat_check_writable(fs);
    }
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dj = {};
    res = follow_path(fs, &dj, path);
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    // A dot name that was not found still cannot be created.
    if (dj.sfn[11] & NS_DOT) {
        return FR_INVALID_NAME;
    }
    if (fs->fs_type == FAT_FS_EXFAT) {
        return exfat_mkdir(fs, &dj);
    }
    // Allocated first because the entry needs its number. Until dir_register succeeds, nothing on
    // the volume refers to the cluster.
    uint32_t dcl = fat_alloc_cluster(fs);
    if (dcl == 0) {
        return FR_DENIED;
    }
    if (dcl == 1 || dcl == 0xFFFFFFFF) {
        return fat_chain_error(dcl);
    }
    uint32_t now = get_fattime();
    res = fat_zero_cluster(fs, dcl);
    if (res == FR_OK) {
        // The window holds the cluster's first sector: write "." and "..".
        uint8_t *d = fs->win;
        memset(d, ' ', 11);
        d[0] = '.';
        d[DIR_Attr] = FAT_ATTR_DIR;
        fat_st32(d + DIR_CrtTime, now);
        fat_st32(d + DIR_WrtTime, now);
        fat_st16(d + DIR_LstAccDate, (uint16_t)(now >> 16));
        st_clust(fs, d, dcl);
        // ".." starts as a copy of "." with the same times, and then gets a second dot and the
        // parent's cluster. A parent that is the root is stored as 0, the value dir_clust returns
        // for it.
        memcpy(d + FAT_DIR_ENTRY, d, FAT_DIR_ENTRY);
        d[FAT_DIR_ENTRY + 1] = '.';
        st_clust(fs, d + FAT_DIR_ENTRY, dj.sclust);
        fs->wflag = 1;
        // Written out before the entry is registered, so the directory is complete on disk by the
        // time something points at it.
        res = fat_sync_window(fs);
    }
    if (res == FR_OK) {
        res = dir_register(&dj);
    }
    if (res == FR_OK) {
        // dir_register leaves the new entry in the window with its other fields zero, so they are
        // filled in without another read.
        uint8_t *ent = fat_dir_entry(&dj);
        ent[DIR_Attr] = FAT_ATTR_DIR;
        fat_st32(ent + DIR_CrtTime, now);
        fat_st32(ent + DIR_WrtTime, now);
        fat_st16(ent + DIR_LstAccDate, (uint16_t)(now >> 16));
        st_clust(fs, ent, dcl);
        fs->wflag = 1;
        return fat_sync_fs(fs);
    }
    // Nothing points at the new cluster yet: give it back.
    FRESULT r2 = remove_chain(fs, dcl, 0);
    (void)r2;
    // Saves the released FAT entry; the error that caused the failure is returned, not the outcome
    // of this clean-up.
    fat_sync_fs(fs);
    return res;
}

FRESULT f_unlink(fat_volume_t *fs, const char *path) {
    FRESULT res = fat_check_mounted(fs);
    if (res == FR_OK) {
        res = fat_check_writable(fs);
    }
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dj = {};
    res = follow_path(fs, &dj, path);
    if (res != FR_OK) {
        return res;
    }
    if (dj.sfn[11] & (NS_NONAME | NS_DOT)) {
        return FR_INVALID_NAME;
    }
    if (lock_find(fs, &dj)) {
        return FR_LOCKED;
    }
    if (fs->fs_type == FAT_FS_EXFAT) {
        return exfat_unlink(fs, &dj);
    }
    const uint8_t *ent = fat_dir_entry(&dj);
    uint8_t attr = ent[DIR_Attr];
    if (attr & FAT_ATTR_RDO) {
        return FR_DENIED;
    }
    // Read before the emptiness check below, which moves the window and makes ent point at other
    // data.
    uint32_t cl = ld_clust(fs, ent);
    if (attr & FAT_ATTR_DIR) {
        uint32_t dcl = dir_clust(fs, ent);
        // The root and the current directory cannot be removed; the latter would leave relative
        // paths starting in freed clusters.
        if (dcl == 0 || dcl == fs->cdir) {
            return FR_DENIED;
        }
        fat_dir_t sub = {};
        sub.fs = fs;
        sub.sclust = dcl;
        // Walks the directory until something other than "." and ".." turns up. dj is not touched,
        // so it still marks the entry to delete.
        res = fat_dir_sdi(&sub, 0);
        while (res == FR_OK) {
            res = dir_read(&sub, false);
            if (res == FR_OK) {
                if (!is_dot_entry(fat_dir_entry(&sub))) {
                    return FR_DENIED;   // not empty
                }
                res = fat_dir_next(&sub, false);
            }
        }
        if (res != FR_NO_FILE) {
            return res;
        }
    }
    res = dir_remove(&dj);
    if (res == FR_OK) {
        // The deletion reaches the disk before the chain is freed. A power cut in between loses
        // some free clusters but leaves no entry on a reused chain.
        res = fat_sync_window(fs);
    }
    if (res == FR_OK && cl != 0) {
        res = remove_chain(fs, cl, 0);
    }
    if (res == FR_OK) {
        res = fat_sync_fs(fs);
    }
    return res;
}

// True when directory `inner` is `outer` or lies somewhere below it.
static FRESULT is_within(fat_volume_t *fs, uint32_t inner, uint32_t outer, bool *within) {
    *within = false;
    // Climbs from inner to the root by way of the ".." entries; 0 stands for the root and ends the
    // loop with *within false. The depth limit stops a ring of corrupt entries.
    for (unsigned depth = 0; inner != 0; depth++) {
        if (inner == outer) {
            *within = true;
            return FR_OK;
        }
        if (depth > 4096 || inner >= fs->n_fatent || inner < 2) {
            return FR_INT_ERR;
        }
        FRESULT res = fat_move_window(fs, fat_clst2sect(fs, inner));
        if (res != FR_OK) {
            return res;
        }
        // ".." is the second entry of a directory's first sector. If it is missing, the directory
        // is damaged and the climb cannot go on.
        const uint8_t *dd = fs->win + FAT_DIR_ENTRY;
        if (dd[0] != '.' || dd[1] != '.') {
            return FR_INT_ERR;
        }
        inner = dir_clust(fs, dd);
    }
    return FR_OK;
}

FRESULT f_rename(fat_volume_t *fs, const char *path_old, const char *path_new) {
    FRESULT res = fat_check_mounted(fs);
    if (res == FR_OK) {
        res = fat_check_writable(fs);
    }
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t djo = {}, djn = {};
    res = follow_path(fs, &djo, path_old);
    if (res != FR_OK) {
        return res;
    }
    if (djo.sfn[11] & (NS_NONAME | NS_DOT)) {
        return FR_INVALID_NAME;
    }
    if (lock_find(fs, &djo)) {
        return FR_LOCKED;
    }
    if (fs->fs_type == FAT_FS_EXFAT) {
        return exfat_rename(fs, &djo, path_new);
    }
    uint8_t saved[FAT_DIR_ENTRY];
    // The second path search moves the window, so the old entry is copied now. Size, cluster and
    // times are later taken from this copy.
    memcpy(saved, fat_dir_entry(&djo), FAT_DIR_ENTRY);
    res = follow_path(fs, &djn, path_new);
    if (res == FR_OK) {
        // Sector and index together identify the entry: the target may exist only if it is the
        // object itself.
        if (djn.sect != djo.sect || djn.index != djo.index) {
            return FR_EXIST;
        }
        // Same object under another spelling (case change): rewrite its name.
        res = FR_NO_FILE;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (djn.sfn[11] & NS_DOT) {
        return FR_INVALID_NAME;
    }
    bool is_dir = saved[DIR_Attr] & FAT_ATTR_DIR;
    uint32_t dcl = is_dir ? dir_clust(fs, saved) : 0;
    if (is_dir && dcl != 0) {
        bool within = false;
        // Moving /a to /a/b/c would cut the branch off from the root, with its ".." entries
        // leading round in a ring. The new parent is therefore traced upward before anything is
        // written.
        res = is_within(fs, djn.sclust, dcl, &within);
        if (res != FR_OK) {
            return res;
        }
        if (within) {
            return FR_INVALID_NAME;   // a directory cannot move into itself
        }
    }
    bool same_entry_dir = djn.sclust == djo.sclust;
    res = dir_register(&djn);
    if (res != FR_OK) {
        return res;
    }
    uint8_t *ent = fat_dir_entry(&djn);
    memcpy(ent + DIR_Attr, saved + DIR_Attr, 1);
    // Everything from the creation time to the end of the entry is taken over, including cluster
    // and size. The name and the case flags before it belong to the new name.
    memcpy(ent + DIR_CrtTime10, saved + DIR_CrtTime10, FAT_DIR_ENTRY - DIR_CrtTime10);
    if (!is_dir) {
        ent[DIR_Attr] |= FAT_ATTR_ARC;
    }
    fs->wflag = 1;
    // The new entry is on disk before the old one is deleted. A power cut in between leaves the
    // object with two names, not with none.
    res = fat_sync_window(fs);
    // A directory that changes its parent needs a new ".." cluster, or paths through it and
    // f_getcwd would still go to the old parent.
    if (res == FR_OK && is_dir && dcl != 0 && !same_entry_dir) {
        res = fat_move_window(fs, fat_clst2sect(fs, dcl));
        if (res == FR_OK) {
            uint8_t *dd = fs->win + FAT_DIR_ENTRY;
            if (dd[0] == '.' && dd[1] == '.') {
                st_clust(fs, dd, djn.sclust);
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) {
        res = dir_remove(&djo);
    }
    if (res == FR_OK) {
        res = fat_sync_fs(fs);
    }
    return res;
}

FRESULT f_chdir(fat_volume_t *fs, const char *path) {
    FRESULT res = fat_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    // exFAT also keeps the path as text for f_getcwd, so its own function handles the change.
    if (fs->fs_type == FAT_FS_EXFAT) {
        return exfat_chdir(fs, path);
    }
    fat_dir_t dj = {};
    res = follow_path(fs, &dj, path);
    if (res == FR_NO_FILE) {
        return FR_NO_PATH;
    }
    if (res != FR_OK) {
        return res;
    }
    // The path named the starting directory itself, for example "/", and dj.sclust already is that
    // directory.
    if (dj.sfn[11] & NS_NONAME) {
        fs->cdir = dj.sclust;
        return FR_OK;
    }
    const uint8_t *ent = fat_dir_entry(&dj);
    if (!(ent[DIR_Attr] & FAT_ATTR_DIR)) {
        return FR_NO_PATH;
    }
    uint32_t c = dir_clust(fs, ent);
    // The number is checked before it is stored, as later relative paths start from it.
    if (c != 0 && (c < 2 || c >= fs->n_fatent)) {
        return FR_INT_ERR;
    }
    fs->cdir = c;
    return FR_OK;
}

FRESULT f_getcwd(fat_volume_t *fs, char *buff, unsigned len) {
    FRESULT res = fat_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    // The shortest result, "/", needs two bytes with its terminator.
    if (!buff || len < 2) {
        return FR_NOT_ENOUGH_CORE;
    }
    if (fs->fs_type == FAT_FS_EXFAT) {
        // exFAT directories have no ".." entries: the path is kept as f_chdir resolved it.
        const char *p = fs->cwd[0] ? fs->cwd : "/";
        size_t n = strlen(p);
        if (n + 1 > len) {
            return FR_NOT_ENOUGH_CORE;
        }
        memcpy(buff, p, n + 1);
        return FR_OK;
    }
    // Built from the end of the buffer, walking up through the ".." entries.
    unsigned i = len - 1;
    buff[i] = 0;
    uint32_t cl = fs->cdir;
    // A UTF-16 unit takes at most 3 bytes in UTF-8, so the buffer holds the longest name; a
    // surrogate pair needs 4 for two units.
    char name[FAT_MAX_LFN * 3 + 1];
    for (unsigned depth = 0; cl != 0; depth++) {
        if (depth > 4096 || cl < 2 || cl >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        res = fat_move_window(fs, fat_clst2sect(fs, cl));
        if (res != FR_OK) {
            return res;
        }
        const uint8_t *dd = fs->win + FAT_DIR_ENTRY;
        if (dd[0] != '.' || dd[1] != '.') {
            return FR_INT_ERR;
        }
        // A directory does not contain its own name. It is found by searching the parent for the
        // entry whose start cluster is cl, and then the same is done for the parent.
        uint32_t parent = dir_clust(fs, dd);
        fat_dir_t dj = {};
        dj.fs = fs;
        dj.sclust = parent;
        res = fat_dir_sdi(&dj, 0);
        bool found = false;
        while (res == FR_OK) {
            res = dir_read(&dj, false);
            if (res != FR_OK) {
                break;
            }
            const uint8_t *ent = fat_dir_entry(&dj);
            if (!is_dot_entry(ent) && (ent[DIR_Attr] & FAT_ATTR_DIR) && dir_clust(fs, ent) == cl) {
                if (fs->lfn_rd[0] && dj.lfn_index != NO_INDEX) {
                    fat_utf16_to_utf8(fs->lfn_rd, name, sizeof name);
                } else {
                    sfn_to_text(ent, name, sizeof name, true);
                }
                found = true;
                break;
            }
            res = fat_dir_next(&dj, false);
        }
        if (!found) {
            return res == FR_NO_FILE || res == FR_OK ? FR_INT_ERR : res;
        }
        unsigned n = (unsigned)strlen(name);
        // Room is needed for the name and the '/' in front of it.
        if (n + 1 > i) {
            return FR_NOT_ENOUGH_CORE;
        }
        i -= n;
        memcpy(buff + i, name, n);
        // Names go in from the right. For /A/B in 16 bytes, B lands at 14, '/' at 13, A at 12 and
        // '/' at 11, and the final move brings 5 bytes to the front.
        buff[--i] = '/';
        cl = parent;
    }
    // Nothing was added, so the current directory is the root.
    if (i == len - 1) {
        buff[--i] = '/';
    }
    memmove(buff, buff + i, len - i);
    return FR_OK;
}

FRESULT f_utime(fat_volume_t *fs, const char *path, const fat_fileinfo_t *fno) {
    FRESULT res = fat_check_mounted(fs);
    if (res == FR_OK) {
        res = fat_check_writable(fs);
    }
    if (res != FR_OK) {
        return res;
    }
    fat_dir_t dj = {};
    res = follow_path(fs, &dj, path);
    if (res != FR_OK) {
        return res;
    }
    if (dj.sfn[11] & (NS_NONAME | NS_DOT)) {
        return FR_INVALID_NAME;
    }
    if (fs->fs_type == FAT_FS_EXFAT) {
        // Date and time share one 32-bit field with the date in the upper half, the layout of
        // get_fattime. The fine part is cleared, since fno carries none.
        fat_st32(fs->xdir + XDIR_ModTime, (uint32_t)fno->fdate << 16 | fno->ftime);
        fs->xdir[XDIR_Mod10ms] = 0;
        res = exfat_update_set(fs, dj.sclust, dj.nofat, dj.dsize, dj.index);
        return res == FR_OK ? fat_sync_fs(fs) : res;
    }
    // follow_path left the entry in the window, so the two fields can be changed in place. The
    // creation time and the attributes stay as they are.
    uint8_t *ent = fat_dir_entry(&dj);
    fat_st16(ent + DIR_WrtTime, fno->ftime);
    fat_st16(ent + DIR_WrtDate, fno->fdate);
    fs->wflag = 1;
    return fat_sync_fs(fs);
}

// ---- Volume label and free space -----------------------------------------------------------

static FRESULT label_field(fat_volume_t *fs, uint32_t sect, const uint8_t *label11) {
    FRESULT res = fat_move_window(fs, sect);
    if (res != FR_OK) {
        return res;
    }
    unsigned at = fs->fs_type == FAT_FS_FAT32 ? BS32_VolLab : BS16_VolLab;
    unsigned sig = fs->fs_type == FAT_FS_FAT32 ? BS32_BootSig : BS16_BootSig;
    // 0x29 shows that the boot sector has the extended fields; without it, these bytes may be
    // something else and are not touched. Success leaves sect in the window, which f_setlabel
    // uses.
    if (fs->win[sig] == 0x29) {
        memcpy(fs->win + at, label11, 11);
        fs->wflag = 1;
    }
    return FR_OK;
}

FRESULT f_getlabel(fat_volume_t *fs, char *label, uint32_t *vsn) {
    FRESULT res = fat_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FAT_FS_EXFAT) {
        if (label) {
            // label and vsn may each be null when the caller does not need that value.
            res = exfat_getlabel(fs, label);
        }
        if (res == FR_OK && vsn) {
            res = fat_move_window(fs, fs->volbase);
            if (res == FR_OK) {
                *vsn = fat_ld32(fs->win + XBS_VolSerial);
            }
        }
        return res;
    }
    if (label) {
        fat_dir_t dj = {};
        dj.fs = fs;
        dj.sclust = 0;
        label[0] = 0;
        res = fat_dir_sdi(&dj, 0);
        if (res == FR_OK) {
            // The label is a special entry in the root directory. A volume without one gives an
            // empty string and no error.
            res = dir_read(&dj, true);
        }
        if (res == FR_OK) {
            const uint8_t *ent = fat_dir_entry(&dj);
            unsigned n = 0;
            for (unsigned i = 0; i < 11; i++) {
                // Up to 11 characters and a terminator are stored, so label needs 12 bytes.
                // Characters outside ASCII are shown as '?'.
                uint8_t c = ent[i];
                label[n++] = (char)(c < 0x80 ? c : '?');
            }
            while (n > 0 && label[n - 1] == ' ') {
                n--;
            }
            label[n] = 0;
        } else if (res != FR_NO_FILE) {
            return res;
        }
    }
    if (vsn) {
        res = fat_move_window(fs, fs->volbase);
        if (res != FR_OK) {
            return res;
        }
        *vsn = fat_ld32(fs->win + (fs->fs_type == FAT_FS_FAT32 ? BS32_VolID : BS16_VolID));
    }
    return FR_OK;
}

FRESULT f_setlabel(fat_volume_t *fs, const char *label) {
    FRESULT res = fat_check_mounted(fs);
    if (res == FR_OK) {
        res = fat_check_writable(fs);
    }
    if (res != FR_OK) {
        return res;
    }
    if (fs->fs_type == FAT_FS_EXFAT) {
        res = exfat_setlabel(fs, label);
        return res == FR_OK ? fat_sync_fs(fs) : res;
    }
    uint8_t name[11];
    memset(name, ' ', 11);
    unsigned n = 0;
    const char *p = label;
    while (*p) {
        uint32_t u = fat_utf8_next(&p);
        if (u == 0xFFFFFFFF || u < 0x20 || u > 0xFFFF ||
            (u < 0x80 && strchr("\"*+,./:;<=>?[\\]|\x7F", (int)u))) {
            return FR_INVALID_NAME;
        }
        // The label is stored in the volume's 8-bit character set, with ASCII letters in upper
        // case. A character it cannot represent gives 0 and is refused.
        uint8_t c = u < 0x80 ? (uint8_t)fat_ascii_upper((uint16_t)u) : fat_uni_to_oem((uint16_t)u);
        if (c == 0 || n >= 11) {
            return FR_INVALID_NAME;
        }
        name[n++] = c;
    }
    // Trailing blanks are just padding in the 11-byte field. A label made only of them ends up
    // with length 0, which removes the label.
    while (n > 0 && name[n - 1] == ' ') {
        n--;
    }
    if (n > 0 && name[0] == ' ') {
        return FR_INVALID_NAME;
    }
    fat_dir_t dj = {};
    dj.fs = fs;
    dj.sclust = 0;
    res = fat_dir_sdi(&dj, 0);
    if (res == FR_OK) {
        res = dir_read(&dj, true);
    }
    if (res == FR_OK) {
        // The existing label entry is reused: renamed in place, or marked as deleted for an empty
        // label.
        uint8_t *ent = fat_dir_entry(&dj);
        if (n == 0) {
            ent[0] = FAT_DELETED;
        } else {
            memcpy(ent, name, 11);
            fat_st32(ent + DIR_WrtTime, get_fattime());
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (n > 0) {
            // A fixed FAT12 or FAT16 root cannot grow, so a full one gives FR_DENIED here; on
            // FAT32 a cluster may be added.
            res = dir_alloc(&dj, 1);
            if (res == FR_OK) {
                res = fat_move_window(fs, dj.sect);
            }
            if (res == FR_OK) {
                uint8_t *ent = fat_dir_entry(&dj);
                memset(ent, 0, FAT_DIR_ENTRY);
                memcpy(ent, name, 11);
                ent[DIR_Attr] = FAT_ATTR_VOL;
                fat_st32(ent + DIR_WrtTime, get_fattime());
                fs->wflag = 1;
            }
        }
    }
    if (res != FR_OK) {
        return res;
    }
    // The boot sector (and its FAT32 backup) carry the label as well.
    static const uint8_t no_name[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
    const uint8_t *bpb_label = n ? name : no_name;
    res = label_field(fs, fs->volbase, bpb_label);
    if (res == FR_OK && fs->fs_type == FAT_FS_FAT32) {
        // label_field left the boot sector in the window, so the position of the backup can be
        // read from there. It counts only if it lies within the reserved sectors.
        uint16_t bk = fat_ld16(fs->win + BPB_BkBootSec);
        uint16_t rsv = fat_ld16(fs->win + BPB_RsvdSecCnt);
        if (bk != 0 && bk < rsv) {
            res = label_field(fs, fs->volbase + bk, bpb_label);
        }
    }
    if (res == FR_OK) {
        res = fat_sync_fs(fs);
    }
    return res;
}

FRESULT f_getfree(fat_volume_t *fs, uint32_t *nclst) {
    FRESULT res = fat_check_mounted(fs);
    if (res != FR_OK) {
        return res;
    }
    // A count larger than the number of clusters, such as 0xFFFFFFFF, means unknown. Only then is
    // the volume scanned; afterwards allocation and freeing keep the number up to date.
    if (fs->free_clst > fs->n_fatent - 2 && fs->fs_type == FAT_FS_EXFAT) {
        res = exfat_count_free(fs, &fs->free_clst);
        if (res != FR_OK) {
            fs->free_clst = 0xFFFFFFFF;
            return res;
        }
    } else if (fs->free_clst > fs->n_fatent - 2) {
        uint32_t nfree = 0;
        // FAT12 entries may cross a sector boundary, so they are read one by one through
        // fat_get_fat.
        if (fs->fs_type == FAT_FS_FAT12) {
            for (uint32_t c = 2; c < fs->n_fatent; c++) {
                uint32_t v = fat_get_fat(fs, c);
                if (v == 0xFFFFFFFF) {
                    return FR_DISK_ERR;
                }
                nfree += v == 0;
            }
        } else {
            unsigned width = fs->fs_type == FAT_FS_FAT16 ? 2 : 4;
            for (uint32_t c = 0; c < fs->n_fatent; c++) {
                uint32_t byte = c * width;
                // Wider entries do not cross sectors, so the window moves once per sector: after
                // 256 entries on FAT16 and 128 on FAT32. Entries 0 and 1 are reserved, but the
                // loop starts there to load the first sector.
                if (byte % FAT_SECTOR_SIZE == 0 || c == 0) {
                    res = fat_move_window(fs, fs->fatbase + byte / FAT_SECTOR_SIZE);
                    if (res != FR_OK) {
                        return res;
                    }
                }
                if (c < 2) {
                    continue;
                }
                const uint8_t *p = fs->win + byte % FAT_SECTOR_SIZE;
                // The reserved top four bits of a FAT32 entry are ignored: 0xF0000000 still means
                // free.
                uint32_t v = width == 2 ? fat_ld16(p) : fat_ld32(p) & 0x0FFFFFFF;
                nfree += v == 0;
            }
        }
        fs->free_clst = nfree;
        // Has the new count stored in FSInfo at the next sync, so that a later mount can do
        // without the scan.
        fs->fsi_flag = 1;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}
