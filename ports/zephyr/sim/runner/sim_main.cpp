// tarnwick-sim: boots the simulated Raspberry Pi Pico 2 in this process.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/drivers.h"
#include "ports/zephyr/sim/sim.h"

// Turns the command line into the shared sim_options record, then starts the simulated board and
// hands the process over to it. Parsing starts from built-in defaults, and a later option
// overwrites an earlier one; a malformed value or unknown name ends the process through fail
// before any device model has started. Once the options are complete, main records the reboot
// command line, opens the log and trace, starts the console and USB models, and runs
// tarnwick_main, from which control does not come back. A warm reboot executes the program again,
// so all of this runs afresh with the saved word and reset cause passed as options.
int tarnwick_main(void);

namespace {

// Plain text, separate from the option chain in main, so a new option or a changed default has to
// be entered in both places.
const char *const usage_text =
    "usage: tarnwick-sim [options]\n"
    "\n"
    "Boots the simulated Raspberry Pi Pico 2 running Tarnwick. The console is this terminal\n"
    "(raw mode while the board runs) unless --pty is given.\n"
    "\n"
    "options:\n"
    "  --flash FILE         keep the board's 4 MiB flash in FILE (default tarnwick-flash.bin\n"
    "                       in the current directory; created erased when missing). The\n"
    "                       drive's FAT volume starts at byte offset 1048576 (0x100000) of\n"
    "                       FILE, e.g. mdir -i FILE@@1048576 ::\n"
    "  --pty                put the console on a new pseudo-terminal and print its path\n"
    "  --log FILE           write the kernel log to FILE (default: stderr)\n"
    "  --gpio-trace FILE    append every GPIO level change to FILE as\n"
    "                       \"SECONDS.MICROS PIN LEVEL\" (the status LED is pin 25)\n"
    "  --time-scale N       run the board's clock N times faster than real time\n"
    "  --seed N             make the entropy source deterministic\n"
    "  --hwid HEX           the chip's unique id (up to 32 bytes as hex digits)\n"
    "  --reset-cause LIST   reset-cause flags at start, comma separated: por, pin,\n"
    "                       software, brownout, watchdog, debug (default por)\n"
    "  --saved-word HEX     value of the word that survives a warm reset (default 0)\n"
    "  --help               show this text\n"
    "\n"
    "While the board runs:\n"
    "  CTRL-] q             quit the simulator (on the terminal)\n"
    "  CTRL-] r             press the reset button (warm reboot, keeps the saved word)\n"
    "  CTRL-] CTRL-]        send CTRL-] to the board\n"
    "  kill -USR1 PID       press the reset button from outside\n"
    "  kill -USR2 PID       the USB host writes the sectors listed in FILE.usb (FILE: the\n"
    "                       --flash file; records of a 32-bit little-endian sector and 512\n"
    "                       bytes, sector 0 being the drive's boot record) and syncs\n"
    "  end of input         quits, when the input is not a terminal\n";

// Exit status 2 marks a command-line error. The calls all come before sim_console_start, so the
// terminal is not yet in raw mode when the message is printed.
[[noreturn]] void fail(const std::string &msg) {
    fprintf(stderr, "tarnwick-sim: %s\n", msg.c_str());
    fprintf(stderr, "Try 'tarnwick-sim --help'.\n");
    exit(2);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits the list at commas and ORs the flags together: "por,pin" yields the item at 0 up to the
// comma at 3, then restarts at 4 and gives RESET_POR | RESET_PIN.
uint32_t parse_reset_causes(const std::string &list) {
    static const struct { const char *name; uint32_t flag; } names[] = {
        {"por", RESET_POR}, {"pin", RESET_PIN}, {"software", RESET_SOFTWARE},
        {"brownout", RESET_BROWNOUT}, {"watchdog", RESET_WATCHDOG}, {"debug", RESET_DEBUG},
    };
    uint32_t flags = 0;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // An empty item counts as found and adds no flag, so "por,,pin" is accepted and an empty
        // list gives 0.
        bool found = item.empty();
        for (auto &n : names) {
            if (item == n.name) {
                flags |= n.flag;
                found = true;
            }
        }
        if (!found) fail("unknown reset cause '" + item + "'");
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return flags;
}

}  // namespace

int main(int argc, char **argv) {
    // A warm reboot from the reset signal's handler inherits its blocked mask: clear it.
    sigset_t none;
    // The mask survives execve. A reboot from the console's receive thread arrives with the
    // signals blocked too, and without this reset a later kill -USR1 or -USR2 would stay pending.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    sim_options &o = sim_opts();
    o.reset_cause = RESET_POR;
    // A fixed default id, the same on each run: the cast wraps modulo 256, giving 0x5a, 0x7f, 0xa4
    // and so on.
    for (int i = 0; i < 32; i++) o.hwid[i] = uint8_t(0x5a + 37 * i);
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument and advances the loop's own i, so the value is not parsed as an
        // option afterwards. A value that begins with dashes is taken as it stands.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            fputs(usage_text, stdout);
            return 0;
        } else if (a == "--flash") {
            o.flash_path = value();
        } else if (a == "--pty") {
            o.pty = true;
        } else if (a == "--log") {
            o.log_path = value();
        } else if (a == "--gpio-trace") {
            o.gpio_trace_path = value();
        } else if (a == "--time-scale") {
            std::string v = value();
            char *end;
            o.time_scale = strtod(v.c_str(), &end);
            // Written as !(x > 0) so that NaN is refused along with zero and negatives. An empty
            // value parses as 0 and fails here as well.
            if (*end || !(o.time_scale > 0) || o.time_scale > 10000) fail("bad --time-scale '" + v + "'");
        } else if (a == "--seed") {
            std::string v = value();
            char *end;
            // Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16.
            o.seed = strtoull(v.c_str(), &end, 0);
            if (*end || v.empty()) fail("bad --seed '" + v + "'");
            // A separate flag, because 0 is a valid seed and could not stand for "not given".
            o.seeded = true;
        } else if (a == "--hwid") {
            std::string v = value();
            if (v.empty() || v.size() > 64 || v.size() % 2) fail("--hwid takes 2 to 64 hex digits");
            // Clears the default pattern first, so a short id is padded with zeros: "a1b2" gives
            // a1 b2 followed by 30 zero bytes.
            memset(o.hwid, 0, sizeof(o.hwid));
            for (size_t k = 0; k < v.size(); k += 2) {
                int hi = hex_digit(v[k]), lo = hex_digit(v[k + 1]);
                if (hi < 0 || lo < 0) fail("bad --hwid '" + v + "'");
                o.hwid[k / 2] = uint8_t(hi * 16 + lo);
            }
        } else if (a == "--reset-cause") {
            o.reset_cause = parse_reset_causes(value());
        } else if (a == "--saved-word") {
            std::string v = value();
            char *end;
            // strtoul sets errno on overflow but does not clear it on success, so a stale value
            // would reject a good word.
            errno = 0;
            unsigned long w = strtoul(v.c_str(), &end, 16);
            // The range test matters where unsigned long has 64 bits; there a nine-digit value
            // parses without an error.
            if (*end || v.empty() || errno || w > 0xFFFFFFFFul) fail("bad --saved-word '" + v + "'");
            o.saved_word = uint32_t(w);
        } else {
            fail("unknown option '" + a + "'");
        }
    }
    // Must precede sim_console_start, which installs the SIGUSR1 handler and starts the receive
    // thread: both can reboot at once, and they execute the argument list recorded here.
    sim_prepare_reboot(argc, argv);
    sim_log_open();
    sim_gpio_open_trace();
    sim_console_start();
    sim_usb_start();
    sim_run_main_thread(tarnwick_main);
}
