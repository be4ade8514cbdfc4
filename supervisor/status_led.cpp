// Status LED colour and brightness over the port's LED pin.
#include "supervisor/status_led.h"

#include "supervisor/status_led_pin.h"

namespace {
// Keeps the last requested colour and drives an on/off LED from it. Colours set while the pin is
// unclaimed are still recorded, and status_led_init replays the recorded one after claiming the
// pin.
constexpr uint32_t NO_COLOR = 0x1000000;  // never a real colour: forces the next update
uint32_t current_status_color = 0;
uint8_t rgb_status_brightness = 255;
bool status_led_init_in_progress = false;
bool status_led_claimed = false;
}  // namespace

void status_led_init(void) {
    if (status_led_init_in_progress) {
        return;
    }
    status_led_init_in_progress = true;
    status_led_claimed = port_status_led_claim();
    uint32_t remembered = current_status_color;
    // Without the marker, new_status_color would see the same colour and return, leaving the pin
    // as the claim set it.
    current_status_color = NO_COLOR;
    new_status_color(remembered);
    status_led_init_in_progress = false;
}

void status_led_deinit(void) {
    if (status_led_claimed) {
        port_status_led_release();
        status_led_claimed = false;
    }
}

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    // Integer division can round a dim colour to off: component 1 at brightness 127 gives 127 /
    // 255 = 0, while 2 at 128 gives 256 / 255 = 1.
    uint32_t r = ((rgb >> 16) & 0xFF) * rgb_status_brightness / 255;
    uint32_t g = ((rgb >> 8) & 0xFF) * rgb_status_brightness / 255;
    uint32_t b = (rgb & 0xFF) * rgb_status_brightness / 255;
    current_status_color = rgb;
    if (status_led_claimed) {
        port_status_led_write((r | g | b) != 0);
    }
}

void set_status_brightness(uint8_t level) { rgb_status_brightness = level; }
uint8_t get_status_brightness(void) { return rgb_status_brightness; }

void init_rxtx_leds(void) {}
void toggle_rx_led(void) {}
void toggle_tx_led(void) {}
