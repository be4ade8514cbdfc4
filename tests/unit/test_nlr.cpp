// Non-local return: handlers, nesting, jump callbacks and the frame-stack restore.
#include <gtest/gtest.h>
#include <vector>
#include "py/nlr.h"
#include "py/ovstate.h"

namespace {

class Nlr : public ::testing::Test {
protected:
    void SetUp() override {
        ov_state_ctx.thread.nlr_top = nullptr;
        ov_state_ctx.thread.nlr_jump_callback_top = nullptr;
    }
    void TearDown() override {
        EXPECT_EQ(ov_state_ctx.thread.nlr_top, nullptr);
        EXPECT_EQ(ov_state_ctx.thread.nlr_jump_callback_top, nullptr);
    }
};

int tag_a, tag_b;

[[gnu::noinline]] void raise_deep(int depth, void *val) {
    volatile char frame[32];  // give each level a real frame
    frame[0] = (char)depth;
    if (frame[0] < 0) {
        return;
    }
    if (frame[0] == 0) {
        nlr_jump(val);
    }
    raise_deep(depth - 1, val);
}

TEST_F(Nlr, PushPopWithoutJump) {
    nlr_buf_t buf;
    volatile int path = 0;
    if (nlr_push(&buf) == 0) {
        EXPECT_EQ(ov_state_ctx.thread.nlr_top, &buf);
        path = 1;
        nlr_pop();
    } else {
        path = 2;
    }
    EXPECT_EQ(path, 1);
}

TEST_F(Nlr, JumpDeliversValueThroughFrames) {
    nlr_buf_t buf;
    volatile int reached_after_raise = 0;
    if (nlr_push(&buf) == 0) {
        raise_deep(20, &tag_a);
        reached_after_raise = 1;
        nlr_pop();
        FAIL() << "jump returned";
    } else {
        EXPECT_EQ(buf.ret_val, &tag_a);
        EXPECT_EQ(ov_state_ctx.thread.nlr_top, nullptr);  // the handler is unlinked
    }
    EXPECT_EQ(reached_after_raise, 0);
}

TEST_F(Nlr, NestedHandlersCatchInnermostFirstAndRethrow) {
    nlr_buf_t outer, inner;
    volatile int caught_inner = 0;
    if (nlr_push(&outer) == 0) {
        if (nlr_push(&inner) == 0) {
            nlr_jump(&tag_a);
        } else {
            caught_inner = 1;
            EXPECT_EQ(inner.ret_val, &tag_a);
            EXPECT_EQ(ov_state_ctx.thread.nlr_top, &outer);
            nlr_jump(&tag_b);  // re-raise a different value to the outer handler
        }
        nlr_pop();
        FAIL() << "not reached";
    } else {
        EXPECT_EQ(outer.ret_val, &tag_b);
    }
    EXPECT_EQ(caught_inner, 1);
}

TEST_F(Nlr, JumpRestoresFrameStackPosition) {
    uint8_t region[64];
    ov_state_ctx.thread.pystack_cur = region + 8;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        ov_state_ctx.thread.pystack_cur = region + 40;  // frames allocated after the push
        nlr_jump(&tag_a);
    }
    EXPECT_EQ(ov_state_ctx.thread.pystack_cur, region + 8);
    ov_state_ctx.thread.pystack_cur = nullptr;
}

struct recorded_node_t {
    nlr_jump_callback_node_t node;  // first, so the callback can find the record
    int id;
    std::vector<int> *log;
};

void record_cb(void *ctx) {
    recorded_node_t *r = (recorded_node_t *)ctx;
    r->log->push_back(r->id);
}

// Callbacks registered before a handler belong to the outer handler: a jump to the inner one
// runs exactly those registered after it, newest first, and leaves the rest in place.
TEST_F(Nlr, JumpRunsOnlyCallbacksSinceTheHandler) {
    std::vector<int> log;
    recorded_node_t c1 = {{}, 1, &log};
    nlr_push_jump_callback(&c1.node, record_cb);
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        recorded_node_t c2 = {{}, 2, &log};
        recorded_node_t c3 = {{}, 3, &log};
        nlr_push_jump_callback(&c2.node, record_cb);
        nlr_push_jump_callback(&c3.node, record_cb);
        raise_deep(3, &tag_a);
    }
    EXPECT_EQ(log, (std::vector<int>{3, 2}));
    EXPECT_EQ(ov_state_ctx.thread.nlr_jump_callback_top, &c1.node);
    nlr_pop_jump_callback(true);  // the normal path runs it on pop
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
}

TEST_F(Nlr, PopJumpCallbackWithoutRunning) {
    std::vector<int> log;
    recorded_node_t c = {{}, 7, &log};
    nlr_push_jump_callback(&c.node, record_cb);
    nlr_pop_jump_callback(false);
    EXPECT_TRUE(log.empty());
}

// A callback that itself raises replaces the value on its way to the same handler, and is
// unlinked before it runs, so it cannot run twice.
void raising_cb(void *ctx) {
    recorded_node_t *r = (recorded_node_t *)ctx;
    r->log->push_back(r->id);
    nlr_jump(&tag_b);
}

TEST_F(Nlr, CallbackThatRaisesReplacesTheValue) {
    static std::vector<int> log;
    static recorded_node_t c;
    log.clear();
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        c = {{}, 5, &log};
        nlr_push_jump_callback(&c.node, raising_cb);
        nlr_jump(&tag_a);
    } else {
        EXPECT_EQ(buf.ret_val, &tag_b);
    }
    EXPECT_EQ(log, (std::vector<int>{5}));
}

}  // namespace
