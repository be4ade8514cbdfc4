// Weak stand-in for the float formatter, which the number code provides: lets the object
// tests link the printer before it lands. A real (strong) definition replaces it.
#include <cstddef>
#include <cstdio>

__attribute__((weak)) int ov_format_float(float f, char *buf, size_t buf_size, char fmt, int prec,
                                          char sign) {
    char spec[8] = {'%', '.', '*', fmt, 0};
    return snprintf(buf, buf_size, spec, prec, (double)f);
}
