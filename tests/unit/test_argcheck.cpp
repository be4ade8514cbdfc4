// Argument-count checks, the declarative parser and the validators, with their exact messages.
#include <functional>
#include <vector>

#include "num_obj_test_util.h"
#include "py/argcheck.h"
#include "py/map.h"

namespace {

using ArgCheck = NumObj;

// Each row pairs an allowed range and a keyword flag with the shape of a call; an empty err means
// the check must return. Equal bounds select the "takes N ... but M were given" wording when too
// many arrive, while a real range reports "expected at most". In the row with minimum 2 and four
// keywords, the message still asks for two positionals, so keywords do not make up a shortfall.
TEST_F(ArgCheck, CountCheck) {
    struct {
        size_t min, max;
        bool kw;
        size_t n_args, n_kw;
        const char *err;
    } cases[] = {
        {1, 1, false, 2, 0, "TypeError: function takes 1 positional arguments but 2 were given"},
        {1, 1, false, 1, 0, ""},
        {1, 3, false, 0, 0, "TypeError: function missing 1 required positional arguments"},
        {2, 3, true, 0, 4, "TypeError: function missing 2 required positional arguments"},
        {1, 3, false, 4, 0, "TypeError: function expected at most 3 arguments, got 4"},
        {1, 3, false, 3, 0, ""},
        {0, 2, false, 1, 1, "TypeError: function doesn't take keyword arguments"},
        // The keyword check comes first, and keywords are not counted.
        {1, 1, false, 5, 1, "TypeError: function doesn't take keyword arguments"},
        {1, 2, true, 1, 7, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(raised([&] { ov_arg_check_num(c.n_args, c.n_kw, c.min, c.max, c.kw); }), c.err)
            << c.min << ".." << c.max << " given " << c.n_args;
    }
    // The signature word keeps the keyword flag in bit 0, the maximum from bit 1 and the minimum
    // from bit 17, so (2, 5, true) packs to 262144 + 10 + 1 = 262155.
    EXPECT_EQ(OV_OBJ_FUN_MAKE_SIG(2, 5, true), (2u << 17) | (5u << 1) | 1u);
}

// These values index both kAllowed and the parsed output, so their order has to match the table
// rows.
enum { ARG_base, ARG_signed, ARG_byteorder };
// Row order is also positional order. With byteorder keyword-only, at most two values can be given
// by position, which is why three positionals fail in ParseErrors.
const ov_arg_t kAllowed[] = {
    {OV_QSTR_base, OV_ARG_INT | OV_ARG_REQUIRED, {.u_int = 0}},
    {OV_QSTR_signed, OV_ARG_BOOL, {.u_bool = true}},
    {OV_QSTR_byteorder, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR_big)}},
};

// Parses positional values followed by (name, value) pairs.
std::string parse(std::vector<ov_obj_t> args, size_t n_pos, ov_arg_val_t *out) {
    // The vector is flat, so the keyword count is half of what follows the positionals: four
    // values with n_pos 2 make one pair. An odd remainder would be dropped by the division, so
    // callers must pass whole pairs.
    return raised([&] {
        ov_arg_parse_all_kw_array(n_pos, (args.size() - n_pos) / 2, args.data(), OV_ARRAY_SIZE(kAllowed),
                                  kAllowed, out);
    });
}

// Checks the success path by reading each result through the union member that matches its table
// row. A default object comes back in its ROM form, hence u_rom_obj for it and u_obj for one
// supplied by the caller.
TEST_F(ArgCheck, ParsesPositionalKeywordsAndDefaults) {
    ov_arg_val_t out[3];
    ASSERT_EQ(parse({ov_obj_new_small_int(16)}, 1, out), "");
    EXPECT_EQ(out[ARG_base].u_int, 16);
    EXPECT_TRUE(out[ARG_signed].u_bool);  // default, stored as declared
    EXPECT_EQ(out[ARG_byteorder].u_rom_obj, OV_ROM_QSTR(OV_QSTR_big));

    // A bool parameter takes the truth value; an int parameter takes True as 1.
    ASSERT_EQ(parse({ov_const_true, ov_const_empty_tuple, ov_obj_new_qstr(OV_QSTR_byteorder), qstr_obj("little")},
                    2, out),
              "");
    // The empty tuple is false, so signed moves away from its default of true; a parser that
    // ignored the supplied value would fail here.
    EXPECT_EQ(out[ARG_base].u_int, 1);
    EXPECT_FALSE(out[ARG_signed].u_bool);
    EXPECT_EQ(out[ARG_byteorder].u_obj, qstr_obj("little"));

    // The keywords arrive in the reverse of table order and without positionals, so they can be
    // matched by name alone.
    ASSERT_EQ(parse({ov_obj_new_qstr(OV_QSTR_signed), ov_obj_new_small_int(0), ov_obj_new_qstr(OV_QSTR_base),
                     int_of("-2147483647")},
                    0, out),
              "");
    EXPECT_EQ(out[ARG_base].u_int, -2147483647);
    EXPECT_FALSE(out[ARG_signed].u_bool);
}

// The first row fails because position has already filled base, leaving the keyword of that name
// unclaimed. The last value is 2^31, one more than a signed 32-bit word can hold.
TEST_F(ArgCheck, ParseErrors) {
    ov_arg_val_t out[3];
    ov_obj_t one = ov_obj_new_small_int(1);
    struct {
        std::vector<ov_obj_t> args;
        size_t n_pos;
        const char *err;
    } cases[] = {
        {{one, ov_obj_new_qstr(OV_QSTR_base), one}, 1, "TypeError: unexpected keyword argument 'base'"},
        {{one, one, one}, 3, "TypeError: extra positional arguments given"},
        {{}, 0, "TypeError: 'base' argument required"},
        {{ov_obj_new_qstr(OV_QSTR_signed), one}, 0, "TypeError: 'base' argument required"},
        {{one, qstr_obj("bogus"), one}, 1, "TypeError: unexpected keyword argument 'bogus'"},
        {{ov_const_none}, 1, "TypeError: can't convert NoneType to int"},
        {{int_of("2147483648")}, 1, "OverflowError: overflow converting long int to machine word"},
    };
    // All rows write into the same out array, whose contents are not examined after a failed
    // parse.
    for (const auto &c : cases) {
        EXPECT_EQ(parse(c.args, c.n_pos, out), c.err) << c.err;
    }

    // Too many positional values for a table without keyword-only parameters.
    const ov_arg_t two[] = {{OV_QSTR_base, OV_ARG_INT, {.u_int = 0}}, {OV_QSTR_signed, OV_ARG_BOOL, {.u_bool = false}}};
    // The calls below share this array and vary the positional count: 3 overflows the two-row
    // table, 1 fills base, and 0 leaves base to the keyword map.
    ov_obj_t three[] = {one, one, one};
    EXPECT_EQ(raised([&] { ov_arg_parse_all(3, three, nullptr, 2, two, out); }),
              "TypeError: extra positional arguments given");

    // A keyword map (the dict form): a key naming a filled positional parameter is unexpected.
    ov_map_t kws;
    // The lookup adds the missing key and returns its slot, through which the value must then be
    // written.
    ov_map_init(&kws, 2);
    ov_map_lookup(&kws, ov_obj_new_qstr(OV_QSTR_base), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = one;
    EXPECT_EQ(raised([&] { ov_arg_parse_all(1, three, &kws, 2, two, out); }),
              "TypeError: unexpected keyword argument 'base'");
    // The map that was just refused is accepted once no positional competes for base, so the
    // failed parse must have left its entry in place.
    ASSERT_EQ(raised([&] { ov_arg_parse_all(0, three, &kws, 2, two, out); }), "");
    EXPECT_EQ(out[0].u_int, 1);
}

// A type derived from tuple: validate_type wants the exact type.
const ov_obj_type_t sub_tuple_type = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_tuple,
    .slot_index_parent = 1,
    .slots = {{.parent = &ov_type_tuple}},
};

// Wrapping each call in a std::function lets validators with different signatures share one table.
// Range bounds are inclusive at both ends: 4 passes for 0-4, while 5 and -1 fail.
TEST_F(ArgCheck, Validators) {
    qstr n = OV_QSTR_base;
    // This object consists of just a type pointer. Its type shares the name tuple with its parent,
    // so the expected text "must be of type tuple, not tuple" shows that the type itself is
    // compared, not its name or ancestry.
    ov_obj_base_t sub = {&sub_tuple_type};
    struct {
        std::function<void()> f;
        const char *err;
    } cases[] = {
        {[&] { ov_arg_validate_int(3, 4, n); }, "ValueError: base must be 4"},
        {[&] { ov_arg_validate_int_min(-1, 0, n); }, "ValueError: base must be >= 0"},
        {[&] { ov_arg_validate_int_range(5, 0, 4, n); }, "ValueError: base must be 0-4"},
        {[&] { ov_arg_validate_int_range(-1, 0, 4, n); }, "ValueError: base must be 0-4"},
        {[&] { ov_arg_validate_int_range(4, 0, 4, n); }, ""},
        {[&] { ov_arg_validate_length(3, 2, n); }, "ValueError: base length must be 2"},
        {[&] { ov_arg_validate_length_min(1, 2, n); }, "ValueError: base length must be >= 2"},
        {[&] { ov_arg_validate_length_max(9, 8, n); }, "ValueError: base length must be <= 8"},
        {[&] { ov_arg_validate_length_range(9, 1, 8, n); }, "ValueError: base length must be 1-8"},
        {[&] { ov_arg_validate_length_range(1, 1, 8, n); }, ""},
        {[&] { ov_arg_validate_index_range(5, 0, 4, n); }, "IndexError: base out of range"},
        {[&] { ov_arg_validate_type(ov_obj_new_small_int(1), &ov_type_tuple, n); },
         "TypeError: base must be of type tuple, not int"},
        {[&] { ov_arg_validate_type(OV_OBJ_FROM_PTR(&sub), &ov_type_tuple, n); },
         "TypeError: base must be of type tuple, not tuple"},
        {[&] { ov_arg_validate_type(ov_const_empty_tuple, &ov_type_tuple, n); }, ""},
        {[&] { ov_arg_validate_type_or_none(ov_const_none, &ov_type_tuple, n); }, ""},
        {[&] { ov_arg_validate_type_or_none(ov_obj_new_small_int(1), &ov_type_tuple, n); },
         "TypeError: base must be of type tuple or None, not int"},
        {[&] { ov_arg_validate_type_int(ov_obj_new_float(1.0f), n); }, "TypeError: base must be of type int, not float"},
        {[&] { ov_arg_validate_type_int(int_of("4294967296"), n); },
         "OverflowError: overflow converting long int to machine word"},
        {[&] { ov_arg_validate_type_float(ov_const_none, n); }, "TypeError: base must be of type float, not NoneType"},
        {[&] { ov_arg_validate_obj_float_non_negative(ov_obj_new_float(-0.5f), 1.0f, n); },
         "ValueError: base must be >= 0"},
        {[&] { ov_arg_validate_obj_float_non_negative(OV_NULL_OBJ, -1.0f, n); }, "ValueError: base must be >= 0"},
        {[&] { ov_arg_error_invalid(n); }, "ValueError: Invalid base"},
        {[&] { ov_arg_error_unimpl_kw(); },
         "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
        {[&] { raise_deinited_error(); },
         "ValueError: Object has been deinitialized and can no longer be used. Create a new object."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(raised(c.f), c.err);
    }
    // The table checks what is raised; these lines check the returned values, including True
    // becoming 1 and an int widening to float.
    EXPECT_EQ(ov_arg_validate_type_int(ov_const_true, n), 1);
    EXPECT_EQ(ov_arg_validate_type_int(int_of("-2147483647"), n), -2147483647);
    EXPECT_EQ(ov_arg_validate_type_float(ov_obj_new_small_int(3), n), 3.0f);
    // A null object selects the default, here 2.5. The default is validated as well, which is why
    // the table row with a null object and -1.0 fails.
    EXPECT_EQ(ov_arg_validate_obj_float_non_negative(OV_NULL_OBJ, 2.5f, n), 2.5f);
    // The argument is 2^40, a power of two that a float holds exactly, so plain equality works. It
    // also shows a supplied value winning over the default.
    EXPECT_EQ(ov_arg_validate_obj_float_non_negative(int_of("1099511627776"), 0.0f, n), 1099511627776.0f);
}

}  // namespace
