// The console port over the operating system's console UART.
#include "supervisor/console_port.h"

#include "os/drivers.h"
#include "os/kernel.h"
#include "supervisor/port.h"
#include "shared/pending_exception.h"
#include "supervisor/tick.h"

namespace {

// Moves received console bytes from the UART interrupt to the main task through a queue of
// one-byte messages. rx_interrupt fills the queue and wakes the main task; console_port_read takes
// one byte at a time without blocking. Output bypasses the queue and goes straight to the UART.
// Until console_port_init has succeeded, reads return -1 and the available count is 0.
constexpr uint32_t RX_QUEUE_SIZE = 128;

k_msgq rx_queue;
char *rx_storage = nullptr;
volatile bool rx_paused = false;
volatile int ov_interrupt_char = -1;
bool port_ready = false;

void rx_interrupt(const device *dev, void *) {
    uart_irq_update(dev);
    uint8_t c;
    while (uart_irq_rx_ready(dev) && uart_fifo_read(dev, &c, 1) == 1) {
        // A received byte is 0 to 255, so the initial -1 matches nothing and turns this check off.
        // It comes before the pause test so that the interrupt character is still seen while other
        // input is being dropped.
        if (int(c) == ov_interrupt_char) {
            k_msgq_purge(&rx_queue);
            ov_sched_keyboard_interrupt();
            continue;
        }
        if (rx_paused) {
            continue;
        }
        if (k_msgq_put(&rx_queue, &c, K_NO_WAIT) != 0) {
            rx_paused = true;  // this and later bytes are lost until the next read
        } else {
            port_wake_main_task_from_isr();
        }
    }
}

}  // namespace

void console_port_init(void) {
    if (port_ready) {
        return;
    }
    rx_storage = static_cast<char *>(port_malloc(RX_QUEUE_SIZE, false));
    if (!rx_storage) {
        return;
    }
    k_msgq_init(&rx_queue, rx_storage, 1, RX_QUEUE_SIZE);
    uart_irq_callback_user_data_set(os_console_uart, rx_interrupt, nullptr);
    // The handler uses the queue without looking at port_ready, so the queue and callback must be
    // in place before receive interrupts are enabled.
    uart_irq_rx_enable(os_console_uart);
    port_ready = true;
}

bool console_port_exists(void) { return port_ready; }

bool console_port_line_connected(void) { return port_ready && uart_line_connected(os_console_uart); }

uint32_t console_port_bytes_available(void) { return port_ready ? k_msgq_num_used_get(&rx_queue) : 0; }

int console_port_read(void) {
    uint8_t c;
    if (!port_ready || k_msgq_get(&rx_queue, &c, K_NO_WAIT) != 0) {
        return -1;
    }
    rx_paused = false;
    return c;
}

void console_port_write(const char *text, uint32_t length) {
    uart_tx_buffer(os_console_uart, reinterpret_cast<const uint8_t *>(text), length);
}

void ov_hal_set_interrupt_char(int c) { ov_interrupt_char = c; }
