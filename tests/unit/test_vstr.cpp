// String builders: growth, fixed storage, editing, UTF-8 and the builder sink.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/vstr.h"
#include "supervisor/port.h"

namespace {

constexpr size_t HEAP_SIZE = 64 * 1024;
// Static and aligned to 16 bytes, so one block serves as the collected heap of each test in turn.
alignas(16) uint8_t heap_buf[HEAP_SIZE];

class Vstr : public ::testing::Test {
protected:
    // Each test starts with an empty collected heap, but the static flag lets the port heap be
    // initialised just once per process, however many tests run.
    void SetUp() override {
        static bool outer_heap_ready = false;
        if (!outer_heap_ready) {
            port_heap_init();
            outer_heap_ready = true;
        }
        gc_stack_set_top(nullptr);
        gc_init(heap_buf, heap_buf + HEAP_SIZE);
    }
    void TearDown() override {
        gc_deinit();
    }
};

// Runs f under a handler; returns the type of what it raised, or nullptr when it returned.
template <class F>
const ov_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        // Popped only when f returns; a raise lands after the if, with the exception in ret_val.
        nlr_pop();
        return nullptr;
    }
    return static_cast<const ov_obj_base_t *>(nlr.ret_val)->type;
}

// Copies by length, so it needs no terminator and would keep embedded zero bytes.
std::string content(const vstr_t &v) {
    return std::string(v.buf, v.len);
}

}  // namespace

TEST_F(Vstr, EnsureExtraFollowsTheGrowthRule) {
    struct {
        size_t init_alloc, prefill, extra, want_alloc;
    } cases[] = {
        {1, 0, 1, 1},        // fits: no reallocation
        {1, 1, 1, 24},       // ((1 + 1 + 16) & ~7) + 8
        {16, 16, 1, 40},     // ((16 + 1 + 16) & ~7) + 8
        {16, 10, 6, 16},     // exactly full still fits
        {16, 10, 7, 40},     // ((10 + 7 + 16) & ~7) + 8
        {8, 0, 100, 120},    // ((0 + 100 + 16) & ~7) + 8
        {0, 0, 1, 1},        // a request for 0 bytes still gets 1
    };
    // Filling buf by hand and then setting len keeps earlier appends from growing the buffer, so
    // alloc shows the effect of a single call. For 16/10+7 the need is 17, over 16, so 33 rounds
    // down to 32 and 8 more gives 40. No prefill exceeds its initial capacity, which keeps the
    // direct writes in bounds.
    for (const auto &c : cases) {
        vstr_t v;
        vstr_init(&v, c.init_alloc);
        for (size_t i = 0; i < c.prefill; i++) {
            v.buf[i] = (char)('a' + i % 26);
        }
        v.len = c.prefill;
        vstr_ensure_extra(&v, c.extra);
        EXPECT_EQ(v.alloc, c.want_alloc) << c.init_alloc << "/" << c.prefill << "+" << c.extra;
        EXPECT_EQ(v.len, c.prefill);
        for (size_t i = 0; i < c.prefill; i++) {
            ASSERT_EQ(v.buf[i], (char)('a' + i % 26)) << "content moved wrongly";
        }
        vstr_clear(&v);
    }
}

TEST_F(Vstr, AppendingKeepsEverything) {
    vstr_t v;
    // One byte of capacity makes the loop pass through several reallocations, each of which has to
    // carry the old content along.
    vstr_init(&v, 1);
    std::string want;
    for (int i = 0; i < 500; i++) {
        vstr_add_byte(&v, (uint8_t)('0' + i % 10));
        want += (char)('0' + i % 10);
    }
    vstr_add_str(&v, "tail");
    vstr_add_strn(&v, "xyz", 2);
    want += "tailxy";
    EXPECT_EQ(content(v), want);
    EXPECT_GE(v.alloc, v.len);
    // Asking for the terminator may itself reallocate, so the text is compared again after it.
    EXPECT_EQ(std::string(vstr_null_terminated_str(&v)), want);
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(Vstr, ExtendAndTerminatorGrowExactly) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_strn(&v, "abcd", 4);
    // Extending allocates exactly 4 + 10 = 14 bytes; the rule for appends would have given 32. The
    // result points at the old end and len stays 4, so whoever writes there must advance len.
    char *p = vstr_extend(&v, 10);
    EXPECT_EQ(v.alloc, 14u);
    EXPECT_EQ(p, v.buf + 4);
    EXPECT_EQ(v.len, 4u);

    vstr_t w;
    vstr_init(&w, 3);
    vstr_add_strn(&w, "abc", 3);
    EXPECT_STREQ(vstr_null_terminated_str(&w), "abc");
    EXPECT_EQ(w.alloc, 4u) << "a full builder grows by one byte for the terminator";
    EXPECT_EQ(w.len, 3u);
    vstr_clear(&v);
    vstr_clear(&w);
}

TEST_F(Vstr, InitLenReservesTheTerminator) {
    vstr_t v;
    vstr_init_len(&v, 10);
    EXPECT_EQ(v.len, 10u);
    EXPECT_EQ(v.alloc, 11u);
    vstr_clear(&v);
}

TEST_F(Vstr, FixedBuilderNeverGrows) {
    char buf[8];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    // Seven characters leave the eighth byte for the terminator, so this still fits.
    vstr_add_strn(&v, "abcdefg", 7);
    EXPECT_STREQ(vstr_null_terminated_str(&v), "abcdefg");

    // The eighth character takes the terminator's place. From here the builder is full and every
    // operation below needs a ninth byte, including the request for a terminated string.
    vstr_add_byte(&v, 'h');
    EXPECT_EQ(raised([&] { vstr_add_byte(&v, 'i'); }), &ov_type_RuntimeError);
    EXPECT_EQ(raised([&] { vstr_null_terminated_str(&v); }), &ov_type_RuntimeError);
    EXPECT_EQ(raised([&] { vstr_extend(&v, 1); }), &ov_type_RuntimeError);
    EXPECT_EQ(raised([&] { vstr_ins_blank_bytes(&v, 0, 1); }), &ov_type_RuntimeError);
    EXPECT_EQ(v.buf, buf);
    EXPECT_EQ(content(v), "abcdefgh") << "a refused append leaves the content alone";

    // Clearing a fixed builder does not free the caller's storage.
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(Vstr, ImpossibleSizesRaiseMemoryError) {
    vstr_t v;
    // The extra terminator byte would turn SIZE_MAX into 0. Since initialisation raises, there is
    // no builder to clear before v is set up again.
    EXPECT_EQ(raised([&] { vstr_init_len(&v, SIZE_MAX); }), &ov_type_MemoryError);

    // len + n would wrap around: must not shrink the buffer and write past it.
    vstr_init(&v, 16);
    vstr_add_strn(&v, "abc", 3);
    // 3 + (SIZE_MAX - 10) is SIZE_MAX - 7; adding the 16 of the growth rule wraps to 8, which
    // would give a capacity of just 16.
    EXPECT_EQ(raised([&] { vstr_add_len(&v, SIZE_MAX - 10); }), &ov_type_MemoryError);
    EXPECT_EQ(raised([&] { vstr_extend(&v, SIZE_MAX - 8); }), &ov_type_MemoryError);
    EXPECT_EQ(content(v), "abc");
    vstr_clear(&v);
}

TEST_F(Vstr, AddCharEncodesUtf8) {
    struct {
        uint32_t cp;
        const char *want;
    } cases[] = {
        {0x41, "A"},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
    };
    // The cases sit on both sides of each change in encoded length. For example 0x80 no longer
    // fits seven bits and splits into 110 00010 and 10 000000, that is c2 80. Starting from one
    // byte also makes the longer encodings grow the buffer.
    for (const auto &c : cases) {
        vstr_t v;
        vstr_init(&v, 1);
        vstr_add_char(&v, c.cp);
        EXPECT_EQ(content(v), c.want) << std::hex << c.cp;
        vstr_clear(&v);
    }
}

TEST_F(Vstr, AddCharAboveUnicodeStopsTheFirmware) {
    vstr_t v;
    vstr_init(&v, 8);
    // The statement runs in a child process, so the parent's builder is untouched and can be
    // cleared afterwards.
    EXPECT_DEATH(vstr_add_char(&v, 0x110000), "");
    vstr_clear(&v);
}

TEST_F(Vstr, InsertAndCut) {
    // Four bytes of capacity force growth for the six-letter strings used here; the caller must
    // clear the builder before making it again.
    auto make = [](vstr_t *v, const char *s) {
        vstr_init(v, 4);
        vstr_add_str(v, s);
    };
    vstr_t v;

    make(&v, "abcdef");
    // The returned pointer addresses the gap after any reallocation, so it is filled at once,
    // before another call can move the buffer.
    memcpy(vstr_ins_blank_bytes(&v, 2, 3), "XYZ", 3);
    EXPECT_EQ(content(v), "abXYZcdef");
    memcpy(vstr_ins_blank_bytes(&v, 100, 2), "!!", 2);
    EXPECT_EQ(content(v), "abXYZcdef!!") << "a position past the end inserts at the end";
    vstr_ins_byte(&v, 0, '>');
    EXPECT_EQ(content(v), ">abXYZcdef!!");
    vstr_clear(&v);

    struct {
        size_t pos, n;
        const char *want;
    } cuts[] = {
        {0, 2, "cdef"},
        {2, 2, "abef"},
        {4, 2, "abcd"},
        {4, 100, "abcd"},   // reaching past the end truncates at pos
        {6, 1, "abcdef"},   // at the end: nothing
        {9, 1, "abcdef"},   // past the end: nothing
        {3, 0, "abcdef"},
        {1, SIZE_MAX, "a"}, // pos + n wraps: still a truncation
    };
    for (const auto &c : cuts) {
        make(&v, "abcdef");
        // With pos 1 and n SIZE_MAX the sum is 0, so a plain comparison of pos + n with len would
        // miss that the cut reaches the end.
        vstr_cut_out_bytes(&v, c.pos, c.n);
        EXPECT_EQ(content(v), c.want) << c.pos << "," << c.n;
        vstr_clear(&v);
    }

    make(&v, "abcdef");
    vstr_cut_tail_bytes(&v, 2);
    EXPECT_EQ(content(v), "abcd");
    // Cutting 10 bytes from the remaining 4 empties the builder instead of letting len wrap below
    // zero.
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
}

TEST_F(Vstr, BuilderSinkCollectsFormattedText) {
    vstr_t v;
    ov_print_t print;
    vstr_init_print(&v, 2, &print);
    // The sign counts towards the zero-padded width, so -42 prints as -0042. The return value
    // covers this call alone: 6 + 5 + 1 + 4 = 16 characters.
    int n = ov_printf(&print, "%s=%05d;%x", "width", -42, 0xbeefu);
    ov_printf(&print, "|%10s|", "right");
    EXPECT_EQ(content(v), "width=-0042;beef|     right|");
    EXPECT_EQ(n, 16);
    vstr_clear(&v);

    // This builder is itself allocated, so it is released with vstr_free, where the ones on the
    // stack use vstr_clear.
    vstr_t *w = vstr_new(0);
    vstr_printf(w, "%d-%d", 1, 2);
    EXPECT_EQ(content(*w), "1-2");
    vstr_free(w);
}
