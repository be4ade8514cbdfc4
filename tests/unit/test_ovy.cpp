// The .ovy writer and loader: the worked example file byte for byte, write/load round trips
// with every constant kind, the header refusals, and untrusted input (early ends, over-long
// integers, bad indices, deep nesting, bytecode the checker refuses).
#include <cmath>
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "test_emit_util.h"
#if __has_include("py/objint.h") && __has_include("py/objfloat.h")
#include "py/objfloat.h"
#include "py/objint.h"
// Set only when both headers exist. It guards the one test that needs integers beyond the small
// range and complex values, so the rest of the tests still build without them.
#define TEST_BIG_NUMBERS 1
#else
#define TEST_BIG_NUMBERS 0
#endif

using namespace emit_test;

namespace {

// The whole example file: the module "def f(a): return a + 1" saved as "code.py".
const std::vector<uint8_t> example_file = {
    0x54, 0x06, 0x03, 0x1f,                                      // header
    0x04, 0x00,                                                  // 4 strings, no constants
    0x0e, 0x63, 0x6f, 0x64, 0x65, 0x2e, 0x70, 0x79, 0x00,        // "code.py"
    0x0f,                                                        // static 7, "<module>"
    0x02, 0x66, 0x00,                                            // "f"
    0x02, 0x61, 0x00,                                            // "a"
    0x4c, 0x00, 0x02, 0x01, 0x32, 0x00, 0x16, 0x02, 0x51, 0x63,  // module, has children
    0x01,                                                        // one child
    0x48, 0x11, 0x06, 0x02, 0x03, 0x20, 0xb0, 0x81, 0xf2, 0x63,  // f
};

// Print callback behind save(): data is the std::string to fill. Appending by length keeps zero
// bytes, which end every string in the format.
void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

// The fixture shares one module context and one compiled module. load() fills them and save()
// writes whatever they hold at that moment, so a round trip is one call after the other, and a
// test may change ctx.constants in between.
class Ovy : public HeapTest {
protected:
    ov_module_context_t ctx;
    ov_compiled_module_t cm;
    void SetUp() override {
        HeapTest::SetUp();
        memset(&ctx, 0, sizeof(ctx));
        memset(&cm, 0, sizeof(cm));
        // Has to follow the memset, which would otherwise wipe the pointer; the loader and writer
        // reach the constant tables through it.
        cm.context = &ctx;
    }
    std::vector<uint8_t> save() {
        std::string out;
        ov_print_t print = {&out, append_to_string};
        ov_raw_code_save(&cm, &print);
        return std::vector<uint8_t>(out.begin(), out.end());
    }
    // Both structures are cleared first, so what a test sees afterwards comes from this file
    // alone. Pointers taken from ctx.constants before the call must be fetched again. Returns the
    // exception raised, or OV_NULL_OBJ when the load succeeded.
    ov_obj_t load(const std::vector<uint8_t> &file) {
        memset(&ctx, 0, sizeof(ctx));
        cm = {&ctx, nullptr, 0, 0};
        return raised([&] { ov_raw_code_load_mem(file.data(), file.size(), &cm); });
    }
    void expect_refused(const std::vector<uint8_t> &file, const char *msg, const char *what) {
        ov_obj_t exc = load(file);
        // ASSERT_NE leaves only this helper, not the calling test, so a loop over many files goes
        // on after one that was wrongly accepted. It also keeps the two checks below away from a
        // null object.
        ASSERT_NE(exc, OV_NULL_OBJ) << what;
        EXPECT_EQ(type_of_exc(exc), &ov_type_ValueError) << what;
        EXPECT_EQ(message_of(exc), msg) << what;
    }
    // A file with the example's header and strings, the given constants and one function
    // whose code returns constant 0 when there are constants (None otherwise).
    static std::vector<uint8_t> file_with(std::vector<uint8_t> consts, size_t n_obj) {
        // One string follows, 0x03 = (1 << 1) | 1, which is static string 1. n_obj is written as a
        // single byte, so it must stay below 128, where the variable-length form needs a second
        // byte.
        std::vector<uint8_t> f = {0x54, 0x06, 0x03, 0x1f, 0x01, (uint8_t)n_obj, 0x03};
        f.insert(f.end(), consts.begin(), consts.end());
        std::vector<uint8_t> code = n_obj ? bytes_of({0x00, 0x02, 0x00, 0x23, 0x00, 0x63})
                                          : bytes_of({0x00, 0x02, 0x00, 0x51, 0x63});
        // The length sits above three flag bits: 6 bytes of code give 0x30 and 5 give 0x28, with
        // the low bits 0 for bytecode without children. The one-byte form holds only for code
        // shorter than 16 bytes.
        f.push_back((uint8_t)(code.size() << 3));
        f.insert(f.end(), code.begin(), code.end());
        return f;
    }
};

const char *const INCOMPATIBLE = "incompatible .ovy file";

}  // namespace

// Checks each direction against a fixed image: emitter to bytes, bytes to structures, and those
// structures back to bytes. A plain round trip would still pass if writer and loader shared the
// same mistake.
TEST_F(Ovy, WorkedExampleIsWrittenAndLoadedByteForByte) {
    ov_emit_common_t common;
    ov_emit_common_init(&common, Q("code.py"));
    scope_t *module = emit_worked_example(&common);
    ov_emit_common_build_constants(&common, &ctx.constants);
    // The raw code and both counts are copied into cm before common is torn down, because the
    // counts are read from it.
    cm.rc = module->raw_code;
    cm.n_qstr = ov_emit_common_qstr_count(&common);
    cm.n_obj = common.const_len;
    ov_emit_common_deinit(&common);
    EXPECT_EQ(save(), example_file);

    ASSERT_EQ(load(example_file), OV_NULL_OBJ);
    ASSERT_EQ(cm.n_qstr, 4u);
    EXPECT_EQ(cm.n_obj, 0u);
    const char *names[] = {"code.py", "<module>", "f", "a"};
    // The order matters as much as the names, because operands in the bytecode refer to strings by
    // their index in this table.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(qstr_str(ctx.constants.qstr_table[i]), names[i]);
    }
    // The file holds this name only as an index, 0x0f = (7 << 1) | 1, and the loader must turn it
    // into the predefined qstr.
    EXPECT_EQ(ctx.constants.qstr_table[1], OV_QSTR__lt_module_gt_);
    ASSERT_NE(cm.rc, nullptr);
    EXPECT_EQ(cm.rc->kind, OV_CODE_BYTECODE);
    // The file's 0x4c is (9 << 3) | 4: nine bytes of function data, with bit 2 announcing that a
    // child count follows. The child's 0x48 has the same length without that bit.
    EXPECT_EQ(fun_data(cm.rc), bytes_of({0x00, 0x02, 0x01, 0x32, 0x00, 0x16, 0x02, 0x51, 0x63}));
    ASSERT_EQ(cm.rc->n_children, 1u);
    EXPECT_EQ(fun_data(cm.rc->children[0]),
              bytes_of({0x11, 0x06, 0x02, 0x03, 0x20, 0xb0, 0x81, 0xf2, 0x63}));
    EXPECT_FALSE(cm.rc->is_generator);
    // Loading and saving again gives the same file.
    EXPECT_EQ(save(), example_file);
}

TEST_F(Ovy, HeaderRefusalsAndAcceptedSubVersions) {
    // The third byte packs several fields. Its low two bits are the sub-version and the
    // architecture starts at bit 2, so 0x07 is sub-version 3 with architecture 1. Without an
    // architecture, sub-versions 0 to 3 load. The fourth byte is an upper limit: 31 passes and 32
    // does not.
    struct {
        uint8_t h[4];
        const char *msg;  // null: accepted
    } cases[] = {
        {{'O', 6, 3, 31}, "Orvane .ovy file; use Tarnwick ovy-cross"},
        {{'O', 0, 0, 0}, "Orvane .ovy file; use Tarnwick ovy-cross"},
        {{'M', 6, 3, 31}, INCOMPATIBLE},
        {{'T', 5, 3, 31}, INCOMPATIBLE},
        {{'T', 7, 3, 31}, INCOMPATIBLE},
        {{'T', 6, 3, 32}, INCOMPATIBLE},
        {{'T', 6, 0x43, 31}, INCOMPATIBLE},                    // feature bit 6
        {{'T', 6, 0x07, 31}, "native code in .ovy unsupported"},  // architecture 1, sub 3
        {{'T', 6, 0x83, 31}, "native code in .ovy unsupported"},  // architecture bit 7
        {{'T', 6, 0x06, 31}, INCOMPATIBLE},                    // architecture with sub 2
        {{'T', 6, 0, 31}, nullptr},
        {{'T', 6, 1, 31}, nullptr},
        {{'T', 6, 2, 30}, nullptr},
        {{'T', 6, 3, 0}, nullptr},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> f = example_file;
        // Only the four header bytes change and the body stays valid, so the verdict depends on
        // the header alone.
        memcpy(f.data(), c.h, 4);
        if (c.msg) {
            expect_refused(f, c.msg, c.msg);
        } else {
            ov_obj_t exc = load(f);
            // The streamed message is evaluated only when the expectation fails, so message_of is
            // not called with the null object after a good load.
            EXPECT_EQ(exc, OV_NULL_OBJ) << message_of(exc);
        }
    }
}

TEST_F(Ovy, EveryEarlyEndIsIncompatible) {
    // The cuts run from an empty file to 42 of the 43 bytes, so the data ends before each byte in
    // turn. The full length is left out because it loads.
    for (size_t cut = 0; cut < example_file.size(); ++cut) {
        std::vector<uint8_t> f(example_file.begin(), example_file.begin() + cut);
        // The temporary string behind c_str() lives until the whole call has finished.
        expect_refused(f, INCOMPATIBLE, std::to_string(cut).c_str());
    }
}

TEST_F(Ovy, MalformedContentIsIncompatible) {
    // Integers in the file carry seven bits a byte, high bits first, with bit 7 set on all but the
    // last. 0x83 0x33 is (3 << 7) | 0x33 = 435 = (217 << 1) | 1, so the first row asks for static
    // string 217.
    struct {
        const char *what;
        std::vector<uint8_t> file;
    } cases[] = {
        // strings
        {"static index at the pool size", {0x54, 6, 3, 31, 0x01, 0x00, 0x83, 0x33}},
        {"no strings at all", {0x54, 6, 3, 31, 0x00, 0x00, 0x08, 0x00}},
        {"over-long string count", {0x54, 6, 3, 31, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        {"string count too large", {0x54, 6, 3, 31, 0x87, 0xff, 0xff, 0xff, 0x7f, 0x00}},
        // 2^28 strings and 0x3c000000 constants: the table size wraps in 32 bits
        {"table size overflows", {0x54, 6, 3, 31, 0x81, 0x80, 0x80, 0x80, 0x00, 0x83, 0xe0,
                                  0x80, 0x80, 0x00}},
        {"string longer than a name", {0x54, 6, 3, 31, 0x01, 0x00, 0x84, 0x00}},
        {"invalid UTF-8 string", {0x54, 6, 3, 31, 0x01, 0x00, 0x04, 0xc3, 0x28, 0x00}},
        // constants
        {"constant kind 0", file_with({0x00}, 1)},
        {"constant kind 11", file_with({0x0b}, 1)},
        {"bad int text", file_with({0x07, 0x02, '1', 'x', 0x00}, 1)},
        {"bad float text", file_with({0x08, 0x01, 'e', 0x00}, 1)},
        {"imaginary float", file_with({0x08, 0x02, '1', 'j', 0x00}, 1)},
        {"invalid UTF-8 str", file_with({0x05, 0x01, 0xff, 0x00}, 1)},
        // raw codes
        {"native code kind", {0x54, 6, 3, 31, 0x01, 0x00, 0x03, 0x2a, 0x00, 0x02, 0x00, 0x51,
                              0x63}},
        {"empty function data", {0x54, 6, 3, 31, 0x01, 0x00, 0x03, 0x00}},
        {"zero children", {0x54, 6, 3, 31, 0x01, 0x00, 0x03, 0x2c, 0x00, 0x02, 0x00, 0x51, 0x63,
                           0x00}},
        {"child index beyond the children",
         {0x54, 6, 3, 31, 0x01, 0x00, 0x03, 0x30, 0x00, 0x02, 0x00, 0x32, 0x00, 0x63}},
        {"constant index beyond the table",
         {0x54, 6, 3, 31, 0x01, 0x00, 0x03, 0x30, 0x00, 0x02, 0x00, 0x23, 0x00, 0x63}},
        {"string operand beyond the table",
         {0x54, 6, 3, 31, 0x01, 0x00, 0x03, 0x30, 0x00, 0x02, 0x00, 0x10, 0x01, 0x63}},
    };
    // All rows share one message, so the label is what tells a failing row from the others.
    for (const auto &c : cases) {
        expect_refused(c.file, INCOMPATIBLE, c.what);
    }
    // The same shapes with good values load, so the refusals above are not accidental.
    EXPECT_EQ(load(file_with({0x07, 0x02, '4', '2', 0x00}, 1)), OV_NULL_OBJ);
    EXPECT_EQ(ctx.constants.obj_table[0], ov_obj_new_small_int(42));
    // 0x83 0x31 is 433 = (216 << 1) | 1, one index below the first refused row, which pins the
    // pool's limit from both sides.
    EXPECT_EQ(load({0x54, 6, 3, 31, 0x01, 0x00, 0x83, 0x31, 0x28, 0x00, 0x02, 0x00, 0x51, 0x63}),
              OV_NULL_OBJ);
    EXPECT_EQ(ctx.constants.qstr_table[0], 216u);  // the last static string
}

TEST_F(Ovy, DeepNestingHitsTheStackCheck) {
    // Must come before the loads, since the expected error depends on a stack limit being in
    // force.
    limit_stack_here();
    // A tuple nested 100000 deep, and a raw code nested as deep: both must stop cleanly.
    std::vector<uint8_t> tuples = {0x54, 6, 3, 31, 0x01, 0x01, 0x03};
    // Each pair of bytes opens a tuple of one item, and that item is the next tuple. The 0x01
    // after the loop is the None at the centre.
    for (int i = 0; i < 100000; ++i) {
        tuples.push_back(0x0a);
        tuples.push_back(0x01);
    }
    tuples.push_back(0x01);
    ov_obj_t exc = load(tuples);
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_EQ(type_of_exc(exc), &ov_type_RuntimeError);
    EXPECT_EQ(message_of(exc), "maximum recursion depth exceeded");

    std::vector<uint8_t> codes = {0x54, 6, 3, 31, 0x01, 0x00, 0x03};
    // Each round adds a five-byte function, 0x2c = (5 << 3) | 4, and a child count of 1. The data
    // stops where the innermost child would start, so a loader that got that far would report an
    // incompatible file; the expected message shows that the stack check came first.
    for (int i = 0; i < 100000; ++i) {
        codes.insert(codes.end(), {0x2c, 0x00, 0x02, 0x00, 0x51, 0x63, 0x01});
    }
    exc = load(codes);
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_EQ(message_of(exc), "maximum recursion depth exceeded");
}

// The tuple of 0x0b = 11 items is written by hand, which pins the kind numbers independently of
// the writer. The second half then sends the same values through save().
TEST_F(Ovy, ConstantsOfEveryKindRoundTrip) {
    // (None, False, True, ..., "héllo", b"", b"\0x", -7, 2.5, -0.0, (1, ("in",)))
    std::vector<uint8_t> consts = {
        0x0a, 0x0b, 0x01, 0x02, 0x03, 0x04,
        0x05, 0x06, 'h', 0xc3, 0xa9, 'l', 'l', 'o', 0x00,
        0x06, 0x00, 0x00,
        0x06, 0x02, 0x00, 'x', 0x00,
        0x07, 0x02, '-', '7', 0x00,
        0x08, 0x03, '2', '.', '5', 0x00,
        0x08, 0x04, '-', '0', '.', '0', 0x00,
        0x0a, 0x02, 0x07, 0x01, '1', 0x00, 0x0a, 0x01, 0x05, 0x02, 'i', 'n', 0x00,
    };
    ASSERT_EQ(load(file_with(consts, 1)), OV_NULL_OBJ);
    ov_obj_t t = ctx.constants.obj_table[0];
    // Asserted before the cast, because the fields read below mean something only for a tuple.
    ASSERT_TRUE(ov_obj_is_exact_type(t, &ov_type_tuple));
    const ov_obj_tuple_t *tt = (const ov_obj_tuple_t *)t;
    ASSERT_EQ(tt->len, 11u);
    EXPECT_EQ(tt->items[0], ov_const_none);
    EXPECT_EQ(tt->items[1], ov_const_false);
    EXPECT_EQ(tt->items[2], ov_const_true);
    EXPECT_EQ(tt->items[3], ov_const_ellipsis);
    size_t len;
    const char *s = ov_obj_str_get_data(tt->items[4], &len);
    EXPECT_TRUE(ov_obj_is_str(tt->items[4]));
    // The stored length counts bytes, not characters: the text has five characters, but é takes
    // two bytes, so the file says 6.
    EXPECT_EQ(std::string(s, len), "h\xc3\xa9llo");
    // An identity check: empty bytes must come back as the shared object, not as a new empty one.
    EXPECT_EQ(tt->items[5], ov_const_empty_bytes);
    EXPECT_FALSE(ov_obj_is_str(tt->items[6]));
    s = ov_obj_str_get_data(tt->items[6], &len);
    // The explicit length is needed because a C string would end at the leading zero byte.
    EXPECT_EQ(std::string(s, len), std::string("\0x", 2));
    EXPECT_EQ(tt->items[7], ov_obj_new_small_int(-7));
    EXPECT_EQ(ov_obj_float_value(tt->items[8]), 2.5f);
    // -0.0f compares equal to 0.0f, so only the sign bit shows whether the sign was lost.
    EXPECT_TRUE(std::signbit(ov_obj_float_value(tt->items[9])));
    ASSERT_TRUE(ov_obj_is_exact_type(tt->items[10], &ov_type_tuple));

    // Saving and loading again keeps the same constants.
    std::vector<uint8_t> again = save();
    ASSERT_EQ(load(again), OV_NULL_OBJ);
    EXPECT_EQ(save(), again);
    const ov_obj_tuple_t *t2 = (const ov_obj_tuple_t *)ctx.constants.obj_table[0];
    ASSERT_EQ(t2->len, 11u);
    EXPECT_EQ(ov_obj_float_value(t2->items[8]), 2.5f);
    EXPECT_TRUE(std::signbit(ov_obj_float_value(t2->items[9])));
    EXPECT_EQ(t2->items[7], ov_obj_new_small_int(-7));
}

// Float constants are stored as decimal text, so the writer must print enough digits for the
// reader to land on the same float. The values include the largest finite float, the smallest
// normal one, 2^24 and fractions with no exact binary form.
TEST_F(Ovy, FloatConstantsComeBackExactly) {
    const float values[] = {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1.17549435e-38f, 16777216.0f,
                            -123456.789f, 1e-30f};
    for (float v : values) {
        // The None constant (kind 0x01) only provides a module with one constant slot, which is
        // then overwritten with the value under test.
        ASSERT_EQ(load(file_with({0x01}, 1)), OV_NULL_OBJ);
        ov_obj_t o = ov_obj_new_float(v);
        ctx.constants.obj_table[0] = o;
        std::vector<uint8_t> f = save();
        ASSERT_EQ(load(f), OV_NULL_OBJ);
        // Compares object words instead of numeric values, so a difference in the last bit counts
        // too.
        EXPECT_EQ(ctx.constants.obj_table[0], o) << v;
    }
}

#if TEST_BIG_NUMBERS
TEST_F(Ovy, BigIntegersAndComplexNumbersRoundTrip) {
    std::vector<uint8_t> consts = {0x0a, 0x03};
    const char *big = "-123456789012345678901234567890";
    consts.push_back(0x07);
    // The text has 31 characters, which still fits the one-byte length used here.
    consts.push_back((uint8_t)strlen(big));
    consts.insert(consts.end(), big, big + strlen(big));
    consts.push_back(0);
    // One purely imaginary number and one with both parts, because a missing real part must come
    // back as 0.
    for (const char *c : {"2j", "1.5-2j"}) {
        consts.push_back(0x09);
        consts.push_back((uint8_t)strlen(c));
        consts.insert(consts.end(), c, c + strlen(c));
        consts.push_back(0);
    }
    ASSERT_EQ(load(file_with(consts, 1)), OV_NULL_OBJ);
    const ov_obj_tuple_t *t = (const ov_obj_tuple_t *)ctx.constants.obj_table[0];
    ASSERT_EQ(t->len, 3u);
    EXPECT_TRUE(ov_obj_is_exact_type(t->items[0], &ov_type_int));
    float re, im;
    ov_obj_complex_get(t->items[2], &re, &im);
    EXPECT_EQ(re, 1.5f);
    EXPECT_EQ(im, -2.0f);
    std::vector<uint8_t> again = save();
    ASSERT_EQ(load(again), OV_NULL_OBJ);
    EXPECT_EQ(save(), again);
    // Fetched again, since the second load replaced the constant table.
    t = (const ov_obj_tuple_t *)ctx.constants.obj_table[0];
    std::string text;
    ov_print_t print = {&text, append_to_string};
    ov_obj_print_helper(&print, t->items[0], PRINT_STR);
    // Compared as text because 30 digits do not fit a 64-bit integer.
    EXPECT_EQ(text, big);
    ov_obj_complex_get(t->items[1], &re, &im);
    EXPECT_EQ(re, 0.0f);
    EXPECT_EQ(im, 2.0f);
}
#endif

TEST_F(Ovy, SourceIsClosedOnSuccessAndOnError) {
    struct counting_source_t {
        const uint8_t *cur, *end;
        int closed;
    };
    auto readbyte = [](void *d) -> ov_uint_t {
        counting_source_t *s = (counting_source_t *)d;
        // At the end it returns the marker without moving cur, so repeated reads there give the
        // same answer.
        return s->cur < s->end ? *s->cur++ : OV_OVY_SOURCE_EOF;
    };
    auto close = [](void *d) { ((counting_source_t *)d)->closed++; };
    // Ten bytes end inside the first string, after "cod", so the second run fails while the
    // strings are being read.
    for (size_t len : {example_file.size(), (size_t)10}) {
        counting_source_t cs = {example_file.data(), example_file.data() + len, 0};
        ov_ovy_source_t src = {&cs, readbyte, close};
        // Calls the loader without load(), so the context is cleared here; cm keeps the context
        // pointer set in SetUp.
        memset(&ctx, 0, sizeof(ctx));
        ov_obj_t exc = raised([&] { ov_raw_code_load_source(&src, &cm); });
        EXPECT_EQ(exc == OV_NULL_OBJ, len == example_file.size());
        // Exactly one call is required on both paths: 0 would leave the source open and 2 would
        // close it twice.
        EXPECT_EQ(cs.closed, 1) << len;
    }
}
