// Decoder of the compressed message texts.
//
// Each symbol is a canonical prefix code from the table chosen by the class of the byte
// produced last. Symbol 1 is an interned string (its 11-bit number follows), 128..229 a
// dictionary word, anything else a character emitted as UTF-8.
#include "supervisor/messages.h"

#include "py/qstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

enum translation_class_t : uint8_t {
    CLASS_START_OR_SPACE = 0,
    CLASS_LOWER = 1,
    CLASS_UPPER = 2,
    CLASS_DIGIT = 3,
    CLASS_OTHER = 4,
    CLASS_PERCENT = 5,
    CLASS_NON_ASCII = 6,
};

constexpr unsigned MAX_CODE_LEN = 13;
constexpr unsigned WORD_BASE = 128;
constexpr unsigned WORD_END = 229;
constexpr unsigned QSTR_BITS = 11;

translation_class_t class_of(const vstr_t *out) {
    if (out->len == 0) {
        return CLASS_START_OR_SPACE;
    }
    uint8_t c = (uint8_t)out->buf[out->len - 1];
    if (c == ' ') {
        return CLASS_START_OR_SPACE;
    }
    if (c >= 'a' && c <= 'z') {
        return CLASS_LOWER;
    }
    if (c >= 'A' && c <= 'Z') {
        return CLASS_UPPER;
    }
    if (c >= '0' && c <= '9') {
        return CLASS_DIGIT;
    }
    if (c == '%') {
        return CLASS_PERCENT;
    }
    if (c & 0x80) {
        return CLASS_NON_ASCII;
    }
    return CLASS_OTHER;
}

struct bit_reader {
    const uint8_t *data;
    uint32_t pos;

    unsigned next() {
        unsigned bit = (data[pos >> 3] >> (7 - (pos & 7))) & 1;
        pos++;
        return bit;
    }
};

// Appends a character code as UTF-8 (symbols are at most 255).
void emit_char(vstr_t *out, unsigned c) {
    vstr_add_char(out, c);
}

void emit_word(const ov_message_tables_t *t, vstr_t *out, unsigned w) {
    const uint8_t *word = t->words;
    for (unsigned k = 0; k < t->wlencount_len; k++) {
        unsigned len = k + 2;
        unsigned count = t->wlencount[k];
        if (w < count) {
            word += w * len;
            for (unsigned i = 0; i < len; i++) {
                emit_char(out, word[i]);
            }
            return;
        }
        w -= count;
        word += count * len;
    }
    // A word number past the dictionary: the stream is malformed.
    ov_raise_o(OV_OBJ_FROM_PTR(&ov_type_RuntimeError));
}

}  // namespace

char *decompress_with(const ov_message_tables_t *t, ov_rom_error_text_t msg, char *buf) {
    size_t n = msg->data;
    vstr_t out;
    vstr_init_fixed_buf(&out, n + 1, buf);
    bit_reader bits = {msg->tail(), 0};
    while (out.len < n) {
        unsigned table = t->class_map[class_of(&out)];
        const uint8_t *lengths = t->lengths + table * MAX_CODE_LEN;
        unsigned code = 0;
        unsigned count = lengths[0];
        unsigned index = count;
        unsigned len = 0;
        for (;;) {
            code = code * 2 + bits.next();
            len++;
            if (code < count) {
                break;
            }
            if (len == MAX_CODE_LEN) {
                // No code is longer: the stream is malformed.
                ov_raise_o(OV_OBJ_FROM_PTR(&ov_type_RuntimeError));
            }
            count = count * 2 + lengths[len];
            index += lengths[len];
        }
        unsigned sym = t->values[t->values_offset[table] + index - count + code];
        if (sym == 1) {
            unsigned q = 0;
            for (unsigned i = 0; i < QSTR_BITS; i++) {
                q = q * 2 + bits.next();
            }
            size_t qlen;
            const uint8_t *qdata = qstr_data(q, &qlen);
            vstr_add_strn(&out, (const char *)qdata, qlen);
        } else if (sym >= WORD_BASE && sym <= WORD_END) {
            emit_word(t, &out, sym - WORD_BASE);
        } else {
            emit_char(&out, sym);
        }
    }
    // The fixed builder kept the text within n bytes; n + 1 holds the terminator.
    return vstr_null_terminated_str(&out);
}

char *decompress(ov_rom_error_text_t msg, char *buf) {
    return decompress_with(&ov_message_tables, msg, buf);
}
