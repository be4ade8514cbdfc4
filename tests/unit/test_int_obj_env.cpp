// Big-integer digits live in the collected heap. Tests of the number cores that have no heap
// fixture of their own get one for the duration of each test; a fixture that sets up its own
// heap replaces it and tears it down itself.
#include <gtest/gtest.h>

#include "py/gc.h"
#include "py/ovstate.h"

namespace {

class DigitHeap : public ::testing::EmptyTestEventListener {
    static constexpr size_t HEAP_SIZE = 8 * 1024 * 1024;
    alignas(16) static inline uint8_t heap[HEAP_SIZE];
    bool owned = false;

    void OnTestStart(const ::testing::TestInfo &) override {
        if (gc_alloc_possible()) {
            return;
        }
        ov_state_ctx.thread.nlr_top = nullptr;
        ov_state_ctx.thread.nlr_jump_callback_top = nullptr;
        ov_state_ctx.thread.gc_lock_depth = 0;
        gc_init(heap, heap + HEAP_SIZE);
        // The machine stack is not scanned for these tests, so nothing may be collected.
        OV_STATE_MEM(gc_auto_collect_enabled) = 0;
        owned = true;
    }
    void OnTestEnd(const ::testing::TestInfo &) override {
        if (owned && gc_alloc_possible()) {
            gc_deinit();
        }
        owned = false;
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DigitHeap);
    return true;
}();

}  // namespace
