// vstr_t: a byte string builder, growable on the collected heap or fixed over caller storage.
//
// The content is not zero-terminated unless vstr_null_terminated_str is called. A builder over
// caller storage (fixed_buf) is never reallocated or freed: asking it to grow raises
// RuntimeError (no message). Heap exhaustion raises MemoryError.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"

struct ov_print_t;

struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

// Declares a fixed builder over a stack array of the given size.
#define VSTR_FIXED(vstr, alloc) \
    vstr_t vstr;                \
    char vstr##_buf[(alloc)];   \
    vstr_init_fixed_buf(&vstr, (alloc), vstr##_buf);

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
// Sets up vstr (heap buffer of alloc bytes) and a sink that appends to it.
void vstr_init_print(vstr_t *vstr, size_t alloc, ov_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);

static inline void vstr_reset(vstr_t *vstr) {
    vstr->len = 0;
}
static inline char *vstr_str(vstr_t *vstr) {
    return vstr->buf;
}
static inline size_t vstr_len(vstr_t *vstr) {
    return vstr->len;
}

// Makes room for size more bytes (see the growth rule in vstr.cpp).
void vstr_ensure_extra(vstr_t *vstr, size_t size);
// Grows the buffer by exactly size bytes and returns the start of the new space.
char *vstr_extend(vstr_t *vstr, size_t size);
// Reserves len bytes at the end and returns their address.
char *vstr_add_len(vstr_t *vstr, size_t len);
// Appends a zero byte (not counted in len) and returns the buffer.
char *vstr_null_terminated_str(vstr_t *vstr);

void vstr_add_byte(vstr_t *vstr, uint8_t byte);
// Appends a code point as 1 to 4 bytes of UTF-8; above 0x10ffff stops the firmware.
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);

// Opens a gap of n bytes at min(pos, len) and returns its address.
char *vstr_ins_blank_bytes(vstr_t *vstr, size_t pos, size_t n);
void vstr_ins_byte(vstr_t *vstr, size_t pos, uint8_t byte);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t n);
// Removes n bytes at pos; a pos at or past the end does nothing, a cut past the end truncates.
void vstr_cut_out_bytes(vstr_t *vstr, size_t pos, size_t n);

// Formats into the builder.
void vstr_printf(vstr_t *vstr, const char *fmt, ...);
