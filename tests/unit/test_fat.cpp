// FAT engine units on an in-memory disk that can fail reads or writes and can lose power
// after the N-th sector write.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/fat/fat.h"

namespace {

// Only the first data.size() bytes of the `sectors`-long device are stored; the rest reads as
// zeros and refuses writes, so a FAT32-sized device stays cheap to copy.
struct ram_disk {
    std::vector<uint8_t> data;
    uint32_t size;
    long writes_left = -1;      // >= 0: power is cut once this many sector writes are done
    long fail_read_at = -1;     // sector whose reads fail
    bool protect = false;
    unsigned writes = 0;

    explicit ram_disk(uint32_t sectors, uint32_t stored = 8192)
        : data((size_t)std::min(sectors, stored) * 512, 0), size(sectors) {}
    uint32_t sectors() const { return size; }
    uint32_t stored() const { return (uint32_t)(data.size() / 512); }
};

int rd_read(void *d, uint8_t *buf, uint32_t sector, unsigned count) {
    auto *m = static_cast<ram_disk *>(d);
    if ((uint64_t)sector + count > m->sectors()) return DISK_ERROR;
    if (m->fail_read_at >= 0 && (long)sector <= m->fail_read_at && m->fail_read_at < (long)(sector + count))
        return DISK_ERROR;
    for (unsigned i = 0; i < count; i++) {
        if (sector + i < m->stored()) memcpy(buf + i * 512, &m->data[(size_t)(sector + i) * 512], 512);
        else memset(buf + i * 512, 0, 512);
    }
    return DISK_OK;
}

int rd_write(void *d, const uint8_t *buf, uint32_t sector, unsigned count) {
    auto *m = static_cast<ram_disk *>(d);
    if ((uint64_t)sector + count > m->sectors()) return DISK_ERROR;
    for (unsigned i = 0; i < count; i++) {
        if (m->writes_left == 0) return DISK_ERROR;   // power gone: nothing more reaches the disk
        if (sector + i >= m->stored()) {
            ADD_FAILURE() << "write beyond the stored part of the test disk: " << sector + i;
            return DISK_ERROR;
        }
        if (m->writes_left > 0) m->writes_left--;
        memcpy(&m->data[(size_t)(sector + i) * 512], buf + i * 512, 512);
        m->writes++;
    }
    return DISK_OK;
}

int rd_ioctl(void *d, uint8_t cmd, void *buf) {
    auto *m = static_cast<ram_disk *>(d);
    switch (cmd) {
        case DISK_CTRL_SYNC: return m->writes_left == 0 ? DISK_ERROR : DISK_OK;
        case DISK_GET_SECTOR_COUNT: *(uint32_t *)buf = m->sectors(); return DISK_OK;
        case DISK_GET_SECTOR_SIZE: *(uint16_t *)buf = 512; return DISK_OK;
        case DISK_GET_BLOCK_SIZE: *(uint32_t *)buf = 1; return DISK_OK;
        case DISK_IOCTL_INIT:
        case DISK_IOCTL_STATUS: *(uint8_t *)buf = m->protect ? DISK_STA_PROTECT : 0; return DISK_OK;
        default: return DISK_PARERR;
    }
}

const fat_disk_ops_t rd_ops = {rd_read, rd_write, rd_ioctl};

struct volume {
    ram_disk disk;
    fat_volume_t fs{};
    explicit volume(uint32_t sectors) : disk(sectors) {
        fs.drv = &disk;
        fs.ops = &rd_ops;
    }
    FRESULT format(uint8_t opt = FAT_FM_ANY | FAT_FM_SFD, uint32_t au = 0) {
        uint8_t work[512];
        return f_mkfs(&fs, opt, au, work, sizeof work);
    }
    FRESULT mount() { return f_mount(&fs); }
};

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    return v;
}

FRESULT write_file(fat_volume_t *fs, const char *path, const std::vector<uint8_t> &data, unsigned chunk = 700) {
    fat_file_t fp;
    FRESULT r = f_open(fs, &fp, path, FAT_WRITE | FAT_CREATE_ALWAYS);
    if (r != FR_OK) return r;
    for (size_t at = 0; at < data.size(); at += chunk) {
        unsigned n = (unsigned)std::min<size_t>(chunk, data.size() - at), bw = 0;
        r = f_write(&fp, data.data() + at, n, &bw);
        if (r != FR_OK) return r;
        if (bw != n) {
            f_close(&fp);
            return FR_DENIED;
        }
    }
    return f_close(&fp);
}

FRESULT read_file(fat_volume_t *fs, const char *path, std::vector<uint8_t> *out) {
    fat_file_t fp;
    FRESULT r = f_open(fs, &fp, path, FAT_READ);
    if (r != FR_OK) return r;
    out->assign(f_size(&fp), 0);
    unsigned br = 0;
    r = f_read(&fp, out->data(), (unsigned)out->size(), &br);
    if (r == FR_OK && br != out->size()) r = FR_INT_ERR;
    f_close(&fp);
    return r;
}

std::vector<std::string> list(fat_volume_t *fs, const char *path) {
    fat_dir_t dp;
    std::vector<std::string> names;
    EXPECT_EQ(f_opendir(fs, &dp, path), FR_OK);
    fat_fileinfo_t fi;
    while (f_readdir(&dp, &fi) == FR_OK && fi.fname[0]) {
        names.push_back(std::string(fi.fname) + ((fi.fattrib & FAT_ATTR_DIR) ? "/" : ""));
    }
    f_closedir(&dp);
    return names;
}

}  // namespace

TEST(FatFormat, ChoosesTypeBySizeAndMountsEachType) {
    struct Case {
        uint32_t sectors;
        uint8_t opt;
        uint32_t au;
        FRESULT res;
        uint8_t type;
    } cases[] = {
        {128, FAT_FM_ANY | FAT_FM_SFD, 0, FR_OK, FAT_FS_FAT12},              // 64 KiB
        {6137, FAT_FM_ANY, 0, FR_OK, FAT_FS_FAT12},                         // the board's drive, MBR
        {8400, FAT_FM_FAT | FAT_FM_SFD, 512, FR_OK, FAT_FS_FAT16},          // smallest FAT16
        {65536, FAT_FM_ANY | FAT_FM_SFD, 0, FR_OK, FAT_FS_FAT16},
        {67000, FAT_FM_FAT32 | FAT_FM_SFD, 0, FR_OK, FAT_FS_FAT32},         // smallest FAT32
        {60000, FAT_FM_FAT32 | FAT_FM_SFD, 0, FR_MKFS_ABORTED, 0},          // too small for FAT32
        {8400, FAT_FM_FAT | FAT_FM_SFD, 1000, FR_INVALID_PARAMETER, 0},     // cluster not a power of 2
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sectors);
        volume v(c.sectors);
        ASSERT_EQ(v.format(c.opt, c.au), c.res);
        if (c.res != FR_OK) continue;
        ASSERT_EQ(v.mount(), FR_OK);
        EXPECT_EQ(v.fs.fs_type, c.type);
        uint32_t nfree = 0;
        ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
        EXPECT_EQ(nfree, v.fs.n_fatent - 2 - (c.type == FAT_FS_FAT32 ? 1 : 0));
        auto data = pattern(3000, 1);
        ASSERT_EQ(write_file(&v.fs, "/hello world.txt", data), FR_OK);
        std::vector<uint8_t> back;
        ASSERT_EQ(v.mount(), FR_OK);
        ASSERT_EQ(read_file(&v.fs, "/HELLO WORLD.TXT", &back), FR_OK);
        EXPECT_EQ(back, data);
    }
}

TEST(FatFormat, LargeVolumePlansStayInRange) {
    // 4 GiB with FAT12/16 only must abort (the caller then retries as FAT32); 32 GiB is FAT32.
    uint8_t type;
    uint32_t spc;
    EXPECT_EQ(fat_mkfs_plan(8388608, FAT_FM_FAT | FAT_FM_SFD, 0, &type, &spc), FR_MKFS_ABORTED);
    ASSERT_EQ(fat_mkfs_plan(8388608, FAT_FM_FAT32, 0, &type, &spc), FR_OK);
    EXPECT_EQ(type, FAT_FS_FAT32);
    ASSERT_EQ(fat_mkfs_plan(67108863, FAT_FM_ANY, 0, &type, &spc), FR_OK);
    EXPECT_EQ(type, FAT_FS_FAT32);
    EXPECT_EQ(spc, 32u);
}

TEST(FatMount, MissingFileSystemAndPartitions) {
    volume blank(2048);
    EXPECT_EQ(blank.mount(), FR_NO_FILESYSTEM);

    // With a partition table the volume is found through it, by default and by number.
    volume v(6137);
    ASSERT_EQ(v.format(FAT_FM_ANY), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/code.py", {'x'}), FR_OK);
    v.fs.part = 1;
    ASSERT_EQ(v.mount(), FR_OK);
    EXPECT_EQ(list(&v.fs, "/"), std::vector<std::string>{"code.py"});
    v.fs.part = 2;
    EXPECT_EQ(v.mount(), FR_NO_FILESYSTEM);
}

TEST(FatMount, HostileBootSectorsAreRejected) {
    // Each mutation of a valid FAT16 boot sector must give an error, not a crash.
    struct Case {
        unsigned off;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {11, {0x00, 0x04}},               // 1024-byte sectors
        {13, {3}},                        // sectors per cluster not a power of 2
        {14, {0, 0}},                     // no reserved sectors
        {16, {0}},                        // no FATs
        {22, {1, 0}},                     // FAT far too small for the clusters
        {19, {0, 0, 0, 0}},               // no size at all (with TotSec32 cleared below)
        {17, {0xFF, 0xFF}},               // root directory larger than the volume
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.off);
        volume v(65536);
        ASSERT_EQ(v.format(), FR_OK);
        memcpy(&v.disk.data[c.off], c.bytes.data(), c.bytes.size());
        if (c.off == 19) memset(&v.disk.data[32], 0, 4);
        EXPECT_EQ(v.mount(), FR_NO_FILESYSTEM);
    }
}

TEST(FatNames, LongShortAndCaseRules) {
    volume v(8192);
    ASSERT_EQ(v.format(), FR_OK);
    const char *names[] = {"code.py", "README.TXT", "Mixed.Case", "a very long file name.text", "Ünïcödé.txt",
                           ".hidden", "x.tar.gz", "with+plus;semi.txt"};
    for (const char *n : names) ASSERT_EQ(write_file(&v.fs, (std::string("/") + n).c_str(), {1, 2}), FR_OK) << n;
    ASSERT_EQ(v.mount(), FR_OK);
    std::vector<std::string> got = list(&v.fs, "/");
    std::vector<std::string> want(std::begin(names), std::end(names));
    EXPECT_EQ(got, want);
    // Lookups fold ASCII case only; short aliases work.
    fat_fileinfo_t fi;
    EXPECT_EQ(f_stat(&v.fs, "/CODE.PY", &fi), FR_OK);
    EXPECT_EQ(f_stat(&v.fs, "/A VERY LONG FILE NAME.TEXT", &fi), FR_OK);
    EXPECT_STREQ(fi.altname, "AVERYL~1.TEX");
    EXPECT_EQ(f_stat(&v.fs, "/AVERYL~1.TEX", &fi), FR_OK);
    EXPECT_EQ(f_stat(&v.fs, "/üNÏCÖDÉ.TXT", &fi), FR_NO_FILE);
    EXPECT_EQ(f_stat(&v.fs, "/ünïcödé.txt", &fi), FR_NO_FILE);
    EXPECT_EQ(f_stat(&v.fs, "/Ünïcödé.TXT", &fi), FR_OK);
}

TEST(FatNames, NumericTailsStayUnique) {
    volume v(8192);
    ASSERT_EQ(v.format(), FR_OK);
    std::map<std::string, int> alias;
    for (int i = 0; i < 30; i++) {
        std::string n = "/long file name " + std::to_string(i) + ".txt";
        ASSERT_EQ(write_file(&v.fs, n.c_str(), {(uint8_t)i}), FR_OK);
        fat_fileinfo_t fi;
        ASSERT_EQ(f_stat(&v.fs, n.c_str(), &fi), FR_OK);
        EXPECT_EQ(alias.count(fi.altname), 0u) << fi.altname;
        alias[fi.altname] = i;
    }
    EXPECT_EQ(alias.count("LONGFI~1.TXT"), 1u);
    EXPECT_EQ(alias.count("LONGF~10.TXT"), 1u);
    // Each alias leads back to its own file.
    for (auto &[a, i] : alias) {
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file(&v.fs, ("/" + a).c_str(), &back), FR_OK);
        EXPECT_EQ(back, std::vector<uint8_t>{(uint8_t)i}) << a;
    }
}

TEST(FatNames, InvalidNamesAndTooLong) {
    volume v(2048);
    ASSERT_EQ(v.format(), FR_OK);
    fat_file_t fp;
    for (const char *bad : {"/a*b", "/what?", "/x:y", "/pipe|", "/quo\"te", "/lt<", "/ctl\x01", "/...", "/   "}) {
        EXPECT_EQ(f_open(&v.fs, &fp, bad, FAT_WRITE | FAT_CREATE_ALWAYS), FR_INVALID_NAME) << bad;
    }
    std::string ok255 = "/" + std::string(255, 'n');
    std::string bad256 = "/" + std::string(256, 'n');
    EXPECT_EQ(write_file(&v.fs, ok255.c_str(), {7}), FR_OK);
    EXPECT_EQ(f_open(&v.fs, &fp, bad256.c_str(), FAT_WRITE | FAT_CREATE_ALWAYS), FR_INVALID_NAME);
    EXPECT_EQ(list(&v.fs, "/"), std::vector<std::string>{std::string(255, 'n')});
}

TEST(FatFiles, OpenModesSeekTruncate) {
    volume v(8192);
    ASSERT_EQ(v.format(), FR_OK);
    fat_file_t fp;
    EXPECT_EQ(f_open(&v.fs, &fp, "/none", FAT_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&v.fs, &fp, "/nodir/x", FAT_WRITE | FAT_CREATE_ALWAYS), FR_NO_PATH);
    auto data = pattern(20000, 2);
    ASSERT_EQ(write_file(&v.fs, "/f", data, 4096), FR_OK);
    EXPECT_EQ(f_open(&v.fs, &fp, "/f", FAT_WRITE | FAT_CREATE_NEW), FR_EXIST);

    // Append mode starts at the end.
    ASSERT_EQ(f_open(&v.fs, &fp, "/f", FAT_WRITE | FAT_OPEN_APPEND), FR_OK);
    EXPECT_EQ(f_tell(&fp), 20000u);
    unsigned bw;
    ASSERT_EQ(f_write(&fp, "tail", 4, &bw), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);

    // Random reads after seeks, with and without the cluster map.
    for (bool mapped : {false, true}) {
        ASSERT_EQ(f_open(&v.fs, &fp, "/f", FAT_READ), FR_OK);
        uint32_t map[32];
        if (mapped) {
            map[0] = 32;
            fp.cltbl = map;
            ASSERT_EQ(f_lseek(&fp, FAT_CREATE_LINKMAP), FR_OK);
        }
        for (uint32_t at : {19990u, 0u, 511u, 512u, 4097u, 12345u}) {
            ASSERT_EQ(f_lseek(&fp, at), FR_OK);
            uint8_t buf[10];
            unsigned br;
            ASSERT_EQ(f_read(&fp, buf, 10, &br), FR_OK);
            ASSERT_EQ(br, 10u);
            EXPECT_EQ(0, memcmp(buf, data.data() + at, std::min<uint32_t>(10, 20000 - at))) << at;
        }
        f_close(&fp);
    }
    // A map that is too small reports the size it needs.
    ASSERT_EQ(f_open(&v.fs, &fp, "/f", FAT_READ), FR_OK);
    uint32_t tiny[2] = {2, 0};
    fp.cltbl = tiny;
    EXPECT_EQ(f_lseek(&fp, FAT_CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(tiny[0], 4u);
    f_close(&fp);

    // Truncate frees the clusters past the position.
    uint32_t free_before, free_after;
    ASSERT_EQ(f_getfree(&v.fs, &free_before), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &fp, "/f", FAT_READ | FAT_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&fp, 1000), FR_OK);
    ASSERT_EQ(f_truncate(&fp), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    ASSERT_EQ(f_getfree(&v.fs, &free_after), FR_OK);
    EXPECT_GT(free_after, free_before);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file(&v.fs, "/f", &back), FR_OK);
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + 1000));
}

TEST(FatDirs, MkdirRenameUnlinkChdir) {
    volume v(70000);
    ASSERT_EQ(v.format(FAT_FM_FAT32 | FAT_FM_SFD), FR_OK);
    fat_volume_t *fs = &v.fs;
    ASSERT_EQ(f_mkdir(fs, "/lib"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "/lib"), FR_EXIST);
    ASSERT_EQ(f_mkdir(fs, "/lib/Sub Dir"), FR_OK);
    ASSERT_EQ(write_file(fs, "/lib/Sub Dir/m.py", {1}), FR_OK);
    ASSERT_EQ(write_file(fs, "/other.txt", {2}), FR_OK);

    EXPECT_EQ(f_rename(fs, "/other.txt", "/lib/Sub Dir/m.py"), FR_EXIST);
    EXPECT_EQ(f_rename(fs, "/lib", "/lib/Sub Dir/inside"), FR_INVALID_NAME);
    ASSERT_EQ(f_rename(fs, "/lib/Sub Dir", "/moved"), FR_OK);
    EXPECT_EQ(list(fs, "/lib"), std::vector<std::string>{});

    // ".." of the moved directory now leads to the root.
    ASSERT_EQ(f_chdir(fs, "/moved"), FR_OK);
    char cwd[96];
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/moved");
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file(fs, "m.py", &back), FR_OK);
    ASSERT_EQ(read_file(fs, "../other.txt", &back), FR_OK);
    EXPECT_EQ(back, std::vector<uint8_t>{2});
    EXPECT_EQ(f_unlink(fs, "/moved"), FR_DENIED);   // not empty (and current)
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    EXPECT_EQ(f_unlink(fs, "/moved"), FR_DENIED);
    ASSERT_EQ(f_unlink(fs, "/moved/m.py"), FR_OK);
    ASSERT_EQ(f_unlink(fs, "/moved"), FR_OK);
    EXPECT_EQ(list(fs, "/"), (std::vector<std::string>{"lib/", "other.txt"}));

    // Stat, utime and labels.
    fat_fileinfo_t fi{};
    fi.fdate = (uint16_t)((2020 - 1980) << 9 | 2 << 5 | 3);
    fi.ftime = (uint16_t)(4 << 11 | 5 << 5 | 3);
    ASSERT_EQ(f_utime(fs, "/other.txt", &fi), FR_OK);
    fat_fileinfo_t st;
    ASSERT_EQ(f_stat(fs, "/other.txt", &st), FR_OK);
    EXPECT_EQ(st.fdate, fi.fdate);
    EXPECT_EQ(st.ftime, fi.ftime);
    ASSERT_EQ(f_stat(fs, "/lib", &st), FR_OK);
    EXPECT_EQ(st.fattrib & FAT_ATTR_DIR, FAT_ATTR_DIR);
    ASSERT_EQ(f_setlabel(fs, "tarnwick"), FR_OK);
    char label[12];
    uint32_t vsn;
    ASSERT_EQ(f_getlabel(fs, label, &vsn), FR_OK);
    EXPECT_STREQ(label, "TARNWICK");
    EXPECT_EQ(f_setlabel(fs, "much too long"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel(fs, "a.b"), FR_INVALID_NAME);
}

TEST(FatTime, DefaultAndOverride) {
    volume v(2048);
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/a", {1}), FR_OK);
    override_fattime((44u << 25) | (3u << 21) | (4u << 16) | (5u << 11));   // 2024-03-04 05:00:00
    ASSERT_EQ(write_file(&v.fs, "/b", {1}), FR_OK);
    override_fattime(0);
    fat_fileinfo_t a, b;
    ASSERT_EQ(f_stat(&v.fs, "/a", &a), FR_OK);
    ASSERT_EQ(f_stat(&v.fs, "/b", &b), FR_OK);
    EXPECT_EQ((uint32_t)a.fdate << 16 | a.ftime, FAT_DEFAULT_TIME);   // 2016-09-01 16:43:34
    EXPECT_EQ(b.fdate, (44u << 9) | (3u << 5) | 4u);
    EXPECT_EQ(b.ftime, 5u << 11);
}

TEST(FatLimits, DiskFullAndDirectoryFull) {
    volume v(256);   // about 100 KiB
    ASSERT_EQ(v.format(), FR_OK);
    fat_file_t fp;
    ASSERT_EQ(f_open(&v.fs, &fp, "/big", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    auto data = pattern(200000, 3);
    unsigned bw = 0;
    ASSERT_EQ(f_write(&fp, data.data(), (unsigned)data.size(), &bw), FR_OK);
    EXPECT_LT(bw, data.size());    // short count: the volume is full
    EXPECT_GT(bw, 0u);
    ASSERT_EQ(f_close(&fp), FR_OK);
    uint32_t nfree;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, 0u);
    EXPECT_EQ(f_mkdir(&v.fs, "/d"), FR_DENIED);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file(&v.fs, "/big", &back), FR_OK);
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + bw));
    // The failed mkdir left no entry behind; freeing space makes it work again.
    EXPECT_EQ(list(&v.fs, "/"), std::vector<std::string>{"big"});
    ASSERT_EQ(f_unlink(&v.fs, "/big"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);

    // The fixed root holds 128 entries here; "/d" takes one and each of these names three
    // (two long-name entries and the short one), and then the root is full.
    int made = 0;
    FRESULT r = FR_OK;
    while (r == FR_OK && made < 100) {
        r = write_file(&v.fs, ("/file with long name " + std::to_string(made)).c_str(), {});
        made += r == FR_OK;
    }
    EXPECT_EQ(r, FR_DENIED);
    EXPECT_EQ(made, (128 - 1) / 3);
    ASSERT_EQ(v.mount(), FR_OK);
    EXPECT_EQ(list(&v.fs, "/").size(), (size_t)made + 1);
}

TEST(FatFaults, DiskErrorsAndWriteProtect) {
    volume v(8192);
    ASSERT_EQ(v.format(), FR_OK);
    auto data = pattern(5000, 4);
    ASSERT_EQ(write_file(&v.fs, "/f", data), FR_OK);
    fat_file_t fp;
    ASSERT_EQ(f_open(&v.fs, &fp, "/f", FAT_READ), FR_OK);
    v.disk.fail_read_at = v.fs.database + 2;   // a sector of the file's data
    uint8_t buf[5000];
    unsigned br;
    EXPECT_EQ(f_read(&fp, buf, sizeof buf, &br), FR_DISK_ERR);
    EXPECT_EQ(f_read(&fp, buf, 1, &br), FR_DISK_ERR);   // the error sticks to the file
    f_close(&fp);
    v.disk.fail_read_at = -1;

    v.disk.protect = true;
    EXPECT_EQ(f_open(&v.fs, &fp, "/g", FAT_WRITE | FAT_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&v.fs, "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&v.fs, "X"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&v.fs, &fp, "/f", FAT_READ), FR_OK);   // reading still works
    f_close(&fp);
    v.disk.protect = false;

    // Records of an earlier mount are refused.
    ASSERT_EQ(f_open(&v.fs, &fp, "/f", FAT_READ), FR_OK);
    ASSERT_EQ(v.mount(), FR_OK);
    EXPECT_EQ(f_read(&fp, buf, 1, &br), FR_INVALID_OBJECT);
}

TEST(FatRobustness, LoopingChainsAndDirectoryCycles) {
    volume v(8192);
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/d/f", pattern(3000, 5)), FR_OK);
    fat_fileinfo_t fi;
    ASSERT_EQ(f_stat(&v.fs, "/d", &fi), FR_OK);
    // Make the chains of /d/f and of /d loop back onto themselves: every operation must
    // still end.
    uint8_t *fat = &v.disk.data[(size_t)v.fs.fatbase * 512];
    uint32_t dcl = 2;       // /d got the first cluster
    uint32_t fcl = 3;       // /d/f the next ones
    ASSERT_EQ(v.fs.fs_type, FAT_FS_FAT12);
    auto set12 = [&](uint32_t c, uint32_t val) {
        uint8_t *p = fat + c + c / 2;
        if (c & 1) {
            p[0] = (uint8_t)((p[0] & 0x0F) | (val << 4));
            p[1] = (uint8_t)(val >> 4);
        } else {
            p[0] = (uint8_t)val;
            p[1] = (uint8_t)((p[1] & 0xF0) | (val >> 8));
        }
    };
    set12(fcl + 1, fcl);     // f: 3 -> 4 -> 3 -> ...
    set12(dcl, dcl);         // d's own chain loops
    memcpy(&v.disk.data[(size_t)v.fs.fatbase * 512 + v.fs.fsize * 512], fat, v.fs.fsize * 512);
    ASSERT_EQ(v.mount(), FR_OK);
    std::vector<uint8_t> back;
    EXPECT_EQ(read_file(&v.fs, "/d/f", &back), FR_OK);   // size bounds the read
    fat_dir_t dp;
    ASSERT_EQ(f_opendir(&v.fs, &dp, "/d"), FR_OK);
    int n = 0;
    while (f_readdir(&dp, &fi) == FR_OK && fi.fname[0] && n < 100000) n++;
    EXPECT_LT(n, 100000);
    // Writing into the looped file or deleting it ends with an error or success, never a hang.
    EXPECT_NE(write_file(&v.fs, "/d/f", pattern(20000, 6)), FR_NOT_READY);
    f_unlink(&v.fs, "/d/f");
    uint32_t nfree;
    EXPECT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
}

// Power is cut after the N-th sector write, for every N of a workload; after each cut the volume
// must mount and every file whose close or sync completed must read back intact.
TEST(FatPowerCut, CompletedFilesSurviveEveryCut) {
    struct step {
        const char *path;
        size_t size;
        unsigned seed;
        bool remove;
    };
    const step workload[] = {
        {"/first.txt", 3000, 1, false},   {"/lib", 0, 0, false},
        {"/lib/a long module name.py", 9000, 2, false}, {"/first.txt", 700, 3, false},
        {"/second.bin", 20000, 4, false}, {"/lib/a long module name.py", 0, 0, true},
        {"/third", 1500, 5, false},
    };
    for (uint8_t opt : {uint8_t(FAT_FM_FAT | FAT_FM_SFD), uint8_t(FAT_FM_FAT32 | FAT_FM_SFD),
                        uint8_t(FAT_FM_EXFAT | FAT_FM_SFD)}) {
        uint32_t sectors = opt & FAT_FM_FAT32 ? 67000 : 4096;
        volume base(sectors);
        ASSERT_EQ(base.format(opt), FR_OK);
        std::vector<uint8_t> pristine = base.disk.data;
        // Count the writes of the whole workload once.
        unsigned total = 0;
        {
            volume v(sectors);
            v.disk.data = pristine;
            ASSERT_EQ(v.mount(), FR_OK);
            for (auto &s : workload) {
                if (s.remove) ASSERT_EQ(f_unlink(&v.fs, s.path), FR_OK);
                else if (s.size == 0) ASSERT_EQ(f_mkdir(&v.fs, s.path), FR_OK);
                else ASSERT_EQ(write_file(&v.fs, s.path, pattern(s.size, s.seed)), FR_OK);
            }
            total = v.disk.writes;
        }
        ASSERT_GT(total, 20u);
        for (unsigned cut = 0; cut <= total; cut++) {
            SCOPED_TRACE(cut);
            volume v(sectors);
            v.disk.data = pristine;
            ASSERT_EQ(v.mount(), FR_OK);
            v.disk.writes_left = cut;
            std::map<std::string, std::vector<uint8_t>> done;   // completed files
            for (auto &s : workload) {
                if (s.remove) {
                    done.erase(s.path);   // an interrupted removal may or may not have happened
                    if (f_unlink(&v.fs, s.path) != FR_OK) break;
                } else if (s.size == 0) {
                    if (f_mkdir(&v.fs, s.path) != FR_OK) break;
                } else {
                    auto data = pattern(s.size, s.seed);
                    // Overwriting a completed file puts its content at stake: it is no longer
                    // counted as completed until this write completes.
                    done.erase(s.path);
                    if (write_file(&v.fs, s.path, data) != FR_OK) break;
                    done[s.path] = data;
                }
            }
            // Power back: mount afresh from what reached the disk.
            volume after(sectors);
            after.disk.data = std::move(v.disk.data);
            ASSERT_EQ(after.mount(), FR_OK);
            for (auto &[path, data] : done) {
                std::vector<uint8_t> back;
                ASSERT_EQ(read_file(&after.fs, path.c_str(), &back), FR_OK) << path;
                ASSERT_EQ(back, data) << path;
            }
            // The volume stays usable: a new file can be written and read back.
            ASSERT_EQ(write_file(&after.fs, "/after", pattern(2000, 9)), FR_OK);
            std::vector<uint8_t> back;
            ASSERT_EQ(read_file(&after.fs, "/after", &back), FR_OK);
            EXPECT_EQ(back, pattern(2000, 9));
        }
    }
}

TEST(FatExfat, FormatMountAndDamagedBootRegionOrUpcaseTable) {
    volume v(8192);
    ASSERT_EQ(v.format(FAT_FM_EXFAT | FAT_FM_SFD), FR_OK);
    EXPECT_EQ(v.fs.fs_type, FAT_FS_EXFAT);
    uint32_t nfree = 0;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, v.fs.n_fatent - 2 - 3);   // bitmap, up-case table, root
    ASSERT_EQ(f_setlabel(&v.fs, "Mixed Case"), FR_OK);
    char label[12];
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Mixed Case");
    ASSERT_EQ(f_umount(&v.fs), FR_OK);
    std::vector<uint8_t> good = v.disk.data;
    uint32_t heap = v.fs.database;
    struct damage {
        const char *what;
        size_t offset;
    };
    const damage cases[] = {
        {"extended boot sector", 1 * 512 + 7},
        {"boot checksum sector", 11 * 512},
        {"up-case table", (size_t)(heap + (3 - 2) * v.fs.csize) * 512 + 3},   // cluster 3
    };
    for (const auto &d : cases) {
        SCOPED_TRACE(d.what);
        v.disk.data = good;
        v.disk.data[d.offset] ^= 0x40;
        EXPECT_EQ(v.mount(), FR_NO_FILESYSTEM);
    }
    v.disk.data = good;
    EXPECT_EQ(v.mount(), FR_OK);
    // Without the exFAT bit, or with any type allowed, a volume this size is FAT.
    volume f(8192);
    ASSERT_EQ(f.format(), FR_OK);
    EXPECT_NE(f.fs.fs_type, FAT_FS_EXFAT);
}

TEST(FatExfat, ContiguousFilesTurnIntoChainsWhenInterleaved) {
    volume v(8192);
    ASSERT_EQ(v.format(FAT_FM_EXFAT | FAT_FM_SFD), FR_OK);
    uint32_t bcs = v.fs.csize * 512;
    fat_file_t a, b;
    ASSERT_EQ(f_open(&v.fs, &a, "/a.bin", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &b, "/b.bin", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    auto da = pattern(bcs * 3 + 100, 1), db = pattern(bcs * 3, 2);
    unsigned bw;
    // a takes three clusters in a row: still contiguous.
    ASSERT_EQ(f_write(&a, da.data(), bcs * 3, &bw), FR_OK);
    EXPECT_EQ(a.nofat, 1);
    // b then sits right after a; a's next cluster is elsewhere, so a becomes a chain.
    ASSERT_EQ(f_write(&b, db.data(), (unsigned)db.size(), &bw), FR_OK);
    ASSERT_EQ(f_write(&a, da.data() + bcs * 3, 100, &bw), FR_OK);
    EXPECT_EQ(a.nofat, 0);
    EXPECT_EQ(b.nofat, 1);
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    ASSERT_EQ(f_umount(&v.fs), FR_OK);
    ASSERT_EQ(v.mount(), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file(&v.fs, "/a.bin", &back), FR_OK);
    EXPECT_EQ(back, da);
    ASSERT_EQ(read_file(&v.fs, "/B.BIN", &back), FR_OK);   // names compare without case
    EXPECT_EQ(back, db);
    // Truncating both and removing one gives every cluster back.
    ASSERT_EQ(f_open(&v.fs, &a, "/a.bin", FAT_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&a, bcs + 1), FR_OK);
    ASSERT_EQ(f_truncate(&a), FR_OK);
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(read_file(&v.fs, "/a.bin", &back), FR_OK);
    EXPECT_EQ(back, std::vector<uint8_t>(da.begin(), da.begin() + bcs + 1));
    ASSERT_EQ(f_unlink(&v.fs, "/a.bin"), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/b.bin"), FR_OK);
    uint32_t nfree = 0;
    v.fs.free_clst = 0xFFFFFFFF;   // recount from the bitmap
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, v.fs.n_fatent - 2 - 3);
}

TEST(FatExfat, LongNamesDirectoriesAndRelativePaths) {
    volume v(8192);
    ASSERT_EQ(v.format(FAT_FM_EXFAT | FAT_FM_SFD), FR_OK);
    std::string longname(240, 'n');
    longname += "ü.txt";
    ASSERT_EQ(f_mkdir(&v.fs, "/top"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/top/inner"), FR_OK);
    EXPECT_EQ(f_mkdir(&v.fs, "/TOP"), FR_EXIST);
    ASSERT_EQ(write_file(&v.fs, ("/top/" + longname).c_str(), pattern(10, 1)), FR_OK);
    // Enough files to grow the directory past its first cluster.
    for (int i = 0; i < 60; i++) {
        ASSERT_EQ(write_file(&v.fs, ("/top/inner/file " + std::to_string(i)).c_str(), pattern(5, i)), FR_OK);
    }
    EXPECT_EQ(list(&v.fs, "/top/inner").size(), 60u);
    ASSERT_EQ(f_chdir(&v.fs, "/top/inner"), FR_OK);
    char cwd[300];
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/top/inner");
    fat_fileinfo_t fi;
    ASSERT_EQ(f_stat(&v.fs, ("../" + longname).c_str(), &fi), FR_OK);
    EXPECT_EQ(fi.fname, longname);
    EXPECT_EQ(fi.fsize, 10u);
    ASSERT_EQ(f_stat(&v.fs, "file 59", &fi), FR_OK);
    ASSERT_EQ(f_chdir(&v.fs, ".."), FR_OK);
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/top");
    EXPECT_EQ(f_unlink(&v.fs, "/top/inner"), FR_DENIED);   // not empty
    EXPECT_EQ(f_rename(&v.fs, "/top", "/top/inner/x"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename(&v.fs, "/top/inner", ("/top/" + longname).c_str()), FR_EXIST);
    ASSERT_EQ(f_rename(&v.fs, "inner", "/moved"), FR_OK);
    EXPECT_EQ(list(&v.fs, "/moved").size(), 60u);
    EXPECT_EQ(f_stat(&v.fs, std::string(256, 'x').c_str(), &fi), FR_INVALID_NAME);
}

// A file grown by a seek past its end reads zeros in the gap, not what the clusters held.
TEST(FatFiles, GapAfterSeekPastEndIsZeros) {
    for (uint8_t opt : {uint8_t(FAT_FM_FAT | FAT_FM_SFD), uint8_t(FAT_FM_EXFAT | FAT_FM_SFD)}) {
        SCOPED_TRACE(opt);
        volume v(8192);
        ASSERT_EQ(v.format(opt), FR_OK);
        // Leave stale data in free clusters.
        std::vector<uint8_t> junk(60000, 0xAA);
        ASSERT_EQ(write_file(&v.fs, "/junk", junk), FR_OK);
        ASSERT_EQ(f_unlink(&v.fs, "/junk"), FR_OK);
        for (bool write_after : {true, false}) {
            fat_file_t fp;
            ASSERT_EQ(f_open(&v.fs, &fp, "/gap", FAT_WRITE | FAT_READ | FAT_CREATE_ALWAYS), FR_OK);
            unsigned bw = 0;
            ASSERT_EQ(f_write(&fp, "ab", 2, &bw), FR_OK);
            ASSERT_EQ(f_lseek(&fp, 20000), FR_OK);
            if (write_after) {
                ASSERT_EQ(f_write(&fp, "z", 1, &bw), FR_OK);
            }
            ASSERT_EQ(f_close(&fp), FR_OK);
            std::vector<uint8_t> back;
            ASSERT_EQ(read_file(&v.fs, "/gap", &back), FR_OK);
            std::vector<uint8_t> want(write_after ? 20001 : 20000, 0);
            want[0] = 'a';
            want[1] = 'b';
            if (write_after) want[20000] = 'z';
            EXPECT_EQ(back, want);
        }
    }
}

TEST(FatFiles, OpenWriterBlocksDeleteRenameAndSecondWriter) {
    for (uint8_t opt : {uint8_t(FAT_FM_FAT | FAT_FM_SFD), uint8_t(FAT_FM_EXFAT | FAT_FM_SFD)}) {
        SCOPED_TRACE(opt);
        volume v(8192);
        ASSERT_EQ(v.format(opt), FR_OK);
        fat_file_t w, r, w2;
        ASSERT_EQ(f_open(&v.fs, &w, "/open.txt", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
        EXPECT_EQ(f_unlink(&v.fs, "/open.txt"), FR_LOCKED);
        EXPECT_EQ(f_rename(&v.fs, "/open.txt", "/other.txt"), FR_LOCKED);
        EXPECT_EQ(f_open(&v.fs, &w2, "/open.txt", FAT_WRITE), FR_LOCKED);
        EXPECT_EQ(f_open(&v.fs, &w2, "/open.txt", FAT_WRITE | FAT_CREATE_ALWAYS), FR_LOCKED);
        ASSERT_EQ(f_open(&v.fs, &r, "/open.txt", FAT_READ), FR_OK);   // readers are not blocked
        ASSERT_EQ(f_close(&r), FR_OK);
        ASSERT_EQ(f_close(&w), FR_OK);
        EXPECT_EQ(f_rename(&v.fs, "/open.txt", "/other.txt"), FR_OK);
        EXPECT_EQ(f_unlink(&v.fs, "/other.txt"), FR_OK);
        // A remount forgets writers that were never closed.
        ASSERT_EQ(f_open(&v.fs, &w, "/left.txt", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(v.mount(), FR_OK);
        EXPECT_EQ(f_unlink(&v.fs, "/left.txt"), FR_OK);
    }
}
