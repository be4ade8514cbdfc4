// The status LED pin: GPIO 25, a single-colour LED driven high for on.
#include "os/drivers.h"
#include "supervisor/status_led_pin.h"

static constexpr unsigned STATUS_LED_PIN = 25;

bool port_status_led_claim(void) {
    return gpio_pin_configure(os_gpio0, STATUS_LED_PIN, GPIO_OUTPUT_HIGH) == 0;
}

void port_status_led_release(void) {
    gpio_pin_set_raw(os_gpio0, STATUS_LED_PIN, 0);
    gpio_pin_configure(os_gpio0, STATUS_LED_PIN, GPIO_DISCONNECTED);
}

void port_status_led_write(bool on) { gpio_pin_set_raw(os_gpio0, STATUS_LED_PIN, on ? 1 : 0); }
