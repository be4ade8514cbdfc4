// The time module: the board's monotonic clock, sleeping that keeps background work running,
// and calendar conversion of time stamps. The board has no real-time clock, so the current
// wall-clock time is not known.
#include "shared-bindings/time/__init__.h"

#include <cstdint>

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils.h"
#include "supervisor/tick.h"

namespace {

constexpr size_t STRUCT_TIME_FIELDS = 9;
// The calendar is exact from 2000-01-01 to 2099-12-31 (every fourth year a leap year);
// stamps outside that range are refused rather than turned into wrong dates.
constexpr int64_t LAST_SECOND_BEFORE_2000 = 946684799;
constexpr int64_t LAST_SECOND_OF_2099 = 4102444799;

const qstr struct_time_fields[STRUCT_TIME_FIELDS] = {
    OV_QSTR_tm_year, OV_QSTR_tm_mon,  OV_QSTR_tm_mday, OV_QSTR_tm_hour,  OV_QSTR_tm_min,
    OV_QSTR_tm_sec,  OV_QSTR_tm_wday, OV_QSTR_tm_yday, OV_QSTR_tm_isdst,
};

[[noreturn]] void raise_wrong_count(size_t given) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            (int)STRUCT_TIME_FIELDS, (int)given);
}

ov_obj_t struct_time_from_items(const ov_obj_t *items) {
    ov_obj_t t = ov_obj_new_tuple(STRUCT_TIME_FIELDS, items);
    ((ov_obj_base_t *)OV_OBJ_TO_PTR(t))->type = &ov_type_struct_time;
    return t;
}

// struct_time(sequence): a copy of a sequence of exactly nine items.
ov_obj_t struct_time_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    ov_obj_t seq = ov_obj_tuple_make_new(&ov_type_tuple, 1, 0, args);
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(seq, &len, &items);
    if (len != STRUCT_TIME_FIELDS) {
        raise_wrong_count(len);
    }
    return struct_time_from_items(items);
}

void struct_time_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    ov_print_str(print, "struct_time");
    ov_obj_attrtuple_print_helper(print, struct_time_fields, (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(o));
}

void struct_time_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_NULL_OBJ) {
        return;  // fields are read-only
    }
    for (size_t i = 0; i < STRUCT_TIME_FIELDS; i++) {
        if (struct_time_fields[i] == attr) {
            dest[0] = ((const ov_obj_tuple_t *)OV_OBJ_TO_PTR(self))->items[i];
            return;
        }
    }
    dest[1] = OV_SENTINEL_OBJ;  // the tuple methods
}

// Seconds as a signed 64-bit value from an int (small or big) or a float (truncated).
int64_t seconds_arg(ov_obj_t secs) {
    if (ov_obj_is_float(secs)) {
        secs = ov_obj_new_int_from_float(ov_obj_get_float(secs));
    } else if (!ov_obj_is_small_int(secs) && ov_obj_get_type(secs) != &ov_type_int) {
        ov_raise_TypeError_int_conversion(secs);
    }
    uint8_t bytes[8];
    ov_obj_int_to_bytes(secs, sizeof(bytes), bytes, false, true, true);
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) {
        v = v << 8 | bytes[i];
    }
    return (int64_t)v;
}

[[noreturn]] void raise_no_rtc(void) { ov_raise_RuntimeError(OV_ERROR_TEXT("RTC is not supported on this board")); }

ov_obj_t time_monotonic(void) {
    // Single precision: the resolution coarsens as the uptime grows.
    return ov_obj_new_float((float)supervisor_ticks_ms64() / 1000.0f);
}
OV_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

ov_obj_t time_monotonic_ns(void) {
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    // A tick is 976562.5 ns, a subtick about 30518 ns.
    return ov_obj_new_int_from_ull(ticks * 1953125u / 2u + (uint64_t)subticks * 30518u);
}
OV_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

ov_obj_t time_sleep(ov_obj_t seconds_in) {
    float seconds = ov_obj_get_float(seconds_in);
    float ms = seconds * 1000.0f + 0.5f;
    if (!(seconds >= 0.0f)) {  // also catches NaN
        ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be >= %d"), OV_QSTR_seconds, 0);
    }
    // Longer than the 32-bit millisecond range is a sleep as long as it can be.
    uint32_t delay = ms >= 4294967295.0f ? UINT32_MAX : (uint32_t)ms;
    // A pending exception (CTRL-C, reload) ends the wait; the interpreter raises it next.
    ov_hal_delay_ms(delay);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

ov_obj_t time_time(void) { raise_no_rtc(); }
OV_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

ov_obj_t time_localtime(size_t n_args, const ov_obj_t *args) {
    if (n_args == 0 || args[0] == ov_const_none) {
        raise_no_rtc();
    }
    int64_t secs = seconds_arg(args[0]);
    if (secs <= LAST_SECOND_BEFORE_2000 || secs > LAST_SECOND_OF_2099) {
        ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time((uint64_t)secs, &tm);
    ov_obj_t items[STRUCT_TIME_FIELDS] = {
        ov_obj_new_int(tm.tm_year), ov_obj_new_int(tm.tm_mon),  ov_obj_new_int(tm.tm_mday),
        ov_obj_new_int(tm.tm_hour), ov_obj_new_int(tm.tm_min),  ov_obj_new_int(tm.tm_sec),
        ov_obj_new_int(tm.tm_wday), ov_obj_new_int(tm.tm_yday), ov_obj_new_int(-1),
    };
    return struct_time_from_items(items);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

ov_obj_t time_mktime(ov_obj_t t) {
    const ov_obj_type_t *type = ov_obj_get_type(t);
    if (type != &ov_type_tuple && type != &ov_type_struct_time) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), OV_QSTR_value, OV_QSTR_tuple,
                                (qstr)type->name);
    }
    size_t len;
    ov_obj_t *items;
    ov_obj_tuple_get(t, &len, &items);
    if (len != STRUCT_TIME_FIELDS) {
        raise_wrong_count(len);
    }
    ov_int_t year = ov_obj_get_int(items[0]);
    if (year < 2000) {
        ov_raise_msg_varg(&ov_type_OverflowError, OV_ERROR_TEXT("%q out of range"), OV_QSTR_tm_year);
    }
    uint64_t secs = timeutils_mktime((int)year, ov_obj_get_int(items[1]), ov_obj_get_int(items[2]),
                                     ov_obj_get_int(items[3]), ov_obj_get_int(items[4]), ov_obj_get_int(items[5]));
    // Far negative day counts can carry to before 1970: the stamp is then negative.
    return ov_obj_new_int_from_ll((long long)(int64_t)secs);
}
OV_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

const ov_rom_map_elem_t time_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_time)},
    {OV_ROM_QSTR(OV_QSTR_monotonic), OV_ROM_PTR(&time_monotonic_obj)},
    {OV_ROM_QSTR(OV_QSTR_monotonic_ns), OV_ROM_PTR(&time_monotonic_ns_obj)},
    {OV_ROM_QSTR(OV_QSTR_sleep), OV_ROM_PTR(&time_sleep_obj)},
    {OV_ROM_QSTR(OV_QSTR_time), OV_ROM_PTR(&time_time_obj)},
    {OV_ROM_QSTR(OV_QSTR_localtime), OV_ROM_PTR(&time_localtime_obj)},
    {OV_ROM_QSTR(OV_QSTR_mktime), OV_ROM_PTR(&time_mktime_obj)},
    {OV_ROM_QSTR(OV_QSTR_struct_time), OV_ROM_PTR(&ov_type_struct_time)},
};
OV_MODULE_CONST_DICT(time_globals, time_globals_table);

}  // namespace

const ov_obj_type_t ov_type_struct_time = {
    .base = {&ov_type_type},
    .flags = OV_TF_EQ_ANY_TYPE,
    .name = OV_QSTR_struct_time,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_attr = 5,
    .slot_index_subscr = 6,
    .slot_index_iter = 7,
    .slot_index_parent = 8,
    .slots = {{.make_new = struct_time_make_new},
              {.print = struct_time_print},
              {.unary_op = ov_obj_tuple_unary_op},
              {.binary_op = ov_obj_tuple_binary_op},
              {.attr = struct_time_attr},
              {.subscr = ov_obj_tuple_subscr},
              {.getiter = ov_obj_tuple_getiter},
              {.parent = &ov_type_tuple}},
};

const ov_obj_module_t ov_module_time = {{&ov_type_module}, (ov_obj_dict_t *)&time_globals};
