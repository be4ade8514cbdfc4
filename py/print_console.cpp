// The console sink: interpreter output to the console, each lone "\n" sent as "\r\n".
#include "py/print.h"

// Cooked console output of the supervisor (supervisor/serial.h).
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len);

namespace {

void plat_print_strn(void *data, const char *str, size_t len) {
    ov_hal_stdout_tx_strn_cooked(str, len);
}

}  // namespace

const ov_print_t ov_plat_print = {nullptr, plat_print_strn};
