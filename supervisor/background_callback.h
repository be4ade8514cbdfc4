// Background callbacks: work handed from interrupts and timers to the main thread. A record
// is owned by whoever queues it (usually a static) and is queued at most once at a time.
#pragma once

typedef void (*background_callback_fun)(void *data);

struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Callable from interrupt context.
void background_callback_add_core(background_callback_t *cb);
void background_callback_run_all(void);
// End of a run: drops records that live in the run's collected heap (or whose data does).
void background_callback_reset(void);
void background_callback_gc_collect(void);
bool background_callback_pending(void);
