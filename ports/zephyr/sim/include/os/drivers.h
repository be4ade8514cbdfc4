// Device drivers and system services of the operating system that the port uses: GPIO, the
// console UART, hardware information, entropy, reboot and logging.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct device {
    const char *name;
    void *data;
};

bool device_is_ready(const device *dev);
int device_init(const device *dev);

// ---- GPIO ---------------------------------------------------------------------------------
typedef uint32_t gpio_flags_t;
constexpr gpio_flags_t GPIO_INPUT = 1u << 16;
constexpr gpio_flags_t GPIO_OUTPUT = 1u << 17;
constexpr gpio_flags_t GPIO_OUTPUT_INIT_LOW = 1u << 18;
constexpr gpio_flags_t GPIO_OUTPUT_INIT_HIGH = 1u << 19;
constexpr gpio_flags_t GPIO_OUTPUT_LOW = GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW;
constexpr gpio_flags_t GPIO_OUTPUT_HIGH = GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH;
constexpr gpio_flags_t GPIO_DISCONNECTED = 0;

// The chip's one GPIO port (pins 0-29 are bonded out on this package).
extern const device *const os_gpio0;
constexpr unsigned OS_GPIO_PIN_COUNT = 30;

int gpio_pin_configure(const device *port, unsigned pin, gpio_flags_t flags);
int gpio_pin_get_raw(const device *port, unsigned pin);
int gpio_pin_set_raw(const device *port, unsigned pin, int value);

// ---- UART (console) ------------------------------------------------------------------------
typedef void (*uart_irq_callback_t)(const device *dev, void *user_data);

// The console UART: the terminal or pseudo-terminal on the simulated board.
extern const device *const os_console_uart;

void uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_t cb, void *user_data);
void uart_irq_rx_enable(const device *dev);
void uart_irq_rx_disable(const device *dev);
int uart_irq_update(const device *dev);
int uart_irq_rx_ready(const device *dev);
// Reads up to size received bytes; only valid inside the UART's interrupt callback.
int uart_fifo_read(const device *dev, uint8_t *buf, int size);
void uart_poll_out(const device *dev, unsigned char c);
// Writes a whole buffer (the simulated UART has no FIFO limit on transmit).
void uart_tx_buffer(const device *dev, const uint8_t *buf, size_t len);
// True while a terminal is attached to the port (always true for the process's own terminal).
bool uart_line_connected(const device *dev);

// ---- Hardware information ---------------------------------------------------------------------
constexpr uint32_t RESET_PIN = 1u << 0;
constexpr uint32_t RESET_SOFTWARE = 1u << 1;
constexpr uint32_t RESET_BROWNOUT = 1u << 2;
constexpr uint32_t RESET_POR = 1u << 3;
constexpr uint32_t RESET_WATCHDOG = 1u << 4;
constexpr uint32_t RESET_DEBUG = 1u << 5;

// Copies up to length bytes of the unique id; returns the count.
int hwinfo_get_device_id(uint8_t *buffer, size_t length);
int hwinfo_get_reset_cause(uint32_t *cause);
int hwinfo_clear_reset_cause(void);

// ---- Entropy ---------------------------------------------------------------------------------
int sys_csrand_get(void *dst, size_t len);

// ---- Reboot ----------------------------------------------------------------------------------
constexpr int SYS_REBOOT_WARM = 0;
constexpr int SYS_REBOOT_COLD = 1;
[[noreturn]] void sys_reboot(int type);

// ---- Logging ---------------------------------------------------------------------------------
// Diagnostics go to the operating system's log, never to the Python console.
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *fmt, va_list ap);

// ---- Memory map --------------------------------------------------------------------------------
// RAM left after statically allocated data, as the linker lays it out: [start, end).
uint8_t *os_ram_static_end(void);
uint8_t *os_ram_end(void);
// The one word of RAM that start-up code does not clear: it survives a warm reboot.
volatile uint32_t *os_noinit_word(void);

// ---- Disk access -------------------------------------------------------------------------------
// A disk the USB mass-storage class serves to the host: sectors of 512 bytes read and written
// through the registered operations (status 0 means ready; every call returns 0 or a negative
// error number).
struct disk_info;
struct disk_operations {
    int (*init)(disk_info *disk);
    int (*status)(disk_info *disk);
    int (*read)(disk_info *disk, uint8_t *buf, uint32_t sector, uint32_t count);
    int (*write)(disk_info *disk, const uint8_t *buf, uint32_t sector, uint32_t count);
    int (*ioctl)(disk_info *disk, uint8_t cmd, void *buf);
};
struct disk_info {
    const char *name;
    const disk_operations *ops;
};
constexpr uint8_t DISK_IOCTL_GET_SECTOR_COUNT = 1;
constexpr uint8_t DISK_IOCTL_GET_SECTOR_SIZE = 2;
constexpr uint8_t DISK_IOCTL_CTRL_SYNC = 3;
int disk_access_register(disk_info *disk);
