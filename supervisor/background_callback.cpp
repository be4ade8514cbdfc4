// The background-callback queue: a doubly linked list guarded by the interrupt lock.
#include "supervisor/background_callback.h"

#include "py/gc.h"
#include "supervisor/interrupts.h"
#include "supervisor/tick.h"

static background_callback_t *callback_head = nullptr;
static background_callback_t *callback_tail = nullptr;
static int background_prevention_count = 0;  // changed only under the interrupt lock

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    // The first record has no prev, so it is recognised by being the head. A record already queued
    // keeps its place.
    if (cb->prev || callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail) {
        callback_tail->next = cb;
    }
    if (!callback_head) {
        callback_head = cb;
    }
    callback_tail = cb;
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    // Set even when the record is already queued, so the waiting entry then runs with the new
    // function and data.
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

bool background_callback_pending(void) { return callback_head != nullptr; }

void background_callback_run_all(void) {
    if (!callback_head) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    // A callback that gets here again returns at once, so callbacks do not nest.
    if (background_prevention_count) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    ++background_prevention_count;
    background_callback_t *cb = callback_head;
    // The whole list is taken at once, so what callbacks queue waits for the next call, and a
    // callback that queues itself cannot loop here forever. Detached records keep prev until their
    // turn, so queueing one again before then does not link it twice.
    callback_head = callback_tail = nullptr;
    while (cb) {
        background_callback_t *next = cb->next;
        // Unlinked, with fun and data copied, before interrupts come back on, so the callback may
        // queue its own record again.
        cb->next = cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    --background_prevention_count;
    common_hal_mcu_enable_interrupts();
}

void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    background_callback_t *cb = callback_head;
    callback_head = callback_tail = nullptr;
    while (cb) {
        background_callback_t *next = cb->next;
        cb->next = cb->prev = nullptr;
        // What remains is linked again in its old order.
        if (!gc_ptr_on_heap(cb) && !gc_ptr_on_heap(cb->data)) {
            cb->prev = callback_tail;
            if (callback_tail) {
                callback_tail->next = cb;
            } else {
                callback_head = cb;
            }
            callback_tail = cb;
        }
        cb = next;
    }
    // A count left above zero would make later background_callback_run_all() calls return without
    // running anything.
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    // The queue may hold the last reference to this data, so it is reported to the collector.
    for (background_callback_t *cb = callback_head; cb; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}
