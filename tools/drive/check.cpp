// Consistency check of a mounted FAT volume, read straight from the image: FAT copies agree,
// every chain is in range, loop-free and as long as its file, no cluster belongs to two owners,
// no allocated cluster is unowned, directory entries are well formed, and the FSInfo counts
// and the FAT32 backup boot sector match. For exFAT: the boot checksum and backup region,
// entry-set checksums and name hashes, chains and contiguous runs against the allocation
// bitmap (a cluster in use must be marked, a marked one must be in use).
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tools/drive/image.h"

namespace {

// Assembles little-endian values byte by byte, so p needs no alignment: bytes 34 12 give 0x1234.
uint16_t ld16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t ld32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// The run methods load the table into fat, size owner to match, and then walk the directory tree
// from the root. Each object reached claims its clusters in owner, and a final sweep compares
// those claims with what the volume says is allocated. Problems are printed and counted as they
// are found, and checking goes on where it can.
struct checker {
    fat_volume_t *fs;
    drive_image *img;
    FILE *out;
    unsigned problems = 0;
    std::vector<uint32_t> fat;      // entries of the first FAT (raw, masked)
    std::vector<uint32_t> owner;    // 0 free/unowned, else 1 + index of the owning object
    // An id is the size of this list just after the name is pushed, so ids start at 1 and
    // owners[id - 1] gives the name back.
    std::vector<std::string> owners;
    std::set<uint32_t> dirs_seen;

    void problem(const std::string &s) {
        problems++;
        fprintf(out, "%s\n", s.c_str());
    }

    bool read(uint32_t sect, uint8_t *buf, unsigned n = 1) {
        return drive_image_ops.read(img, buf, sect, n) == DISK_OK;
    }

    uint32_t eoc_min() const {
        return fs->fs_type == FAT_FS_FAT12 ? 0xFF8 : fs->fs_type == FAT_FS_FAT16 ? 0xFFF8 : 0x0FFFFFF8;
    }
    // The bad-cluster mark sits just below the end-of-chain range: 0xFF7, 0xFFF7 or 0x0FFFFFF7.
    uint32_t bad_mark() const { return eoc_min() - 1; }

    bool load_fat(uint32_t base, std::vector<uint32_t> &v) {
        std::vector<uint8_t> raw((size_t)fs->fsize * FAT_SECTOR_SIZE);
        if (!read(base, raw.data(), fs->fsize)) {
            return false;
        }
        v.assign(fs->n_fatent, 0);
        for (uint32_t c = 0; c < fs->n_fatent; c++) {
            if (fs->fs_type == FAT_FS_FAT12) {
                // FAT12 packs two entries into three bytes. From 21 43 65, entry 0 reads 0x4321
                // and keeps the low twelve bits, 0x321; entry 1 starts at byte 1, reads 0x6543 and
                // shifts down to 0x654.
                uint32_t bc = c + c / 2;
                uint32_t w = raw[bc] | raw[bc + 1] << 8;
                v[c] = (c & 1) ? w >> 4 : w & 0xFFF;
            } else if (fs->fs_type == FAT_FS_FAT16) {
                v[c] = ld16(&raw[c * 2]);
            } else {
                // The top four bits of a FAT32 entry are reserved, so they are dropped and cannot
                // make two copies differ.
                v[c] = ld32(&raw[c * 4]) & 0x0FFFFFFF;
            }
        }
        return true;
    }

    // Follows a chain, claiming its clusters for `who`; returns its length (0 on a broken chain).
    uint32_t walk(uint32_t start, const std::string &who, std::vector<uint32_t> *clusters = nullptr) {
        owners.push_back(who);
        uint32_t id = (uint32_t)owners.size();
        uint32_t c = start, n = 0;
        for (;;) {
            // Clusters 0 and 1 do not exist in the data area. This test must come before owner and
            // fat are indexed, since c comes from the disk.
            if (c < 2 || c >= fs->n_fatent) {
                problem(who + ": chain runs out of range (cluster " + std::to_string(c) + ")");
                return 0;
            }
            // Tested before the cross-link case, because a cluster already claimed by this same
            // chain is a loop. Every turn claims a new cluster, so the walk ends after at most
            // n_fatent - 2 steps.
            if (owner[c] == id) {
                problem(who + ": chain loops at cluster " + std::to_string(c));
                return 0;
            }
            if (owner[c] != 0) {
                problem(who + ": cross-linked with " + owners[owner[c] - 1] + " at cluster " + std::to_string(c));
                return 0;
            }
            // Claims stay in place when the chain later proves broken, so those clusters are not
            // reported again as lost.
            owner[c] = id;
            if (clusters) {
                clusters->push_back(c);
            }
            // Counted before the entry is read, so the last cluster is included: 5 -> 6 -> end
            // returns 2.
            n++;
            uint32_t v = fat[c];
            if (v == 0) {
                problem(who + ": chain reaches free cluster " + std::to_string(c));
                return 0;
            }
            if (v >= eoc_min()) {
                return n;
            }
            if (v == bad_mark()) {
                problem(who + ": chain reaches a bad cluster");
                return 0;
            }
            c = v;
        }
    }

    // Has to be tested before the volume label bit 0x08, which is also set in 0x0F.
    static bool lfn_entry(const uint8_t *e) { return (e[11] & 0x3F) == 0x0F; }

    // A clst of 0 stands for the root, and the same 0 is handed to its subdirectories as their
    // parent. Recursion claims each subdirectory's clusters through walk before reading its
    // entries.
    void check_dir(uint32_t clst, const std::string &path, uint32_t parent, int depth) {
        if (depth > 64) {
            problem(path + ": directories nested too deeply");
            return;
        }
        std::vector<uint8_t> data;
        // The FAT12 and FAT16 root is a fixed run of sectors outside the cluster area, so it has
        // no chain to walk and claims nothing. Sixteen 32-byte entries fill 512 bytes, so 512
        // entries take 32 sectors.
        if (clst == 0 && fs->fs_type != FAT_FS_FAT32) {
            uint32_t n = fs->n_rootdir / 16;
            data.resize((size_t)n * FAT_SECTOR_SIZE);
            if (!read(fs->dirbase, data.data(), n)) {
                problem("/: unreadable root directory");
                return;
            }
        } else {
            uint32_t start = clst == 0 ? fs->dirbase : clst;
            // Recorded before walking, so a directory reached twice is reported as a cycle and not
            // as a cross-link with itself.
            if (!dirs_seen.insert(start).second) {
                problem(path + ": directory cycle");
                return;
            }
            std::vector<uint32_t> cl;
            if (walk(start, path.empty() ? "/" : path, &cl) == 0) {
                return;
            }
            data.resize((size_t)cl.size() * fs->csize * FAT_SECTOR_SIZE);
            for (size_t i = 0; i < cl.size(); i++) {
                // Numbering starts at 2, so database is the first sector of cluster 2. With 8
                // sectors per cluster, cluster 5 starts at database + 24.
                uint32_t s = fs->database + (cl[i] - 2) * fs->csize;
                if (!read(s, &data[i * fs->csize * FAT_SECTOR_SIZE], fs->csize)) {
                    problem(path + ": unreadable directory cluster");
                    return;
                }
            }
        }
        size_t n = data.size() / 32;
        // State of the long name being read: 0 when none is pending, otherwise the fragment number
        // expected next, or 0x100 once all fragments are in and the short entry must follow.
        unsigned lfn_left = 0;
        uint8_t lfn_sum = 0;
        bool ended = false;
        uint32_t bcs = fs->csize * FAT_SECTOR_SIZE;
        for (size_t i = 0; i < n; i++) {
            const uint8_t *e = &data[i * 32];
            // A zero first byte ends the directory; whatever lies behind it is ignored.
            if (e[0] == 0) {
                ended = true;
            }
            if (ended) {
                continue;
            }
            if (e[0] == 0xE5) {
                if (lfn_left) {
                    problem(path + ": long name without its short entry");
                }
                lfn_left = 0;
                continue;
            }
            std::string where = path + "/" + std::string((const char *)e, 11);
            if (lfn_entry(e)) {
                if (e[0] & 0x40) {
                    if (lfn_left) {
                        problem(path + ": long name without its short entry");
                    }
                    // Fragments are stored last one first, and 0x40 marks that last one. For 0x43,
                    // 0x02, 0x01 the counter goes from 3 to 2, then 1, then 0x100. A further
                    // fragment cannot match 0x100 and counts as stray.
                    lfn_left = e[0] & 0x3F;
                    lfn_sum = e[13];
                    if (lfn_left == 0 || lfn_left > 20) {
                        problem(path + ": bad long-name entry");
                        lfn_left = 0;
                        continue;
                    }
                } else if (lfn_left == 0 || (e[0] & 0x3F) != lfn_left || e[13] != lfn_sum) {
                    problem(path + ": stray long-name entry");
                    lfn_left = 0;
                    continue;
                }
                lfn_left--;
                if (lfn_left == 0) {
                    lfn_left = 0x100;   // expecting the short entry next
                }
                continue;
            }
            if (lfn_left == 0x100) {
                uint8_t sum = 0;
                for (int k = 0; k < 11; k++) {
                    // Rotates the sum right by one bit before adding the next byte, so a sum of 1
                    // becomes 0x80. All fragments carry this checksum of the short name, which
                    // ties them to their entry.
                    sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + e[k]);
                }
                if (sum != lfn_sum) {
                    problem(where + ": long name checksum does not match");
                }
            } else if (lfn_left) {
                problem(where + ": incomplete long name");
            }
            lfn_left = 0;
            uint8_t attr = e[11];
            if (attr & 0x08) {
                if (clst != 0) {
                    problem(where + ": volume label outside the root");
                }
                continue;
            }
            bool dot = e[0] == '.';
            for (int k = 0; k < 11; k++) {
                uint8_t c = e[k];
                // A first byte of 0x05 is legal: it stands for 0xE5, which would otherwise mark
                // the entry as deleted.
                if (c < 0x20 && !(k == 0 && c == 0x05)) {
                    problem(where + ": bad character in short name");
                    break;
                }
                // Dot entries skip this test because the set contains the dot, which is implied
                // and never stored in an ordinary short name.
                if (!dot && strchr("\"*+,./:;<=>?[\\]|", c) && c) {
                    problem(where + ": bad character in short name");
                    break;
                }
            }
            // Only FAT32 uses the upper half of the start cluster: 0x0001 at byte 20 and 0x2345 at
            // byte 26 give 0x12345.
            uint32_t c = ld16(e + 26) | (fs->fs_type == FAT_FS_FAT32 ? (uint32_t)ld16(e + 20) << 16 : 0);
            if (dot) {
                bool is_dot = memcmp(e, ".          ", 11) == 0;
                bool is_dotdot = memcmp(e, "..         ", 11) == 0;
                if (clst == 0 || (!is_dot && !is_dotdot) || !(attr & 0x10)) {
                    problem(where + ": bad dot entry");
                } else if (is_dot && c != clst) {
                    problem(path + ": '.' points elsewhere");
                } else if (is_dotdot) {
                    // A '..' that leads to the root is stored as 0. On FAT32 the root's real
                    // cluster number is accepted too.
                    uint32_t p = (fs->fs_type == FAT_FS_FAT32 && parent == fs->dirbase) ? 0 : parent;
                    if (c != p && !(fs->fs_type == FAT_FS_FAT32 && c == fs->dirbase && p == 0)) {
                        problem(path + ": '..' points elsewhere");
                    }
                }
                // Dot entries are not followed, since they lead back to directories already being
                // checked.
                continue;
            }
            if (attr & 0x10) {
                if (c == 0 || (fs->fs_type == FAT_FS_FAT32 && c == fs->dirbase)) {
                    problem(where + ": directory without clusters");
                    continue;
                }
                check_dir(c, path + "/" + name_of(e), clst, depth + 1);
            } else {
                uint32_t size = ld32(e + 28);
                // Rounds up in 64 bits, because adding bcs - 1 to a size near 4 GiB would overflow
                // 32. With 4096-byte clusters, 4097 bytes need 2.
                uint32_t need = (uint32_t)(((uint64_t)size + bcs - 1) / bcs);
                if (c == 0) {
                    if (size != 0) {
                        problem(where + ": non-empty file without clusters");
                    }
                    continue;
                }
                uint32_t got = walk(c, path + "/" + name_of(e));
                // A result of 0 means walk has already reported the chain. A file of size 0 that
                // still has clusters is caught here, with need at 0.
                if (got && got != need) {
                    problem(path + "/" + name_of(e) + ": size " + std::to_string(size) + " needs " +
                            std::to_string(need) + " clusters, chain has " + std::to_string(got));
                }
            }
        }
        // Catches a long name that was still waiting for its short entry when the directory ended.
        if (lfn_left && lfn_left != 0) {
            problem(path + ": long name without its short entry");
        }
    }

    // Drops the space padding and puts the dot back: "README  TXT" becomes README.TXT.
    static std::string name_of(const uint8_t *e) {
        std::string s;
        for (int k = 0; k < 8 && e[k] != ' '; k++) s += (char)e[k];
        if (e[8] != ' ') {
            s += '.';
            for (int k = 8; k < 11 && e[k] != ' '; k++) s += (char)e[k];
        }
        return s;
    }


    // ---- exFAT ----
    std::vector<uint8_t> bitmap;
    uint32_t bcs() const { return fs->csize * FAT_SECTOR_SIZE; }

    // Claims ncl clusters of an object: a contiguous run, or its FAT chain when chained.
    uint32_t claim(uint32_t start, bool nofat, uint32_t ncl, const std::string &who, std::vector<uint32_t> *cl) {
        // For a chained object ncl is ignored; the caller compares the returned length with what
        // the size calls for.
        if (!nofat) {
            return walk_x(start, who, cl);
        }
        owners.push_back(who);
        uint32_t id = (uint32_t)owners.size();
        // A contiguous run is defined by start and length alone, so the FAT is not consulted:
        // start 10 with 3 clusters claims 10, 11 and 12.
        for (uint32_t i = 0; i < ncl; i++) {
            uint32_t c = start + i;
            if (c < 2 || c >= fs->n_fatent) {
                problem(who + ": run goes out of range");
                return 0;
            }
            if (owner[c]) {
                problem(who + ": cross-linked with " + owners[owner[c] - 1] + " at cluster " + std::to_string(c));
                return 0;
            }
            owner[c] = id;
            if (cl) cl->push_back(c);
        }
        return ncl;
    }

    // The exFAT counterpart of walk, with 0xFFFFFFFF as the only end mark. A free entry of 0 needs
    // no test of its own, since it fails the range check on the next turn.
    uint32_t walk_x(uint32_t c, const std::string &who, std::vector<uint32_t> *cl) {
        owners.push_back(who);
        uint32_t id = (uint32_t)owners.size(), n = 0;
        for (;;) {
            if (c < 2 || c >= fs->n_fatent) {
                problem(who + ": chain runs out of range (cluster " + std::to_string(c) + ")");
                return 0;
            }
            if (owner[c] == id) {
                problem(who + ": chain loops at cluster " + std::to_string(c));
                return 0;
            }
            if (owner[c]) {
                problem(who + ": cross-linked with " + owners[owner[c] - 1] + " at cluster " + std::to_string(c));
                return 0;
            }
            owner[c] = id;
            if (cl) cl->push_back(c);
            n++;
            uint32_t v = fat[c];
            if (v == 0xFFFFFFFF) return n;
            c = v;
        }
    }

    static uint16_t sum16(uint16_t s, const uint8_t *e, bool first) {
        for (int i = 0; i < 32; i++) {
            // Bytes 2 and 3 of the first entry hold the checksum itself and so are left out of it.
            if (first && (i == 2 || i == 3)) continue;
            s = (uint16_t)(((s & 1) ? 0x8000 : 0) + (s >> 1) + e[i]);
        }
        return s;
    }

    // The root is passed with size 0, as no entry states its length, which turns off the size
    // comparison. No list of visited directories is needed: a directory reached again fails in
    // claim as cross-linked.
    void check_xdir(uint32_t start, bool nofat, uint64_t size, const std::string &path, int depth) {
        if (depth > 64) {
            problem(path + ": directories nested too deeply");
            return;
        }
        std::vector<uint32_t> cl;
        uint32_t n = claim(start, nofat, (uint32_t)((size + bcs() - 1) / bcs()), path.empty() ? "/" : path, &cl);
        if (n == 0) return;
        // An exFAT directory occupies whole clusters, so its size must match exactly, without
        // rounding.
        if (size && (uint64_t)n * bcs() != size) {
            problem(path + ": directory size " + std::to_string(size) + " but " + std::to_string(n) + " clusters");
        }
        std::vector<uint8_t> data((size_t)cl.size() * bcs());
        for (size_t i = 0; i < cl.size(); i++) {
            if (!read(fs->database + (cl[i] - 2) * fs->csize, &data[i * bcs()], fs->csize)) {
                problem(path + ": unreadable directory cluster");
                return;
            }
        }
        size_t count = data.size() / 32;
        for (size_t i = 0; i < count; i++) {
            const uint8_t *e = &data[i * 32];
            if (e[0] == 0) {
                // Bit 0x80 of the type byte marks an entry in use, and none may be set behind the
                // end mark. One report per directory is enough.
                for (size_t k = i + 1; k < count; k++) {
                    if (data[k * 32] & 0x80) {
                        problem(path + ": entries in use after the end mark");
                        break;
                    }
                }
                break;
            }
            if (e[0] == 0x81 && start == fs->dirbase) {
                uint64_t len = ld32(e + 24) | (uint64_t)ld32(e + 28) << 32;
                // The bitmap and the up-case table have no directory entry set of their own.
                // Claiming their chains here keeps their clusters from being counted as marked but
                // unused.
                claim(ld32(e + 20), false, 0, "allocation bitmap", nullptr);
                (void)len;
                continue;
            }
            if (e[0] == 0x82 && start == fs->dirbase) {
                claim(ld32(e + 20), false, 0, "up-case table", nullptr);
                continue;
            }
            // Skips labels and deleted sets, whose type has lost bit 0x80 (0x85 becomes 0x05), and
            // also the secondary entries left over when a bad set is abandoned.
            if (e[0] != 0x85) {
                continue;
            }
            unsigned nsec = e[1];
            // A set needs at least a stream entry and one name entry. The upper bound keeps all
            // later reads through e inside data: i = 10 with nsec = 2 uses entries 10 to 12.
            if (nsec < 2 || i + nsec >= count) {
                problem(path + ": entry set runs past the directory");
                continue;
            }
            uint16_t sum = 0;
            for (unsigned k = 0; k <= nsec; k++) sum = sum16(sum, e + k * 32, k == 0);
            const uint8_t *st = e + 32;
            unsigned nl = st[3];
            std::u16string name;
            // Each name entry holds 15 UTF-16 units after two bytes. Unit 17 is in entry 3 at
            // position 2, so at byte 3 * 32 + 2 + 4 = 102. The second condition stops at the end
            // of the set even if the stated length is larger.
            for (unsigned k = 0; k < nl && 2 + k / 15 <= nsec; k++) name += (char16_t)ld16(e + (2 + k / 15) * 32 + 2 + 2 * (k % 15));
            std::string shown;
            for (char16_t c : name) shown += c < 0x80 ? (char)c : '?';
            std::string where = path + "/" + shown;
            if (sum != ld16(e + 2)) {
                problem(where + ": entry set checksum does not match");
            }
            // The name length decides how many entries are required: 16 units need 2 name entries,
            // plus the stream entry, so nsec must be at least 3.
            if (st[0] != 0xC0 || nl == 0 || nsec < 1 + (nl + 14) / 15) {
                problem(where + ": malformed entry set");
                continue;
            }
            uint16_t h = 0;
            for (char16_t c : name) {
                // The hash is taken over the upper-cased name, low byte before high byte. Only
                // ASCII letters are converted here, so the comparison below is limited to names
                // that are entirely ASCII.
                uint16_t u = (c >= 'a' && c <= 'z') ? (uint16_t)(c - 32) : (uint16_t)c;
                h = (uint16_t)(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u & 0xFF));
                h = (uint16_t)(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u >> 8));
            }
            bool ascii = true;
            for (char16_t c : name) ascii = ascii && c < 0x80;
            if (ascii && h != ld16(st + 4)) {
                problem(where + ": name hash does not match");
            }
            uint64_t vdl = ld32(st + 8) | (uint64_t)ld32(st + 12) << 32;
            uint64_t len = ld32(st + 24) | (uint64_t)ld32(st + 28) << 32;
            uint32_t c = ld32(st + 20);
            // This flag marks a contiguous allocation, whose FAT entries carry no chain.
            bool nf = st[1] & 2;
            if (vdl > len) {
                problem(where + ": valid length beyond the size");
            }
            uint32_t need = (uint32_t)((len + bcs() - 1) / bcs());
            if (ld16(e + 4) & 0x10) {
                if (c == 0 || len == 0) {
                    problem(where + ": directory without clusters");
                } else {
                    check_xdir(c, nf, len, where, depth + 1);
                }
            } else if (c == 0) {
                if (len != 0) problem(where + ": non-empty file without clusters");
            } else {
                uint32_t got = claim(c, nf, need, where, nullptr);
                // A contiguous run returns the count it was given, so a length mismatch can only
                // come from a chained file.
                if (got && got != need) {
                    problem(where + ": size " + std::to_string(len) + " needs " + std::to_string(need) +
                            " clusters, chain has " + std::to_string(got));
                }
            }
            // Steps over the secondary entries; with i = 10 and nsec = 2 the loop goes on at 13.
            i += nsec;
        }
    }

    void run_exfat() {
        uint8_t b[FAT_SECTOR_SIZE];
        uint32_t sum = 0;
        std::vector<uint8_t> main_region(12 * FAT_SECTOR_SIZE), backup(12 * FAT_SECTOR_SIZE);
        if (!read(fs->volbase, main_region.data(), 12) || !read(fs->volbase + 12, backup.data(), 12)) {
            problem("unreadable boot region");
            return;
        }
        for (unsigned s = 0; s < 11; s++) {
            for (unsigned i = 0; i < FAT_SECTOR_SIZE; i++) {
                // These bytes hold the volume flags and the percentage in use, which change while
                // the volume is mounted and are therefore excluded from the checksum.
                if (s == 0 && (i == 106 || i == 107 || i == 112)) continue;
                sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + main_region[s * FAT_SECTOR_SIZE + i];
            }
        }
        // The twelfth sector repeats the 32-bit checksum from start to end, and every copy must
        // match.
        for (unsigned i = 0; i < FAT_SECTOR_SIZE; i += 4) {
            if (ld32(&main_region[11 * FAT_SECTOR_SIZE + i]) != sum) {
                problem("boot checksum does not match");
                break;
            }
        }
        // Starts at byte 120, past the changeable bytes, so a stale flag or percentage in the
        // backup is not a difference.
        if (memcmp(main_region.data() + 120, backup.data() + 120, 12 * FAT_SECTOR_SIZE - 120) != 0) {
            problem("backup boot region differs from the boot region");
        }
        (void)b;
        std::vector<uint8_t> raw((size_t)fs->fsize * FAT_SECTOR_SIZE);
        if (!read(fs->fatbase, raw.data(), fs->fsize)) {
            problem("unreadable FAT");
            return;
        }
        fat.assign(fs->n_fatent, 0);
        for (uint32_t c = 0; c < fs->n_fatent; c++) fat[c] = ld32(&raw[c * 4]);
        // One bit per cluster, beginning with cluster 2. With n_fatent 1002 that is 1000 bits or
        // 125 bytes, which the next line rounds up to a full sector because reads work in whole
        // sectors.
        uint32_t nbytes = (fs->n_fatent - 2 + 7) / 8;
        bitmap.assign(((nbytes + FAT_SECTOR_SIZE - 1) / FAT_SECTOR_SIZE) * FAT_SECTOR_SIZE, 0);
        if (!read(fs->bitbase, bitmap.data(), (uint32_t)(bitmap.size() / FAT_SECTOR_SIZE))) {
            problem("unreadable allocation bitmap");
            return;
        }
        owner.assign(fs->n_fatent, 0);
        check_xdir(fs->dirbase, false, 0, "", 0);
        uint32_t lost = 0, unmarked = 0;
        for (uint32_t c = 2; c < fs->n_fatent; c++) {
            // Cluster 10 is bit 8 of the map, that is byte 1, bit 0.
            bool marked = bitmap[(c - 2) / 8] & (1u << ((c - 2) % 8));
            if (owner[c] && !marked) {
                // Names the first five clusters and only counts the others, so 7 unmarked clusters
                // give five lines and then "2 more".
                if (unmarked++ < 5) {
                    problem(owners[owner[c] - 1] + ": cluster " + std::to_string(c) + " is free in the bitmap");
                }
            } else if (!owner[c] && marked) {
                lost++;
            }
        }
        if (unmarked > 5) problem(std::to_string(unmarked - 5) + " more clusters in use but free in the bitmap");
        if (lost) problem(std::to_string(lost) + " clusters marked in the bitmap but not in use");
    }

    // The first FAT is the one used for walking; the others are only compared with it. owner must
    // be sized before check_dir starts, because walk indexes it by cluster.
    void run() {
        if (fs->fs_type == FAT_FS_EXFAT) {
            run_exfat();
            return;
        }
        if (!load_fat(fs->fatbase, fat)) {
            problem("unreadable FAT");
            return;
        }
        for (unsigned i = 1; i < fs->n_fats; i++) {
            std::vector<uint32_t> copy;
            if (!load_fat(fs->fatbase + i * fs->fsize, copy) || copy != fat) {
                problem("FAT copy " + std::to_string(i + 1) + " differs from the first");
            }
        }
        owner.assign(fs->n_fatent, 0);
        check_dir(0, "", 0, 0);
        uint32_t lost = 0, nfree = 0;
        for (uint32_t c = 2; c < fs->n_fatent; c++) {
            if (fat[c] == 0) {
                nfree++;
            } else if (owner[c] == 0 && fat[c] != bad_mark()) {
                lost++;
            }
        }
        if (lost) {
            problem(std::to_string(lost) + " clusters in lost chains");
        }
        if (fs->fs_type == FAT_FS_FAT32) {
            uint8_t b[FAT_SECTOR_SIZE], bk[FAT_SECTOR_SIZE], fi[FAT_SECTOR_SIZE];
            // Byte 50 holds the backup's sector number, and 0 means there is none to compare.
            if (read(fs->volbase, b) && ld16(b + 50) && read(fs->volbase + ld16(b + 50), bk) &&
                memcmp(b, bk, FAT_SECTOR_SIZE) != 0) {
                problem("backup boot sector differs from the boot sector");
            }
            if (read(fs->volbase + ld16(b + 48), fi) && ld32(fi) == 0x41615252) {
                uint32_t fc = ld32(fi + 488);
                // 0xFFFFFFFF means that the free count is unknown, so only a real number is
                // compared with the count from the FAT.
                if (fc != 0xFFFFFFFF && fc != nfree) {
                    problem("FSInfo free count " + std::to_string(fc) + " but " + std::to_string(nfree) +
                            " clusters are free");
                }
            }
        }
    }
};

}  // namespace

// Returns the number of problems printed to out, so 0 means that none was found. The braces fill
// the first three members in declaration order, which must stay fs, img, out.
unsigned drive_check(fat_volume_t *fs, drive_image *img, FILE *out) {
    checker c{fs, img, out};
    c.run();
    return c.problems;
}
