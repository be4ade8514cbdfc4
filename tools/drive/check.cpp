// Consistency check of a mounted FAT volume, read straight from the image: FAT copies agree,
// every chain is in range, loop-free and as long as its file, no cluster belongs to two owners,
// no allocated cluster is unowned, directory entries are well formed, and the FSInfo counts
// and the FAT32 backup boot sector match.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tools/drive/image.h"

namespace {

uint16_t ld16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t ld32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

struct checker {
    fat_volume_t *fs;
    drive_image *img;
    FILE *out;
    unsigned problems = 0;
    std::vector<uint32_t> fat;      // entries of the first FAT (raw, masked)
    std::vector<uint32_t> owner;    // 0 free/unowned, else 1 + index of the owning object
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
    uint32_t bad_mark() const { return eoc_min() - 1; }

    bool load_fat(uint32_t base, std::vector<uint32_t> &v) {
        std::vector<uint8_t> raw((size_t)fs->fsize * FAT_SECTOR_SIZE);
        if (!read(base, raw.data(), fs->fsize)) {
            return false;
        }
        v.assign(fs->n_fatent, 0);
        for (uint32_t c = 0; c < fs->n_fatent; c++) {
            if (fs->fs_type == FAT_FS_FAT12) {
                uint32_t bc = c + c / 2;
                uint32_t w = raw[bc] | raw[bc + 1] << 8;
                v[c] = (c & 1) ? w >> 4 : w & 0xFFF;
            } else if (fs->fs_type == FAT_FS_FAT16) {
                v[c] = ld16(&raw[c * 2]);
            } else {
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
            if (c < 2 || c >= fs->n_fatent) {
                problem(who + ": chain runs out of range (cluster " + std::to_string(c) + ")");
                return 0;
            }
            if (owner[c] == id) {
                problem(who + ": chain loops at cluster " + std::to_string(c));
                return 0;
            }
            if (owner[c] != 0) {
                problem(who + ": cross-linked with " + owners[owner[c] - 1] + " at cluster " + std::to_string(c));
                return 0;
            }
            owner[c] = id;
            if (clusters) {
                clusters->push_back(c);
            }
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

    static bool lfn_entry(const uint8_t *e) { return (e[11] & 0x3F) == 0x0F; }

    void check_dir(uint32_t clst, const std::string &path, uint32_t parent, int depth) {
        if (depth > 64) {
            problem(path + ": directories nested too deeply");
            return;
        }
        std::vector<uint8_t> data;
        if (clst == 0 && fs->fs_type != FAT_FS_FAT32) {
            uint32_t n = fs->n_rootdir / 16;
            data.resize((size_t)n * FAT_SECTOR_SIZE);
            if (!read(fs->dirbase, data.data(), n)) {
                problem("/: unreadable root directory");
                return;
            }
        } else {
            uint32_t start = clst == 0 ? fs->dirbase : clst;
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
                uint32_t s = fs->database + (cl[i] - 2) * fs->csize;
                if (!read(s, &data[i * fs->csize * FAT_SECTOR_SIZE], fs->csize)) {
                    problem(path + ": unreadable directory cluster");
                    return;
                }
            }
        }
        size_t n = data.size() / 32;
        unsigned lfn_left = 0;
        uint8_t lfn_sum = 0;
        bool ended = false;
        uint32_t bcs = fs->csize * FAT_SECTOR_SIZE;
        for (size_t i = 0; i < n; i++) {
            const uint8_t *e = &data[i * 32];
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
                if (c < 0x20 && !(k == 0 && c == 0x05)) {
                    problem(where + ": bad character in short name");
                    break;
                }
                if (!dot && strchr("\"*+,./:;<=>?[\\]|", c) && c) {
                    problem(where + ": bad character in short name");
                    break;
                }
            }
            uint32_t c = ld16(e + 26) | (fs->fs_type == FAT_FS_FAT32 ? (uint32_t)ld16(e + 20) << 16 : 0);
            if (dot) {
                bool is_dot = memcmp(e, ".          ", 11) == 0;
                bool is_dotdot = memcmp(e, "..         ", 11) == 0;
                if (clst == 0 || (!is_dot && !is_dotdot) || !(attr & 0x10)) {
                    problem(where + ": bad dot entry");
                } else if (is_dot && c != clst) {
                    problem(path + ": '.' points elsewhere");
                } else if (is_dotdot) {
                    uint32_t p = (fs->fs_type == FAT_FS_FAT32 && parent == fs->dirbase) ? 0 : parent;
                    if (c != p && !(fs->fs_type == FAT_FS_FAT32 && c == fs->dirbase && p == 0)) {
                        problem(path + ": '..' points elsewhere");
                    }
                }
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
                uint32_t need = (uint32_t)(((uint64_t)size + bcs - 1) / bcs);
                if (c == 0) {
                    if (size != 0) {
                        problem(where + ": non-empty file without clusters");
                    }
                    continue;
                }
                uint32_t got = walk(c, path + "/" + name_of(e));
                if (got && got != need) {
                    problem(path + "/" + name_of(e) + ": size " + std::to_string(size) + " needs " +
                            std::to_string(need) + " clusters, chain has " + std::to_string(got));
                }
            }
        }
        if (lfn_left && lfn_left != 0) {
            problem(path + ": long name without its short entry");
        }
    }

    static std::string name_of(const uint8_t *e) {
        std::string s;
        for (int k = 0; k < 8 && e[k] != ' '; k++) s += (char)e[k];
        if (e[8] != ' ') {
            s += '.';
            for (int k = 8; k < 11 && e[k] != ' '; k++) s += (char)e[k];
        }
        return s;
    }

    void run() {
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
            if (read(fs->volbase, b) && ld16(b + 50) && read(fs->volbase + ld16(b + 50), bk) &&
                memcmp(b, bk, FAT_SECTOR_SIZE) != 0) {
                problem("backup boot sector differs from the boot sector");
            }
            if (read(fs->volbase + ld16(b + 48), fi) && ld32(fi) == 0x41615252) {
                uint32_t fc = ld32(fi + 488);
                if (fc != 0xFFFFFFFF && fc != nfree) {
                    problem("FSInfo free count " + std::to_string(fc) + " but " + std::to_string(nfree) +
                            " clusters are free");
                }
            }
        }
    }
};

}  // namespace

unsigned drive_check(fat_volume_t *fs, drive_image *img, FILE *out) {
    checker c{fs, img, out};
    c.run();
    return c.problems;
}
