// Kernel services of the simulated board on host threads: time from the host's monotonic
// clock (optionally sped up), the main thread on a fixed stack, one recursive lock standing
// for masked interrupts, a timer thread whose callbacks run "in interrupt context", events,
// message queues, mutexes and poll signals.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/drivers.h"
#include "os/kernel.h"
#include "ports/zephyr/sim/sim.h"

// ---- Time ---------------------------------------------------------------------------------

namespace {

int64_t host_mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Zero point of simulated time. Both conversions below measure from it, so it must not change once
// the program runs.
const int64_t boot_host_ns = host_mono_ns();

// At 10,000 ticks per second one tick is 100,000 ns, so 50 ticks give 5,000,000 ns.
int64_t ticks_to_ns(int64_t ticks) { return ticks * (1000000000 / OS_TICKS_PER_SEC); }

}  // namespace

// Host time since start, stretched by the scale: with a scale of 10, one host second counts as ten
// simulated seconds.
int64_t sim_now_ns(void) {
    return int64_t(double(host_mono_ns() - boot_host_ns) * sim_opts().time_scale);
}

// Inverse of sim_now_ns: at scale 10, simulated second 5 falls 0.5 s of host time after start. The
// result is an absolute CLOCK_MONOTONIC time, so whatever waits on it must use that clock.
timespec sim_host_deadline(int64_t sim_ns) {
    int64_t host = boot_host_ns + int64_t(double(sim_ns) / sim_opts().time_scale);
    timespec ts;
    ts.tv_sec = time_t(host / 1000000000);
    ts.tv_nsec = long(host % 1000000000);
    return ts;
}

int64_t k_uptime_ticks(void) { return sim_now_ns() / (1000000000 / OS_TICKS_PER_SEC); }
int64_t k_uptime_get(void) { return sim_now_ns() / 1000000; }

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
    if (timeout.ticks < 0) {
        return {INT64_MAX};
    }
    return {k_uptime_ticks() + timeout.ticks};
}

// The "never" value needs its own case, because subtracting the current tick would turn it into a
// huge but finite timeout. A deadline already past gives a negative difference, which K_TICKS
// clamps to 0, the same as K_NO_WAIT.
k_timeout_t sys_timepoint_timeout(k_timepoint_t tp) {
    if (tp.tick == INT64_MAX) {
        return K_FOREVER;
    }
    int64_t left = tp.tick - k_uptime_ticks();
    return K_TICKS(left);
}

bool sys_timepoint_expired(k_timepoint_t tp) {
    return tp.tick != INT64_MAX && tp.tick <= k_uptime_ticks();
}

int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b) {
    return a.tick < b.tick ? -1 : a.tick > b.tick ? 1 : 0;
}

namespace {

// Waits on cond until pred() or the simulated deadline; returns pred()'s final value.
template <typename Pred>
bool wait_until(pthread_cond_t *cond, pthread_mutex_t *mu, k_timeout_t timeout, Pred pred) {
    // The caller holds mu throughout, and pred() runs under it. A zero timeout tests once without
    // ever releasing the mutex.
    if (timeout.ticks == 0) {
        return pred();
    }
    if (timeout.ticks < 0) {
        while (!pred()) {
            pthread_cond_wait(cond, mu);
        }
        return true;
    }
    // The deadline is fixed once, before the loop, so wakeups that leave pred() false do not
    // lengthen the total wait.
    int64_t deadline = sim_now_ns() + ticks_to_ns(timeout.ticks);
    timespec ts = sim_host_deadline(deadline);
    while (!pred()) {
        if (pthread_cond_timedwait(cond, mu, &ts) == ETIMEDOUT) {
            // The state may have changed just as the time ran out, so pred() decides the result
            // rather than the timeout itself.
            return pred();
        }
    }
    return true;
}

// Lock and condition pair behind each blocking object. Events, queues and mutexes keep it inside
// their k_impl_storage, while the timer thread has one on the heap.
struct cond_mutex {
    pthread_mutex_t mu;
    pthread_cond_t cond;
};

void init_cond_mutex(cond_mutex *cm) {
    pthread_mutex_init(&cm->mu, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Deadlines from sim_host_deadline are monotonic times. With the default realtime clock,
    // pthread_cond_timedwait would compare them against the wrong time base.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cm->cond, &attr);
    pthread_condattr_destroy(&attr);
}

cond_mutex *new_cond_mutex() {
    auto *cm = static_cast<cond_mutex *>(calloc(1, sizeof(cond_mutex)));
    init_cond_mutex(cm);
    return cm;
}

// cm_of casts the raw storage bytes to this type, so a larger pair would write past the end of the
// object.
static_assert(sizeof(cond_mutex) <= sizeof(k_impl_storage), "kernel object storage too small");

}  // namespace

int32_t k_sleep(k_timeout_t timeout) {
    if (timeout.ticks < 0) {
        for (;;) {
            // pause returns after a signal handler has run, so the loop is what makes the sleep
            // endless.
            pause();
        }
    }
    // Sleeping to an absolute time lets the loop restart after a signal without adding to the
    // total sleep.
    timespec ts = sim_host_deadline(sim_now_ns() + ticks_to_ns(timeout.ticks));
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return 0;
}

// Spins on simulated time: at scale 10, a 1000 microsecond wait takes about 100 microseconds on
// the host.
void k_busy_wait(uint32_t usec) {
    int64_t end = sim_now_ns() + int64_t(usec) * 1000;
    while (sim_now_ns() < end) {
    }
}

// ---- Threads --------------------------------------------------------------------------------

struct k_thread {
    pthread_t host;
    // Stored and read back through the priority calls; nothing here passes it to the host
    // scheduler.
    int priority;
    k_thread_stack_info stack;
    bool is_main;
};

namespace {

constexpr size_t MAIN_STACK_SIZE = 1024 * 1024;  // host frames are larger than the board's
constexpr size_t MAIN_STACK_DELTA = 64;
// A static array gives the main thread known stack bounds, which k_thread_stack_info_get can then
// report.
alignas(64) unsigned char main_stack[MAIN_STACK_SIZE];
k_thread main_thread = {};
// Null until the thread first calls k_current_get; the main thread sets its own on entry.
thread_local k_thread *current_thread = nullptr;
// Record for a host thread other than the main one. Its stack fields stay zero, so stack
// information is meaningful for the main thread alone.
thread_local k_thread other_thread = {};
int (*main_fn)(void) = nullptr;

void *main_thread_entry(void *) {
    current_thread = &main_thread;
    // The function has no return after this call, so it relies on sim_exit ending the process.
    sim_exit(main_fn());
}

}  // namespace

// Does not return: the calling thread parks in pause while fn runs on the new thread. The
// main_thread record is filled in before pthread_create so that fn sees complete stack bounds from
// its first instruction.
void sim_run_main_thread(int (*fn)(void)) {
    main_fn = fn;
    main_thread.priority = 0;
    main_thread.is_main = true;
    main_thread.stack.start = reinterpret_cast<uintptr_t>(main_stack);
    main_thread.stack.size = MAIN_STACK_SIZE;
    main_thread.stack.delta = MAIN_STACK_DELTA;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The top bytes of the area stay unused, like the kernel's reserved delta.
    pthread_attr_setstack(&attr, main_stack, MAIN_STACK_SIZE - MAIN_STACK_DELTA);
    if (pthread_create(&main_thread.host, &attr, main_thread_entry, nullptr) != 0) {
        fprintf(stderr, "tarnwick-sim: cannot start the main thread\n");
        exit(2);
    }
    pthread_attr_destroy(&attr);
    for (;;) {
        pause();
    }
}

// Gives each host thread a distinct pointer, created on first use, which k_mutex_lock relies on to
// recognise the owner. The pointer refers to thread-local storage for threads other than main, so
// it must not be kept after such a thread ends.
k_tid_t k_current_get(void) {
    if (!current_thread) {
        other_thread.host = pthread_self();
        current_thread = &other_thread;
    }
    return current_thread;
}

void k_thread_priority_set(k_tid_t thread, int priority) { thread->priority = priority; }
int k_thread_priority_get(k_tid_t thread) { return thread->priority; }

void k_thread_stack_info_get(k_tid_t thread, k_thread_stack_info *info) { *info = thread->stack; }

// ---- Interrupt lock ---------------------------------------------------------------------------

namespace {

pthread_mutex_t irq_mutex = [] {
    pthread_mutex_t m;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // Recursive so that a thread already holding the lock can take it again, as a timer callback
    // does when it calls irq_lock.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
    return m;
}();
// Levels held by this thread, kept per thread because the host mutex does not report its own
// depth.
thread_local unsigned irq_depth = 0;
thread_local bool in_isr = false;

}  // namespace

unsigned irq_lock(void) {
    pthread_mutex_lock(&irq_mutex);
    // The key is the depth before this lock: 0 for the outermost, 1 for one nested inside it.
    return irq_depth++;
}

// Releases one level each time, whatever the key says, so locks and unlocks must pair up on the
// same thread.
void irq_unlock(unsigned key) {
    if (irq_depth == 0) {
        return;  // unbalanced: nothing is held
    }
    irq_depth--;
    (void)key;
    pthread_mutex_unlock(&irq_mutex);
}

bool k_is_in_isr(void) { return in_isr; }

// Takes the interrupt lock before raising the flag, so a callback cannot run while another thread
// is inside irq_lock. The flag is per thread: others still see k_is_in_isr as false. Enter and
// exit must not nest, since exit clears the flag outright.
void sim_isr_enter(void) {
    irq_lock();
    in_isr = true;
}

void sim_isr_exit(void) {
    in_isr = false;
    irq_unlock(irq_depth - 1);
}

// ---- Timers -----------------------------------------------------------------------------------
// One host thread serves every active timer; expiry callbacks run with the interrupt lock
// held and the in-interrupt flag set.

namespace {

// Its mutex guards the active list and the schedule fields of the timers. It is separate from the
// interrupt lock.
cond_mutex *timer_cm = nullptr;
k_timer *active_timers = nullptr;
pthread_once_t timer_once = PTHREAD_ONCE_INIT;

// Call with the timer mutex held. Walking the links themselves rather than the nodes handles the
// list head like any other entry, and a timer that is not in the list leaves the list as it was.
void unlink_timer(k_timer *t) {
    for (k_timer **p = &active_timers; *p; p = &(*p)->next_active) {
        if (*p == t) {
            *p = t->next_active;
            break;
        }
    }
    t->next_active = nullptr;
}

// Each round rescans the list for the earliest due timer, then sleeps or fires it. Nothing is
// remembered between rounds, so starts and stops made while the mutex was released are picked up.
void *timer_thread(void *) {
    pthread_mutex_lock(&timer_cm->mu);
    for (;;) {
        k_timer *soonest = nullptr;
        for (k_timer *t = active_timers; t; t = t->next_active) {
            if (!soonest || t->next_tick < soonest->next_tick) {
                soonest = t;
            }
        }
        if (!soonest) {
            pthread_cond_wait(&timer_cm->cond, &timer_cm->mu);
            continue;
        }
        int64_t now = k_uptime_ticks();
        if (soonest->next_tick > now) {
            timespec ts = sim_host_deadline(ticks_to_ns(soonest->next_tick));
            // Ends at the due time or earlier when a timer is started or stopped; either way the
            // next round chooses afresh.
            pthread_cond_timedwait(&timer_cm->cond, &timer_cm->mu, &ts);
            continue;
        }
        k_timer *t = soonest;
        t->status++;
        if (t->period_ticks > 0) {
            // Counting from the previous due tick, not from now, keeps late wakeups from adding up
            // to drift.
            t->next_tick += t->period_ticks;
            if (t->next_tick <= now) {  // fell behind (host was busy): do not burst
                // With period 10, due tick 100 and now 135, the next tick 110 is already past, so
                // it becomes 145. The missed periods produce one callback and one status count.
                t->next_tick = now + t->period_ticks;
            }
        } else {
            // A one-shot timer leaves the list before its callback, so the callback can start it
            // again.
            t->active = false;
            unlink_timer(t);
        }
        k_timer_expiry_t fn = t->expiry;
        // The callback may call k_timer_start or k_timer_stop, which take this non-recursive
        // mutex. Dropping it first also avoids a deadlock with a thread that holds the interrupt
        // lock and is starting a timer.
        pthread_mutex_unlock(&timer_cm->mu);
        if (fn) {
            sim_isr_enter();
            fn(t);
            sim_isr_exit();
        }
        pthread_mutex_lock(&timer_cm->mu);
    }
    return nullptr;
}

void start_timer_thread() {
    // Must exist before the thread is created, because the thread locks it at once.
    timer_cm = new_cond_mutex();
    pthread_t th;
    pthread_create(&th, nullptr, timer_thread, nullptr);
    pthread_detach(th);
}

}  // namespace

void k_timer_init(k_timer *timer, k_timer_expiry_t expiry, k_timer_stop_t stop) {
    pthread_once(&timer_once, start_timer_thread);
    // Clears the link and active flag too, so never call this on a running timer: it would cut off
    // the timers behind it in the list.
    memset(timer, 0, sizeof(*timer));
    timer->expiry = expiry;
    timer->stop = stop;
}

void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    pthread_once(&timer_once, start_timer_thread);
    pthread_mutex_lock(&timer_cm->mu);
    if (timer->active) {
        // Restarting must unlink first; inserting a timer twice could make the list point back to
        // itself and the scan endless.
        unlink_timer(timer);
    }
    timer->next_tick = k_uptime_ticks() + (duration.ticks < 0 ? 0 : duration.ticks);
    timer->period_ticks = period.ticks > 0 ? period.ticks : 0;
    timer->status = 0;
    // A K_FOREVER duration leaves the timer unarmed, while K_NO_WAIT makes it due immediately.
    timer->active = duration.ticks >= 0;
    if (timer->active) {
        timer->next_active = active_timers;
        active_timers = timer;
    }
    // The timer thread may be sleeping towards a later deadline, or with none at all, and has to
    // look again.
    pthread_cond_broadcast(&timer_cm->cond);
    pthread_mutex_unlock(&timer_cm->mu);
}

void k_timer_stop(k_timer *timer) {
    pthread_once(&timer_once, start_timer_thread);
    pthread_mutex_lock(&timer_cm->mu);
    bool was_active = timer->active;
    if (was_active) {
        unlink_timer(timer);
        timer->active = false;
    }
    pthread_cond_broadcast(&timer_cm->cond);
    pthread_mutex_unlock(&timer_cm->mu);
    // The stop callback runs on the caller's thread after the mutex is released, so it may use
    // timer calls itself. A one-shot that has already expired is no longer active and gets no stop
    // callback.
    if (was_active && timer->stop) {
        timer->stop(timer);
    }
}

void k_timer_user_data_set(k_timer *timer, void *user_data) { timer->user_data = user_data; }
void *k_timer_user_data_get(const k_timer *timer) { return timer->user_data; }

// Reading and zeroing under one lock means an expiry is counted in exactly one call. The timer
// must have been initialised, since that creates the mutex.
uint32_t k_timer_status_get(k_timer *timer) {
    pthread_mutex_lock(&timer_cm->mu);
    uint32_t s = timer->status;
    timer->status = 0;
    pthread_mutex_unlock(&timer_cm->mu);
    return s;
}

// ---- Events -----------------------------------------------------------------------------------

namespace {
cond_mutex *cm_of(k_impl_storage &impl) { return reinterpret_cast<cond_mutex *>(impl.bytes); }
}  // namespace

void k_event_init(k_event *event) {
    event->events = 0;
    init_cond_mutex(cm_of(event->impl));
}

uint32_t k_event_post(k_event *event, uint32_t events) {
    cond_mutex *cm = cm_of(event->impl);
    pthread_mutex_lock(&cm->mu);
    uint32_t prev = event->events;
    event->events |= events;
    // Waiters may want different bits, so all are woken and each tests its own mask.
    pthread_cond_broadcast(&cm->cond);
    pthread_mutex_unlock(&cm->mu);
    return prev;
}

uint32_t k_event_set(k_event *event, uint32_t events) {
    cond_mutex *cm = cm_of(event->impl);
    pthread_mutex_lock(&cm->mu);
    uint32_t prev = event->events;
    event->events = events;
    pthread_cond_broadcast(&cm->cond);
    pthread_mutex_unlock(&cm->mu);
    return prev;
}

uint32_t k_event_clear(k_event *event, uint32_t events) {
    cond_mutex *cm = cm_of(event->impl);
    pthread_mutex_lock(&cm->mu);
    uint32_t prev = event->events;
    // No wakeup is needed, because removing bits cannot satisfy a waiter.
    event->events &= ~events;
    pthread_mutex_unlock(&cm->mu);
    return prev;
}

uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    cond_mutex *cm = cm_of(event->impl);
    pthread_mutex_lock(&cm->mu);
    if (reset) {
        // Drops every bit posted earlier, including ones this caller is not waiting for.
        event->events = 0;
    }
    bool got = wait_until(&cm->cond, &cm->mu, timeout, [&] { return (event->events & events) != 0; });
    // Matched bits stay set until someone clears them, so a second wait returns at once. With bits
    // 0110 set and mask 0011, the result is 0010.
    uint32_t matched = got ? (event->events & events) : 0;
    pthread_mutex_unlock(&cm->mu);
    return matched;
}

// ---- Message queues -----------------------------------------------------------------------------

void k_msgq_init(k_msgq *q, char *buffer, size_t msg_size, uint32_t max_msgs) {
    // The caller's memory is used directly: it must hold msg_size * max_msgs bytes and outlive the
    // queue.
    q->buffer = buffer;
    q->msg_size = msg_size;
    q->max_msgs = max_msgs;
    q->used = 0;
    q->read_index = 0;
    init_cond_mutex(cm_of(q->impl));
}

int k_msgq_put(k_msgq *q, const void *data, k_timeout_t timeout) {
    cond_mutex *cm = cm_of(q->impl);
    pthread_mutex_lock(&cm->mu);
    // In interrupt context the wait becomes a single test, since blocking there would keep the
    // interrupt lock held.
    bool room = wait_until(&cm->cond, &cm->mu, k_is_in_isr() ? K_NO_WAIT : timeout,
                           [&] { return q->used < q->max_msgs; });
    int rc = 0;
    if (room) {
        // The write position is derived, not stored: with 4 slots, read_index 3 and 2 messages
        // used, the new one goes into slot 1.
        uint32_t slot = (q->read_index + q->used) % q->max_msgs;
        memcpy(q->buffer + slot * q->msg_size, data, q->msg_size);
        q->used++;
        // Readers and writers share one condition, so waking a single thread might pick one that
        // cannot proceed.
        pthread_cond_broadcast(&cm->cond);
    } else {
        rc = timeout.ticks == 0 ? -OS_ENOMSG : -OS_EAGAIN;
    }
    pthread_mutex_unlock(&cm->mu);
    return rc;
}

int k_msgq_get(k_msgq *q, void *data, k_timeout_t timeout) {
    cond_mutex *cm = cm_of(q->impl);
    pthread_mutex_lock(&cm->mu);
    bool have = wait_until(&cm->cond, &cm->mu, timeout, [&] { return q->used > 0; });
    int rc = 0;
    if (have) {
        // The message is copied out under the lock, before its slot is given up to a writer.
        memcpy(data, q->buffer + q->read_index * q->msg_size, q->msg_size);
        q->read_index = (q->read_index + 1) % q->max_msgs;
        q->used--;
        pthread_cond_broadcast(&cm->cond);
    } else {
        rc = timeout.ticks == 0 ? -OS_ENOMSG : -OS_EAGAIN;
    }
    pthread_mutex_unlock(&cm->mu);
    return rc;
}

void k_msgq_purge(k_msgq *q) {
    cond_mutex *cm = cm_of(q->impl);
    pthread_mutex_lock(&cm->mu);
    q->used = 0;
    q->read_index = 0;
    // Writers blocked on a full queue now have room.
    pthread_cond_broadcast(&cm->cond);
    pthread_mutex_unlock(&cm->mu);
}

uint32_t k_msgq_num_used_get(k_msgq *q) {
    cond_mutex *cm = cm_of(q->impl);
    pthread_mutex_lock(&cm->mu);
    uint32_t n = q->used;
    pthread_mutex_unlock(&cm->mu);
    return n;
}

// max_msgs is fixed at init and needs no lock. The result is a snapshot that other threads may
// change right away.
uint32_t k_msgq_num_free_get(k_msgq *q) { return q->max_msgs - k_msgq_num_used_get(q); }

// ---- Mutexes ----------------------------------------------------------------------------------

namespace {
// count is the owner's nesting depth, and owner means something only while count is above zero.
// The inner host mutex protects these fields briefly and is not held for as long as the kernel
// mutex is.
struct mutex_impl {
    cond_mutex cm;
    k_tid_t owner;
    unsigned count;
};
}  // namespace

static_assert(sizeof(mutex_impl) <= sizeof(k_impl_storage), "kernel object storage too small");

static mutex_impl *mutex_of(k_mutex *m) { return reinterpret_cast<mutex_impl *>(m->impl.bytes); }

int k_mutex_init(k_mutex *m) {
    mutex_impl *mi = mutex_of(m);
    init_cond_mutex(&mi->cm);
    mi->owner = nullptr;
    mi->count = 0;
    return 0;
}

int k_mutex_lock(k_mutex *m, k_timeout_t timeout) {
    mutex_impl *mi = mutex_of(m);
    k_tid_t self = k_current_get();
    pthread_mutex_lock(&mi->cm.mu);
    bool ok = wait_until(&mi->cm.cond, &mi->cm.mu, timeout,
                         [&] { return mi->count == 0 || mi->owner == self; });
    int rc = 0;
    if (ok) {
        mi->owner = self;
        // An owner that locks twice reaches 2 and must unlock twice before another thread can get
        // in.
        mi->count++;
    } else {
        rc = timeout.ticks == 0 ? -OS_EBUSY : -OS_EAGAIN;
    }
    pthread_mutex_unlock(&mi->cm.mu);
    return rc;
}

int k_mutex_unlock(k_mutex *m) {
    mutex_impl *mi = mutex_of(m);
    pthread_mutex_lock(&mi->cm.mu);
    int rc = 0;
    if (mi->count == 0 || mi->owner != k_current_get()) {
        // Unlocking a free mutex or one owned by another thread is refused and changes nothing.
        rc = -OS_EINVAL;
    } else if (--mi->count == 0) {
        mi->owner = nullptr;
        pthread_cond_broadcast(&mi->cm.cond);
    }
    pthread_mutex_unlock(&mi->cm.mu);
    return rc;
}

// ---- Poll signals -------------------------------------------------------------------------------

void k_poll_signal_init(k_poll_signal *sig) {
    sig->signaled = 0;
    sig->result = 0;
}

// Clears the flag alone; the last result stays readable until the next raise.
void k_poll_signal_reset(k_poll_signal *sig) { __atomic_store_n(&sig->signaled, 0u, __ATOMIC_SEQ_CST); }

void k_poll_signal_check(k_poll_signal *sig, unsigned *signaled, int *result) {
    *signaled = __atomic_load_n(&sig->signaled, __ATOMIC_SEQ_CST);
    *result = sig->result;
}

int k_poll_signal_raise(k_poll_signal *sig, int result) {
    // The result is written before the flag, and k_poll_signal_check reads them in the opposite
    // order, so a check that sees the flag set also sees a result already stored. Swapping either
    // pair would break that.
    sig->result = result;
    __atomic_store_n(&sig->signaled, 1u, __ATOMIC_SEQ_CST);
    return 0;
}

// ---- System heap ----------------------------------------------------------------------------------

void *k_malloc(size_t size) { return malloc(size); }
void k_free(void *ptr) { free(ptr); }
// On failure the old block stays valid, so keep ptr until the result is known to be non-null.
void *k_realloc(void *ptr, size_t size) { return realloc(ptr, size); }
