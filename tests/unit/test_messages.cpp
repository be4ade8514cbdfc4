// The compressed message store: every stored message decodes to its listed text, and the
// decoder handles interned strings, dictionary words and malformed streams.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "supervisor/messages.h"

namespace {

// Reads the message list the build compresses, decoding each C string literal here rather
// than trusting the generator's own parser.
std::vector<std::string> read_message_list() {
    std::string path = __FILE__;
    path = path.substr(0, path.rfind("tests/unit/")) + "supervisor/messages.txt";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') {
            continue;
        }
        size_t e = line.find_last_not_of(" \t");
        EXPECT_EQ(line[b], '"') << line;
        EXPECT_EQ(line[e], '"') << line;
        std::string text;
        for (size_t i = b + 1; i < e; i++) {
            char c = line[i];
            if (c != '\\') {
                text += c;
                continue;
            }
            char x = line[++i];
            switch (x) {
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case '\\': text += '\\'; break;
                case '"': text += '"'; break;
                case '\'': text += '\''; break;
                case 'x': {
                    size_t j = i + 1;
                    while (j < e && isxdigit((unsigned char)line[j])) {
                        j++;
                    }
                    text += (char)std::stoi(line.substr(i + 1, j - i - 1), nullptr, 16);
                    i = j - 1;
                    break;
                }
                default:
                    ADD_FAILURE() << "escape \\" << x << " in " << line;
            }
        }
        texts.push_back(text);
    }
    return texts;
}

std::string decode(ov_rom_error_text_t msg) {
    std::vector<char> buf(decompress_length(msg));
    return std::string(decompress(msg, buf.data()));
}

// Packs a string of '0'/'1' into bytes, most significant bit first, after the length byte.
std::vector<uint8_t> stream(uint8_t n, const std::string &bits) {
    std::vector<uint8_t> out(1 + (bits.size() + 7) / 8, 0);
    out[0] = n;
    for (size_t i = 0; i < bits.size(); i++) {
        if (bits[i] == '1') {
            out[1 + i / 8] |= (uint8_t)(0x80 >> (i % 8));
        }
    }
    return out;
}

std::string bits_of(unsigned v, unsigned width) {
    std::string s;
    for (unsigned i = width; i-- > 0;) {
        s += ((v >> i) & 1) ? '1' : '0';
    }
    return s;
}

ov_rom_error_text_t as_msg(const std::vector<uint8_t> &bytes) {
    return reinterpret_cast<ov_rom_error_text_t>(bytes.data());
}

// One code table for every class: four 2-bit codes for an interned string, the two
// dictionary words "ab" and "cde", and 'x'.
const uint8_t tiny_class_map[7] = {0, 0, 0, 0, 0, 0, 0};
const uint8_t tiny_lengths[13] = {0, 4};
const uint16_t tiny_values_offset[2] = {0, 4};
const uint8_t tiny_values[4] = {1, 128, 129, 'x'};
const uint8_t tiny_wlencount[2] = {1, 1};
const uint8_t tiny_words[5] = {'a', 'b', 'c', 'd', 'e'};
const ov_message_tables_t tiny = {tiny_class_map, tiny_lengths, tiny_values_offset, tiny_values,
                                  tiny_wlencount, 2, tiny_words};

// Only '0' is a code: any run of ones never completes a symbol.
const uint8_t short_lengths[13] = {1};
const uint8_t short_values[1] = {'x'};
const uint16_t short_values_offset[2] = {0, 1};
const ov_message_tables_t incomplete = {tiny_class_map, short_lengths, short_values_offset,
                                        short_values, tiny_wlencount, 2, tiny_words};

const ov_obj_type_t *raised_by_decode(const ov_message_tables_t *t, ov_rom_error_text_t msg,
                                      char *buf) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        decompress_with(t, msg, buf);
        nlr_pop();
        return nullptr;
    }
    return static_cast<const ov_obj_base_t *>(nlr.ret_val)->type;
}

}  // namespace

TEST(Messages, EveryStoredMessageDecodesToItsListedText) {
    std::vector<std::string> listed = read_message_list();
    ASSERT_EQ(listed.size(), ov_message_count);
    for (unsigned i = 0; i < ov_message_count; i++) {
        ov_rom_error_text_t msg = &ov_message_data[ov_message_offset[i]];
        EXPECT_EQ(msg->data, listed[i].size()) << listed[i];
        EXPECT_EQ(decode(msg), listed[i]);
        EXPECT_EQ(std::string(ov_message_source[i]), listed[i]);
    }
}

TEST(Messages, HandleNamesTheTextItWasWrittenWith) {
    EXPECT_EQ(decode(OV_ERROR_TEXT("division by zero")), "division by zero");
    EXPECT_EQ(decode(OV_ERROR_TEXT("\nCode done running.\n")), "\nCode done running.\n");
    EXPECT_EQ(decode(OV_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d")),
              "unsupported format character '%c' (0x%x) at index %d");
}

TEST(Messages, EmptyMessageReadsNoBits) {
    // Exactly the length byte: reading any stream byte would leave the allocation.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[1]{0});
    char buf[1] = {'?'};
    EXPECT_STREQ(decompress(reinterpret_cast<ov_rom_error_text_t>(bytes.get()), buf), "");
}

TEST(Messages, DecodesInternedStringsAndWords) {
    qstr_init();
    size_t qlen = qstr_len(OV_QSTR___init__);
    std::string want = std::string("x") + "__init__" + "ab" + "cde" + "x";
    std::vector<uint8_t> msg = stream((uint8_t)want.size(),
                                      "11" + ("00" + bits_of(OV_QSTR___init__, 11)) + "01" + "10" + "11");
    ASSERT_EQ(qlen, 8u);
    std::vector<char> buf(decompress_length(as_msg(msg)));
    EXPECT_EQ(std::string(decompress_with(&tiny, as_msg(msg), buf.data())), want);
}

TEST(Messages, MalformedStreamsRaiseInsteadOfOverrunning) {
    // Claims 1 byte, then produces the 3-byte word "cde".
    std::vector<uint8_t> too_long = stream(1, "10");
    char buf2[2 + 8];
    memset(buf2, '#', sizeof(buf2));
    EXPECT_EQ(raised_by_decode(&tiny, as_msg(too_long), buf2), &ov_type_RuntimeError);
    EXPECT_EQ(std::string(buf2 + 2, 8), std::string(8, '#')) << "wrote past the buffer";

    // Claims 2 bytes, produces 1 + 2: the word lands where only the terminator may go.
    std::vector<uint8_t> one_over = stream(2, "11" "01");
    char buf3[3 + 8];
    memset(buf3, '#', sizeof(buf3));
    EXPECT_EQ(raised_by_decode(&tiny, as_msg(one_over), buf3), &ov_type_RuntimeError);
    EXPECT_EQ(std::string(buf3 + 3, 8), std::string(8, '#')) << "wrote past the buffer";

    // A bit pattern that is no code of the table.
    std::vector<uint8_t> no_code = stream(2, std::string(24, '1'));
    char buf4[3];
    EXPECT_EQ(raised_by_decode(&incomplete, as_msg(no_code), buf4), &ov_type_RuntimeError);
}
