// Interned strings: the generated built-in pools, the hash, lookup across pools, and interning
// into dynamic pools in the collected heap.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "py/gc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// Numbered test names, built without std::string concatenation (GCC 12 misreports it).
std::string numbered(const char *prefix, int i) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%s%d", prefix, i);
    return buf;
}

std::string text_of(qstr q) {
    size_t len;
    const uint8_t *d = qstr_data(q, &len);
    return std::string((const char *)d, len);
}

class Qstr : public ::testing::Test {
protected:
    static constexpr size_t HEAP_SIZE = 32 * 1024;
    alignas(16) static inline uint8_t heap[HEAP_SIZE];
    void SetUp() override {
        ov_state_ctx.thread.nlr_top = nullptr;
        ov_state_ctx.thread.nlr_jump_callback_top = nullptr;
        gc_init(heap, heap + HEAP_SIZE);
        qstr_init();
    }
    void TearDown() override {
        gc_alloc_fail_countdown = 0;
        qstr_reset();
        gc_deinit();
    }
    // Interns text; returns the exception raised (null when none) and the number in *q.
    static ov_obj_t try_intern(const std::string &text, qstr *q) {
        nlr_buf_t buf;
        if (nlr_push(&buf) == 0) {
            *q = qstr_from_strn(text.data(), text.size());
            nlr_pop();
            return OV_NULL_OBJ;
        }
        return (ov_obj_t)buf.ret_val;
    }
    static std::string message_of(ov_obj_t exc) {
        ov_obj_t arg = ov_obj_exception_get_value(exc);
        if (ov_obj_is_qstr(arg)) {
            return text_of(ov_obj_qstr_value(arg));
        }
        const ov_obj_str_t *s = (const ov_obj_str_t *)arg;
        return std::string((const char *)s->data, s->len);
    }
};

TEST(QstrTables, StaticPoolHasTheFixedOrder) {
    EXPECT_EQ(OV_QSTRnumber_of_static, 217u);
    EXPECT_EQ(ov_qstr_static_pool.len, 217u);
    EXPECT_EQ(ov_qstr_static_pool.total_prev_len, 0u);
    EXPECT_FALSE(ov_qstr_static_pool.is_sorted);
    EXPECT_EQ(ov_qstr_static_pool.alloc, 10u);
    struct {
        qstr q;
        const char *text;
    } fixed[] = {
        {OV_QSTR_, ""},           {2, "__dir__"},       {OV_QSTR__0x0a_, "\n"},
        {OV_QSTR__space_, " "},   {5, "*"},             {6, "/"},
        {OV_QSTR__lt_module_gt_, "<module>"},           {30, "ArithmeticError"},
        {OV_QSTR_utf_hyphen_8, "utf-8"},                {OV_QSTR___init__, "__init__"},
        {216, "__xor__"},         {OV_QSTR_orvane, "orvane"},
    };
    qstr_init();
    for (auto f : fixed) {
        EXPECT_EQ(text_of(f.q), f.text) << f.q;
    }
    EXPECT_EQ(OV_QSTR___init__, 17u);
    EXPECT_EQ(OV_QSTR_utf_hyphen_8, 161u);
    EXPECT_EQ(OV_QSTR_orvane, 115u);
    EXPECT_EQ(ov_qstr_static_pool.hashes[0], 0);  // the null entry
    EXPECT_EQ(qstr_hash(OV_QSTR_), 5);
}

TEST(QstrTables, ConstPoolIsSortedAfterTheStaticPool) {
    const qstr_pool_t &p = ov_qstr_const_pool;
    EXPECT_EQ(p.prev, &ov_qstr_static_pool);
    EXPECT_EQ(p.total_prev_len, 217u);
    EXPECT_TRUE(p.is_sorted);
    EXPECT_EQ(OV_QSTRnumber_of, 217u + p.len);
    EXPECT_EQ(p.offsets[p.len], (qstr_offset_t)OV_QSTR_CONST_POOL_BLOB_BYTES);
    for (size_t i = 0; i + 1 < p.len; i++) {
        const char *a = p.blob + p.offsets[i];
        const char *b = p.blob + p.offsets[i + 1];
        size_t la = p.offsets[i + 1] - p.offsets[i] - 1;
        size_t lb = p.offsets[i + 2] - p.offsets[i + 1] - 1;
        int c = memcmp(a, b, la < lb ? la : lb);
        ASSERT_TRUE(c < 0 || (c == 0 && la < lb)) << a << " / " << b;
    }
    // Names of the firmware that are not in the static pool, reached by number.
    qstr_init();
    EXPECT_EQ(text_of(OV_QSTR_OrderedDict), "OrderedDict");
    EXPECT_EQ(text_of(OV_QSTR__slash_lib), "/lib");
    EXPECT_EQ(text_of(OV_QSTR__percent__hash_x), "%#x");
}

TEST(QstrHash, KnownValues) {
    struct {
        const char *text;
        qstr_hash_t hash;
    } cases[] = {
        {"", 5}, {"a", 196}, {"__init__", 95},
        {"hm", 1},  // computes to 0, which is reserved for "not computed"
    };
    for (auto c : cases) {
        EXPECT_EQ(qstr_compute_hash((const uint8_t *)c.text, strlen(c.text)), c.hash) << c.text;
    }
}

// Every built-in entry is found by its text, in both the unsorted and the bisected pool, and
// every stored hash is the hash of its text.
TEST_F(Qstr, EveryBuiltInEntryIsFoundByText) {
    for (qstr q = 1; q < OV_QSTRnumber_of; q++) {
        size_t len;
        const char *d = (const char *)qstr_data(q, &len);
        ASSERT_EQ(qstr_find_strn(d, len), q) << d;
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash((const uint8_t *)d, len)) << d;
        ASSERT_EQ(strlen(qstr_str(q)), len);
    }
}

TEST_F(Qstr, LookupMissesAndNearMisses) {
    EXPECT_EQ(qstr_find_strn("", 0), OV_QSTR_);
    const char *misses[] = {"__init_", "__init___", "zzzzzz", "\x01", "\xff\xff", "AAAA", "/li"};
    for (const char *m : misses) {
        EXPECT_EQ(qstr_find_strn(m, strlen(m)), OV_QSTRnull) << m;
    }
    // An embedded zero byte never matches a shorter entry.
    EXPECT_EQ(qstr_find_strn("int\0x", 5), OV_QSTRnull);
    EXPECT_EQ(qstr_find_strn("int", 3), OV_QSTR_int);
}

TEST_F(Qstr, InterningExistingNameAllocatesNothing) {
    gc_info_t before, after;
    gc_info(&before);
    EXPECT_EQ(qstr_from_str("__init__"), OV_QSTR___init__);
    EXPECT_EQ(qstr_from_str("OrderedDict"), OV_QSTR_OrderedDict);
    gc_info(&after);
    EXPECT_EQ(after.used, before.used);
    EXPECT_EQ(ov_state_ctx.vm.last_pool, &ov_qstr_const_pool);
}

TEST_F(Qstr, NewNamesGetDenseNumbersAndPoolsDouble) {
    std::string names[61];
    for (int i = 0; i < 61; i++) {
        names[i] = numbered("name_", i);
        EXPECT_EQ(qstr_from_strn(names[i].data(), names[i].size()), OV_QSTRnumber_of + i);
        if (i == 19) {
            EXPECT_EQ(ov_state_ctx.vm.last_pool->alloc, 20u);  // first dynamic pool is full
        }
        if (i == 20) {
            EXPECT_EQ(ov_state_ctx.vm.last_pool->alloc, 40u);
            EXPECT_EQ(ov_state_ctx.vm.last_pool->total_prev_len, OV_QSTRnumber_of + 20);
        }
    }
    EXPECT_EQ(ov_state_ctx.vm.last_pool->alloc, 80u);
    EXPECT_EQ(ov_state_ctx.vm.last_pool->prev->prev->prev, &ov_qstr_const_pool);
    // Survives a collection: pools and text chunks are reachable from the state.
    gc_collect();
    for (int i = 0; i < 61; i++) {
        EXPECT_EQ(qstr_find_strn(names[i].data(), names[i].size()), OV_QSTRnumber_of + i);
        EXPECT_EQ(text_of(OV_QSTRnumber_of + i), names[i]);
        EXPECT_EQ(qstr_len(OV_QSTRnumber_of + i), names[i].size());
    }
    EXPECT_EQ(qstr_from_str("name_7"), OV_QSTRnumber_of + 7);
}

TEST_F(Qstr, LongTextsShareAndOutgrowChunks) {
    std::string names[4] = {std::string(200, 'x'), std::string(200, 'y'), "short", std::string(120, 'z')};
    for (int i = 0; i < 4; i++) {
        qstr q;
        ASSERT_EQ(try_intern(names[i], &q), OV_NULL_OBJ);
        EXPECT_EQ(text_of(q), names[i]);
    }
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(qstr_find_strn(names[i].data(), names[i].size()), OV_QSTRnumber_of + i);
    }
}

TEST_F(Qstr, LengthLimit) {
    qstr q;
    std::string ok(255, 'k');
    EXPECT_EQ(try_intern(ok, &q), OV_NULL_OBJ);
    EXPECT_EQ(qstr_len(q), 255u);
    std::string too_long(256, 'k');
    ov_obj_t exc = try_intern(too_long, &q);
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_RuntimeError));
    EXPECT_EQ(message_of(exc), "name too long");
    EXPECT_EQ(qstr_find_strn(too_long.data(), too_long.size()), OV_QSTRnull);
}

// A failed 128-byte chunk falls back to a chunk of exactly the text's size.
TEST_F(Qstr, ChunkFallsBackToExactSize) {
    qstr q;
    gc_alloc_fail_countdown = 1;
    ASSERT_EQ(try_intern("first", &q), OV_NULL_OBJ);
    EXPECT_EQ(text_of(q), "first");
    EXPECT_EQ(ov_state_ctx.vm.qstr_last_alloc, 6u);
    EXPECT_EQ(ov_state_ctx.vm.qstr_last_used, 6u);
}

// Running out of memory for a new pool raises MemoryError, abandons the chunk and adds
// nothing; interning works again once memory is back.
TEST_F(Qstr, PoolAllocationFailureLeavesPoolsConsistent) {
    qstr q;
    for (int i = 0; i < 20; i++) {  // fills the first dynamic pool; texts fit one chunk
        ASSERT_EQ(try_intern(numbered("n", i), &q), OV_NULL_OBJ);
    }
    ASSERT_GE(ov_state_ctx.vm.qstr_last_alloc - ov_state_ctx.vm.qstr_last_used, 9u);
    gc_alloc_fail_countdown = 1;
    ov_obj_t exc = try_intern("overflow", &q);
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_TRUE(ov_obj_exception_match(exc, &ov_type_MemoryError));
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating 40 bytes");
    EXPECT_EQ(ov_state_ctx.vm.qstr_last_chunk, nullptr);
    EXPECT_EQ(qstr_find_strn("overflow", 8), OV_QSTRnull);
    EXPECT_EQ(ov_state_ctx.vm.last_pool->len, 20u);
    gc_alloc_fail_countdown = 0;
    ASSERT_EQ(try_intern("overflow", &q), OV_NULL_OBJ);
    EXPECT_EQ(q, OV_QSTRnumber_of + 20);
    EXPECT_EQ(text_of(OV_QSTRnumber_of + 3), "n3");
}

TEST_F(Qstr, ResetForgetsDynamicNames) {
    qstr q = qstr_from_str("only_this_run");
    EXPECT_EQ(q, OV_QSTRnumber_of);
    qstr_reset();
    EXPECT_EQ(qstr_find_strn("only_this_run", 13), OV_QSTRnull);
    EXPECT_EQ(ov_state_ctx.vm.last_pool, &ov_qstr_const_pool);
    EXPECT_EQ(ov_state_ctx.vm.qstr_last_chunk, nullptr);
    EXPECT_EQ(qstr_from_str("print"), OV_QSTR_print);  // constant numbers never change
}

}  // namespace
