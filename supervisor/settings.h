// The settings file /settings.toml: top-level `key = value` lines (basic strings, booleans,
// integers, floats) read afresh at every lookup, so an edit counts at the next one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/vstr.h"

typedef enum {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,       // no internal drive, or /settings.toml cannot be opened
    SETTINGS_ERR_UNICODE = 2,    // a \u or \U escape that names no Unicode scalar value
    SETTINGS_ERR_LENGTH = 3,     // the value does not fit the caller's buffer
    SETTINGS_ERR_NOT_FOUND = 4,  // not before the end of the file or the first table header
    SETTINGS_ERR_BAD_VALUE = 5,  // malformed, or not of the requested type
} settings_err_t;

// The scanner: the value's text (escapes processed) and whether it was quoted. A fixed-buffer
// vstr never overflows: bytes that do not fit only advance its length.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);

// Typed lookups. The out value is written only on success. A malformed value (codes 2, 3, 5)
// is reported on the console; an absent file or key is silent.
settings_err_t settings_get_str(const char *key, char *value, size_t value_len);
settings_err_t settings_get_int(const char *key, int32_t *value);
settings_err_t settings_get_float(const char *key, float *value);
// Silent; for typed-object lookups.
settings_err_t settings_get_bool(const char *key, bool *value);

// The typed Python value, silently: a quoted value is a str; a bare one is tried as a bool,
// then an int, then a float. Needs a running interpreter (the result is on its heap).
settings_err_t settings_get_obj(const char *key, ov_obj_t *value);

// TARNWICK_SAFE_MODE_DELAY in milliseconds (default 1 s), bounded so that it fits the 32-bit
// millisecond counter.
uint32_t settings_safe_mode_delay_ms(void);
