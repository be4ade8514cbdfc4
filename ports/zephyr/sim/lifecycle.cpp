// The simulated board's life cycle in the host process: warm reboot and exit.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/drivers.h"
#include "ports/zephyr/sim/sim.h"

namespace {

// The command line for a warm reboot: the same options, with the saved word and the reset
// cause of a software reset.
std::vector<std::string> reboot_args;
std::vector<char *> reboot_argv;
char saved_word_arg[16];

void prepare(int argc, char **argv) {
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--saved-word" || a == "--reset-cause") {
            i++;
            continue;
        }
        reboot_args.push_back(a);
    }
    reboot_args.push_back("--reset-cause");
    reboot_args.push_back("software");
    reboot_args.push_back("--saved-word");
    for (auto &a : reboot_args) reboot_argv.push_back(a.data());
    reboot_argv.push_back(saved_word_arg);
    reboot_argv.push_back(nullptr);
}

}  // namespace

void sim_prepare_reboot(int argc, char **argv) { prepare(argc, argv); }

// Re-enters start-up in the same process: the program image is loaded afresh, so every byte
// of RAM is initialised again except the saved word, which travels on the command line.
// Only async-signal-safe calls, so the reset signal can use it.
void sim_warm_reboot(void) {
    uint32_t w = *os_noinit_word();
    static const char digits[] = "0123456789abcdef";
    saved_word_arg[0] = '0';
    saved_word_arg[1] = 'x';
    for (int i = 0; i < 8; i++) saved_word_arg[2 + i] = digits[(w >> (28 - 4 * i)) & 0xF];
    saved_word_arg[10] = 0;
    extern char **environ;
    execve("/proc/self/exe", reboot_argv.data(), environ);
    _exit(3);
}

void sim_exit(int status) {
    sim_console_restore();
    fflush(stdout);
    _exit(status);
}

