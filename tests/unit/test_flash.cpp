// The internal flash drive: the flash model's erase-before-write rule, the block cache (one
// erase per page, the scratch-page fallback, failed erases), the boot record, the first-boot
// files, and power cuts at every flash operation of a write-heavy sequence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/flash.h"
#include "ports/zephyr/sim/sim.h"
#include "supervisor/filesystem.h"
#include "supervisor/flash.h"

namespace {

constexpr uint32_t DRIVE_OFFSET = 0x100000;
constexpr uint32_t PAGE = 4096;
constexpr uint32_t BLOCKS = 6136;

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> b(512);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(seed * 31 + i * 7 + 1);
    return b;
}

class Flash : public ::testing::Test {
  protected:
    std::string path;

    void SetUp() override {
        char tmpl[] = "/tmp/tw-flash-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        unlink(tmpl);  // the model creates it erased
        path = tmpl;
        ASSERT_TRUE(sim_flash_use_file(path.c_str()));
        sim_flash_clear_faults();
        supervisor_flash_power_loss();
        supervisor_flash_fail_cache_allocation(false);
    }
    void TearDown() override {
        supervisor_flash_fail_cache_allocation(false);
        supervisor_flash_power_loss();
        sim_flash_clear_faults();
        unlink(path.c_str());
    }
    const uint8_t *drive_bytes(uint32_t block) { return sim_flash_image() + DRIVE_OFFSET + block * 512; }
    uint32_t erases_of_block(uint32_t block) { return sim_flash_page_erases(DRIVE_OFFSET + block * 512); }
    // Reboots the flash layer as a power cycle would: RAM is gone, flash stays.
    void power_cycle() {
        supervisor_flash_power_loss();
        sim_flash_clear_faults();
        supervisor_flash_init();
    }
};

TEST_F(Flash, ModelRefusesWritesThatSetBitsAndKeepsContentInTheFile) {
    const flash_area *fa;
    ASSERT_EQ(flash_area_open(uint8_t(flash_area_id_by_label("nvm")), &fa), 0);
    EXPECT_EQ(fa->fa_off, 0xFF000u);
    EXPECT_EQ(flash_area_id_by_label("nope"), -OS_ENODEV);
    uint8_t a = 0x0F, b = 0xF0, back = 0;
    ASSERT_EQ(flash_area_write(fa, 10, &a, 1), 0);
    EXPECT_EQ(flash_area_write(fa, 10, &b, 1), -OS_EINVAL);  // would set bits
    uint8_t c = 0x05;
    EXPECT_EQ(flash_area_write(fa, 10, &c, 1), 0);  // only clears bits
    ASSERT_EQ(flash_area_read(fa, 10, &back, 1), 0);
    EXPECT_EQ(back, 0x05);
    EXPECT_EQ(flash_area_erase(fa, 10, 4096), -OS_EINVAL);  // not page aligned
    EXPECT_EQ(flash_area_write(fa, 4095, &a, 2), -OS_EINVAL);  // beyond the area

    // Reopened from the file, the byte is still there.
    ASSERT_TRUE(sim_flash_use_file(path.c_str()));
    EXPECT_EQ(sim_flash_image()[0xFF000 + 10], 0x05);
    ASSERT_EQ(flash_area_erase(fa, 0, 4096), 0);
    EXPECT_EQ(sim_flash_image()[0xFF000 + 10], 0xFF);

    flash_pages_info info;
    ASSERT_EQ(flash_get_page_info_by_offs(os_flash0, 0x100000 + 5000, &info), 0);
    EXPECT_EQ(info.start_offset, 0x101000u);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_EQ(flash_get_parameters(os_flash0)->erase_value, 0xFF);
}

TEST_F(Flash, GeometryAndBootRecord) {
    supervisor_flash_init();
    ASSERT_TRUE(supervisor_flash_available());
    EXPECT_EQ(supervisor_flash_get_block_count(), BLOCKS);
    uint8_t mbr[512];
    ASSERT_EQ(flash_read_blocks(mbr, 0, 1), 0u);
    uint8_t want[512] = {};
    want[446] = 0x00;
    want[447] = want[448] = want[449] = 0xFF;
    want[450] = 0x06;
    want[451] = want[452] = want[453] = 0xFF;
    want[454] = 1;
    want[458] = BLOCKS & 0xFF;
    want[459] = BLOCKS >> 8;
    want[510] = 0x55;
    want[511] = 0xAA;
    EXPECT_EQ(memcmp(mbr, want, 512), 0);
    uint8_t empty[512];
    flash_make_boot_record(empty, 0);
    EXPECT_EQ(empty[447], 0);
    EXPECT_EQ(empty[453], 0);
    EXPECT_EQ(empty[450], 0x06);

    int32_t answer = 0;
    ASSERT_TRUE(flash_ioctl(4, &answer));
    EXPECT_EQ(answer, int32_t(BLOCKS + 1));
    ASSERT_TRUE(flash_ioctl(5, &answer));
    EXPECT_EQ(answer, 512);
    EXPECT_FALSE(flash_ioctl(6, &answer));

    // Writing the boot record changes nothing; a write that starts there with more fails.
    std::vector<uint8_t> two(1024, 0);
    EXPECT_EQ(flash_write_blocks(two.data(), 0, 1), 0u);
    EXPECT_EQ(flash_write_blocks(two.data(), 0, 2), 1u);
    ASSERT_EQ(flash_read_blocks(mbr, 0, 1), 0u);
    EXPECT_EQ(memcmp(mbr, want, 512), 0);
    // Out of range: the last block of the volume is fine, the one after it is the scratch page.
    uint8_t blk[512];
    EXPECT_EQ(flash_read_blocks(blk, BLOCKS, 1), 0u);
    EXPECT_EQ(flash_read_blocks(blk, BLOCKS + 1, 1), 1u);
    EXPECT_EQ(flash_write_blocks(blk, BLOCKS + 1, 1), 1u);
}

TEST_F(Flash, ErasedBlocksAreWrittenStraightAndUsedOnesCostOneErasePerPage) {
    supervisor_flash_init();
    auto a = pattern(1), b = pattern(2), c = pattern(3);
    // Into erased flash: no erase, no cache.
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 16, 1), 0u);
    EXPECT_EQ(memcmp(drive_bytes(16), a.data(), 512), 0);
    EXPECT_EQ(sim_flash_get_counters().erases, 0u);

    // Two rewrites of the same used block, and one of its neighbour: one erase of the page.
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 16, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(c.data(), 16, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 17, 1), 0u);
    EXPECT_EQ(memcmp(drive_bytes(16), a.data(), 512), 0);  // still only in RAM
    uint8_t back[512];
    ASSERT_EQ(supervisor_flash_read_blocks(back, 16, 1), 0u);
    EXPECT_EQ(memcmp(back, c.data(), 512), 0);
    EXPECT_EQ(erases_of_block(16), 0u);
    ASSERT_TRUE(supervisor_flash_flush());
    EXPECT_EQ(erases_of_block(16), 1u);
    EXPECT_EQ(memcmp(drive_bytes(16), c.data(), 512), 0);
    EXPECT_EQ(memcmp(drive_bytes(17), b.data(), 512), 0);
    // A flush with nothing modified erases nothing.
    ASSERT_TRUE(supervisor_flash_release_cache());
    EXPECT_EQ(erases_of_block(16), 1u);
    EXPECT_EQ(sim_flash_get_counters().bit_violations, 0u);
}

TEST_F(Flash, ScratchPageStandsInForMissingRam) {
    supervisor_flash_init();
    auto a = pattern(4), b = pattern(5), c = pattern(6);
    for (uint32_t blk : {40u, 41u, 47u}) ASSERT_EQ(supervisor_flash_write_blocks(a.data(), blk, 1), 0u);
    supervisor_flash_fail_cache_allocation(true);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 41, 1), 0u);
    // The same block again, and another page while this one is pending.
    ASSERT_EQ(supervisor_flash_write_blocks(c.data(), 41, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 47, 1), 0u);
    uint8_t back[512];
    ASSERT_EQ(supervisor_flash_read_blocks(back, 41, 1), 0u);
    EXPECT_EQ(memcmp(back, c.data(), 512), 0);
    ASSERT_EQ(supervisor_flash_read_blocks(back, 40, 1), 0u);
    EXPECT_EQ(memcmp(back, a.data(), 512), 0);
    ASSERT_TRUE(supervisor_flash_release_cache());
    EXPECT_EQ(memcmp(drive_bytes(40), a.data(), 512), 0);
    EXPECT_EQ(memcmp(drive_bytes(41), c.data(), 512), 0);
    EXPECT_EQ(memcmp(drive_bytes(47), b.data(), 512), 0);
    EXPECT_EQ(sim_flash_get_counters().bit_violations, 0u);
}

TEST_F(Flash, FailedEraseKeepsThePageModifiedUntilARetrySucceeds) {
    supervisor_flash_init();
    auto a = pattern(7), b = pattern(8), c = pattern(9);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 80, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 80, 1), 0u);
    uint8_t back[512];
    // The scratch erase passes, the page's own erase fails: nothing is written over the page
    // and the data stays cached.
    sim_flash_inject_fault(1, SIM_FLASH_FAIL_ERASE);
    EXPECT_FALSE(supervisor_flash_flush());
    EXPECT_EQ(memcmp(drive_bytes(80), a.data(), 512), 0);
    ASSERT_EQ(supervisor_flash_read_blocks(back, 80, 1), 0u);
    EXPECT_EQ(memcmp(back, b.data(), 512), 0);
    // A failing release keeps the cache too; an erased block elsewhere is still written.
    ASSERT_EQ(supervisor_flash_write_blocks(c.data(), 16, 1), 0u);
    EXPECT_EQ(memcmp(drive_bytes(16), c.data(), 512), 0);
    sim_flash_inject_fault(1, SIM_FLASH_FAIL_ERASE);
    EXPECT_FALSE(supervisor_flash_release_cache());
    ASSERT_EQ(supervisor_flash_read_blocks(back, 80, 1), 0u);
    EXPECT_EQ(memcmp(back, b.data(), 512), 0);
    // Moving to another used page must not drop the unwritten one: the write fails instead.
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 200, 1), 0u);
    sim_flash_inject_fault(1, SIM_FLASH_FAIL_ERASE);
    EXPECT_EQ(supervisor_flash_write_blocks(c.data(), 200, 1), 1u);
    sim_flash_clear_faults();
    ASSERT_TRUE(supervisor_flash_release_cache());
    EXPECT_EQ(memcmp(drive_bytes(80), b.data(), 512), 0);
    EXPECT_EQ(sim_flash_get_counters().bit_violations, 0u);
}

TEST_F(Flash, InterruptedWriteBackIsFinishedAtStart) {
    supervisor_flash_init();
    std::vector<std::vector<uint8_t>> old_rows, new_rows;
    for (uint32_t r = 0; r < 8; r++) {
        old_rows.push_back(pattern(uint8_t(10 + r)));
        new_rows.push_back(pattern(uint8_t(30 + r)));
        ASSERT_EQ(supervisor_flash_write_blocks(old_rows[r].data(), 96 + r, 1), 0u);
    }
    // Operations of one write-back: scratch erase, 8 scratch programs, journal record, page
    // erase, 8 page programs, journal done mark. Cut the power after each of them.
    for (uint64_t cut = 0; cut <= 19; cut++) {
        power_cycle();
        std::vector<std::vector<uint8_t>> before(8);
        for (uint32_t r = 0; r < 8; r++) before[r].assign(drive_bytes(96 + r), drive_bytes(96 + r) + 512);
        const auto &next = cut % 2 ? new_rows : old_rows;
        for (uint32_t r = 0; r < 8; r++) ASSERT_EQ(supervisor_flash_write_blocks(next[r].data(), 96 + r, 1), 0u);
        sim_flash_inject_fault(cut, SIM_FLASH_POWER_CUT);
        bool ok = supervisor_flash_flush();
        power_cycle();
        for (uint32_t r = 0; r < 8; r++) {
            bool is_old = memcmp(drive_bytes(96 + r), before[r].data(), 512) == 0;
            bool is_new = memcmp(drive_bytes(96 + r), next[r].data(), 512) == 0;
            ASSERT_TRUE(is_old || is_new) << "cut " << cut << " row " << r;
            // The page is never a mix: every row comes from the same version.
            ASSERT_EQ(is_new, memcmp(drive_bytes(96), next[0].data(), 512) == 0) << "cut " << cut;
            if (ok) {
                ASSERT_TRUE(is_new);
            }
        }
    }
}

}  // namespace

namespace {

std::string read_file(const char *path) {
    supervisor_vfs_file_t f;
    if (supervisor_vfs_open_file(filesystem_tarnwick(), path, SUPERVISOR_VFS_READ, 0, &f) != FR_OK) return "<missing>";
    std::string out;
    char buf[128];
    size_t n;
    while (supervisor_vfs_read_file(&f, buf, sizeof(buf), &n) == FR_OK && n) out.append(buf, n);
    supervisor_vfs_close_file(&f);
    return out;
}

class Drive : public Flash {};

TEST_F(Drive, FirstBootCreatesTheDefaultFiles) {
    EXPECT_FALSE(filesystem_init(false, false));  // blank flash, creation not allowed
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_present());
    fs_user_mount_t *vfs = filesystem_tarnwick();
    char label[12];
    uint32_t serial;
    ASSERT_EQ(f_getlabel(&vfs->fatfs, label, &serial), FR_OK);
    EXPECT_STREQ(label, "TARNWICK");
    EXPECT_EQ(read_file("/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(read_file("/sd/placeholder.txt"), "SD cards mounted at /sd will hide this file from Python.\n");
    for (const char *empty : {"/settings.toml", "/.fseventsd/no_log", "/.metadata_never_index", "/.Trashes", "/.Trash-1000"}) {
        EXPECT_EQ(read_file(empty), "") << empty;
        EXPECT_TRUE(filesystem_is_file(empty)) << empty;
    }
    for (const char *dir : {"/lib", "/sd", "/.fseventsd"}) EXPECT_TRUE(filesystem_is_dir(dir)) << dir;
    EXPECT_FALSE(filesystem_mount_table_empty());

    // Everything is on flash: a power cycle mounts the same drive without creating it again.
    uint64_t erases = sim_flash_get_counters().erases;
    supervisor_flash_power_loss();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(read_file("/code.py"), "print(\"Hello World!\")\n");
    EXPECT_EQ(sim_flash_get_counters().erases, erases);
    EXPECT_EQ(sim_flash_get_counters().bit_violations, 0u);
}

TEST_F(Drive, FlushCountdownWritesAboutASecondAfterTheFirstWrite) {
    supervisor_flash_init();
    auto a = pattern(11), b = pattern(12);
    ASSERT_EQ(flash_write_blocks(a.data(), 1 + 300, 1), 0u);  // drive block 301 = flash block 300
    filesystem_flush();
    EXPECT_FALSE(supervisor_flash_is_dirty());
    ASSERT_EQ(flash_write_blocks(b.data(), 1 + 300, 1), 0u);
    EXPECT_TRUE(supervisor_flash_is_dirty());
    for (int i = 0; i < 999; i++) {
        filesystem_tick();
        filesystem_background();
    }
    EXPECT_EQ(memcmp(drive_bytes(300), a.data(), 512), 0);  // still only cached
    filesystem_tick();
    filesystem_background();
    EXPECT_EQ(memcmp(drive_bytes(300), b.data(), 512), 0);
    EXPECT_FALSE(supervisor_flash_is_dirty());
}

TEST_F(Drive, WriteAccessFollowsTheFlagsAndLocks) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *vfs = filesystem_tarnwick();
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs));
    EXPECT_TRUE(filesystem_is_writable_by_usb(vfs));
    // What start-up sets: the host writes, Python reads.
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    EXPECT_FALSE(filesystem_is_writable_by_python(vfs));
    EXPECT_TRUE(filesystem_is_writable_by_usb(vfs));
    EXPECT_FALSE(filesystem_write_file("/x.txt", "x", 1));  // the engine sees a protected disk
    filesystem_set_ignore_write_protection(true);
    EXPECT_TRUE(filesystem_write_file("/x.txt", "x", 1));
    filesystem_set_ignore_write_protection(false);
    // Remounted writable for Python: the host may not write.
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs));
    EXPECT_FALSE(filesystem_is_writable_by_usb(vfs));

    EXPECT_TRUE(blockdev_lock(vfs));
    EXPECT_FALSE(filesystem_lock(vfs));  // the host holds it
    EXPECT_FALSE(blockdev_lock(vfs));
    blockdev_unlock(vfs);
    ASSERT_TRUE(filesystem_lock(vfs));
    ASSERT_TRUE(filesystem_lock(vfs));  // nests
    EXPECT_FALSE(blockdev_lock(vfs));
    filesystem_unlock(vfs);
    EXPECT_FALSE(blockdev_lock(vfs));
    filesystem_unlock(vfs);
    EXPECT_TRUE(blockdev_lock(vfs));
    blockdev_unlock(vfs);
}

TEST_F(Drive, SyncReportsAFailedWriteBack) {
    ASSERT_TRUE(filesystem_init(true, false));
    ASSERT_TRUE(filesystem_write_file("/a.txt", "first", 5));
    fat_file_t fp;
    ASSERT_EQ(f_open(&filesystem_tarnwick()->fatfs, &fp, "/a.txt", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    unsigned bw = 0;
    ASSERT_EQ(f_write(&fp, "second", 6, &bw), FR_OK);
    sim_flash_inject_fault(0, SIM_FLASH_FAIL_ERASE);
    EXPECT_EQ(f_close(&fp), FR_DISK_ERR);  // not reported as done
    EXPECT_TRUE(supervisor_flash_is_dirty());
    // The page that could not be erased is still cached and gets written once flash works.
    sim_flash_clear_faults();
    filesystem_flush();
    EXPECT_FALSE(supervisor_flash_is_dirty());
    ASSERT_TRUE(filesystem_write_file("/a.txt", "third", 5));
    supervisor_flash_power_loss();
    ASSERT_TRUE(filesystem_init(false, false));
    EXPECT_EQ(read_file("/a.txt"), "third");
    EXPECT_EQ(sim_flash_get_counters().bit_violations, 0u);
}

TEST_F(Drive, UsbStatusCheck) {
    EXPECT_FALSE(filesystem_init(false, false));
    EXPECT_EQ(filesystem_usb_status(), FILESYSTEM_USB_NO_MEDIUM);
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *vfs = filesystem_tarnwick();
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(false);  // Python owns the drive
    EXPECT_EQ(filesystem_usb_status(), FILESYSTEM_USB_WRITE_PROTECTED);
    filesystem_set_internal_writable_by_usb(true);
    ASSERT_TRUE(filesystem_lock(vfs));  // a Python writer holds it
    EXPECT_EQ(filesystem_usb_status(), FILESYSTEM_USB_WRITE_PROTECTED);
    filesystem_unlock(vfs);
    EXPECT_EQ(filesystem_usb_status(), FILESYSTEM_USB_READY);
    EXPECT_EQ(filesystem_usb_status(), FILESYSTEM_USB_READY);  // the host keeps its lock
    EXPECT_FALSE(filesystem_lock(vfs));
}

TEST_F(Drive, SupervisorFileInterface) {
    ASSERT_TRUE(filesystem_init(true, false));
    fs_user_mount_t *vfs = filesystem_tarnwick();
    supervisor_vfs_file_t f;
    // 2024-05-06 07:08:10 UTC, in nanoseconds since 1970.
    const int64_t stamp = 1714979290LL * 1000000000LL;
    ASSERT_EQ(supervisor_vfs_open_file(vfs, "/t.txt", SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_OPEN_OR_CREATE, stamp, &f),
              FR_OK);
    size_t n = 0;
    ASSERT_EQ(supervisor_vfs_write_file(&f, "hello", 5, &n), FR_OK);
    ASSERT_EQ(supervisor_vfs_close_file(&f), FR_OK);
    EXPECT_EQ(supervisor_vfs_close_file(&f), FR_INT_ERR);
    EXPECT_EQ(supervisor_vfs_read_file(&f, nullptr, 0, &n), FR_INT_ERR);
    bool is_dir = true;
    uint32_t size = 0;
    int64_t mtime = 0;
    ASSERT_EQ(supervisor_vfs_stat(vfs, "/t.txt", &is_dir, &size, &mtime), FR_OK);
    EXPECT_FALSE(is_dir);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(mtime, stamp);
    // Open-or-create keeps the content; create-or-truncate wins over it.
    ASSERT_EQ(supervisor_vfs_open_file(vfs, "/t.txt", SUPERVISOR_VFS_READ | SUPERVISOR_VFS_OPEN_OR_CREATE, 0, &f), FR_OK);
    uint32_t fsize = 0;
    ASSERT_EQ(supervisor_vfs_file_size(&f, &fsize), FR_OK);
    EXPECT_EQ(fsize, 5u);
    ASSERT_EQ(supervisor_vfs_seek_file(&f, 3), FR_OK);
    char buf[8];
    ASSERT_EQ(supervisor_vfs_read_file(&f, buf, sizeof(buf), &n), FR_OK);
    EXPECT_EQ(std::string(buf, n), "lo");
    supervisor_vfs_close_file(&f);
    ASSERT_EQ(supervisor_vfs_open_file(vfs, "/t.txt",
                                       SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_OPEN_OR_CREATE | SUPERVISOR_VFS_CREATE_OR_TRUNCATE,
                                       0, &f),
              FR_OK);
    supervisor_vfs_close_file(&f);
    ASSERT_EQ(supervisor_vfs_stat(vfs, "/t.txt", nullptr, &size, nullptr), FR_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(filesystem_fattime_of_seconds(315532799), 0u);  // before 1980: no stamp
}

}  // namespace
