// The one interrupt lock shared by the supervisor, the background queue and the drivers.
// It nests by count; enabling more often than disabling is a fault (safe mode).
#pragma once

void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
