// The simulated Pico 2's chip: RAM and its no-init word, unique id, reset cause, entropy,
// warm reboot, the GPIO port with a time-stamped level trace, and the kernel log.
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "os/drivers.h"
#include "os/kernel.h"
#include "ports/zephyr/sim/sim.h"

// Stands in for the chip's hardware services on a Linux host, driven by one shared options object
// that is built on first use. RAM is a static array whose upper part is handed to the outer heap,
// and the no-init word is loaded from the options once. Reset cause, device id and the entropy
// seed also come from the options. Log output and GPIO state each have their own mutex, since
// several threads may reach them. The log and trace files are opened by separate calls; before
// that, log text goes to stderr and level changes are not recorded.
sim_options &sim_opts(void) {
    static sim_options opts;
    return opts;
}

// ---- Memory map ---------------------------------------------------------------------------
// The chip has 520 KiB of RAM; the firmware's static data takes the first 56 KiB, leaving
// 464 KiB for the outer heap.
namespace {
constexpr size_t RAM_SIZE = 0x82000;
constexpr size_t STATIC_DATA_SIZE = 0xE000;
alignas(16) uint8_t ram[RAM_SIZE];
volatile uint32_t noinit_word;
bool noinit_loaded = false;
}  // namespace

uint8_t *os_ram_static_end(void) { return ram + STATIC_DATA_SIZE; }
uint8_t *os_ram_end(void) { return ram + RAM_SIZE; }

volatile uint32_t *os_noinit_word(void) {
    // The option is copied in on the first call only, so a later call does not overwrite what the
    // firmware has stored in the word.
    if (!noinit_loaded) {
        noinit_word = sim_opts().saved_word;
        noinit_loaded = true;
    }
    return &noinit_word;
}

bool device_is_ready(const device *dev) { return dev != nullptr; }
int device_init(const device *dev) { return dev ? 0 : -OS_ENODEV; }

// ---- Hardware information -------------------------------------------------------------------

int hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    // Copies at most the id's own size and returns the number of bytes written; any remainder of a
    // longer buffer is left untouched.
    size_t n = length < sizeof(sim_opts().hwid) ? length : sizeof(sim_opts().hwid);
    memcpy(buffer, sim_opts().hwid, n);
    return int(n);
}

int hwinfo_get_reset_cause(uint32_t *cause) {
    *cause = sim_opts().reset_cause;
    return 0;
}

int hwinfo_clear_reset_cause(void) {
    sim_opts().reset_cause = 0;
    return 0;
}

// ---- Entropy ------------------------------------------------------------------------------------

int sys_csrand_get(void *dst, size_t len) {
    static std::mutex mu;
    static std::mt19937_64 rng;
    static bool seeded = false;
    std::lock_guard<std::mutex> lock(mu);
    if (sim_opts().seeded) {
        // Seeds once per process, so later calls continue the sequence instead of repeating it.
        // Each byte uses one draw, so two 4-byte requests yield the same bytes as one 8-byte
        // request.
        if (!seeded) {
            rng.seed(sim_opts().seed);
            seeded = true;
        }
        auto *p = static_cast<uint8_t *>(dst);
        for (size_t i = 0; i < len; i++) {
            p[i] = uint8_t(rng());
        }
        return 0;
    }
    auto *p = static_cast<uint8_t *>(dst);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n <= 0) {
            return -OS_EAGAIN;
        }
        // getrandom may return fewer bytes than asked, so the loop carries on after those
        // received. On an error, the buffer may already be partly filled.
        p += n;
        len -= size_t(n);
    }
    return 0;
}

// ---- Reboot -------------------------------------------------------------------------------------

void sys_reboot(int type) {
    if (type == SYS_REBOOT_COLD) {
        // A cold reboot loses the saved word, so both the option and the live copy are zeroed.
        // Other reboot types leave them alone.
        sim_opts().saved_word = 0;
        *os_noinit_word() = 0;
    }
    sim_warm_reboot();
}

// ---- Kernel log -----------------------------------------------------------------------------------

namespace {
FILE *log_stream = nullptr;
std::mutex log_mu;
}  // namespace

void sim_log_open(void) {
    log_stream = stderr;
    if (!sim_opts().log_path.empty()) {
        FILE *f = fopen(sim_opts().log_path.c_str(), "a");
        if (f) {
            setvbuf(f, nullptr, _IOLBF, 0);
            log_stream = f;
        }
    }
}

void vprintk(const char *fmt, va_list ap) {
    // Held across the write and the flush so that messages from different threads do not mix.
    std::lock_guard<std::mutex> lock(log_mu);
    vfprintf(log_stream ? log_stream : stderr, fmt, ap);
    fflush(log_stream ? log_stream : stderr);
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}

// ---- GPIO -----------------------------------------------------------------------------------------

namespace {
struct gpio_state {
    gpio_flags_t flags[OS_GPIO_PIN_COUNT];
    int level[OS_GPIO_PIN_COUNT];
};
// Levels start at 0, so driving a pin low for the first time adds no line to the trace.
gpio_state gpio = {};
device gpio0_device = {"gpio0", &gpio};
FILE *gpio_trace = nullptr;
std::mutex gpio_mu;

void trace_level(unsigned pin, int level) {
    if (gpio_trace) {
        // Splits the time into seconds and six digits of microseconds: 1234567890 ns is 1234567 us
        // and prints as 1.234567.
        int64_t us = sim_now_ns() / 1000;
        fprintf(gpio_trace, "%lld.%06lld %u %d\n", (long long)(us / 1000000), (long long)(us % 1000000), pin, level);
        fflush(gpio_trace);
    }
}

void set_level(unsigned pin, int level) {
    // Reduces the value to 0 or 1 before comparing, so writing 5 to a pin that is already high is
    // not a change. Callers hold gpio_mu, which keeps the stored level and the trace in step.
    level = level ? 1 : 0;
    if (gpio.level[pin] != level) {
        gpio.level[pin] = level;
        trace_level(pin, level);
    }
}
}  // namespace

const device *const os_gpio0 = &gpio0_device;

void sim_gpio_open_trace(void) {
    if (!sim_opts().gpio_trace_path.empty()) {
        // Appends, so a warm reboot continues the same trace.
        gpio_trace = fopen(sim_opts().gpio_trace_path.c_str(), "a");
    }
}

int gpio_pin_configure(const device *port, unsigned pin, gpio_flags_t flags) {
    if (port != os_gpio0 || pin >= OS_GPIO_PIN_COUNT) {
        return -OS_EINVAL;
    }
    std::lock_guard<std::mutex> lock(gpio_mu);
    gpio.flags[pin] = flags;
    if (flags & GPIO_OUTPUT) {
        // An output configured with neither initial-level flag keeps its previous level, as does a
        // pin configured as an input.
        if (flags & GPIO_OUTPUT_INIT_HIGH) {
            set_level(pin, 1);
        } else if (flags & GPIO_OUTPUT_INIT_LOW) {
            set_level(pin, 0);
        }
    }
    return 0;
}

int gpio_pin_get_raw(const device *port, unsigned pin) {
    if (port != os_gpio0 || pin >= OS_GPIO_PIN_COUNT) {
        return -OS_EINVAL;
    }
    std::lock_guard<std::mutex> lock(gpio_mu);
    return gpio.level[pin];
}

int gpio_pin_set_raw(const device *port, unsigned pin, int value) {
    if (port != os_gpio0 || pin >= OS_GPIO_PIN_COUNT) {
        return -OS_EINVAL;
    }
    std::lock_guard<std::mutex> lock(gpio_mu);
    // Writing to a pin that is not configured as an output changes nothing, yet still returns 0.
    if (gpio.flags[pin] & GPIO_OUTPUT) {
        set_level(pin, value);
    }
    return 0;
}
