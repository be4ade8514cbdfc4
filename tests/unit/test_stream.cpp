// The generic stream routines and the in-memory streams, driven through their method objects.
#include "py/moderrno.h"
#include "py/objstringio.h"
#include "py/stream.h"
#include "seq_test_util.h"

using namespace seqtest;

namespace {

// Enters a routine through its method object with positional arguments only, so the stream is the
// first argument and the argument count checks of a normal call apply.
ov_obj_t call(const void *fun, args_t args) {
    return ov_call_function_n_kw(OV_ROM_PTR(fun), args.size(), 0, args.begin());
}

// ov_load_method fills both slots of m, the function and its self, and a call with no arguments
// needs nothing more than those two.
ov_obj_t getvalue(ov_obj_t o) {
    ov_obj_t m[2];
    ov_load_method(o, OV_QSTR_getvalue, m);
    return ov_call_method_n_kw(0, 0, m);
}

ov_obj_t sio(args_t args) { return make_new(&ov_type_stringio, args); }
ov_obj_t bio(args_t args) { return make_new(&ov_type_bytesio, args); }

// Gives -1 when nothing was raised or the exception is no OSError, so a comparison with a positive
// errno fails instead of reading a number from an unrelated value. The null test comes first
// because matching needs an object.
int oserror_errno(ov_obj_t exc) {
    if (exc == OV_NULL_OBJ || !ov_obj_exception_match(exc, &ov_type_OSError)) {
        return -1;
    }
    return (int)ov_obj_get_int(ov_obj_exception_get_value(exc));
}

// A stream that delivers its script one piece per read call and then would block (EAGAIN),
// or reports end of stream when eof is set.
struct script_stream_t {
    // Must stay the first member: the runtime finds an object's type through this header, and one
    // test swaps the type here.
    ov_obj_base_t base;
    // Borrowed, not copied; the text has to outlive every read of the stream.
    const char *data;
    size_t len;
    size_t pos;
    size_t piece;  // bytes per call
    bool eof;
};

// Serves at most one piece per call and advances pos. Once the script is used up, the two ways to
// stop differ: a plain 0 is end of stream, while OV_STREAM_ERROR with OV_EAGAIN means no data for
// now.
ov_uint_t script_read(ov_obj_t self, void *buf, ov_uint_t size, int *errcode) {
    script_stream_t *s = (script_stream_t *)OV_OBJ_TO_PTR(self);
    if (s->pos >= s->len) {
        if (s->eof) {
            return 0;
        }
        *errcode = OV_EAGAIN;
        return OV_STREAM_ERROR;
    }
    // size keeps the copy within buf and the last term keeps it within data. With "abc", a piece
    // of 2 and a request for 10, the first call gives min(10, 2, 3) = 2 bytes and the next gives
    // 1.
    size_t n = std::min<size_t>({size, s->piece, s->len - s->pos});
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// Refuses every request with OV_EINVAL, which is the number the flush test expects to see raised.
ov_uint_t script_ioctl(ov_obj_t, ov_uint_t, uintptr_t, int *errcode) {
    *errcode = OV_EINVAL;
    return OV_STREAM_ERROR;
}

// The null entry is the write callback, so a write to this stream must be refused. The 0 after
// script_ioctl makes reads return bytes; text_p further down sets it to 1 for str.
const ov_stream_p_t script_p = {0, script_read, nullptr, script_ioctl, 0, 0, 0, 0};
// Slot indexes count from 1, so slot_index_protocol = 1 selects the first entry of slots.
const ov_obj_type_t script_type = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_STREAM,
    .name = OV_QSTR_BytesIO,
    .slot_index_protocol = 1,
    .slots = {{.protocol = &script_p}},
};

// The length comes from strlen, so a script ends at its first NUL byte. An empty script is used up
// from the start: its first read blocks, or reports the end if eof is set.
ov_obj_t script(const char *data, size_t piece, bool eof = false) {
    script_stream_t *s = ov_obj_malloc(script_stream_t, &script_type);
    s->data = data;
    s->len = strlen(data);
    s->pos = 0;
    s->piece = piece;
    s->eof = eof;
    return OV_OBJ_FROM_PTR(s);
}

class StreamTest : public SeqTest {};

}  // namespace

TEST_F(StreamTest, TextReadCountsCharactersAndNeverOverReads) {
    // "a", "é" (two bytes), "b", "c", "€" (three bytes).
    ov_obj_t s = sio({S("a\xc3\xa9" "bc\xe2\x82\xac")});
    // Two characters are three bytes here, 1 for "a" and 2 for "é"; counting bytes would cut "é"
    // in half.
    EXPECT_EQ(print_str(call(&ov_stream_read_obj, {s, I(2)})), "a\xc3\xa9");
    // tell counts bytes, not characters, hence 3 after two characters.
    EXPECT_EQ(print_str(call(&ov_stream_tell_obj, {s})), "3");
    EXPECT_EQ(print_str(call(&ov_stream_read_obj, {s})), "bc\xe2\x82\xac");
    EXPECT_EQ(print_str(call(&ov_stream_read_obj, {s, I(4)})), "");
}

TEST_F(StreamTest, TextReadCompletesACharacterCutAcrossReads) {
    // One byte per callback: the three-byte character arrives in pieces.
    ov_obj_t s = script("x\xe2\x82\xacy", 1, true);
    // Same callbacks as script_p but in text mode, so the size passed to read counts characters.
    static const ov_stream_p_t text_p = {0, script_read, nullptr, script_ioctl, 1, 0, 0, 0};
    static const ov_obj_type_t text_type = {.base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_StringIO,
                                            .slot_index_protocol = 1, .slots = {{.protocol = &text_p}}};
    ((ov_obj_base_t *)OV_OBJ_TO_PTR(s))->type = &text_type;
    // The two characters take four callbacks: "x", then the three bytes of "€" one by one.
    // Returning after two bytes would leave an incomplete sequence in the str.
    EXPECT_EQ(print_str(call(&ov_stream_read_obj, {s, I(2)})), "x\xe2\x82\xac");
    // Only "y" is left of the five characters asked for, and the end of stream makes the short
    // result final.
    EXPECT_EQ(print_str(call(&ov_stream_read_obj, {s, I(5)})), "y");
}

TEST_F(StreamTest, WouldBlockGivesNoneOnlyWhenNothingMoved) {
    // Nothing available: every read form answers None, readlines an empty list.
    EXPECT_EQ(call(&ov_stream_read_obj, {script("", 4)}), ov_const_none);
    EXPECT_EQ(call(&ov_stream_read_obj, {script("", 4), I(5)}), ov_const_none);
    EXPECT_EQ(call(&ov_stream_unbuffered_readline_obj, {script("", 4)}), ov_const_none);
    EXPECT_EQ(repr(call(&ov_stream_unbuffered_readlines_obj, {script("", 4)})), "[]");
    // Some bytes then would-block: the bytes, not None.
    EXPECT_EQ(repr(call(&ov_stream_read_obj, {script("abc", 2), I(10)})), "b'abc'");
    EXPECT_EQ(repr(call(&ov_stream_read_obj, {script("abc", 2)})), "b'abc'");
    // No newline ever arrives, so the would-block ends the line with what was gathered.
    EXPECT_EQ(repr(call(&ov_stream_unbuffered_readline_obj, {script("ab", 1)})), "b'ab'");
}

TEST_F(StreamTest, ReadAllGrowsPastOneChunk) {
    // With pieces of 300, the 700 bytes need at least three data callbacks before the 0 that ends
    // the read. The string must stay alive because the stream keeps its pointer.
    std::string big(700, 'q');
    ov_obj_t s = script(big.c_str(), 300, true);
    ov_obj_t r = call(&ov_stream_read_obj, {s});
    size_t len;
    ov_obj_str_get_data(r, &len);
    EXPECT_EQ(len, 700u);
}

TEST_F(StreamTest, ReadlineWithALimitSplitsTheLine) {
    ov_obj_t s = sio({S("abcdef\nnext")});
    EXPECT_EQ(repr(call(&ov_stream_unbuffered_readline_obj, {s, I(3)})), "'abc'");
    // The limited read stopped after three characters, so the next one continues in the middle of
    // the line and keeps its newline.
    EXPECT_EQ(repr(call(&ov_stream_unbuffered_readline_obj, {s})), "'def\\n'");
    EXPECT_EQ(repr(call(&ov_stream_unbuffered_readlines_obj, {s})), "['next']");
}

TEST_F(StreamTest, IterationYieldsLinesUntilTheFirstEmptyRead) {
    ov_obj_t s = sio({S("one\ntwo\n")});
    EXPECT_EQ(repr(ov_stream_unbuffered_iter(s)), "'one\\n'");
    EXPECT_EQ(repr(ov_stream_unbuffered_iter(s)), "'two\\n'");
    // The end of iteration is the null object, not an exception.
    EXPECT_EQ(ov_stream_unbuffered_iter(s), OV_NULL_OBJ);
}

TEST_F(StreamTest, BytesIOCopiesOnFirstWriteAndLeavesTheSourceAlone) {
    ov_obj_t src = B("xyz");
    ov_obj_t b = bio({src});
    EXPECT_EQ(print_str(call(&ov_stream_write_obj, {b, B("A")})), "1");
    EXPECT_EQ(repr(src), "b'xyz'");
    // Only byte 0 is replaced; the copy still holds the rest of the initial contents.
    EXPECT_EQ(repr(getvalue(b)), "b'Ayz'");
}

TEST_F(StreamTest, WriteBeyondTheEndFillsTheGapWithZeros) {
    ov_obj_t b = bio({});
    // Seeking past the end of an empty stream is accepted; the write then lands at index 5, and
    // bytes 0 to 4 must read as zero.
    EXPECT_EQ(print_str(call(&ov_stream_seek_obj, {b, I(5)})), "5");
    call(&ov_stream_write_obj, {b, B("!")});
    ov_obj_t v = getvalue(b);
    EXPECT_EQ(repr(v), "b'\\x00\\x00\\x00\\x00\\x00!'");
}

TEST_F(StreamTest, SeekRules) {
    ov_obj_t s = sio({S("hello")});
    // From position 1, the relative step of -3 below would land on -2.
    call(&ov_stream_seek_obj, {s, I(1)});
    // Before the start clamps to 0 for a relative seek ...
    EXPECT_EQ(print_str(call(&ov_stream_seek_obj, {s, I(-3), I(1)})), "0");
    // Counted from the end of five characters: 5 - 2 = 3. The next seek gives 5 + 10 = 15, so
    // there is no clamp at the upper end.
    EXPECT_EQ(print_str(call(&ov_stream_seek_obj, {s, I(-2), I(2)})), "3");
    EXPECT_EQ(print_str(call(&ov_stream_seek_obj, {s, I(10), I(2)})), "15");
    // ... and is an error for an absolute one, before the stream is asked.
    EXPECT_EQ(oserror_errno(raised([&] { call(&ov_stream_seek_obj, {s, I(-1)}); })), OV_EINVAL);
}

TEST_F(StreamTest, WriteWithOffsetAndCountClampsToTheBuffer) {
    ov_obj_t b = bio({});
    // With two numbers the first is an offset and the second a count: from index 2, three bytes,
    // "234".
    EXPECT_EQ(print_str(call(&ov_stream_write_obj, {b, B("012345"), I(2), I(3)})), "3");
    // Offset 10 lies past the three bytes, so nothing is left to write and the result is 0, not an
    // error.
    EXPECT_EQ(print_str(call(&ov_stream_write_obj, {b, B("abc"), I(10), I(1)})), "0");
    // A single number is a count, so this writes "ab".
    EXPECT_EQ(print_str(call(&ov_stream_write_obj, {b, B("abc"), I(2)})), "2");
    ov_obj_t v = getvalue(b);
    EXPECT_EQ(repr(v), "b'234ab'");
}

TEST_F(StreamTest, ClosedStreamRaisesAndClosingTwiceIsHarmless) {
    ov_obj_t s = sio({S("abc")});
    // Taking the value must not move the position, which the tell below still finds at 0.
    getvalue(s);
    EXPECT_EQ(print_str(call(&ov_stream_tell_obj, {s})), "0");
    call(&ov_stream_close_obj, {s});
    EXPECT_EQ(error_of([&] { call(&ov_stream_read_obj, {s}); }), "ValueError: I/O operation on closed file");
    EXPECT_EQ(error_of([&] { getvalue(s); }),
              "ValueError: I/O operation on closed file");
    EXPECT_EQ(error_of([&] { call(&ov_stream_seek_obj, {s, I(0), I(2)}); }),
              "ValueError: I/O operation on closed file");
    // error_of answers "none" when nothing was raised.
    EXPECT_EQ(error_of([&] { call(&ov_stream_close_obj, {s}); }), "none");
}

TEST_F(StreamTest, ConstructorForms) {
    // An integer argument is not taken as content: the new stream is empty.
    EXPECT_EQ(repr(getvalue(sio({I(100)}))), "''");
    // A str given to BytesIO is taken as bytes, and the reverse.
    EXPECT_EQ(repr(call(&ov_stream_read_obj, {bio({S("hi")})})), "b'hi'");
    EXPECT_EQ(repr(call(&ov_stream_read_obj, {sio({B("hi")})})), "'hi'");
    std::string text = print_str(sio({}));
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves out
    // the address, which varies.
    EXPECT_EQ(text.rfind("<io.StringIO 0x", 0), 0u) << text;
    EXPECT_EQ(print_str(bio({})).rfind("<io.BytesIO 0x", 0), 0u);
}

TEST_F(StreamTest, NonStreamsAndMissingCallbacksAreRefused) {
    // An integer has no stream protocol at all; the script stream in the next check has one, but
    // without a write callback.
    EXPECT_EQ(error_of([&] { call(&ov_stream_read_obj, {I(3)}); }), "OSError: stream operation not supported");
    EXPECT_EQ(error_of([&] { call(&ov_stream_write_obj, {script("", 1), B("x")}); }),
              "OSError: stream operation not supported");
    // A callback error other than would-block is raised with its number.
    EXPECT_EQ(oserror_errno(raised([&] { call(&ov_stream_flush_obj, {script("", 1)}); })), OV_EINVAL);
}

TEST_F(StreamTest, PrintSinkWritesToTheStream) {
    ov_obj_t s = sio({});
    // The sink pairs the stream pointer with the adaptor, which receives that pointer with each
    // piece of formatted text.
    ov_print_t p = {OV_OBJ_TO_PTR(s), ov_stream_write_adaptor};
    ov_printf(&p, "%d-%s", 42, "x");
    EXPECT_EQ(repr(getvalue(s)), "'42-x'");
}
