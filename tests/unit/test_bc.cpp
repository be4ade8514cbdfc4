// Bytecode encodings: variable-length integers, signed operands, jumps, the prelude, the line
// table, and the checker that guards the interpreter against malformed function data.
#include "test_emit_util.h"

using namespace emit_test;

namespace {

// Encodes v and returns just the bytes written. The length check ties ov_encode_uint_len to the
// real encoder for each value that passes through here, so the two cannot drift apart unnoticed.
std::vector<uint8_t> enc_uint(ov_uint_t v) {
    uint8_t buf[OV_ENCODE_UINT_MAX_BYTES];
    size_t n = ov_encode_uint(buf, v);
    EXPECT_EQ(n, ov_encode_uint_len(v));
    return std::vector<uint8_t>(buf, buf + n);
}

// Signed counterpart of enc_uint. The buffer has one byte more because the sign takes a bit of the
// first group, so a value can need one group more than its unsigned form: 64 is one byte unsigned
// but two bytes signed.
std::vector<uint8_t> enc_sint(ov_int_t v) {
    uint8_t buf[OV_ENCODE_UINT_MAX_BYTES + 1];
    size_t n = ov_encode_sint(buf, v);
    EXPECT_EQ(n, ov_encode_sint_len(v));
    return std::vector<uint8_t>(buf, buf + n);
}

}  // namespace

// Groups of seven bits are stored most significant first, and bit 7 is set on every byte but the
// last. For 300 = 2 * 128 + 44 that gives 0x82, 0x2c. The rows sit on both sides of the points
// where a further byte becomes necessary.
TEST(BcVarint, UnsignedEncodingsAndRoundTrip) {
    struct {
        ov_uint_t v;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {0x7f, {0x7f}},
        {0x80, {0x81, 0x00}},
        {300, {0x82, 0x2c}},
        {0x3fff, {0xff, 0x7f}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0xffffffffu, {0x8f, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(enc_uint(c.v), c.bytes) << c.v;
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(ov_decode_uint(&p), c.v);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
        EXPECT_EQ(ov_decode_uint_value(c.bytes.data()), c.v);
        EXPECT_EQ(ov_decode_uint_skip(c.bytes.data()), c.bytes.data() + c.bytes.size());
        // Starts at 1, a value that no row expects, so a checked decoder that returns true without
        // storing its result fails on every row, the zero row included.
        ov_uint_t out = 1;
        p = c.bytes.data();
        EXPECT_TRUE(ov_decode_uint_checked(&p, c.bytes.data() + c.bytes.size(), &out));
        EXPECT_EQ(out, c.v);
    }
}

TEST(BcVarint, CheckedDecoderRefusesTruncatedAndOverlongInput) {
    // The set top bit promises another byte, but the end pointer comes right after this one.
    const uint8_t cut[] = {0x82};
    const uint8_t *p = cut;
    ov_uint_t v;
    EXPECT_FALSE(ov_decode_uint_checked(&p, cut + 1, &v));
    EXPECT_EQ(p, cut);  // not advanced on failure
    // Six groups exceed 32 bits even with leading zero groups beyond the fifth.
    const uint8_t big[] = {0x90, 0x80, 0x80, 0x80, 0x80, 0x00};
    p = big;
    EXPECT_FALSE(ov_decode_uint_checked(&p, big + sizeof(big), &v));
    uint8_t endless[64];
    // No byte here has a clear top bit, so the number never ends and the decoder has to give up by
    // itself.
    memset(endless, 0xff, sizeof(endless));
    p = endless;
    EXPECT_FALSE(ov_decode_uint_checked(&p, endless + sizeof(endless), &v));
}

// Bit 6 of the first byte is the sign, and decoding extends it upwards. That is why 64 cannot be
// the single byte 0x40, which reads as -64, and takes a leading zero group: 0x80, 0x40. For -65
// the groups are 0x7f and 0x3f, that is -1 * 128 + 63.
TEST(BcVarint, SignedSmallIntOperands) {
    struct {
        ov_int_t v;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},        {63, {0x3f}},         {64, {0x80, 0x40}},
        {-1, {0x7f}},       {-17, {0x6f}},        {48, {0x30}},
        {-64, {0x40}},      {-65, {0xff, 0x3f}},  {8191, {0xbf, 0x7f}},
        {8192, {0x80, 0xc0, 0x00}},               {-8193, {0xff, 0xbf, 0x7f}},
        {OV_SMALL_INT_MAX, {0x83, 0xff, 0xff, 0xff, 0x7f}},
        {OV_SMALL_INT_MIN, {0xfc, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(enc_sint(c.v), c.bytes) << c.v;
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(ov_decode_sint(&p), c.v);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
        ov_int_t out;
        p = c.bytes.data();
        // Stops the test on failure because out has no initial value and is read on the next line.
        ASSERT_TRUE(ov_decode_sint_checked(&p, c.bytes.data() + c.bytes.size(), &out));
        EXPECT_EQ(out, c.v);
    }
}

// Signed offsets are stored with a bias, 0x40 in the one-byte form and 0x4000 in the two-byte
// form. The two-byte form puts the low seven bits first, with bit 7 set, then the upper eight
// bits. For -65: 0x4000 - 65 = 0x3fbf, whose low seven bits 0x3f give 0xbf, and 0x3fbf >> 7 gives
// 0x7f. Unsigned offsets use the same layout without a bias.
TEST(BcJump, OneAndTwoByteFormsAtTheirBoundaries) {
    struct {
        ov_int_t off;
        bool is_signed;
        size_t form;
        bool fits;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {-64, true, 1, true, {0x00}},
        {63, true, 1, true, {0x7f}},
        {-65, true, 1, false, {0x7f}},
        {-65, true, 2, true, {0xbf, 0x7f}},
        {64, true, 2, true, {0xc0, 0x80}},
        {-0x4000, true, 2, true, {0x80, 0x00}},
        {0x3fff, true, 2, true, {0xff, 0xff}},
        {0x4000, true, 2, false, {0x80, 0x00}},
        {0, false, 1, true, {0x00}},
        {127, false, 1, true, {0x7f}},
        {128, false, 2, true, {0x80, 0x01}},
        {0x7fff, false, 2, true, {0xff, 0xff}},
        {0x8000, false, 2, false, {0x80, 0x00}},
        {-1, false, 2, false, {0xff, 0xff}},
    };
    for (const auto &c : cases) {
        uint8_t buf[2];
        EXPECT_EQ(ov_bc_encode_jump(buf, c.off, c.is_signed, c.form), c.fits) << c.off;
        // The bytes are compared even when the offset does not fit: the encoder still fills the
        // whole form with truncated bits and reports the problem only through its return value. So
        // 0x4000 signed leaves 0x80, 0x00, the same bytes as -0x4000.
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.form), c.bytes) << c.off;
        // This expects false for every two-byte row, so a new two-byte row must use an offset that
        // is too large for one byte.
        EXPECT_EQ(ov_bc_jump_fits_one_byte(c.off, c.is_signed), c.form == 1 && c.fits) << c.off;
        // Truncated bytes decode to some other offset, so the round trip holds only for rows that
        // fit.
        if (c.fits) {
            const uint8_t *p = buf;
            EXPECT_EQ(ov_bc_decode_jump(&p, c.is_signed), c.off);
            EXPECT_EQ(p, buf + c.form);
        }
    }
}

// The first signature byte holds n_state - 1 in bits 3-6, E in bit 2 and A in bits 0-1. With
// n_state 3 and A = 1 that is 2 << 3 | 1 = 0x11. Bits that do not fit move to later bytes, and bit
// 7 marks that one follows. The size field keeps the cell count's lowest bit in bit 0 and six bits
// of the info length above it, so 63 and 2 give 0xfe, 0x01.
TEST(BcPrelude, SignatureAndSizeBitPacking) {
    struct {
        ov_bc_prelude_t p;
        std::vector<uint8_t> sig;
        std::vector<uint8_t> size;
    } cases[] = {
        // The worked module and function: one byte each.
        {{1, 0, 0, 0, 0, 0, 1, 0}, {0x00}, {0x02}},
        {{3, 0, 0, 1, 0, 0, 3, 0}, {0x11}, {0x06}},
        // S = 16 needs a second byte with bits 4-5; a generator flag sets bit 6 there.
        {{17, 0, 0, 0, 0, 0, 0, 0}, {0x80, 0x10}, {0x00}},
        {{1, 0, OV_BC_SCOPE_FLAG_GENERATOR, 0, 0, 0, 0, 0}, {0x80, 0x40}, {0x00}},
        // E = 1 fits the first byte; E = 2 goes to bit 1 of the next. K and D bits.
        {{1, 1, 0, 0, 0, 0, 0, 0}, {0x04}, {0x00}},
        {{1, 2, 0, 0, 1, 1, 0, 0}, {0x80, 0x0b}, {0x00}},
        // A = 4 goes to bit 2 of the second byte.
        {{1, 0, 0, 4, 0, 0, 0, 0}, {0x80, 0x04}, {0x00}},
        // Size: 64 info bytes need a second byte; a cell count of 1 is bit 0.
        {{1, 0, 0, 0, 0, 0, 64, 1}, {0x00}, {0x81, 0x02}},
        {{1, 0, 0, 0, 0, 0, 63, 2}, {0x00}, {0xfe, 0x01}},
    };
    for (const auto &c : cases) {
        uint8_t buf[OV_BC_SIGNATURE_MAX_BYTES + OV_BC_SIZE_MAX_BYTES];
        size_t n = ov_bc_encode_signature(buf, &c.p);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.sig);
        // The size field follows the signature directly in the same buffer, because the decoder
        // below reads both in one pass.
        size_t m = ov_bc_encode_size(buf + n, c.p.n_info, c.p.n_cell);
        EXPECT_EQ(std::vector<uint8_t>(buf + n, buf + n + m), c.size);
        ov_bc_prelude_t d;
        const uint8_t *p = buf;
        ASSERT_TRUE(ov_bc_decode_prelude_checked(&p, buf + n + m, &d));
        EXPECT_EQ(p, buf + n + m);
        // Compares the whole struct, so the decoder has to write each field, including those that
        // are zero.
        EXPECT_EQ(memcmp(&d, &c.p, sizeof(d)), 0);
    }
}

TEST(BcPrelude, LargestSixteenBitFieldsRoundTripAndTruncationIsRefused) {
    ov_bc_prelude_t p = {0xffff, 0xffff, 0x1f, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
    uint8_t buf[OV_BC_SIGNATURE_MAX_BYTES + OV_BC_SIZE_MAX_BYTES];
    size_t n = ov_bc_encode_signature(buf, &p);
    // Equality, not an upper bound: the two constants must be exactly what the largest fields use,
    // since buffers are sized from them.
    EXPECT_EQ(n, (size_t)OV_BC_SIGNATURE_MAX_BYTES);
    size_t m = ov_bc_encode_size(buf + n, p.n_info, p.n_cell);
    EXPECT_EQ(m, (size_t)OV_BC_SIZE_MAX_BYTES);
    ov_bc_prelude_t d;
    const uint8_t *q = buf;
    ASSERT_TRUE(ov_bc_decode_prelude_checked(&q, buf + n + m, &d));
    EXPECT_EQ(memcmp(&d, &p, sizeof(d)), 0);
    // The loop stops before the full length, so every input is a strict prefix, from no bytes at
    // all to one byte short.
    for (size_t cut = 0; cut < n + m; ++cut) {
        q = buf;
        EXPECT_FALSE(ov_bc_decode_prelude_checked(&q, buf + cut, &d)) << cut;
    }
    // One more signature byte than 16-bit fields need is refused, not shifted out of range.
    uint8_t longer[24];
    // The eighteen 0x80 bytes and the first 0x00 form a signature of nineteen bytes, and the last
    // 0x00 is a complete size field. The input is therefore not truncated, and the refusal must
    // come from the signature's length.
    memset(longer, 0x80, 18);
    longer[18] = 0x00;
    longer[19] = 0x00;
    q = longer;
    EXPECT_FALSE(ov_bc_decode_prelude_checked(&q, longer + 20, &d));
}

// A short entry is one byte with the line step in bits 5-6 and the byte step in bits 0-4. A long
// entry sets bit 7, keeps four bits of byte step and spreads eleven bits of line step over bits
// 4-6 and a second byte. For 100 bytes and 2 lines, three entries of 31 bytes leave 7, and 2 << 5
// | 7 = 0x47 ends the sequence.
TEST(BcLineTable, EncoderRuleAndFieldLimits) {
    struct {
        size_t bytes, lines;
        std::vector<uint8_t> enc;
    } cases[] = {
        {0, 1, {0x20}},
        {31, 3, {0x7f}},
        {5, 6, {0x65, 0x60}},             // six lines: short forms, three at a time
        {7, 7, {0x87, 0x07}},             // seven lines within 15 bytes: long form
        {15, 2047, {0xff, 0xff}},         // both long-form fields full
        {0, 2048, {0xf0, 0xff, 0x20}},
        {16, 7, {0x70, 0x60, 0x20}},      // past 15 bytes: short forms only
        {100, 2, {0x1f, 0x1f, 0x1f, 0x47}},
        {32, 1, {0x1f, 0x21}},            // over 31 bytes: the first entry carries no line
    };
    for (const auto &c : cases) {
        uint8_t buf[16];
        size_t n = ov_bc_encode_line_step(buf, c.bytes, c.lines);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.enc) << c.bytes << "," << c.lines;
        // With a null buffer the encoder only measures, and it must report the same length as when
        // it writes.
        EXPECT_EQ(ov_bc_encode_line_step(nullptr, c.bytes, c.lines), n);
        // However a step is split, its entries must add up to the original byte and line counts.
        size_t b = 0, l = 0;
        for (const uint8_t *p = buf; p < buf + n;) {
            ov_code_lineinfo_t li = ov_bc_decode_lineinfo(&p);
            b += li.bc_increment;
            l += li.line_increment;
        }
        EXPECT_EQ(b, c.bytes);
        EXPECT_EQ(l, c.lines);
    }
}

TEST(BcLineTable, LookupFollowsTheSteps) {
    // Lines 1..: code at offsets 0 (line 1), 10 (line 3), 60 (line 12), 61 (line 2060).
    std::vector<uint8_t> table(64);
    size_t n = 0;
    n += ov_bc_encode_line_step(table.data() + n, 10, 2);
    n += ov_bc_encode_line_step(table.data() + n, 50, 9);
    n += ov_bc_encode_line_step(table.data() + n, 1, 2048);
    const uint8_t *t = table.data();
    struct {
        size_t off, line;
    } cases[] = {{0, 1}, {9, 1}, {10, 3}, {59, 3}, {60, 12}, {61, 2060}, {500, 2060}};
    for (const auto &c : cases) {
        EXPECT_EQ(ov_bc_get_line(t, t + n, c.off), c.line) << c.off;
    }
    // A long entry cut by the end of the section is not read past the end.
    const uint8_t cut[] = {0x81};
    EXPECT_EQ(ov_bc_get_line(cut, cut + 1, 5), 1u);
}

TEST(BcOpcodes, OperandKindsCoverExactlyTheOpcodeSpace) {
    // Inclusive ranges of byte values that have no opcode. Because the loop compares for equality,
    // an opcode added inside a range, or removed outside them, requires a change here.
    const int holes[][2] = {{0x00, 0x0f}, {0x1d, 0x1f}, {0x38, 0x3f}, {0x41, 0x41},
                            {0x4c, 0x4f}, {0x60, 0x61}, {0x6a, 0x6f}, {0xd4, 0xd6},
                            {0xfa, 0xff}};
    int n_invalid = 0;
    for (int op = 0; op < 256; ++op) {
        bool hole = false;
        for (const auto &h : holes) {
            hole |= op >= h[0] && op <= h[1];
        }
        EXPECT_EQ(ov_bc_operand_kind((uint8_t)op) == OV_BC_OPERAND_INVALID, hole) << op;
        n_invalid += hole;
    }
    EXPECT_EQ(ov_bc_operand_kind(OV_BC_UNWIND_JUMP), OV_BC_OPERAND_SJUMP_BYTE);
    EXPECT_EQ(ov_bc_operand_kind(OV_BC_MAKE_CLOSURE_DEFARGS), OV_BC_OPERAND_CHILD_BYTE);
    EXPECT_EQ(ov_bc_operand_kind(OV_BC_FOR_ITER), OV_BC_OPERAND_UJUMP);
    EXPECT_EQ(ov_bc_operand_kind(OV_BC_POP_JUMP_IF_FALSE), OV_BC_OPERAND_SJUMP);
    EXPECT_STREQ(ov_bc_opcode_name(0xf9), "BINARY_OP_MULTI");
    EXPECT_STREQ(ov_bc_opcode_name(OV_BC_IMPORT_STAR), "IMPORT_STAR");
}

// ---- checker -----------------------------------------------------------------------------

class BcCheck : public HeapTest {
protected:
    // Function data: prelude (n_state, E, A), name index 0, the given parameter names, code.
    static std::vector<uint8_t> fun(size_t n_state, size_t n_exc, size_t n_pos,
                                    std::vector<uint8_t> code, size_t n_cell = 0,
                                    std::vector<uint8_t> cells = {}) {
        // The info length is one byte for the name and one for each parameter, so these functions
        // have no line table. It must match what is appended below, as the checker finds the code
        // by it.
        ov_bc_prelude_t p = {n_state, n_exc, 0, n_pos, 0, 0, 1 + n_pos, n_cell};
        uint8_t buf[32];
        size_t n = ov_bc_encode_signature(buf, &p);
        n += ov_bc_encode_size(buf + n, p.n_info, p.n_cell);
        std::vector<uint8_t> v(buf, buf + n);
        v.push_back(0);  // name
        for (size_t i = 0; i < n_pos; ++i) {
            v.push_back(0);
        }
        // Cell entries lie between the info section and the code and are not counted in n_info.
        v.insert(v.end(), cells.begin(), cells.end());
        v.insert(v.end(), code.begin(), code.end());
        return v;
    }
    // The limits are counts, so the highest valid index is one below each: with the default n_qstr
    // of 4, string index 4 is already refused.
    static bool check(const std::vector<uint8_t> &d, size_t n_qstr = 4, size_t n_obj = 1,
                      size_t n_children = 1) {
        ov_bc_check_limits_t lim = {n_qstr, n_obj, n_children};
        return ov_bc_check_fun_data(d.data(), d.size(), &lim);
    }
};

// Jump operands count from the end of the instruction. In the for loop, 0x3b means 59 - 64 = -5,
// and from offset 7 that leads back to FOR_ITER at offset 2. An unwind jump counts from after its
// block count byte: 0x44 is +4, from offset 5 to 9.
TEST_F(BcCheck, WellFormedShapesPass) {
    // The worked examples.
    EXPECT_TRUE(check(bytes_of({0x00, 0x02, 0x01, 0x32, 0x00, 0x16, 0x02, 0x51, 0x63})));
    // Uses no constants and no children, so limits of zero for both must still pass.
    EXPECT_TRUE(check(bytes_of({0x11, 0x06, 0x02, 0x03, 0x20, 0xb0, 0x81, 0xf2, 0x63}), 4, 0, 0));
    // for x in it: pass  (iterator in four slots; exhaustion drops them)
    EXPECT_TRUE(check(fun(6, 0, 0, bytes_of({0x51, 0x5f, 0x4b, 0x03, 0xc0, 0x42, 0x3b, 0x51,
                                             0x63}))));
    // try: pass / except: pass     SETUP_EXCEPT h; POP_EXCEPT_JUMP e; h: POP_TOP;
    // POP_EXCEPT_JUMP e; e: None; return
    EXPECT_TRUE(check(fun(1, 1, 0, bytes_of({0x48, 0x02, 0x4a, 0x03, 0x59, 0x4a, 0x00, 0x51,
                                             0x63}))));
    // while True: try: break / finally: pass   (break unwinds one block)
    EXPECT_TRUE(check(fun(2, 1, 0, bytes_of({0x49, 0x04, 0x40, 0x44, 0x01, 0x51, 0x5d, 0x42,
                                             0x37, 0x51, 0x63}))));
}

// Some rows depend on more than the byte they name. The cut operand comes after the return, so
// unreachable code is checked too. The growing loop has eight slots, more than its first pass
// needs, and is refused because it comes back to offset 0 with one value on the stack instead of
// none. The jump into an operand lands on offset 1, inside the number that starts there.
TEST_F(BcCheck, MalformedCodeIsRefused) {
    struct {
        const char *what;
        std::vector<uint8_t> data;
        size_t n_obj = 1;
    } cases[] = {
        {"undefined opcode", fun(1, 0, 0, bytes_of({0x51, 0x60}))},
        {"falls off the end", fun(1, 0, 0, bytes_of({0x51, 0x59}))},
        {"operand cut", fun(1, 0, 0, bytes_of({0x51, 0x63, 0x24, 0x80}))},
        {"string index", fun(1, 0, 0, bytes_of({0x11, 0x04, 0x63}))},
        {"constant index", fun(1, 0, 0, bytes_of({0x23, 0x01, 0x63}))},
        {"child index", fun(1, 0, 0, bytes_of({0x32, 0x01, 0x63}))},
        {"local beyond state", fun(1, 0, 0, bytes_of({0xb3, 0x63}))},
        {"stack beyond state", fun(1, 0, 0, bytes_of({0x51, 0x51, 0x59, 0x63}))},
        {"stack underflow", fun(2, 0, 0, bytes_of({0x59, 0x51, 0x63}))},
        {"jump into an operand", fun(2, 0, 0, bytes_of({0x22, 0x81, 0x00, 0x42, 0x3c}))},
        {"jump past the end", fun(1, 0, 0, bytes_of({0x42, 0x7f, 0x51, 0x63}))},
        {"loop that grows the stack", fun(8, 0, 0, bytes_of({0x51, 0x42, 0x3d}))},
        {"block deeper than declared", fun(1, 0, 0, bytes_of({0x48, 0x00, 0x51, 0x63}))},
        {"end of block without one", fun(2, 1, 0, bytes_of({0x51, 0x5d, 0x51, 0x63}))},
        {"unwind past the blocks", fun(2, 1, 0, bytes_of({0x40, 0x40, 0x01, 0x51, 0x63}))},
        {"cell beyond state", fun(1, 0, 0, bytes_of({0x51, 0x63}), 1, bytes_of({0x05}))},
        {"empty code", fun(1, 0, 0, {})},
        {"code info past the end", bytes_of({0x00, 0x10, 0x00})},
        {"name index", bytes_of({0x00, 0x02, 0x09, 0x51, 0x63})},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(check(c.data, 4, c.n_obj)) << c.what;
    }
    // Every prefix of a well-formed function is refused, never read past.
    std::vector<uint8_t> good = fun(3, 1, 1, bytes_of({0x48, 0x02, 0x4a, 0x03, 0x59, 0x4a,
                                                       0x00, 0xb0, 0x63}));
    // The complete function has to pass first; otherwise the refusals below would say nothing
    // about truncation.
    ASSERT_TRUE(check(good));
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Each prefix is copied, so the bytes that were cut off are not part of the data the
        // checker gets.
        std::vector<uint8_t> prefix(good.begin(), good.begin() + cut);
        EXPECT_FALSE(check(prefix)) << cut;
    }
}
