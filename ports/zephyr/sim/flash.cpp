// The simulated board's flash: a 4 MiB QSPI chip with uniform 4 KiB erase pages, kept in a
// host file (--flash FILE) that is mapped into the process, so its content survives runs,
// warm reboots and crashes. A missing or short file is extended with erased bytes.
//
// The model enforces erase-before-write (a write that would set a bit fails and is logged)
// and counts every page program and erase, so tests can check the drive's erase discipline
// and cut the power after the N-th operation.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/flash.h"
#include "os/kernel.h"
#include "ports/zephyr/sim/sim.h"

namespace {

// Emulates a NOR flash chip by mapping a host file and applying flash rules to every write and
// erase made through the area calls. flash_area_open maps the file on demand, and reads, writes
// and erases then work on the mapping after a bounds check. Writes and erases also pass through
// operation_allowed, where an injected fault can refuse them. One mutex guards the mapping,
// counters and fault state; the test hooks take it too. The internal helpers run with it already
// held and must not lock it again.
constexpr uint32_t FLASH_SIZE = 0x400000;
constexpr uint32_t PAGE_SIZE = 0x1000;
constexpr uint8_t ERASE_VALUE = 0xFF;

const flash_parameters parameters = {1, ERASE_VALUE};
const device flash_device = {"flash0", nullptr};

// The partitions adjoin and fill the chip: the last starts at 0x100000 and ends at 0x400000, which
// is FLASH_SIZE. Each starts and ends on a page boundary, so it can be erased without touching its
// neighbour. Callers receive pointers into this table, which is why closing an area has nothing to
// release.
const flash_area partitions[] = {
    {OS_FLASH_PARTITION_CODE, 0x000000, 0xFE000, &flash_device, "code-partition"},
    {OS_FLASH_PARTITION_STORAGE, 0x0FE000, 0x1000, &flash_device, "storage"},
    {OS_FLASH_PARTITION_NVM, 0x0FF000, 0x1000, &flash_device, "nvm"},
    {OS_FLASH_PARTITION_TARNWICK, 0x100000, 0x300000, &flash_device, "tarnwick"},
};

std::mutex lock;
uint8_t *image = nullptr;  // the mapped file, FLASH_SIZE bytes
int image_fd = -1;
std::string image_path;
sim_flash_counters counters;
std::vector<uint32_t> page_erases(FLASH_SIZE / PAGE_SIZE);

// Fault injection: operations left before the fault fires, and what it does.
uint64_t fault_countdown = UINT64_MAX;
sim_flash_fault_kind fault_kind = SIM_FLASH_POWER_CUT;
bool power_off = false;

bool map_file(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        printk("flash: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    // Only the missing tail is written, so existing content is kept. A file longer than the chip
    // is not cut; just its first FLASH_SIZE bytes are mapped.
    if (uint64_t(st.st_size) < FLASH_SIZE) {
        // Extend with erased bytes: a new chip reads all ones.
        std::vector<uint8_t> erased(FLASH_SIZE - size_t(st.st_size), ERASE_VALUE);
        if (pwrite(fd, erased.data(), erased.size(), st.st_size) != ssize_t(erased.size())) {
            printk("flash: cannot extend %s\n", path.c_str());
            close(fd);
            return false;
        }
    }
    // A shared mapping makes stores reach the file itself; a private one would lose them when the
    // process ends.
    void *m = mmap(nullptr, FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        printk("flash: cannot map %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    image = static_cast<uint8_t *>(m);
    image_fd = fd;
    image_path = path;
    return true;
}

void unmap_file() {
    if (image) {
        msync(image, FLASH_SIZE, MS_SYNC);
        munmap(image, FLASH_SIZE);
        close(image_fd);
    }
    image = nullptr;
    image_fd = -1;
}

bool ensure_image() {
    return image || map_file(sim_opts().flash_path);
}

bool in_area(const flash_area *fa, uint32_t off, size_t len) {
    // Subtracting after the offset check avoids the wrap that off + len could suffer. In a
    // 0x1000-byte area, offset 0x1000 passes with length 0 but not with length 1.
    return fa && off <= fa->fa_size && len <= fa->fa_size - off;
}

// Counts one program or erase and decides whether it may happen. Called under the lock.
bool operation_allowed(bool is_erase) {
    if (power_off) {
        return false;
    }
    // A power cut counts both programs and erases. Otherwise SIM_FLASH_FAIL_ERASE counts only
    // erases, and any other kind counts only programs.
    bool counts = fault_kind == SIM_FLASH_POWER_CUT || (fault_kind == SIM_FLASH_FAIL_ERASE) == is_erase;
    if (!counts || fault_countdown == UINT64_MAX) {
        return true;
    }
    // With a countdown of 2, two counted operations pass (2 to 1, 1 to 0) and the third is
    // refused.
    if (fault_countdown > 0) {
        fault_countdown--;
        return true;
    }
    // The maximum value means disarmed, so a fault fires once. After a failed program or erase the
    // next one works again, whereas a power cut sets power_off and blocks everything until the
    // faults are cleared.
    fault_countdown = UINT64_MAX;
    counters.injected_faults++;
    if (fault_kind == SIM_FLASH_POWER_CUT) {
        power_off = true;
    }
    return false;
}

}  // namespace

const device *const os_flash0 = &flash_device;

const flash_parameters *flash_get_parameters(const device *) { return &parameters; }

int flash_get_page_info_by_offs(const device *, uint32_t offs, flash_pages_info *info) {
    if (offs >= FLASH_SIZE) {
        return -OS_EINVAL;
    }
    // Division rounds down to the containing page: offset 0x3FFE00 gives index 0x3FF and start
    // 0x3FF000.
    info->index = offs / PAGE_SIZE;
    info->start_offset = info->index * PAGE_SIZE;
    info->size = PAGE_SIZE;
    return 0;
}

size_t flash_get_page_count(const device *) { return FLASH_SIZE / PAGE_SIZE; }

int flash_area_id_by_label(const char *label) {
    for (const auto &p : partitions) {
        if (strcmp(p.fa_label, label) == 0) {
            return p.fa_id;
        }
    }
    return -OS_ENODEV;
}

int flash_area_open(uint8_t id, const flash_area **fa) {
    std::lock_guard<std::mutex> g(lock);
    for (const auto &p : partitions) {
        if (p.fa_id == id) {
            // The area's read, write and erase calls do not map the file themselves and return
            // -OS_EINVAL without an image, so opening must come first.
            if (!ensure_image()) {
                return -OS_EIO;
            }
            *fa = &p;
            return 0;
        }
    }
    return -OS_ENODEV;
}

void flash_area_close(const flash_area *) {}

const device *flash_area_get_device(const flash_area *fa) { return fa ? fa->fa_dev : nullptr; }

int flash_area_read(const flash_area *fa, uint32_t off, void *dst, size_t len) {
    std::lock_guard<std::mutex> g(lock);
    if (!in_area(fa, off, len) || !image) {
        return -OS_EINVAL;
    }
    if (power_off) {
        return -OS_EIO;
    }
    memcpy(dst, image + fa->fa_off + off, len);
    counters.reads++;
    return 0;
}

int flash_area_write(const flash_area *fa, uint32_t off, const void *src, size_t len) {
    std::lock_guard<std::mutex> g(lock);
    if (!in_area(fa, off, len) || !image) {
        return -OS_EINVAL;
    }
    uint8_t *dst = image + fa->fa_off + off;
    const uint8_t *s = static_cast<const uint8_t *>(src);
    // Programming can only clear bits. Writing 0x30 over 0xF0 is accepted, but 0x0F over 0xF0 is
    // refused because it needs bits that are already 0. The whole range is checked before anything
    // is copied, so a refused write changes no data and uses up no fault countdown.
    for (size_t i = 0; i < len; i++) {
        if ((dst[i] & s[i]) != s[i]) {
            counters.bit_violations++;
            printk("flash: write at %x would set bits (%02x over %02x)\n", unsigned(fa->fa_off + off + i), s[i],
                   dst[i]);
            return -OS_EINVAL;
        }
    }
    // One call counts as one program, whatever its length.
    if (!operation_allowed(false)) {
        return -OS_EIO;
    }
    memcpy(dst, s, len);
    counters.programs++;
    return 0;
}

int flash_area_erase(const flash_area *fa, uint32_t off, size_t len) {
    std::lock_guard<std::mutex> g(lock);
    // Alignment is tested on the chip offset, not the offset within the area.
    if (!in_area(fa, off, len) || !image || (fa->fa_off + off) % PAGE_SIZE || len % PAGE_SIZE) {
        return -OS_EINVAL;
    }
    for (size_t done = 0; done < len; done += PAGE_SIZE) {
        // Asked per page, so a fault can stop an erase halfway. Erasing three pages with one
        // operation left clears the first, fails on the second with -OS_EIO and leaves the third
        // as it was.
        if (!operation_allowed(true)) {
            return -OS_EIO;
        }
        uint32_t at = fa->fa_off + off + uint32_t(done);
        memset(image + at, ERASE_VALUE, PAGE_SIZE);
        page_erases[at / PAGE_SIZE]++;
        counters.erases++;
    }
    return 0;
}

// ---- Test hooks ---------------------------------------------------------------------------

bool sim_flash_use_file(const char *path) {
    std::lock_guard<std::mutex> g(lock);
    // The old image is synced and closed before the new one is mapped. Counters restart from zero
    // for the new file, but an armed fault or a power cut stays in force.
    unmap_file();
    sim_opts().flash_path = path;
    counters = sim_flash_counters();
    std::fill(page_erases.begin(), page_erases.end(), 0);
    return map_file(path);
}

void sim_flash_inject_fault(uint64_t after_ops, sim_flash_fault_kind kind) {
    std::lock_guard<std::mutex> g(lock);
    // A value of 0 refuses the very next counted operation. Arming a fault does not restore power
    // after an earlier cut.
    fault_countdown = after_ops;
    fault_kind = kind;
}

void sim_flash_clear_faults(void) {
    std::lock_guard<std::mutex> g(lock);
    fault_countdown = UINT64_MAX;
    fault_kind = SIM_FLASH_POWER_CUT;
    power_off = false;
}

bool sim_flash_power_is_off(void) {
    std::lock_guard<std::mutex> g(lock);
    return power_off;
}

sim_flash_counters sim_flash_get_counters(void) {
    std::lock_guard<std::mutex> g(lock);
    return counters;
}

uint32_t sim_flash_page_erases(uint32_t device_offset) {
    std::lock_guard<std::mutex> g(lock);
    // Takes an offset from the start of the chip, not of a partition: 0x100000 reads entry 256.
    // Offsets beyond the chip report 0.
    return device_offset < FLASH_SIZE ? page_erases[device_offset / PAGE_SIZE] : 0;
}

uint8_t *sim_flash_image(void) {
    std::lock_guard<std::mutex> g(lock);
    // Maps the file if needed; the result is null if that fails. The pointer holds only until
    // sim_flash_use_file switches files, and access through it bypasses the counters, the bit
    // check and the faults.
    ensure_image();
    return image;
}
