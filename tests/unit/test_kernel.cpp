// Contracts of the simulated board's kernel services: time, timers in interrupt context,
// events, message queues, mutexes, poll signals, the interrupt lock, hardware info, entropy.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/drivers.h"
#include "os/kernel.h"
#include "ports/zephyr/sim/sim.h"

namespace {

// Runs real timers, threads and sleeps against the simulated board and checks return codes, counts
// and timing. The two timer tests share TimerProbe: the timer's user data points back to the
// probe, probe_expiry counts there from the timer callback, and the test reads the atomics or
// waits on the done event. The other tests keep their kernel objects on the stack, and where a
// second thread takes part it is joined before those objects go out of scope.
struct TimerProbe {
    k_timer timer;
    std::atomic<int> expiries{0};
    std::atomic<bool> all_in_isr{true};
    k_event done;
    int stop_at = 0;
};

// The user data must be set before the timer starts, since it is dereferenced without a null
// check. The event is posted only when the count equals stop_at, so with 5 the fifth expiry posts
// and a sixth does not set the bit again. The counts start at 0 and rise, so -1 never matches.
void probe_expiry(k_timer *t) {
    auto *p = static_cast<TimerProbe *>(k_timer_user_data_get(t));
    if (!k_is_in_isr()) p->all_in_isr = false;
    if (++p->expiries == p->stop_at) k_event_post(&p->done, 1);
}

}  // namespace

TEST(Kernel, UptimeAndTimepoints) {
    int64_t t0 = k_uptime_ticks();
    k_sleep(K_MSEC(20));
    int64_t t1 = k_uptime_ticks();
    EXPECT_GE(t1 - t0, 200);  // 10,000 ticks per second
    EXPECT_EQ(K_MSEC(3).ticks, 30);
    k_timepoint_t soon = sys_timepoint_calc(K_MSEC(10));
    EXPECT_FALSE(sys_timepoint_expired(soon));
    k_sleep(K_MSEC(15));
    EXPECT_TRUE(sys_timepoint_expired(soon));
    k_timepoint_t never = sys_timepoint_calc(K_FOREVER);
    EXPECT_FALSE(sys_timepoint_expired(never));
    EXPECT_TRUE(K_TIMEOUT_EQ(sys_timepoint_timeout(never), K_FOREVER));
    EXPECT_LT(sys_timepoint_cmp(soon, never), 0);
}

TEST(Kernel, PeriodicTimerRunsInInterruptContextAndStops) {
    TimerProbe p;
    k_event_init(&p.done);
    k_timer_init(&p.timer, probe_expiry, nullptr);
    k_timer_user_data_set(&p.timer, &p);
    EXPECT_FALSE(k_is_in_isr());
    for (int round = 0; round < 5; round++) {  // start and stop repeatedly
        p.expiries = 0;
        p.stop_at = 5;
        k_timer_start(&p.timer, K_TICKS(10), K_TICKS(10));
        ASSERT_EQ(k_event_wait(&p.done, 1, false, K_MSEC(2000)), 1u) << "round " << round;
        k_timer_stop(&p.timer);
        // Event bits stay set until cleared, so without this the next round's wait would return at
        // once, before its five expiries.
        k_event_clear(&p.done, 1);
        int after_stop = p.expiries;
        // Ten milliseconds is ten timer periods of 10 ticks each. The first sleep lets a callback
        // already under way finish, and the second shows that the count has stopped moving.
        k_sleep(K_MSEC(10));
        EXPECT_LE(p.expiries - after_stop, 1);  // at most one expiry already in flight
        int settled = p.expiries;
        k_sleep(K_MSEC(10));
        EXPECT_EQ(p.expiries, settled);
    }
    EXPECT_TRUE(p.all_in_isr);
}

TEST(Kernel, InterruptLockKeepsTimerCallbacksOut) {
    TimerProbe p;
    k_event_init(&p.done);
    k_timer_init(&p.timer, probe_expiry, nullptr);
    k_timer_user_data_set(&p.timer, &p);
    p.stop_at = -1;
    k_timer_start(&p.timer, K_TICKS(10), K_TICKS(10));
    k_sleep(K_MSEC(5));
    unsigned outer = irq_lock();
    unsigned inner = irq_lock();  // nests
    // Read with the lock already held, so no expiry can slip in between the reading and the 20 ms
    // busy wait, which spans about twenty periods.
    int held = p.expiries;
    k_busy_wait(20000);
    EXPECT_EQ(p.expiries, held);
    irq_unlock(inner);
    irq_unlock(outer);
    k_sleep(K_MSEC(20));
    EXPECT_GT(p.expiries, held);
    k_timer_stop(&p.timer);
}

TEST(Kernel, EventsWakeWaitersAndTimeOut) {
    k_event ev;
    k_event_init(&ev);
    EXPECT_EQ(k_event_wait(&ev, 2, false, K_MSEC(10)), 0u);
    std::thread setter([&] {
        k_sleep(K_MSEC(10));
        k_event_post(&ev, 2 | 8);
    });
    // The post sets 2 and 8 together, but the result holds just the bits that were asked for, so 2
    // and not 10.
    EXPECT_EQ(k_event_wait(&ev, 2, false, K_FOREVER), 2u);
    setter.join();
    EXPECT_EQ(k_event_wait(&ev, 8, false, K_NO_WAIT), 8u);  // bits stay until cleared
    EXPECT_EQ(k_event_wait(&ev, 8, true, K_NO_WAIT), 0u);   // reset clears before waiting
}

TEST(Kernel, MessageQueueOrderCapacityAndPurge) {
    char storage[4 * 2];
    k_msgq q;
    k_msgq_init(&q, storage, 2, 4);
    for (uint16_t i = 0; i < 4; i++) ASSERT_EQ(k_msgq_put(&q, &i, K_NO_WAIT), 0);
    uint16_t extra = 99;
    EXPECT_EQ(k_msgq_put(&q, &extra, K_NO_WAIT), -OS_ENOMSG);
    EXPECT_EQ(k_msgq_num_used_get(&q), 4u);
    EXPECT_EQ(k_msgq_num_free_get(&q), 0u);
    uint16_t v;
    for (uint16_t i = 0; i < 2; i++) {
        ASSERT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), 0);
        EXPECT_EQ(v, i);
    }
    for (uint16_t i = 10; i < 12; i++) ASSERT_EQ(k_msgq_put(&q, &i, K_NO_WAIT), 0);  // wraps
    for (uint16_t want : {2, 3, 10, 11}) {
        ASSERT_EQ(k_msgq_get(&q, &v, K_NO_WAIT), 0);
        EXPECT_EQ(v, want);
    }
    EXPECT_EQ(k_msgq_get(&q, &v, K_MSEC(5)), -OS_EAGAIN);
    k_msgq_put(&q, &extra, K_NO_WAIT);
    k_msgq_purge(&q);
    EXPECT_EQ(k_msgq_num_used_get(&q), 0u);
    std::thread producer([&] {
        k_sleep(K_MSEC(5));
        uint16_t late = 7;
        k_msgq_put(&q, &late, K_NO_WAIT);
    });
    EXPECT_EQ(k_msgq_get(&q, &v, K_MSEC(2000)), 0);
    EXPECT_EQ(v, 7);
    producer.join();
}

TEST(Kernel, MutexIsRecursiveForItsOwnerOnly) {
    k_mutex m;
    k_mutex_init(&m);
    ASSERT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    ASSERT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    std::thread other([&] {
        // An attempt without waiting reports busy, a timed one reports that its wait ran out, and
        // an unlock by a thread that is not the owner is refused and leaves both levels held.
        EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), -OS_EBUSY);
        EXPECT_EQ(k_mutex_lock(&m, K_MSEC(5)), -OS_EAGAIN);
        EXPECT_EQ(k_mutex_unlock(&m), -OS_EINVAL);
    });
    other.join();
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    EXPECT_EQ(k_mutex_unlock(&m), -OS_EINVAL);
    std::thread taker([&] {
        EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
        EXPECT_EQ(k_mutex_unlock(&m), 0);
    });
    taker.join();
}

TEST(Kernel, PollSignal) {
    k_poll_signal sig;
    k_poll_signal_init(&sig);
    unsigned signaled;
    int result;
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
    k_poll_signal_raise(&sig, -5);
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 1u);
    EXPECT_EQ(result, -5);
    k_poll_signal_reset(&sig);
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
}

TEST(Kernel, HardwareInfoResetCauseAndEntropy) {
    uint8_t id[40] = {};
    EXPECT_EQ(hwinfo_get_device_id(id, sizeof(id)), 32);
    EXPECT_EQ(id[0], sim_opts().hwid[0]);
    sim_opts().reset_cause = RESET_WATCHDOG;
    uint32_t cause = 0;
    hwinfo_get_reset_cause(&cause);
    EXPECT_EQ(cause, RESET_WATCHDOG);
    hwinfo_clear_reset_cause();
    hwinfo_get_reset_cause(&cause);
    EXPECT_EQ(cause, 0u);

    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(sys_csrand_get(a, sizeof(a)), 0);
    ASSERT_EQ(sys_csrand_get(b, sizeof(b)), 0);
    // Both buffers start zeroed, so a call that returned 0 without writing would leave them equal
    // and fail here.
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}
