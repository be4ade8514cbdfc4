// The console UART of the simulated board: the process's terminal (in raw mode while the
// board runs) or a new pseudo-terminal for screen, picocom or tio. A receive thread stands
// for the UART's receive interrupt: it fills a small FIFO and calls the driver's interrupt
// callback in interrupt context. On the terminal, CTRL-] starts a board command (q: quit,
// r: press reset, CTRL-]: send CTRL-] itself).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/drivers.h"
#include "os/kernel.h"
#include "ports/zephyr/sim/sim.h"

namespace {

constexpr uint8_t COMMAND_KEY = 0x1d;  // CTRL-]

struct uart_state {
    int in_fd = 0;
    int out_fd = 1;
    bool is_pty = false;
    bool stdin_is_tty = false;
    volatile bool connected = true;
    uart_irq_callback_t cb = nullptr;
    void *cb_data = nullptr;
    volatile bool rx_enabled = false;
    uint8_t fifo[64];
    int fifo_len = 0;
    int fifo_pos = 0;
};

uart_state uart;
device console_device = {"uart0", &uart};

termios saved_termios;
bool termios_saved = false;

void restore_terminal() {
    if (termios_saved) {
        tcsetattr(0, TCSAFLUSH, &saved_termios);
    }
}

void on_fatal_signal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_reset_signal(int) { sim_warm_reboot(); }

// Parses the original terminal settings carried across a warm reboot, so the last exit
// restores what the user had before the first start.
bool load_saved_termios() {
    const char *hex = getenv("TW_SIM_TERMIOS");
    if (!hex || strlen(hex) != 2 * sizeof(termios)) {
        return false;
    }
    auto *p = reinterpret_cast<unsigned char *>(&saved_termios);
    for (size_t i = 0; i < sizeof(termios); i++) {
        unsigned v;
        if (sscanf(hex + 2 * i, "%2x", &v) != 1) {
            return false;
        }
        p[i] = static_cast<unsigned char>(v);
    }
    return true;
}

void export_saved_termios() {
    static char hex[2 * sizeof(termios) + 1];
    auto *p = reinterpret_cast<const unsigned char *>(&saved_termios);
    for (size_t i = 0; i < sizeof(termios); i++) {
        snprintf(hex + 2 * i, 3, "%02x", p[i]);
    }
    setenv("TW_SIM_TERMIOS", hex, 1);
}

void deliver(const uint8_t *buf, int n) {
    while (n > 0) {
        sim_isr_enter();
        int chunk = n < int(sizeof(uart.fifo)) ? n : int(sizeof(uart.fifo));
        memcpy(uart.fifo, buf, size_t(chunk));
        uart.fifo_len = chunk;
        uart.fifo_pos = 0;
        if (uart.cb && uart.rx_enabled) {
            uart.cb(&console_device, uart.cb_data);
        }
        uart.fifo_len = 0;
        sim_isr_exit();
        buf += chunk;
        n -= chunk;
    }
}

void *rx_thread(void *) {
    bool command = false;
    for (;;) {
        pollfd pfd = {uart.in_fd, POLLIN, 0};
        int pr = poll(&pfd, 1, uart.is_pty ? 100 : -1);
        if (pr < 0) {
            if (errno == EINTR) {
                continue;
            }
            sim_exit(0);
        }
        if (uart.is_pty) {
            // With no terminal program attached the master reports a hang-up.
            bool hung_up = pfd.revents & POLLHUP;
            uart.connected = !hung_up;
            if (hung_up) {
                usleep(100000);
                continue;
            }
        }
        if (pr == 0 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        uint8_t buf[256];
        ssize_t n = read(uart.in_fd, buf, sizeof(buf));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            if (uart.is_pty) {
                uart.connected = false;
                usleep(100000);
                continue;
            }
            sim_exit(0);  // end of a piped or redirected input
        }
        if (uart.is_pty || !uart.stdin_is_tty) {
            deliver(buf, int(n));
            continue;
        }
        uint8_t out[256];
        int m = 0;
        for (ssize_t i = 0; i < n; i++) {
            uint8_t c = buf[i];
            if (command) {
                command = false;
                if (c == 'q' || c == 'Q') {
                    deliver(out, m);
                    sim_exit(0);
                } else if (c == 'r' || c == 'R') {
                    deliver(out, m);
                    sim_warm_reboot();
                } else if (c == COMMAND_KEY) {
                    out[m++] = c;
                }
            } else if (c == COMMAND_KEY) {
                command = true;
            } else {
                out[m++] = c;
            }
        }
        deliver(out, m);
    }
    return nullptr;
}

}  // namespace

const device *const os_console_uart = &console_device;

void sim_console_start(void) {
    uart.stdin_is_tty = isatty(0);
    const char *pty_fd = getenv("TW_SIM_PTY_FD");
    if (sim_opts().pty) {
        int fd = pty_fd ? atoi(pty_fd) : -1;
        if (fd < 0) {
            fd = posix_openpt(O_RDWR | O_NOCTTY);
            if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
                fprintf(stderr, "tarnwick-sim: cannot create a pseudo-terminal: %s\n", strerror(errno));
                exit(2);
            }
            // Raw line discipline on the terminal side, as a serial port would be.
            int slave = open(ptsname(fd), O_RDWR | O_NOCTTY);
            if (slave >= 0) {
                termios t;
                tcgetattr(slave, &t);
                cfmakeraw(&t);
                tcsetattr(slave, TCSANOW, &t);
                close(slave);
            }
            char num[16];
            snprintf(num, sizeof(num), "%d", fd);
            setenv("TW_SIM_PTY_FD", num, 1);  // kept open across a warm reboot
            printf("tarnwick-sim: console on %s\n", ptsname(fd));
            fflush(stdout);
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        uart.in_fd = uart.out_fd = fd;
        uart.is_pty = true;
        uart.connected = false;
    } else if (uart.stdin_is_tty) {
        if (!load_saved_termios()) {
            tcgetattr(0, &saved_termios);
            export_saved_termios();
        }
        termios_saved = true;
        termios raw = saved_termios;
        cfmakeraw(&raw);
        tcsetattr(0, TCSAFLUSH, &raw);
        atexit(restore_terminal);
    }
    signal(SIGINT, on_fatal_signal);
    signal(SIGTERM, on_fatal_signal);
    signal(SIGHUP, on_fatal_signal);
    signal(SIGQUIT, on_fatal_signal);
    signal(SIGPIPE, SIG_IGN);
    // Pressing reset from outside: kill -USR1 <pid>.
    struct sigaction sa = {};
    sa.sa_handler = on_reset_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);

    pthread_t th;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);  // signals go to the runner's own thread
    pthread_create(&th, nullptr, rx_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_detach(th);
}

void sim_console_restore(void) { restore_terminal(); }

void uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_t cb, void *user_data) {
    auto *u = static_cast<uart_state *>(dev->data);
    u->cb_data = user_data;
    u->cb = cb;
}

void uart_irq_rx_enable(const device *dev) { static_cast<uart_state *>(dev->data)->rx_enabled = true; }
void uart_irq_rx_disable(const device *dev) { static_cast<uart_state *>(dev->data)->rx_enabled = false; }
int uart_irq_update(const device *) { return 1; }

int uart_irq_rx_ready(const device *dev) {
    auto *u = static_cast<uart_state *>(dev->data);
    return u->fifo_pos < u->fifo_len;
}

int uart_fifo_read(const device *dev, uint8_t *buf, int size) {
    auto *u = static_cast<uart_state *>(dev->data);
    int n = 0;
    while (n < size && u->fifo_pos < u->fifo_len) {
        buf[n++] = u->fifo[u->fifo_pos++];
    }
    return n;
}

void uart_tx_buffer(const device *dev, const uint8_t *buf, size_t len) {
    auto *u = static_cast<uart_state *>(dev->data);
    while (len > 0) {
        ssize_t n = write(u->out_fd, buf, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // no one listening (pty without a peer, closed pipe): the bytes are lost
        }
        buf += n;
        len -= size_t(n);
    }
}

void uart_poll_out(const device *dev, unsigned char c) { uart_tx_buffer(dev, &c, 1); }

bool uart_line_connected(const device *dev) { return static_cast<uart_state *>(dev->data)->connected; }
