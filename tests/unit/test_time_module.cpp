// The time module through the runtime's attribute and call operations: calendar conversion in
// both directions, struct_time, the argument checks and their messages, and short sleeps.
#include <chrono>

#include "py/objint.h"
#include "py/objmodule.h"
#include "py/runtime_ops.h"
#include "seq_test_util.h"

using namespace seqtest;

namespace {

ov_obj_t time_fun(const char *name) { return ov_load_attr(OV_ROM_PTR(&ov_module_time), qstr_from_str(name)); }
ov_obj_t time_call(const char *name, args_t args) {
    return ov_call_function_n_kw(time_fun(name), args.size(), 0, args.begin());
}
ov_obj_t tuple_of(std::initializer_list<ov_int_t> v) {
    ov_obj_t items[9];
    size_t n = 0;
    for (ov_int_t x : v) {
        items[n++] = ov_obj_new_int(x);
    }
    return ov_obj_new_tuple(n, items);
}

class TimeModule : public SeqTest {};

}  // namespace

TEST_F(TimeModule, LocaltimeOfCalendarLandmarks) {
    struct {
        long long secs;
        const char *fields;
    } cases[] = {
        {946684800, "(2000, 1, 1, 0, 0, 0, 5, 1, -1)"},           // a Saturday, first day of the year
        {951782400, "(2000, 2, 29, 0, 0, 0, 1, 60, -1)"},         // leap day
        {978307199, "(2000, 12, 31, 23, 59, 59, 6, 366, -1)"},    // last second of a leap year
        {1709251199, "(2024, 2, 29, 23, 59, 59, 3, 60, -1)"},
        {4102444799LL, "(2099, 12, 31, 23, 59, 59, 3, 365, -1)"}, // beyond the small-int range
    };
    for (auto &c : cases) {
        ov_obj_t t = time_call("localtime", {ov_obj_new_int_from_ll(c.secs)});
        EXPECT_EQ(repr(ov_obj_new_tuple(9, ((ov_obj_tuple_t *)OV_OBJ_TO_PTR(t))->items)), c.fields) << c.secs;
        // mktime is the inverse for every landmark.
        EXPECT_EQ(repr(time_call("mktime", {t})), repr(ov_obj_new_int_from_ll(c.secs))) << c.secs;
    }
    // A float (single precision: 2^30 is exact) is taken as its integer part.
    ov_obj_t t = time_call("localtime", {ov_obj_new_float(1073741824.0f)});
    EXPECT_EQ(repr(t), "struct_time(tm_year=2004, tm_mon=1, tm_mday=10, tm_hour=13, tm_min=37, tm_sec=4, "
                       "tm_wday=5, tm_yday=10, tm_isdst=-1)");
    EXPECT_EQ(repr(ov_load_attr(t, qstr_from_str("tm_yday"))), "10");
    EXPECT_TRUE(ov_obj_equal(t, ov_obj_new_tuple(9, ((ov_obj_tuple_t *)OV_OBJ_TO_PTR(t))->items)));
}

TEST_F(TimeModule, MktimeCarriesOutOfRangeFields) {
    struct {
        std::initializer_list<ov_int_t> t;
        const char *secs;
    } cases[] = {
        {{2000, 1, 1, 0, 0, 60, 0, 0, 0}, "946684860"},       // seconds into minutes
        {{2000, 1, 1, 23, 59, 3600, 0, 0, 0}, "946774740"},   // through minutes and hours into the next day
        {{2000, 13, 1, 0, 0, 0, 0, 0, 0}, "978307200"},       // month 13 is January of the next year
        {{2000, 3, 0, 0, 0, 0, 0, 0, 0}, "951782400"},        // day 0 of March is February 29th
        {{2001, 1, 1, 0, 0, -1, 0, 0, 0}, "978307199"},       // a negative second borrows back a year
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(time_call("mktime", {tuple_of(c.t)})), c.secs);
    }
}

TEST_F(TimeModule, ArgumentErrors) {
    struct {
        const char *fun;
        ov_obj_t arg;
        const char *error;
    } cases[] = {
        {"localtime", ov_obj_new_int(946684799), "OverflowError: timestamp out of range for platform time_t"},
        {"localtime", ov_obj_new_int(-1), "OverflowError: timestamp out of range for platform time_t"},
        {"localtime", ov_const_none, "RuntimeError: RTC is not supported on this board"},
        {"mktime", ov_obj_new_list(0, nullptr), "TypeError: value must be of type tuple, not list"},
        {"mktime", tuple_of({2000, 1, 1}), "TypeError: function takes 9 positional arguments but 3 were given"},
        {"mktime", tuple_of({1999, 12, 31, 23, 59, 59, 0, 0, 0}), "OverflowError: tm_year out of range"},
        {"sleep", ov_obj_new_int(-1), "ValueError: seconds must be >= 0"},
        {"sleep", ov_obj_new_float(-0.5f), "ValueError: seconds must be >= 0"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(error_of([&] { time_call(c.fun, {c.arg}); }), c.error) << c.fun;
    }
    EXPECT_EQ(error_of([&] { time_call("time", {}); }), "RuntimeError: RTC is not supported on this board");
    EXPECT_EQ(error_of([&] { time_call("localtime", {}); }), "RuntimeError: RTC is not supported on this board");
    EXPECT_EQ(error_of([&] { time_call("struct_time", {tuple_of({1, 2})}); }),
              "TypeError: function takes 9 positional arguments but 2 were given");
}

TEST_F(TimeModule, StructTimeCopiesItsSequence) {
    ov_obj_t items = tuple_of({2030, 6, 15, 12, 30, 45, 5, 166, 0});
    ov_obj_t t = time_call("struct_time", {items});
    EXPECT_EQ(repr(ov_load_attr(t, qstr_from_str("tm_min"))), "30");
    EXPECT_EQ(repr(items), "(2030, 6, 15, 12, 30, 45, 5, 166, 0)");  // the argument keeps its type
    EXPECT_EQ(repr(time_call("mktime", {t})), "1907757045");
}

TEST_F(TimeModule, ClockAdvancesAndShortSleepsReturnAtOnce) {
    ov_obj_t ns0 = time_call("monotonic_ns", {});
    auto start = std::chrono::steady_clock::now();
    time_call("sleep", {ov_obj_new_float(0.0004f)});  // rounds to 0 ms
    auto quick = std::chrono::steady_clock::now() - start;
    EXPECT_LT(quick, std::chrono::milliseconds(50));
    time_call("sleep", {ov_obj_new_float(0.02f)});
    ov_obj_t ns1 = time_call("monotonic_ns", {});
    ov_obj_t diff = ov_binary_op(OV_BINARY_OP_SUBTRACT, ns1, ns0);
    EXPECT_GE(ov_obj_get_int(diff), 19000000);
    EXPECT_TRUE(ov_obj_is_float(time_call("monotonic", {})));
}
