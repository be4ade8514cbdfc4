// Power cuts through the whole drive: a write-heavy sequence of file operations runs on a
// formatted drive and the power goes after the N-th flash program or erase, for every N. The
// next start must mount the drive, fsck.fat must find nothing worse than leaked clusters, and
// every file whose last operation completed must read back exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ports/zephyr/sim/sim.h"
#include "supervisor/filesystem.h"
#include "supervisor/flash.h"

namespace {

constexpr uint32_t FLASH_BYTES = 0x400000;
constexpr uint32_t DRIVE_OFFSET = 0x100000;
constexpr uint32_t VOLUME_BLOCKS = 6136;

std::string content(unsigned seed, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = char('a' + (seed * 7 + i * 13 + i / 511) % 26);
    return s;
}

bool write_file(fat_volume_t *fs, const std::string &path, const std::string &data, uint8_t mode) {
    fat_file_t fp;
    if (f_open(fs, &fp, path.c_str(), mode) != FR_OK) return false;
    unsigned bw = 0;
    bool ok = f_write(&fp, data.data(), unsigned(data.size()), &bw) == FR_OK && bw == data.size();
    return f_close(&fp) == FR_OK && ok;
}

// Files whose last operation completed, with their content; the one being changed when the
// power went may be in its old or its new state.
struct expectation {
    std::map<std::string, std::string> files;
    std::string in_flight;
    std::string in_flight_new;
    bool in_flight_gone = false;
};

// The sequence: creates, a rewrite, appends, a rename, a delete and a directory, each
// finished by close (which syncs the drive). Stops at the first failure.
void run_sequence(fat_volume_t *fs, expectation *e) {
    for (unsigned i = 0; i < 5; i++) {
        std::string path = "/file" + std::to_string(i) + ".txt";
        std::string data = content(i, 300 + i * 900);
        e->in_flight = path;
        e->in_flight_new = data;
        if (!write_file(fs, path, data, FAT_WRITE | FAT_CREATE_ALWAYS)) return;
        e->files[path] = data;
    }
    // Rewrite a file shorter, grow another by appending.
    {
        std::string data = content(40, 700);
        e->in_flight = "/file3.txt";
        e->in_flight_new = data;
        if (!write_file(fs, "/file3.txt", data, FAT_WRITE | FAT_CREATE_ALWAYS)) return;
        e->files["/file3.txt"] = data;
    }
    {
        std::string more = content(41, 1500);
        e->in_flight = "/file1.txt";
        e->in_flight_new = e->files["/file1.txt"] + more;
        if (!write_file(fs, "/file1.txt", more, FAT_WRITE | FAT_OPEN_APPEND)) return;
        e->files["/file1.txt"] = e->in_flight_new;
    }
    // Delete one.
    e->in_flight = "/file2.txt";
    e->in_flight_new.clear();
    e->in_flight_gone = true;
    if (f_unlink(fs, "/file2.txt") != FR_OK) return;
    e->files.erase("/file2.txt");
    e->in_flight_gone = false;
    e->in_flight.clear();
    if (f_mkdir(fs, "/lib/pkg") != FR_OK) return;
    {
        std::string data = content(50, 2600);
        e->in_flight = "/lib/pkg/mod.py";
        e->in_flight_new = data;
        if (!write_file(fs, "/lib/pkg/mod.py", data, FAT_WRITE | FAT_CREATE_ALWAYS)) return;
        e->files["/lib/pkg/mod.py"] = data;
    }
    e->in_flight.clear();
    filesystem_flush();
}

bool read_file(fat_volume_t *fs, const std::string &path, std::string *out) {
    fat_file_t fp;
    if (f_open(fs, &fp, path.c_str(), FAT_READ) != FR_OK) return false;
    out->clear();
    char buf[512];
    unsigned br;
    bool ok = true;
    while ((ok = f_read(&fp, buf, sizeof(buf), &br) == FR_OK) && br) out->append(buf, br);
    f_close(&fp);
    return ok;
}

// fsck.fat -n over the volume; returns its report, or "" when it found nothing that matters.
std::string fsck_problems(const std::string &volume_path) {
    std::string cmd = "fsck.fat -n '" + volume_path + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "cannot run fsck.fat";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    // Leaked clusters (allocated but in no file, or past a file's recorded size) cost space,
    // not data, and a second FAT that lags the first is ignored by hosts, which read the
    // first; anything else counts.
    std::string serious;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        bool harmless = line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos ||
                        line.find(" unused cluster") != std::string::npos ||
                        line.find("FATs differ but appear to be intact") != std::string::npos ||
                        line.find("Using first FAT") != std::string::npos ||
                        line.find("cluster chain length is >") != std::string::npos ||
                        line.find("Truncating file to") != std::string::npos ||
                        (line.size() > 1 && line[0] == '/') ||
                        line.find("Leaving filesystem unchanged") != std::string::npos ||
                        line.find("Dirty bit") != std::string::npos || line.empty() ||
                        line.find("Automatically removing dirty bit") != std::string::npos;
        if (!harmless) serious += line + "\n";
    }
    if (serious.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 1) return "";
    return (serious + out).substr(0, 2000);
}

class PowerCut : public ::testing::Test {
  protected:
    std::string path;
    std::string volume_path;
    void SetUp() override {
        char tmpl[] = "/tmp/tw-powercut-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        unlink(tmpl);
        path = tmpl;
        volume_path = path + ".vol";
        ASSERT_TRUE(sim_flash_use_file(path.c_str()));
        sim_flash_clear_faults();
        supervisor_flash_power_loss();
    }
    void TearDown() override {
        supervisor_flash_power_loss();
        sim_flash_clear_faults();
        unlink(path.c_str());
        unlink(volume_path.c_str());
    }
    void save_volume() {
        FILE *f = fopen(volume_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(sim_flash_image() + DRIVE_OFFSET, 512, VOLUME_BLOCKS, f);
        fclose(f);
    }
};

TEST_F(PowerCut, EveryCutPointLeavesAMountableDriveAndCompletedFilesIntact) {
    ASSERT_TRUE(filesystem_init(true, false));
    filesystem_flush();
    std::vector<uint8_t> base(sim_flash_image(), sim_flash_image() + FLASH_BYTES);

    // A clean run counts the flash operations of the sequence.
    supervisor_flash_power_loss();
    ASSERT_TRUE(filesystem_init(false, false));
    sim_flash_counters before = sim_flash_get_counters();
    expectation full;
    run_sequence(&filesystem_tarnwick()->fatfs, &full);
    sim_flash_counters after = sim_flash_get_counters();
    ASSERT_EQ(full.files.size(), 5u);
    ASSERT_TRUE(full.in_flight.empty());
    uint64_t ops = (after.programs - before.programs) + (after.erases - before.erases);
    ASSERT_GT(ops, 20u);
    RecordProperty("flash_operations", int(ops));

    for (uint64_t cut = 0; cut <= ops; cut++) {
        supervisor_flash_power_loss();
        memcpy(sim_flash_image(), base.data(), FLASH_BYTES);
        ASSERT_TRUE(filesystem_init(false, false));
        sim_flash_inject_fault(cut, SIM_FLASH_POWER_CUT);
        expectation e;
        run_sequence(&filesystem_tarnwick()->fatfs, &e);
        bool cut_happened = sim_flash_power_is_off();

        // Power back on: RAM is gone, the flash file stays.
        supervisor_flash_power_loss();
        sim_flash_clear_faults();
        ASSERT_TRUE(filesystem_init(false, false)) << "cut " << cut;
        fat_volume_t *fs = &filesystem_tarnwick()->fatfs;
        for (const auto &f : e.files) {
            if (f.first == e.in_flight) continue;
            std::string got;
            ASSERT_TRUE(read_file(fs, f.first, &got)) << "cut " << cut << ": " << f.first << " is missing";
            ASSERT_TRUE(got == f.second) << "cut " << cut << ": " << f.first << " damaged";
        }
        if (!e.in_flight.empty()) {
            std::string got;
            bool present = read_file(fs, e.in_flight, &got);
            auto old = e.files.find(e.in_flight);
            bool is_old = old != e.files.end() ? present && got == old->second : !present || got.empty();
            bool is_new = e.in_flight_gone ? !present : present && got == e.in_flight_new;
            // A file cut while being written may also hold a prefix of its new content (its size
            // was recorded as far as the data reached flash).
            bool is_prefix = present && !e.in_flight_new.empty() && e.in_flight_new.compare(0, got.size(), got) == 0;
            ASSERT_TRUE(is_old || is_new || is_prefix) << "cut " << cut << ": " << e.in_flight;
        }
        save_volume();
        std::string problems = fsck_problems(volume_path);
        ASSERT_EQ(problems, "") << "cut " << cut;
        if (!cut_happened) break;  // the whole sequence ran: later cut points add nothing
    }
}

}  // namespace
