// STAND-IN for the settings file until it exists: no key is set, so every caller uses its
// default.
#include "supervisor/settings.h"

bool settings_get_positive_int(const char *, int64_t *) { return false; }
uint64_t settings_safe_mode_delay_ms(void) { return 1000; }
