// The compressed message store: every user-visible message text of the firmware, kept in flash
// in compressed form and decoded only when it is printed or turned into an exception's text.
//
// A message is referred to by its handle, ov_rom_error_text_t. OV_ERROR_TEXT("text") yields
// the handle of a text listed in supervisor/messages.txt (a text missing from the list does not
// compile). Decoding needs a buffer of decompress_length(msg) bytes; decoding into a smaller
// buffer is impossible, and a malformed stream raises RuntimeError instead of overrunning it.
#pragma once
#include <cstddef>
#include <cstdint>

// One stored message is a run of these bytes: the first (`data`) is the decoded length n, the
// rest is the bit stream (`tail`). Messages lie back to back in ov_message_data.
struct compressed_string {
    uint8_t data;
    const uint8_t *tail() const { return &data + 1; }
};
typedef const compressed_string *ov_rom_error_text_t;

// Decoder tables, generated with the messages. lengths holds 13 entries per code table;
// wlencount has wlencount_len entries (entry k counts dictionary words of length k + 2).
struct ov_message_tables_t {
    const uint8_t *class_map;
    const uint8_t *lengths;
    const uint16_t *values_offset;
    const uint8_t *values;
    const uint8_t *wlencount;
    uint8_t wlencount_len;
    const uint8_t *words;
};

extern const ov_message_tables_t ov_message_tables;
extern const compressed_string ov_message_data[];

#include "genhdr/messages.h"

// Bytes needed to hold the decoded text and its zero terminator.
static inline size_t decompress_length(ov_rom_error_text_t msg) {
    return (size_t)msg->data + 1;
}

// Decodes msg into buf (decompress_length(msg) bytes), zero-terminates it and returns buf.
char *decompress(ov_rom_error_text_t msg, char *buf);

// Same, with explicit tables: lets tests decode streams they build themselves.
char *decompress_with(const ov_message_tables_t *tables, ov_rom_error_text_t msg, char *buf);

namespace ov_message_detail {
// Not constexpr on purpose: reaching it at compile time reports the unknown text.
unsigned message_text_is_not_in_supervisor_messages_txt();

consteval bool same_text(const char *a, const char *b) {
    while (*a != 0 && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

consteval unsigned find(const char *text) {
    for (unsigned i = 0; i < ov_message_count; i++) {
        if (same_text(ov_message_source[i], text)) {
            return i;
        }
    }
    return message_text_is_not_in_supervisor_messages_txt();
}
}  // namespace ov_message_detail

#define OV_ERROR_TEXT(text) (&ov_message_data[ov_message_offset[ov_message_detail::find(text)]])
