// The status LED: the board's single-colour LED on GPIO 25, lit for any non-black colour.
#pragma once
#include <cstdint>

void status_led_init(void);
void status_led_deinit(void);
void new_status_color(uint32_t rgb);  // 0xRRGGBB
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness(void);
// The receive/transmit LEDs (none on this board).
void init_rxtx_leds(void);
void toggle_rx_led(void);
void toggle_tx_led(void);
