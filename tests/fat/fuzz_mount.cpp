// Mutation fuzzer for the FAT engine: builds small valid volumes, flips random bytes in their
// metadata, then mounts, walks every directory, reads every file and makes a few changes.
// Any crash, hang or sanitizer report is a bug; the result codes themselves are not judged.
//
//   fat-fuzz [--iterations N] [--seed S] [--corpus DIR] [--save DIR]
// Images in --corpus (earlier crashers) run first; --save keeps each input before it runs
// (as DIR/last.img) so a crash leaves its reproducer behind.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/fat/fat.h"
#include "lib/fat/fat_internal.h"

namespace {

// The device is `sectors` long; only the first data.size() bytes are stored (the rest reads
// as zeros and drops writes), which keeps a FAT32-sized volume cheap to copy.
struct mem_disk {
    std::vector<uint8_t> data;
    uint32_t sectors;
};

int md_read(void *d, uint8_t *buf, uint32_t sector, unsigned count) {
    auto *m = static_cast<mem_disk *>(d);
    if ((uint64_t)sector + count > m->sectors) return DISK_ERROR;
    for (unsigned i = 0; i < count; i++) {
        size_t at = (size_t)(sector + i) * 512;
        if (at + 512 <= m->data.size()) memcpy(buf + i * 512, &m->data[at], 512);
        else memset(buf + i * 512, 0, 512);
    }
    return DISK_OK;
}
int md_write(void *d, const uint8_t *buf, uint32_t sector, unsigned count) {
    auto *m = static_cast<mem_disk *>(d);
    if ((uint64_t)sector + count > m->sectors) return DISK_ERROR;
    for (unsigned i = 0; i < count; i++) {
        size_t at = (size_t)(sector + i) * 512;
        if (at + 512 <= m->data.size()) memcpy(&m->data[at], buf + i * 512, 512);
    }
    return DISK_OK;
}
int md_ioctl(void *d, uint8_t cmd, void *buf) {
    auto *m = static_cast<mem_disk *>(d);
    switch (cmd) {
        case DISK_GET_SECTOR_COUNT: *(uint32_t *)buf = m->sectors; return DISK_OK;
        case DISK_GET_SECTOR_SIZE: *(uint16_t *)buf = 512; return DISK_OK;
        case DISK_IOCTL_INIT:
        case DISK_IOCTL_STATUS: *(uint8_t *)buf = 0; return DISK_OK;
        default: return DISK_OK;
    }
}
const fat_disk_ops_t md_ops = {md_read, md_write, md_ioctl};

void walk(fat_volume_t *fs, const std::string &path, int depth, unsigned *budget) {
    if (depth > 12 || *budget == 0) return;
    fat_dir_t dp;
    if (f_opendir(fs, &dp, path.c_str()) != FR_OK) return;
    fat_fileinfo_t fi;
    while (*budget > 0 && f_readdir(&dp, &fi) == FR_OK && fi.fname[0]) {
        (*budget)--;
        std::string child = path + "/" + fi.fname;
        if (fi.fattrib & FAT_ATTR_DIR) {
            walk(fs, child, depth + 1, budget);
            continue;
        }
        fat_file_t fp;
        if (f_open(fs, &fp, child.c_str(), FAT_READ) == FR_OK) {
            uint8_t buf[700];
            unsigned br, total = 0;
            while (f_read(&fp, buf, sizeof buf, &br) == FR_OK && br > 0 && total < 200000) total += br;
            uint32_t map[16];
            map[0] = 16;
            fp.cltbl = map;
            if (f_lseek(&fp, FAT_CREATE_LINKMAP) == FR_OK) {
                f_lseek(&fp, fi.fsize / 2);
                f_read(&fp, buf, sizeof buf, &br);
            }
            f_close(&fp);
        }
        fat_fileinfo_t st;
        f_stat(fs, child.c_str(), &st);
    }
    f_closedir(&dp);
}

// Images carry their device size in sectors in their last 4 bytes.
void exercise(std::vector<uint8_t> image) {
    if (image.size() < 516) return;
    uint32_t sectors;
    memcpy(&sectors, &image[image.size() - 4], 4);
    image.resize(image.size() - 4);
    mem_disk disk{std::move(image), sectors};
    fat_volume_t fs{};
    fs.drv = &disk;
    fs.ops = &md_ops;
    if (f_mount(&fs) != FR_OK) return;
    unsigned budget = 400;
    walk(&fs, "", 0, &budget);
    uint32_t nfree;
    f_getfree(&fs, &nfree);
    char label[12], cwd[128];
    uint32_t vsn;
    f_getlabel(&fs, label, &vsn);
    f_chdir(&fs, "/dir0/sub");
    f_getcwd(&fs, cwd, sizeof cwd);
    f_chdir(&fs, "/");
    fat_file_t fp;
    if (f_open(&fs, &fp, "/new file with a long name.txt", FAT_WRITE | FAT_CREATE_ALWAYS) == FR_OK) {
        static uint8_t blob[5000];
        unsigned bw;
        f_write(&fp, blob, sizeof blob, &bw);
        f_close(&fp);
    }
    f_mkdir(&fs, "/made");
    f_rename(&fs, "/dir0", "/made/dir0");
    f_unlink(&fs, "/file1.txt");
    f_unlink(&fs, "/made/dir0/sub");
    if (f_open(&fs, &fp, "/f2.bin", FAT_WRITE | FAT_READ) == FR_OK) {
        f_lseek(&fp, 3000);
        f_truncate(&fp);
        f_close(&fp);
    }
    budget = 400;
    walk(&fs, "", 0, &budget);
    f_umount(&fs);
}

std::vector<uint8_t> make_seed(uint32_t sectors, uint8_t opt, uint32_t au) {
    size_t stored = sectors < 4096 ? sectors : 4096;
    mem_disk disk{std::vector<uint8_t>(stored * 512), sectors};
    fat_volume_t fs{};
    fs.drv = &disk;
    fs.ops = &md_ops;
    uint8_t work[512];
    if (f_mkfs(&fs, opt, au, work, sizeof work) != FR_OK) {
        fprintf(stderr, "fat-fuzz: cannot format a seed image\n");
        exit(2);
    }
    f_setlabel(&fs, "FUZZ");
    f_mkdir(&fs, "/dir0");
    f_mkdir(&fs, "/dir0/sub");
    fat_file_t fp;
    static uint8_t data[6000];
    for (unsigned i = 0; i < sizeof data; i++) data[i] = (uint8_t)(i * 7);
    const char *names[] = {"/file1.txt", "/A much longer file name here.dat", "/dir0/x.py", "/dir0/sub/deep.txt", "/f2.bin"};
    for (unsigned i = 0; i < 5; i++) {
        unsigned bw;
        if (f_open(&fs, &fp, names[i], FAT_WRITE | FAT_CREATE_ALWAYS) == FR_OK) {
            f_write(&fp, data, 1000 * (i + 1), &bw);
            f_close(&fp);
        }
    }
    f_unlink(&fs, "/dir0/x.py");   // leaves deleted entries behind
    f_umount(&fs);
    std::vector<uint8_t> img = disk.data;
    img.resize(img.size() + 4);
    memcpy(&img[img.size() - 4], &sectors, 4);
    return img;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> v;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
        fclose(f);
    }
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned iterations = 1000;
    uint32_t seed = 1;
    std::string corpus, save;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--iterations") iterations = (unsigned)strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--seed") seed = (uint32_t)strtoul(argv[i + 1], nullptr, 10);
        else if (a == "--corpus") corpus = argv[i + 1];
        else if (a == "--save") save = argv[i + 1];
    }
    unsigned replayed = 0;
    if (!corpus.empty()) {
        if (DIR *d = opendir(corpus.c_str())) {
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 4 && n.substr(n.size() - 4) == ".img") {
                    exercise(read_file(corpus + "/" + n));
                    replayed++;
                }
            }
            closedir(d);
        }
    }
    std::vector<std::vector<uint8_t>> seeds = {
        make_seed(256, FAT_FM_FAT | FAT_FM_SFD, 0),            // FAT12
        make_seed(8400, FAT_FM_FAT | FAT_FM_SFD, 512),         // FAT16, smallest clusters
        make_seed(70000, FAT_FM_FAT32 | FAT_FM_SFD, 512),      // FAT32
        make_seed(2048, FAT_FM_ANY, 0),                        // with a partition table
        make_seed(4096, FAT_FM_EXFAT | FAT_FM_SFD, 512),       // exFAT, smallest clusters
        make_seed(8192, FAT_FM_EXFAT | FAT_FM_SFD, 0),         // exFAT
    };
    std::mt19937 rng(seed);
    for (unsigned it = 0; it < iterations; it++) {
        std::vector<uint8_t> img = seeds[rng() % seeds.size()];
        // Metadata lives in the first sectors (and in directory clusters near the start of
        // the data area): mutate mostly there.
        size_t body = img.size() - 4;
        size_t hot = body < 256 * 1024 ? body : 256 * 1024;
        unsigned flips = 1 + rng() % 12;
        for (unsigned k = 0; k < flips; k++) {
            size_t at = (rng() % 4 == 0) ? rng() % body : rng() % hot;
            switch (rng() % 3) {
                case 0: img[at] ^= (uint8_t)(1u << (rng() % 8)); break;
                case 1: img[at] = (uint8_t)rng(); break;
                default: img[at] = (rng() & 1) ? 0xFF : 0x00; break;
            }
        }
        if (memcmp(img.data() + 3, "EXFAT   ", 8) == 0 && rng() % 4 != 0) {
            // Mostly let damaged exFAT volumes past the boot checksum, to reach the rest.
            uint32_t sum = 0;
            for (unsigned sct = 0; sct < 11; sct++) sum = exfat_boot_sum(img.data() + sct * 512, sct == 0, sum);
            for (unsigned i = 0; i < 512; i += 4) memcpy(&img[11 * 512 + i], &sum, 4);
        }
        if (!save.empty()) {
            if (FILE *f = fopen((save + "/last.img").c_str(), "wb")) {
                fwrite(img.data(), 1, img.size(), f);
                fclose(f);
            }
        }
        exercise(std::move(img));
    }
    printf("fat-fuzz: %u replayed, %u mutated images, no crash\n", replayed, iterations);
    return 0;
}
