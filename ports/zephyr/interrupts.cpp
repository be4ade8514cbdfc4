// Interrupt masking over the kernel's lock, with the nesting count kept here so an unbalanced
// enable is caught.
#include "os/kernel.h"
#include "supervisor/interrupts.h"
#include "supervisor/safe_mode.h"

static unsigned nesting_count = 0;
static unsigned outer_key = 0;

void common_hal_mcu_disable_interrupts(void) {
    unsigned key = irq_lock();
    if (nesting_count == 0) {
        outer_key = key;
    }
    nesting_count++;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count--;
    irq_unlock(nesting_count == 0 ? outer_key : nesting_count);
}
