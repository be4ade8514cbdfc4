// The USB host side of the mass-storage class on the simulated board: on SIGUSR2 it "writes
// from the host" the sectors listed in FLASH.usb (records of a little-endian 32-bit sector
// number and 512 bytes), through the disk the firmware registered, then synchronises the disk
// as a host does after a save. The file is removed once applied.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/drivers.h"
#include "ports/zephyr/sim/sim.h"

namespace {

disk_info *registered = nullptr;
int wake_pipe[2] = {-1, -1};

void on_host_write(int) {
    char c = 1;
    ssize_t n = write(wake_pipe[1], &c, 1);
    (void)n;
}

void apply_host_writes() {
    std::string path = sim_opts().flash_path + ".usb";
    FILE *f = fopen(path.c_str(), "rb");
    if (!f || !registered) {
        if (f) fclose(f);
        printk("usb: nothing to write\n");
        return;
    }
    std::vector<uint8_t> rec(4 + 512);
    unsigned n = 0;
    while (fread(rec.data(), 1, rec.size(), f) == rec.size()) {
        uint32_t sector = uint32_t(rec[0]) | uint32_t(rec[1]) << 8 | uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 24;
        if (registered->ops->write(registered, rec.data() + 4, sector, 1) != 0) {
            printk("usb: host write of sector %u refused\n", sector);
        }
        n++;
    }
    fclose(f);
    unlink(path.c_str());
    registered->ops->ioctl(registered, DISK_IOCTL_CTRL_SYNC, nullptr);
    printk("usb: host wrote %u sectors\n", n);
}

void *host_thread(void *) {
    for (;;) {
        char c;
        if (read(wake_pipe[0], &c, 1) == 1) {
            apply_host_writes();
        }
    }
    return nullptr;
}

}  // namespace

int disk_access_register(disk_info *disk) {
    registered = disk;
    return 0;
}

void sim_usb_start(void) {
    if (pipe(wake_pipe) != 0) {
        return;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_host_write;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);
    pthread_t th;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_create(&th, nullptr, host_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_detach(th);
}
