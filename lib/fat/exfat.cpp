// exFAT: mounting, the allocation bitmap, entry sets, names, paths and the volume label. The
// f_* operations in fat.cpp call in here for exFAT volumes and share the sector window, the
// FAT access and the directory walk with FAT.
//
// Allocation is recorded in the bitmap; the FAT holds links only for objects that are not
// contiguous. New files and directories start contiguous (NoFatChain) and become FAT chains
// the first time the cluster after their end is taken. Every write goes through the window in
// the order FAT uses: bitmap bits are set before an entry points at a cluster, a set stops
// pointing at clusters before their bits are cleared. A new entry set never starts on the last
// entry of a sector, so its file and stream entries (all that later updates touch) are always
// rewritten together in one sector write.
#include <string.h>

#include "lib/fat/fat.h"
#include "lib/fat/fat_internal.h"
#include "lib/fat/fat_unicode.h"

// Turns an exFAT boot sector into a mounted volume, then finds, creates, updates and removes entry
// sets on it and resolves paths to them. A set that has been found is handed on through the volume
// object: fs->xdir holds its file and stream entries and fs->lfn_rd its name, while fs->lfn holds
// the name being looked for or created. Loading another set replaces xdir and lfn_rd, so callers
// must use them first. A pointer into fs->win holds only until the next window move, and setting
// fs->wflag marks the window as changed. The bitmap and name hash code relies on bitbase, upclst
// and upsize from a successful exfat_mount.
#define EXFAT_MAX_SET 19u   // file + stream + 17 name entries hold 255 characters

static uint32_t cluster_bytes(const fat_volume_t *fs) { return (uint32_t)fs->csize * FAT_SECTOR_SIZE; }

// ---- Mount ---------------------------------------------------------------------------------

// Walks a FAT chain of ncl clusters from c, checking that it is contiguous.
static FRESULT check_contiguous(fat_volume_t *fs, uint32_t c, uint32_t ncl) {
    // The 64-bit sum cannot wrap. The run may end exactly at n_fatent: with n_fatent 102, two
    // clusters from 100 pass and three do not.
    if (c < 2 || (uint64_t)c + ncl > fs->n_fatent) {
        return FR_NO_FILESYSTEM;
    }
    // Only links inside the run are compared; the value stored for the last cluster is not looked
    // at.
    for (uint32_t i = 0; i + 1 < ncl; i++) {
        uint32_t v = fat_get_fat(fs, c + i);
        if (v == 0xFFFFFFFF) {
            return FR_DISK_ERR;
        }
        if (v != c + i + 1) {
            return FR_NO_FILESYSTEM;
        }
    }
    return FR_OK;
}

// Checksum of the up-case table, read along its FAT chain.
static FRESULT upcase_sum(fat_volume_t *fs, uint32_t *sum) {
    uint32_t c = fs->upclst, s = 0, bcs = cluster_bytes(fs);
    for (uint32_t pos = 0; pos < fs->upsize; pos += FAT_SECTOR_SIZE) {
        // At each cluster boundary after the first, the next link is followed. With 8 sectors per
        // cluster, bcs is 4096, so the step happens at pos 4096, 8192 and so on.
        if (pos > 0 && pos % bcs == 0) {
            c = fat_get_fat(fs, c);
            // A chain that ends before upsize bytes were read means a bad volume, while 0xFFFFFFFF
            // means the FAT itself could not be read.
            if (c < 2 || c == FAT_EOC || c == 0xFFFFFFFF) {
                return c == 0xFFFFFFFF ? FR_DISK_ERR : FR_NO_FILESYSTEM;
            }
        }
        FRESULT res = fat_move_window(fs, fat_clst2sect(fs, c) + pos % bcs / FAT_SECTOR_SIZE);
        if (res != FR_OK) {
            return res;
        }
        // The last sector may be partly used and only the table's own bytes count: for 5836 bytes
        // the final round has pos 5632 and n 204.
        uint32_t n = fs->upsize - pos < FAT_SECTOR_SIZE ? fs->upsize - pos : FAT_SECTOR_SIZE;
        s = exfat_table_sum(fs->win, n, s);
    }
    *sum = s;
    return FR_OK;
}

// Expects the boot sector at bsect to be in the window already. Geometry is checked first, then
// the boot checksum, then the bitmap and up-case table found in the root. If anything fails after
// the fields of fs are filled in, fs_type goes back to FAT_FS_NONE.
FRESULT exfat_mount(fat_volume_t *fs, uint32_t bsect) {
    const uint8_t *b = fs->win;
    // These bytes hold the parameter block on FAT12/16/32 volumes; exFAT requires them to be zero,
    // which keeps the two families apart.
    for (unsigned i = 11; i < 64; i++) {
        if (b[i] != 0) {
            return FR_NO_FILESYSTEM;
        }
    }
    // All boot fields are copied to locals here because the checksum loop below loads other
    // sectors into the same window.
    uint64_t vollen = fat_ld64(b + XBS_VolLen);
    uint32_t fatoff = fat_ld32(b + XBS_FatOff), fatlen = fat_ld32(b + XBS_FatLen);
    uint32_t heapoff = fat_ld32(b + XBS_HeapOff), ccount = fat_ld32(b + XBS_ClCount);
    uint32_t root = fat_ld32(b + XBS_RootClus);
    unsigned nfats = b[XBS_NumFats], shift = b[XBS_SpcShift];
    // Accepts major revision 1, 512-byte sectors and at most 32768 sectors per cluster, which
    // still fits the 16-bit csize. The volume must end within 2^32 sectors so that sector numbers
    // fit 32 bits.
    if ((fat_ld16(b + XBS_FsRev) >> 8) != 1 || b[XBS_BpsShift] != 9 || shift > 15 || nfats < 1 || nfats > 2 ||
        vollen < 24 || (uint64_t)bsect + vollen > 0x100000000ull) {
        return FR_NO_FILESYSTEM;
    }
    uint32_t spc = 1u << shift;
    // The FATs must start after the two 12-sector boot regions and end before the cluster heap,
    // and the heap must fit in the volume. Each FAT needs 4 bytes per cluster plus two reserved
    // entries: 1000 clusters take 4008 bytes, so 8 sectors.
    if (fatoff < 24 || fatlen == 0 || (uint64_t)fatoff + (uint64_t)fatlen * nfats > heapoff || heapoff >= vollen ||
        ccount == 0 || ccount > 0x0FFFFFF0u || (uint64_t)heapoff + (uint64_t)ccount * spc > vollen ||
        ((uint64_t)ccount + 2) * 4 > (uint64_t)fatlen * FAT_SECTOR_SIZE || root < 2 || root >= ccount + 2) {
        return FR_NO_FILESYSTEM;
    }
    bool active2 = nfats == 2 && (fat_ld16(b + XBS_VolFlags) & 1);
    // The boot checksum sector repeats the checksum of sectors 0 to 10.
    uint32_t sum = 0;
    for (unsigned s = 0; s < 11; s++) {
        if (fat_move_window(fs, bsect + s) != FR_OK) {
            return FR_DISK_ERR;
        }
        // The first sector is flagged because the format leaves its volume flags and
        // percent-in-use bytes out of the checksum; those change without the checksum sector being
        // rewritten.
        sum = exfat_boot_sum(fs->win, s == 0, sum);
    }
    if (fat_move_window(fs, bsect + 11) != FR_OK) {
        return FR_DISK_ERR;
    }
    // The checksum fills the whole sector, so all 128 words must match.
    for (unsigned i = 0; i < FAT_SECTOR_SIZE; i += 4) {
        if (fat_ld32(fs->win + i) != sum) {
            return FR_NO_FILESYSTEM;
        }
    }
    // The geometry has to be in place before the root scan, since the directory walk and the FAT
    // access work from these fields.
    fs->fs_type = FAT_FS_EXFAT;
    fs->n_fats = 1;   // exFAT does not mirror; only the active FAT is used
    fs->csize = (uint16_t)spc;
    fs->n_rootdir = 0;
    fs->n_fatent = ccount + 2;
    fs->fsize = fatlen;
    fs->volbase = bsect;
    fs->fatbase = bsect + fatoff + (active2 ? fatlen : 0);
    fs->database = bsect + heapoff;
    fs->dirbase = root;
    fs->volsize = (uint32_t)vollen;
    // 0xFFFFFFFF means the free count is unknown; exfat_set_bit and exfat_alloc_cluster then leave
    // it alone.
    fs->free_clst = 0xFFFFFFFF;
    // With 1 here, an allocation without a hint starts at cluster 2, the first one that exists.
    fs->last_clst = 1;
    fs->fsi_ok = 0;
    fs->fsi_flag = 0;

    // The root holds the allocation bitmap and the up-case table.
    fat_dir_t dj = {};
    dj.fs = fs;
    FRESULT res = fat_dir_sdi(&dj, 0);
    uint32_t bm_clst = 0, uc_sum = 0;
    uint64_t bm_len = 0, uc_len = 0;
    bool have_bm = false, have_uc = false;
    while (res == FR_OK && !(have_bm && have_uc)) {
        res = fat_move_window(fs, dj.sect);
        if (res != FR_OK) {
            break;
        }
        const uint8_t *e = fat_dir_entry(&dj);
        if (e[0] == 0) {
            break;
        }
        // A volume with two FATs also has two bitmaps. Bit 0 of the entry's flags tells which FAT
        // a bitmap belongs to, and only the one for the active FAT is taken.
        if (e[0] == XET_BITMAP && !have_bm && (nfats == 1 || (e[1] & 1) == (active2 ? 1 : 0))) {
            bm_clst = fat_ld32(e + 20);
            bm_len = fat_ld64(e + 24);
            have_bm = true;
        } else if (e[0] == XET_UPCASE && !have_uc) {
            uc_sum = fat_ld32(e + 4);
            fs->upclst = fat_ld32(e + 20);
            uc_len = fat_ld64(e + 24);
            have_uc = true;
        }
        res = fat_dir_next(&dj, false);
    }
    // Reaching the end of the root is no error in itself; what counts is whether both entries were
    // found.
    if (res == FR_OK || res == FR_NO_FILE) {
        res = have_bm && have_uc ? FR_OK : FR_NO_FILESYSTEM;
    }
    // The bitmap needs one bit per cluster, rounded up: 1001 clusters need 126 bytes. The table
    // maps at most 65536 characters of 2 bytes each, hence the 0x20000 limit and the even length.
    if (res == FR_OK && (bm_len < (ccount + 7) / 8 || uc_len < 2 || uc_len > 0x20000 || (uc_len & 1))) {
        res = FR_NO_FILESYSTEM;
    }
    if (res == FR_OK) {
        // bit_at computes a bitmap sector directly from the cluster number without following
        // links, so a fragmented bitmap cannot be used.
        res = check_contiguous(fs, bm_clst, fat_ncl(fs, (ccount + 7) / 8));
    }
    if (res == FR_OK && (fs->upclst < 2 || fs->upclst >= fs->n_fatent)) {
        res = FR_NO_FILESYSTEM;
    }
    if (res == FR_OK) {
        fs->upsize = (uint32_t)uc_len;
        uint32_t got = 0;
        res = upcase_sum(fs, &got);
        if (res == FR_OK && got != uc_sum) {
            res = FR_NO_FILESYSTEM;
        }
    }
    // An internal error during mounting comes from what the volume contains, so it is reported as
    // not being a file system.
    if (res != FR_OK) {
        fs->fs_type = FAT_FS_NONE;
        return res == FR_INT_ERR ? FR_NO_FILESYSTEM : res;
    }
    fs->bitbase = fat_clst2sect(fs, bm_clst);
    fs->cwd[0] = 0;
    return FR_OK;
}

// ---- Allocation bitmap ---------------------------------------------------------------------

static FRESULT bit_at(fat_volume_t *fs, uint32_t clst, uint8_t **byte, uint8_t *mask) {
    // Bit 0 stands for cluster 2. Cluster 5000 is bit 4998: sector 1 of the bitmap, byte 112 in
    // it, mask 0x40.
    uint32_t bit = clst - 2;
    FRESULT res = fat_move_window(fs, fs->bitbase + bit / (FAT_SECTOR_SIZE * 8));
    *byte = fs->win + bit / 8 % FAT_SECTOR_SIZE;
    *mask = (uint8_t)(1u << (bit % 8));
    // The pointer and mask are set even on failure, so callers must test the result before using
    // them. The pointer dies with the next window move.
    return res;
}

// Returns 1 for free, 0 for used and 0xFFFFFFFF for a read error. Numbers outside the heap count
// as used, so exfat_grow_dir can ask about last + 1 at the very end of the volume.
uint32_t exfat_cluster_free(fat_volume_t *fs, uint32_t clst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return 0;
    }
    uint8_t *p, m;
    if (bit_at(fs, clst, &p, &m) != FR_OK) {
        return 0xFFFFFFFF;
    }
    return (*p & m) ? 0 : 1;
}

FRESULT exfat_set_bit(fat_volume_t *fs, uint32_t clst, bool used) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    uint8_t *p, m;
    FRESULT res = bit_at(fs, clst, &p, &m);
    if (res != FR_OK) {
        return res;
    }
    // The bit is flipped only if it differs from the wanted state, so setting or clearing it twice
    // does not count the cluster twice in free_clst.
    if (((*p & m) != 0) != used) {
        *p ^= m;
        fs->wflag = 1;
        if (fs->free_clst != 0xFFFFFFFF) {
            // Adding (uint32_t)-1 wraps around and so subtracts one.
            fs->free_clst += used ? (uint32_t)-1 : 1u;
        }
    }
    return FR_OK;
}

// Searches from near, or from just after the last allocation when near is 0, wrapping once around
// the heap. Returns the cluster with its bit set, 0 when the volume is full, or 0xFFFFFFFF on a
// disk error. No FAT entry is written; linking the cluster is up to the caller.
uint32_t exfat_alloc_cluster(fat_volume_t *fs, uint32_t near) {
    uint32_t c = near ? near : fs->last_clst + 1;
    if (c < 2 || c >= fs->n_fatent) {
        c = 2;
    }
    // n counts the clusters still to be looked at, which ends the search after one full round
    // wherever it began.
    for (uint32_t n = fs->n_fatent - 2; n > 0;) {
        uint8_t *p, m;
        if (bit_at(fs, c, &p, &m) != FR_OK) {
            return 0xFFFFFFFF;
        }
        // Eight clusters are skipped at once only from a byte boundary, with at least eight left
        // to check and without passing the end. At cluster 10, bit 8, a byte of 0xFF moves the
        // search to cluster 18; otherwise the single step below handles the wrap.
        if (*p == 0xFF && ((c - 2) & 7) == 0 && n >= 8 && c + 8 < fs->n_fatent) {
            c += 8;   // a full byte
            n -= 8;
            continue;
        }
        if (!(*p & m)) {
            *p |= m;
            fs->wflag = 1;
            fs->last_clst = c;
            if (fs->free_clst != 0xFFFFFFFF && fs->free_clst > 0) {
                fs->free_clst--;
            }
            return c;
        }
        c = c + 1 >= fs->n_fatent ? 2 : c + 1;
        n--;
    }
    // A full round found nothing, so the free count is now known to be zero.
    fs->free_clst = 0;
    return 0;
}

// For a contiguous object, frees ncl clusters from clst, and with ncl 0 does nothing. Otherwise it
// follows the FAT to the end mark and ignores ncl. Only bitmap bits change; the old links stay in
// the FAT. An error part way leaves the clusters before it freed.
FRESULT exfat_free_chain(fat_volume_t *fs, uint32_t clst, bool nofat, uint32_t ncl) {
    if (nofat) {
        if (clst < 2 || (uint64_t)clst + ncl > fs->n_fatent) {
            return FR_INT_ERR;
        }
        for (uint32_t i = 0; i < ncl; i++) {
            FRESULT res = exfat_set_bit(fs, clst + i, false);
            if (res != FR_OK) {
                return res;
            }
        }
        return FR_OK;
    }
    // A chain cannot have more links than the FAT has entries, so this bound ends the walk on a
    // chain that loops.
    for (uint32_t steps = 0; steps < fs->n_fatent; steps++) {
        uint32_t next = fat_get_fat(fs, clst);
        if (next == 0xFFFFFFFF) {
            return FR_DISK_ERR;
        }
        FRESULT res = exfat_set_bit(fs, clst, false);
        if (res != FR_OK) {
            return res;
        }
        if (next == FAT_EOC) {
            return FR_OK;
        }
        if (next < 2) {
            return FR_INT_ERR;
        }
        clst = next;
    }
    return FR_INT_ERR;
}

// Writes the links a contiguous run lacks, needed before the object can be extended elsewhere.
// Start 5 with 3 clusters gives 5 to 6, 6 to 7, and the end mark in 7.
FRESULT exfat_link_run(fat_volume_t *fs, uint32_t clst, uint32_t ncl) {
    for (uint32_t i = 0; i < ncl; i++) {
        FRESULT res = fat_put_fat(fs, clst + i, i + 1 < ncl ? clst + i + 1 : FAT_EOC);
        if (res != FR_OK) {
            return res;
        }
    }
    return FR_OK;
}

// Counts set bits over the whole bitmap and subtracts them from the number of clusters.
// fs->free_clst is not updated here.
FRESULT exfat_count_free(fat_volume_t *fs, uint32_t *nfree) {
    uint32_t n = fs->n_fatent - 2, used = 0;
    for (uint32_t byte = 0; byte * 8 < n; byte++) {
        if (byte % FAT_SECTOR_SIZE == 0) {
            FRESULT res = fat_move_window(fs, fs->bitbase + byte / FAT_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
        }
        uint32_t v = fs->win[byte % FAT_SECTOR_SIZE];
        // With 1001 clusters, byte 125 has one valid bit, so the mask is 1.
        if (n - byte * 8 < 8) {
            v &= (1u << (n - byte * 8)) - 1;   // bits past the last cluster do not count
        }
        used += (uint32_t)__builtin_popcount(v);
    }
    *nfree = n - used;
    return FR_OK;
}

// ---- Names ---------------------------------------------------------------------------------

// Up-cased character for the name hash: ASCII directly, others from the volume's table.
static uint16_t upcase(fat_volume_t *fs, uint16_t wc) {
    if (wc < 0x80) {
        return fat_ascii_upper(wc);
    }
    // The table is stored compressed, so it must be read from the start for each character. idx is
    // the character that the next plain entry maps. A read error or a broken chain gives the
    // character back unchanged.
    uint32_t c = fs->upclst, idx = 0, bcs = cluster_bytes(fs);
    bool skip = false;
    for (uint32_t pos = 0; pos + 1 < fs->upsize; pos += 2) {
        if (pos > 0 && pos % bcs == 0) {
            c = fat_get_fat(fs, c);
            if (c < 2 || c == FAT_EOC || c == 0xFFFFFFFF) {
                return wc;
            }
        }
        if (fat_move_window(fs, fat_clst2sect(fs, c) + pos % bcs / FAT_SECTOR_SIZE) != FR_OK) {
            return wc;
        }
        uint16_t u = fat_ld16(fs->win + pos % FAT_SECTOR_SIZE);
        // The value after a 0xFFFF mark is a run length: at idx 0x100 a length of 0x10 moves idx
        // to 0x110, and 0x100 to 0x10F map to themselves.
        if (skip) {
            idx += u;   // a run of characters that map to themselves
            skip = false;
        } else if (u == 0xFFFF) {
            skip = true;
        } else {
            if (idx == wc) {
                return u;
            }
            idx++;
        }
        // Passing wc without meeting its entry means it lay inside such a run.
        if (idx > wc) {
            return wc;
        }
    }
    return wc;
}

// Hash stored in the stream entry, taken over the up-cased name so that it does not depend on
// case. Each character adds its low byte, then its high byte, after a 16-bit rotate right: "A"
// gives 0x0041, then 0x8020.
static uint16_t name_hash(fat_volume_t *fs, const uint16_t *name, unsigned len) {
    uint16_t h = 0;
    for (unsigned i = 0; i < len; i++) {
        uint16_t u = upcase(fs, name[i]);
        h = (uint16_t)(((h & 1) ? 0x8000u : 0) + (h >> 1) + (u & 0xFF));
        h = (uint16_t)(((h & 1) ? 0x8000u : 0) + (h >> 1) + (u >> 8));
    }
    return h;
}

static bool name_equal(const uint16_t *a, const uint16_t *b) {
    for (;; a++, b++) {
        if (fat_ascii_upper(*a) != fat_ascii_upper(*b)) {
            return false;
        }
        // The terminator is tested only after the characters matched, so a name that is merely the
        // start of the other fails on its 0.
        if (*a == 0) {
            return true;
        }
    }
}

// ---- Entry sets ----------------------------------------------------------------------------

// Reads the set whose file entry d sits on into fs->xdir and fs->lfn_rd; d ends on its last
// entry. FR_NO_FILE: the set is damaged (bad checksum, types or name).
static FRESULT load_set(fat_dir_t *d) {
    // The caller must have the file entry in the window. xdir and lfn_rd are overwritten even when
    // the set turns out to be damaged, so their content counts only after FR_OK.
    fat_volume_t *fs = d->fs;
    const uint8_t *e = fat_dir_entry(d);
    memcpy(fs->xdir, e, 32);
    unsigned nsec = e[XDIR_SecCount];
    // The first entry is flagged because it holds the checksum field itself, which the format
    // leaves out of the sum.
    uint16_t sum = exfat_entry_sum(e, true, 0);
    unsigned nl = 0, nnames = 0, len = 0;
    if (nsec < 2) {
        return FR_NO_FILE;
    }
    for (unsigned i = 1; i <= nsec; i++) {
        FRESULT res = fat_dir_next(d, false);
        if (res == FR_OK) {
            res = fat_move_window(fs, d->sect);
        }
        if (res != FR_OK) {
            // Running off the end of the directory means the set claims more entries than exist,
            // which is damage; disk errors are passed on.
            return res == FR_NO_FILE || res == FR_INT_ERR ? FR_NO_FILE : res;
        }
        e = fat_dir_entry(d);
        sum = exfat_entry_sum(e, false, sum);
        if (i == 1) {
            if (e[0] != XET_STREAM) {
                return FR_NO_FILE;
            }
            memcpy(fs->xdir + 32, e, 32);
            nl = e[3];
            // A name entry holds 15 characters, so 20 characters need 2 entries. The secondary
            // count must cover the stream entry and all of these.
            nnames = (nl + 14) / 15;
            if (nl == 0 || nsec < 1 + nnames) {
                return FR_NO_FILE;
            }
        } else if (i <= 1 + nnames) {
            if (e[0] != XET_NAME) {
                return FR_NO_FILE;
            }
            // Stops at nl characters, so the padding in the last name entry is neither stored nor
            // checked.
            for (unsigned k = 0; k < 15 && len < nl; k++) {
                uint16_t wc = fat_ld16(e + 2 + 2 * k);
                if (wc == 0) {
                    return FR_NO_FILE;
                }
                fs->lfn_rd[len++] = wc;
            }
        } else if ((e[0] & 0xC0) != 0xC0) {
            return FR_NO_FILE;   // only secondary entries may follow the name
        }
    }
    fs->lfn_rd[len] = 0;
    // The sum covers every entry of the set, extra secondary ones included, and is compared with
    // the value saved in xdir at the start.
    return sum == fat_ld16(fs->xdir + XDIR_SetSum) ? FR_OK : FR_NO_FILE;
}

// Finds the next intact file set, or the label entry with want_label, from the current position
// on. On success dp sits on that entry with its sector in the window; the caller must step on
// before asking for the next one.
FRESULT exfat_dir_read(fat_dir_t *dp, bool want_label) {
    fat_volume_t *fs = dp->fs;
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    for (;;) {
        FRESULT res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            return res;
        }
        uint8_t t = fat_dir_entry(dp)[0];
        if (t == 0) {
            // Type 0 ends the directory. Clearing sect makes further calls return FR_NO_FILE at
            // once.
            dp->sect = 0;
            return FR_NO_FILE;
        }
        if (want_label) {
            if (t == XET_LABEL) {
                return FR_OK;
            }
        } else if (t == XET_FILE) {
            // The set is read through a copy, so dp stays on the file entry, where callers need
            // it.
            fat_dir_t d = *dp;
            res = load_set(&d);
            if (res == FR_OK) {
                // Reading the set may have moved the window to a later sector, so the one with the
                // file entry is brought back.
                return fat_move_window(fs, dp->sect);
            }
            if (res != FR_NO_FILE) {
                return res;
            }
            // A damaged set is passed over; its secondary entries are skipped below.
        }
        res = fat_dir_next(dp, false);
        if (res != FR_OK) {
            return res;
        }
    }
}

// Reloads a set from its saved place: the start, contiguity flag and size of its directory plus
// the index of the file entry. A set was there before, so finding none is an internal error and
// not FR_NO_FILE.
FRESULT exfat_load_at(fat_volume_t *fs, uint32_t dsclust, bool dnofat, uint32_t dsize, uint32_t idx) {
    fat_dir_t d = {};
    d.fs = fs;
    d.sclust = dsclust;
    d.nofat = dnofat;
    d.dsize = dsize;
    FRESULT res = fat_dir_sdi(&d, idx);
    if (res == FR_OK) {
        res = fat_move_window(fs, d.sect);
    }
    if (res == FR_OK && fat_dir_entry(&d)[0] != XET_FILE) {
        return FR_INT_ERR;
    }
    if (res == FR_OK) {
        res = load_set(&d);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Looks for the name in fs->lfn from the start of the directory. On a match, dp is on the file
// entry and xdir and lfn_rd describe the object.
FRESULT exfat_dir_find(fat_dir_t *dp) {
    FRESULT res = fat_dir_sdi(dp, 0);
    while (res == FR_OK && (res = exfat_dir_read(dp, false)) == FR_OK) {
        if (name_equal(dp->fs->lfn_rd, dp->fs->lfn)) {
            return FR_OK;
        }
        res = fat_dir_next(dp, false);
    }
    return res;
}

// Writes the file and stream entries in xdir back to their set with a new checksum. xdir must hold
// this very set, normally from exfat_load_at followed by changes. The name entries are only read,
// since the checksum covers them too.
FRESULT exfat_update_set(fat_volume_t *fs, uint32_t dsclust, bool dnofat, uint32_t dsize, uint32_t idx) {
    fat_dir_t d = {};
    d.fs = fs;
    d.sclust = dsclust;
    d.nofat = dnofat;
    d.dsize = dsize;
    FRESULT res = fat_dir_sdi(&d, idx);
    if (res == FR_OK) {
        res = fat_move_window(fs, d.sect);
    }
    if (res != FR_OK) {
        return res;
    }
    const uint8_t *e = fat_dir_entry(&d);
    if (e[0] != XET_FILE || e[XDIR_SecCount] < 2) {
        return FR_INT_ERR;
    }
    unsigned nsec = e[XDIR_SecCount];
    // The entry count is taken from the disk, so the checksum covers exactly the entries stored
    // there.
    fs->xdir[XDIR_SecCount] = (uint8_t)nsec;
    uint16_t sum = exfat_entry_sum(fs->xdir, true, 0);
    sum = exfat_entry_sum(fs->xdir + 32, false, sum);
    // s keeps the place of the stream entry for the write below, while n walks on over the
    // remaining entries.
    fat_dir_t s = d;
    res = fat_dir_next(&s, false);
    fat_dir_t n = s;
    for (unsigned i = 2; res == FR_OK && i <= nsec; i++) {
        res = fat_dir_next(&n, false);
        if (res == FR_OK) {
            res = fat_move_window(fs, n.sect);
        }
        if (res == FR_OK) {
            sum = exfat_entry_sum(fat_dir_entry(&n), false, sum);
        }
    }
    if (res != FR_OK) {
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    fat_st16(fs->xdir + XDIR_SetSum, sum);
    // Summing the name entries may have moved the window, so the sector of the file entry is
    // loaded again before it is changed.
    res = fat_move_window(fs, d.sect);
    if (res == FR_OK) {
        memcpy(fat_dir_entry(&d), fs->xdir, 32);
        fs->wflag = 1;
        res = fat_move_window(fs, s.sect);
    }
    if (res == FR_OK) {
        memcpy(fat_dir_entry(&s), fs->xdir + 32, 32);
        fs->wflag = 1;
    }
    return res;
}

// Prepares the first two entries of a new object with no cluster and zero lengths. Name length,
// hash, entry count and checksum are added by exfat_dir_register.
void exfat_init_xdir(fat_volume_t *fs, uint8_t attr) {
    uint8_t *x = fs->xdir;
    memset(x, 0, 64);
    uint32_t now = get_fattime();
    x[0] = XET_FILE;
    fat_st16(x + XDIR_Attr, attr);
    fat_st32(x + XDIR_CrtTime, now);
    fat_st32(x + XDIR_ModTime, now);
    fat_st32(x + XDIR_AccTime, now);
    x[32] = XET_STREAM;
    x[XDIR_GenFlags] = XFLAG_ALLOC;
}

// Creates a set from xdir and the name in fs->lfn. The set is built on the stack, a place is
// searched, and the entries are written there. On success dp ends on the new file entry.
FRESULT exfat_dir_register(fat_dir_t *dp) {
    fat_volume_t *fs = dp->fs;
    uint8_t ns = dp->sfn[11];
    if (ns & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    unsigned nl = 0;
    while (fs->lfn[nl]) {
        nl++;
    }
    // File and stream entries plus one name entry per 15 characters: 20 characters give 4 entries,
    // 255 give 19, the size of the buffer.
    unsigned nent = 2 + (nl + 14) / 15;
    uint8_t set[EXFAT_MAX_SET * 32];
    memset(set, 0, sizeof set);
    memcpy(set, fs->xdir, 64);
    set[XDIR_SecCount] = (uint8_t)(nent - 1);
    set[XDIR_NameLen] = (uint8_t)nl;
    fat_st16(set + XDIR_NameHash, name_hash(fs, fs->lfn, nl));
    for (unsigned i = 0; i < nl; i++) {
        uint8_t *ne = set + (2 + i / 15) * 32;
        ne[0] = XET_NAME;
        fat_st16(ne + 2 + 2 * (i % 15), fs->lfn[i]);
    }
    uint16_t sum = 0;
    for (unsigned i = 0; i < nent; i++) {
        sum = exfat_entry_sum(set + i * 32, i == 0, sum);
    }
    fat_st16(set + XDIR_SetSum, sum);

    // nent free entries in a row, the first not the last of its sector.
    FRESULT res = fat_dir_sdi(dp, 0);
    unsigned run = 0;
    uint32_t start = 0;
    while (res == FR_OK) {
        res = fat_move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        // Bit 7 of the type marks an entry in use; deleted and never-used entries both count as
        // free.
        if (!(fat_dir_entry(dp)[0] & 0x80)) {
            // With 16 entries per sector, a free run beginning at index 15 is counted from 16.
            // Inside a run, the last entry of a sector is welcome.
            if (run > 0 || dp->index % FAT_ENTRIES_PER_SECTOR != FAT_ENTRIES_PER_SECTOR - 1) {
                if (run++ == 0) {
                    start = dp->index;
                }
                if (run == nent) {
                    break;
                }
            }
        } else {
            run = 0;
        }
        res = fat_dir_next(dp, true);
    }
    if (res != FR_OK) {
        return res == FR_NO_FILE ? FR_DENIED : res;
    }
    if (start > 0) {
        // A never-used entry skipped just before the set would end the directory there:
        // it becomes a deleted one.
        res = fat_dir_sdi(dp, start - 1);
        // exfat_dir_read stops at type 0: if index 15 were left at 0, a set starting at 16 would
        // never be found.
        if (res == FR_OK) {
            res = fat_move_window(fs, dp->sect);
        }
        if (res == FR_OK && fat_dir_entry(dp)[0] == 0) {
            fat_dir_entry(dp)[0] = XET_FILE & 0x7F;
            fs->wflag = 1;
        }
    }
    if (res == FR_OK) {
        res = fat_dir_sdi(dp, start);
    }
    for (unsigned i = 0; res == FR_OK && i < nent; i++) {
        res = fat_move_window(fs, dp->sect);
        if (res == FR_OK) {
            memcpy(fat_dir_entry(dp), set + i * 32, 32);
            fs->wflag = 1;
            // No step after the last entry, because the set may end exactly where the directory
            // does.
            if (i + 1 < nent) {
                res = fat_dir_next(dp, false);
            }
        }
    }
    if (res == FR_OK) {
        res = fat_dir_sdi(dp, start);
    }
    // Callers find the finished entries in xdir. If the directory was extended by exfat_grow_dir
    // during the search, xdir held that directory's own entries until here.
    memcpy(fs->xdir, set, 64);
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Expects dp on the file entry and leaves it on the last entry of the set. Clusters are not freed
// here, so the caller must take start and size from the set beforehand and free them afterwards.
FRESULT exfat_dir_remove(fat_dir_t *dp) {
    fat_volume_t *fs = dp->fs;
    FRESULT res = fat_move_window(fs, dp->sect);
    if (res != FR_OK) {
        return res;
    }
    uint8_t *e = fat_dir_entry(dp);
    unsigned nsec = e[XDIR_SecCount];
    // The file entry goes first, so the object vanishes at once.
    e[0] &= 0x7F;
    fs->wflag = 1;
    for (unsigned i = 0; i < nsec; i++) {
        res = fat_dir_next(dp, false);
        if (res == FR_OK) {
            res = fat_move_window(fs, dp->sect);
        }
        if (res != FR_OK) {
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
        // Clearing only bit 7 leaves the type non-zero, so the directory does not seem to end
        // here.
        fat_dir_entry(dp)[0] &= 0x7F;
        fs->wflag = 1;
    }
    return FR_OK;
}

// Adds a zeroed cluster to a directory, with dp->clust on its last one. Returns the new cluster, 0
// when the volume is full, or 0xFFFFFFFF on failure. For directories other than the root, xdir and
// lfn_rd are replaced by the directory's own set.
uint32_t exfat_grow_dir(fat_dir_t *dp) {
    fat_volume_t *fs = dp->fs;
    uint32_t last = dp->clust, nc = 0;
    // The root is described by the boot sector and has no entry set to update; it is handled as a
    // FAT chain.
    bool root = dp->sclust == 0;
    if (!root && dp->nofat) {
        uint32_t f = exfat_cluster_free(fs, last + 1);
        if (f == 0xFFFFFFFF) {
            return f;
        }
        if (f == 1) {
            nc = last + 1;
            if (exfat_set_bit(fs, nc, true) != FR_OK) {
                return 0xFFFFFFFF;
            }
        } else {
            // The next cluster is taken: the directory becomes a FAT chain.
            if (exfat_link_run(fs, dp->sclust, fat_ncl(fs, dp->dsize)) != FR_OK) {
                return 0xFFFFFFFF;
            }
            // From here on the directory counts as chained, so the new cluster is linked below and
            // the stream entry loses its contiguity flag.
            dp->nofat = 0;
        }
    }
    if (nc == 0) {
        nc = exfat_alloc_cluster(fs, last + 1);
        if (nc < 2 || nc == 0xFFFFFFFF) {
            return nc;
        }
    }
    // Zeroed before it is linked, so old contents can never be read as entries; type 0 also marks
    // the end of the directory.
    FRESULT res = fat_zero_cluster(fs, nc);
    if (res == FR_OK && (root || !dp->nofat)) {
        // The end mark is written before the link to the cluster, so the chain has an end at each
        // step.
        res = fat_put_fat(fs, nc, FAT_EOC);
        if (res == FR_OK) {
            res = fat_put_fat(fs, last, nc);
        }
    }
    if (res == FR_OK && !root) {
        // The directory's own stream entry records its new size.
        dp->dsize += cluster_bytes(fs);
        // The p_ fields, saved by exfat_enter_dir, tell where this directory's own set lies in its
        // parent.
        res = exfat_load_at(fs, dp->p_sclust, dp->p_nofat, dp->p_size, dp->p_index);
        if (res == FR_OK) {
            uint8_t *x = fs->xdir;
            x[XDIR_GenFlags] = (uint8_t)(XFLAG_ALLOC | (dp->nofat ? XFLAG_NOFAT : 0));
            fat_st64(x + XDIR_ValidLen, dp->dsize);
            fat_st64(x + XDIR_DataLen, dp->dsize);
            res = exfat_update_set(fs, dp->p_sclust, dp->p_nofat, dp->p_size, dp->p_index);
        }
    }
    return res == FR_OK ? nc : 0xFFFFFFFF;
}

// ---- Paths ---------------------------------------------------------------------------------

FRESULT exfat_enter_dir(fat_dir_t *dp) {
    // Moves dp into the directory whose set was just loaded into xdir. dp must still be on that
    // set, since its position becomes the p_ fields.
    fat_volume_t *fs = dp->fs;
    const uint8_t *x = fs->xdir;
    if (!(fat_ld16(x + XDIR_Attr) & FAT_ATTR_DIR)) {
        return FR_NO_PATH;
    }
    uint32_t c = fat_ld32(x + XDIR_FstClus);
    uint64_t size = fat_ld64(x + XDIR_DataLen);
    bool nofat = x[XDIR_GenFlags] & XFLAG_NOFAT;
    // The size limit makes the later cast to 32 bits lossless, and a contiguous directory must lie
    // wholly inside the heap.
    if (c < 2 || c >= fs->n_fatent || size == 0 || size > (uint64_t)EXFAT_MAX_DIR_ENTRIES * 32 ||
        (nofat && (uint64_t)c + fat_ncl(fs, size) > fs->n_fatent)) {
        return FR_INT_ERR;
    }
    // Records that a path led through the directory starting at probe_clst.
    if (c == fs->probe_clst) {
        fs->probe_hit = 1;
    }
    // The parent's values must be saved before the lines below overwrite them.
    dp->p_sclust = dp->sclust;
    dp->p_nofat = dp->nofat;
    dp->p_size = dp->dsize;
    dp->p_index = dp->index;
    dp->sclust = c;
    dp->nofat = nofat;
    dp->dsize = (uint32_t)size;
    return FR_OK;
}

// A start cluster of 0 stands for the root in dp, and callers test for it.
static void set_root(fat_dir_t *dp) {
    dp->sclust = 0;
    dp->nofat = 0;
    dp->dsize = 0;
}

// Appends "/name" to the canonical path (cap bytes); false when it does not fit.
static bool path_push(char *canon, unsigned cap, const uint16_t *name) {
    unsigned n = (unsigned)strlen(canon);
    char tmp[FAT_MAX_LFN * 3 + 1];
    unsigned k = fat_utf16_to_utf8(name, tmp, sizeof tmp);
    // Counts the slash and the terminator: "/a" plus "bc" needs 6 bytes. When it does not fit,
    // canon stays unchanged.
    if (n + 1 + k + 1 > cap) {
        return false;
    }
    canon[n] = '/';
    memcpy(canon + n + 1, tmp, k + 1);
    return true;
}

// Walks the components of s from dp. With final set, the last component is the object
// looked up (dp sits on its set); otherwise every component must be a directory.
static FRESULT walk(fat_volume_t *fs, fat_dir_t *dp, const char *s, bool final, char *canon, unsigned cap,
                    bool *overflow, unsigned depth);

// The caller has already cut the last component off canon. On success dp is in that directory and
// canon has been built anew.
static FRESULT rewalk(fat_volume_t *fs, fat_dir_t *dp, char *canon, unsigned cap, unsigned depth) {
    // Back to the root, then down the canonical path again ("..": exFAT has no parent links).
    char copy[FAT_MAX_LFN + 1];
    // A copy is needed because walk rebuilds canon while it reads the path.
    memcpy(copy, canon, strlen(canon) + 1);
    canon[0] = 0;
    set_root(dp);
    bool overflow = false;
    return walk(fs, dp, copy, false, canon, cap, &overflow, depth + 1);
}

static FRESULT walk(fat_volume_t *fs, fat_dir_t *dp, const char *s, bool final, char *canon, unsigned cap,
                    bool *overflow, unsigned depth) {
    // follow starts at depth 0 and each rewalk adds one, so this bounds the recursion whatever the
    // path contains.
    if (depth > 2) {
        return FR_INT_ERR;
    }
    while (*s == '/' || *s == '\\') {
        s++;
    }
    // Control characters end the path as the terminator does. The cast keeps UTF-8 bytes above
    // 0x7F from comparing as negative.
    while ((uint8_t)*s >= 0x20) {
        FRESULT res = fat_create_name(dp, &s);
        if (res != FR_OK) {
            return res;
        }
        // Flags are copied because a rewalk below overwrites dp->sfn[11].
        uint8_t ns = dp->sfn[11];
        bool last = final && (ns & NS_LAST);
        if (ns & NS_DOT) {
            // A single dot changes nothing, and ".." in the root stays in the root.
            if (fs->lfn[1] == '.' && dp->sclust != 0) {
                // Once a name did not fit, canon no longer describes the current directory, so its
                // parent cannot be derived from it.
                if (*overflow) {
                    return FR_INVALID_NAME;
                }
                // "/a/b" becomes "/a"; "/a" becomes the empty string, which leads to the root.
                char *cut = strrchr(canon, '/');
                if (cut) {
                    *cut = 0;
                }
                res = rewalk(fs, dp, canon, cap, depth);
                if (res != FR_OK) {
                    return res;
                }
            }
            if (last) {
                // The path names a directory by dots, so there is no entry to sit on; NS_NONAME
                // tells the caller that dp itself is the result.
                dp->sfn[11] = NS_NONAME;
                return fat_dir_sdi(dp, 0);
            }
            continue;
        }
        res = exfat_dir_find(dp);
        if (res != FR_OK) {
            // A missing last component gives FR_NO_FILE, with dp still describing the directory
            // searched, while a missing one before it gives FR_NO_PATH.
            return res == FR_NO_FILE && !last ? FR_NO_PATH : res;
        }
        if (last) {
            return FR_OK;
        }
        res = exfat_enter_dir(dp);
        if (res != FR_OK) {
            return res;
        }
        // After an overflow nothing more is added, otherwise a short name could be attached to the
        // wrong parent. The name comes from lfn_rd, so canon has the spelling stored on disk.
        if (!*overflow && !path_push(canon, cap, fs->lfn_rd)) {
            *overflow = true;
        }
    }
    dp->sfn[11] = NS_NONAME;
    return fat_dir_sdi(dp, 0);
}

static FRESULT follow(fat_volume_t *fs, fat_dir_t *dp, const char *path, char *canon, bool *overflow) {
    dp->fs = fs;
    dp->lfn_index = 0xFFFFFFFF;
    set_root(dp);
    canon[0] = 0;
    *overflow = false;
    FRESULT res = FR_OK;
    // A relative path first walks the text of the current directory, which also fills canon, so
    // ".." can climb above the starting point.
    if (*path != '/' && *path != '\\' && fs->cwd[0]) {
        res = walk(fs, dp, fs->cwd, false, canon, sizeof fs->cwd, overflow, 0);
        if (res != FR_OK) {
            return res == FR_NO_FILE ? FR_NO_PATH : res;
        }
    }
    return walk(fs, dp, path, true, canon, sizeof fs->cwd, overflow, 0);
}

// On success either dp is on the object's set with xdir and lfn_rd loaded, or dp->sfn[11] has
// NS_NONAME and dp is the directory itself.
FRESULT exfat_follow_path(fat_volume_t *fs, fat_dir_t *dp, const char *path) {
    char canon[FAT_MAX_LFN + 1];
    bool overflow;
    return follow(fs, dp, path, canon, &overflow);
}

// The current directory is kept as canonical text along with its start cluster. Both change only
// after all checks have passed, so a failed call leaves the old directory in force.
FRESULT exfat_chdir(fat_volume_t *fs, const char *path) {
    char canon[FAT_MAX_LFN + 1];
    bool overflow;
    fat_dir_t dj = {};
    FRESULT res = follow(fs, &dj, path, canon, &overflow);
    if (res == FR_NO_FILE) {
        return FR_NO_PATH;
    }
    if (res != FR_OK) {
        return res;
    }
    // With NS_NONAME, dp already is the wanted directory; otherwise it sits on an entry that still
    // has to be entered and added to canon.
    if (!(dj.sfn[11] & NS_NONAME)) {
        res = exfat_enter_dir(&dj);
        if (res != FR_OK) {
            return res;
        }
        if (!overflow && !path_push(canon, sizeof canon, fs->lfn_rd)) {
            overflow = true;
        }
    }
    // The directory exists, but its path is too long to store, and relative paths could not be
    // resolved later.
    if (overflow) {
        return FR_NOT_ENOUGH_CORE;
    }
    fs->cdir = dj.sclust;
    memcpy(fs->cwd, canon, sizeof canon);
    return FR_OK;
}

// ---- Entries as seen by callers --------------------------------------------------------------

void exfat_fileinfo(fat_volume_t *fs, fat_fileinfo_t *fno) {
    // Reports the set last loaded, so xdir and lfn_rd must still belong to the entry meant.
    const uint8_t *x = fs->xdir;
    fat_utf16_to_utf8(fs->lfn_rd, fno->fname, sizeof fno->fname);
    fno->altname[0] = 0;
    fno->fattrib = (uint8_t)(fat_ld16(x + XDIR_Attr) & 0x3F);
    fno->fsize = (fno->fattrib & FAT_ATTR_DIR) ? 0 : fat_ld64(x + XDIR_DataLen);
    uint32_t t = fat_ld32(x + XDIR_ModTime);
    // The timestamp has the FAT layout: date in the upper 16 bits, time in the lower.
    fno->fdate = (uint16_t)(t >> 16);
    fno->ftime = (uint16_t)t;
}

// On FR_OK, dj is on the label entry and its sector is in the window; FR_NO_FILE means the root
// has none.
static FRESULT find_label(fat_volume_t *fs, fat_dir_t *dj) {
    dj->fs = fs;
    set_root(dj);
    FRESULT res = fat_dir_sdi(dj, 0);
    return res == FR_OK ? exfat_dir_read(dj, true) : res;
}

FRESULT exfat_getlabel(fat_volume_t *fs, char *label) {
    fat_dir_t dj = {};
    label[0] = 0;
    FRESULT res = find_label(fs, &dj);
    // A volume without a label is normal and gives an empty string.
    if (res == FR_NO_FILE) {
        return FR_OK;
    }
    if (res != FR_OK) {
        return res;
    }
    const uint8_t *e = fat_dir_entry(&dj);
    // The count comes from the disk and is cut to 11, so label needs 12 bytes with its terminator.
    unsigned n = e[1] > 11 ? 11 : e[1];
    // The caller's buffer holds 11 characters: those outside ASCII show as '?'.
    for (unsigned i = 0; i < n; i++) {
        uint16_t wc = fat_ld16(e + 2 + 2 * i);
        label[i] = (char)(wc >= 0x20 && wc < 0x7F ? wc : '?');
    }
    label[n] = 0;
    return FR_OK;
}

// The whole label is checked before the volume is touched, so an invalid one changes nothing.
FRESULT exfat_setlabel(fat_volume_t *fs, const char *label) {
    uint16_t name[11];
    unsigned n = 0;
    for (const char *p = label; *p;) {
        uint32_t u = fat_utf8_next(&p);
        // Each character must fit one UTF-16 unit, hence the limit of 0xFFFF. Values below 0x20
        // are refused before strchr, which would also match a 0 against its own terminator.
        if (u == 0xFFFFFFFF || u < 0x20 || u > 0xFFFF || n >= 11 || (u < 0x80 && strchr("\"*/:<>?\\|\x7F", (int)u))) {
            return FR_INVALID_NAME;
        }
        name[n++] = (uint16_t)u;
    }
    // Spaces count towards the 11 characters while reading and are trimmed only here; a label of
    // spaces alone becomes empty.
    while (n > 0 && name[n - 1] == ' ') {
        n--;
    }
    fat_dir_t dj = {};
    FRESULT res = find_label(fs, &dj);
    if (res == FR_NO_FILE) {
        // Nothing to clear, so no entry is created for an empty label.
        if (n == 0) {
            return FR_OK;
        }
        // A new label entry in the first free slot of the root.
        set_root(&dj);
        res = fat_dir_sdi(&dj, 0);
        while (res == FR_OK) {
            res = fat_move_window(fs, dj.sect);
            if (res != FR_OK || !(fat_dir_entry(&dj)[0] & 0x80)) {
                break;
            }
            res = fat_dir_next(&dj, true);
        }
    }
    if (res == FR_OK) {
        res = fat_move_window(fs, dj.sect);
    }
    if (res != FR_OK) {
        return res;
    }
    uint8_t *e = fat_dir_entry(&dj);
    // An existing label is overwritten in place. An empty one keeps its entry with a count of 0,
    // which exfat_getlabel returns as an empty string.
    memset(e, 0, 32);
    e[0] = XET_LABEL;
    e[1] = (uint8_t)n;
    for (unsigned i = 0; i < n; i++) {
        fat_st16(e + 2 + 2 * i, name[i]);
    }
    fs->wflag = 1;
    return FR_OK;
}
