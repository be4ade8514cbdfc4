// The byte source of the lexer: one byte per call, so the same lexer reads source held in
// memory, a file, or the console without keeping the whole text.
//
// readbyte returns 0..255, or OV_READER_EOF at the end (and keeps returning it); close releases
// the source and the reader's own state.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"

#define OV_READER_EOF ((ov_uint_t)(-1))

struct ov_reader_t {
    void *data;
    ov_uint_t (*readbyte)(void *data);
    void (*close)(void *data);
};

// State of a reader over a buffer in memory.
struct ov_reader_mem_t {
    size_t free_len;  // 0: buffer owned elsewhere; all-ones: read-only memory; else its size
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

// Reads buf[0..len). close frees buf (with m_free) only when free_len is neither 0 nor all-ones.
void ov_reader_new_mem(ov_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// A reader over a block-read callback: read(ctx, buf, size) fills up to size bytes and returns
// the count, 0 at the end, or a negative value on error, which counts as the end of input.
// close(ctx), when given, runs once when the reader is closed. Used for files and the console.
typedef ptrdiff_t (*ov_reader_read_fn_t)(void *ctx, uint8_t *buf, size_t size);
typedef void (*ov_reader_close_fn_t)(void *ctx);
void ov_reader_new_fn(ov_reader_t *reader, void *ctx, ov_reader_read_fn_t read,
                      ov_reader_close_fn_t close);
