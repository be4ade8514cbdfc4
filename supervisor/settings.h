// The supervisor's settings from /settings.toml.
#pragma once
#include <cstdint>

// True with the value when key holds an integer greater than 0.
bool settings_get_positive_int(const char *key, int64_t *value);
// The boot-time safe-mode window, TARNWICK_SAFE_MODE_DELAY in milliseconds (default 1000).
uint64_t settings_safe_mode_delay_ms(void);
