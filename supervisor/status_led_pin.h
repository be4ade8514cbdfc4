// The port's status-LED pin (GPIO 25 on this board).
#pragma once

// Claims the pin as a push-pull output driven high; false if it is taken.
bool port_status_led_claim(void);
void port_status_led_release(void);
void port_status_led_write(bool on);
