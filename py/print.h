// Print sinks and the formatted printer.
//
// A sink (ov_print_t) pairs a destination with a function that writes bytes to it. All
// interpreter output goes through one. ov_printf understands, besides the usual integer and
// text conversions, %q (interned string), %S (compressed message) and %b (bool); floats go
// through ov_print_float, which the float formatter backs.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"
#include "supervisor/messages.h"

typedef void (*ov_print_strn_t)(void *data, const char *str, size_t len);

struct ov_print_t {
    void *data;
    ov_print_strn_t print_strn;
};

// The console: writes through the console's cooked output (a newline goes out as CR LF).
extern const ov_print_t ov_plat_print;

// Formatting flags, shared with the number and string formatting code.
#define OV_PRINTF_LEFT (0x01)        // left-adjust
#define OV_PRINTF_PLUS (0x02)        // show '+' for non-negative numbers
#define OV_PRINTF_SPACE (0x04)       // a space before non-negative numbers
#define OV_PRINTF_ALT (0x08)         // base prefix
#define OV_PRINTF_ZERO (0x10)        // zero padding after the sign
#define OV_PRINTF_CENTER (0x20)
#define OV_PRINTF_PERCENT (0x40)     // append '%'
#define OV_PRINTF_OCTAL_O (0x80)     // octal prefix "0o" rather than "0"
#define OV_PRINTF_POINT_ZERO (0x100) // append ".0" to a float showing neither '.', 'e' nor 'n'
// Bits 9 to 16 hold a digit grouping character (',' or '_').
#define OV_PRINTF_GROUP_SHIFT (9)
#define OV_PRINTF_GROUP(ch) ((unsigned)(uint8_t)(ch) << OV_PRINTF_GROUP_SHIFT)
#define OV_PRINTF_GROUP_CHAR(flags) ((char)(((flags) >> OV_PRINTF_GROUP_SHIFT) & 0xff))

// Writes a zero-terminated text; returns its length.
int ov_print_str(const ov_print_t *print, const char *str);
// Writes len bytes padded with fill to width (left, centre or right per flags); returns the
// number of bytes written.
int ov_print_strn(const ov_print_t *print, const char *str, size_t len, unsigned flags, char fill,
                  int width);

int ov_printf(const ov_print_t *print, const char *fmt, ...);
int ov_vprintf(const ov_print_t *print, const char *fmt, va_list args);
// Same, with a compressed message as the format.
int ov_cprintf(const ov_print_t *print, ov_rom_error_text_t fmt, ...);
int ov_vcprintf(const ov_print_t *print, ov_rom_error_text_t fmt, va_list args);

// Padded float output: ".0" with OV_PRINTF_POINT_ZERO, '%' with OV_PRINTF_PERCENT, the sign
// kept before zero padding.
int ov_print_float(const ov_print_t *print, float value, char fmt, unsigned flags, char fill,
                   int width, int prec);
