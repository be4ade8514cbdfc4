// The operating-system services the port relies on: time, threads, interrupt locking, timers,
// events, message queues, mutexes, poll signals and the system heap. Shaped like a real-time
// kernel's API so the port could be built against one; on the simulated board it is served by
// host threads (ports/zephyr/sim/kernel.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

// Error numbers as the operating system returns them (negated). These are the board's values.
constexpr int OS_EAGAIN = 11;
constexpr int OS_ENOMEM = 12;
constexpr int OS_EBUSY = 16;
constexpr int OS_ENODEV = 19;
constexpr int OS_EINVAL = 22;
constexpr int OS_ENOMSG = 35;
constexpr int OS_ENOTSUP = 134;
constexpr int OS_ENOSYS = 88;

// ---- Time -------------------------------------------------------------------------------
// The kernel tick runs at 10,000 Hz.
constexpr int64_t OS_TICKS_PER_SEC = 10000;

struct k_timeout_t {
    int64_t ticks;  // -1: forever, 0: no wait
};
constexpr k_timeout_t K_NO_WAIT = {0};
constexpr k_timeout_t K_FOREVER = {-1};
constexpr k_timeout_t K_TICKS(int64_t t) { return {t < 0 ? 0 : t}; }
constexpr k_timeout_t K_MSEC(int64_t ms) { return K_TICKS(ms * (OS_TICKS_PER_SEC / 1000)); }
constexpr bool K_TIMEOUT_EQ(k_timeout_t a, k_timeout_t b) { return a.ticks == b.ticks; }

// Ticks since boot (64-bit, never wraps in practice) and milliseconds since boot.
int64_t k_uptime_ticks(void);
int64_t k_uptime_get(void);

// An absolute deadline; comparable with others and convertible back to a timeout.
struct k_timepoint_t {
    int64_t tick;  // INT64_MAX: never
};
k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);
bool sys_timepoint_expired(k_timepoint_t timepoint);
int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b);

int32_t k_sleep(k_timeout_t timeout);
void k_busy_wait(uint32_t usec);

// ---- Threads ----------------------------------------------------------------------------
struct k_thread;
typedef k_thread *k_tid_t;

struct k_thread_stack_info {
    uintptr_t start;  // lowest address of the stack area
    size_t size;      // bytes usable by the thread
    size_t delta;     // bytes reserved at the top before the thread's first frame
};

k_tid_t k_current_get(void);
// Preemptible priorities run from 0 (highest) to 14 (lowest).
void k_thread_priority_set(k_tid_t thread, int priority);
int k_thread_priority_get(k_tid_t thread);
void k_thread_stack_info_get(k_tid_t thread, k_thread_stack_info *info);

// ---- Interrupts -------------------------------------------------------------------------
// One global lock that masks "interrupts"; it nests (each lock returns a key for its unlock).
unsigned irq_lock(void);
void irq_unlock(unsigned key);
// True while running in interrupt context (timer expiry, device receive callbacks).
bool k_is_in_isr(void);

// ---- Timers -----------------------------------------------------------------------------
struct k_timer;
typedef void (*k_timer_expiry_t)(k_timer *timer);
typedef void (*k_timer_stop_t)(k_timer *timer);

struct k_timer {
    k_timer_expiry_t expiry;
    k_timer_stop_t stop;
    void *user_data;
    // Kernel bookkeeping.
    int64_t next_tick;
    int64_t period_ticks;
    bool active;
    uint32_t status;
    k_timer *next_active;
};

void k_timer_init(k_timer *timer, k_timer_expiry_t expiry, k_timer_stop_t stop);
// First expiry after duration, then every period (K_NO_WAIT/K_FOREVER period: once).
void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(k_timer *timer);
void k_timer_user_data_set(k_timer *timer, void *user_data);
void *k_timer_user_data_get(const k_timer *timer);
// Expiries since the last call (and resets the count).
uint32_t k_timer_status_get(k_timer *timer);

// Storage the simulated kernel keeps inside each object (host lock and condition).
struct k_impl_storage {
    alignas(8) unsigned char bytes[96];
};

// ---- Events -----------------------------------------------------------------------------
struct k_event {
    uint32_t events;
    k_impl_storage impl;
};
void k_event_init(k_event *event);
// Sets bits (keeping the others) and wakes waiters; callable from any context.
uint32_t k_event_post(k_event *event, uint32_t events);
// Replaces all bits.
uint32_t k_event_set(k_event *event, uint32_t events);
uint32_t k_event_clear(k_event *event, uint32_t events);
// Waits until any of the bits is set; reset clears all bits before waiting. Returns the
// matching bits, 0 on timeout.
uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout);

// ---- Message queues -----------------------------------------------------------------------
struct k_msgq {
    char *buffer;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t used;
    uint32_t read_index;
    k_impl_storage impl;
};
void k_msgq_init(k_msgq *q, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0 on success, -OS_ENOMSG when full without waiting, -OS_EAGAIN on timeout.
int k_msgq_put(k_msgq *q, const void *data, k_timeout_t timeout);
int k_msgq_get(k_msgq *q, void *data, k_timeout_t timeout);
void k_msgq_purge(k_msgq *q);
uint32_t k_msgq_num_used_get(k_msgq *q);
uint32_t k_msgq_num_free_get(k_msgq *q);

// ---- Mutexes ----------------------------------------------------------------------------
// Recursive for the owner, like a kernel mutex. Lock returns 0, -OS_EBUSY when not
// available without waiting, -OS_EAGAIN on timeout.
struct k_mutex {
    k_impl_storage impl;
};
int k_mutex_init(k_mutex *m);
int k_mutex_lock(k_mutex *m, k_timeout_t timeout);
int k_mutex_unlock(k_mutex *m);

// ---- Poll signals -------------------------------------------------------------------------
struct k_poll_signal {
    volatile unsigned signaled;
    volatile int result;
};
void k_poll_signal_init(k_poll_signal *sig);
void k_poll_signal_reset(k_poll_signal *sig);
void k_poll_signal_check(k_poll_signal *sig, unsigned *signaled, int *result);
int k_poll_signal_raise(k_poll_signal *sig, int result);

// ---- System heap ----------------------------------------------------------------------------
// The kernel's own small heap; the port uses it only as the outer heap's fallback.
void *k_malloc(size_t size);
void k_free(void *ptr);
void *k_realloc(void *ptr, size_t size);
