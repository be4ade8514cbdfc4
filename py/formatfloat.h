// Single-precision float to text with a shortest-read-back digit search: at most 9 significant
// digits are computed (about what single precision holds) and each candidate is parsed back
// with the decimal parser, so the text always reads back as the stored value.
#pragma once
#include <cstddef>

// Writes f into buf (NUL-terminated) and returns the length. fmt is 'e', 'E', 'f', 'F', 'g' or
// 'G'; prec < 0 means 6, and 99 means the shortest text that reads back as the same float
// object (repr). sign is 0, '+' or ' ', written before non-negative values. buf_size must be
// larger than 18; a smaller buffer writes nothing and returns 0.
size_t ov_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign);

// Formatting modes; the lower-case bit of the format letter is kept alongside.
#define OV_FLOAT_FMT_E (1)
#define OV_FLOAT_FMT_G (2)
#define OV_FLOAT_FMT_F (4)
#define OV_FLOAT_FMT_LOWER (0x20)
