// The stream protocol: the record of callbacks a byte-moving type carries in its protocol slot,
// and the generic routines (C-level and Python methods) every stream type shares. There is no
// buffering layer: each routine calls the type's callbacks directly.
//
// Callbacks return a count, or OV_STREAM_ERROR with *errcode set to an errno (OV_EAGAIN means
// "would block" and is never raised by the generic routines).
#pragma once
#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"

#define OV_STREAM_ERROR ((ov_uint_t)-1)

// Control requests.
#define OV_STREAM_FLUSH 1
#define OV_STREAM_SEEK 2
#define OV_STREAM_POLL 3
#define OV_STREAM_CLOSE 4

// Poll events.
#define OV_STREAM_POLL_RD 0x0001
#define OV_STREAM_POLL_WR 0x0004
#define OV_STREAM_POLL_ERR 0x0008
#define OV_STREAM_POLL_HUP 0x0010

// Transfer flags of ov_stream_rw: once returns after the first callback that moved bytes.
#define OV_STREAM_RW_READ 0
#define OV_STREAM_RW_WRITE 2
#define OV_STREAM_RW_ONCE 1

// Operation flags of ov_get_stream_raise.
#define OV_STREAM_OP_READ 1
#define OV_STREAM_OP_WRITE 2
#define OV_STREAM_OP_IOCTL 4

struct ov_stream_seek_t {
    int32_t offset;  // on return: the new absolute position
    int whence;      // 0 start, 1 current, 2 end
};

struct ov_stream_p_t {
    uint16_t name;  // 0 for streams
    ov_uint_t (*read)(ov_obj_t obj, void *buf, ov_uint_t size, int *errcode);
    ov_uint_t (*write)(ov_obj_t obj, const void *buf, ov_uint_t size, int *errcode);
    ov_uint_t (*ioctl)(ov_obj_t obj, ov_uint_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1;
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
};

// The stream record of o's type, or null when o is not a stream.
const ov_stream_p_t *ov_get_stream(ov_const_obj_t o);
// The record; OSError "stream operation not supported" when o has none or lacks a callback
// that flags (OV_STREAM_OP_*) ask for.
const ov_stream_p_t *ov_get_stream_raise(ov_obj_t o, int flags);
// Moves up to size bytes (exactly, unless once); returns the count moved.
ov_uint_t ov_stream_rw(ov_obj_t o, void *buf, ov_uint_t size, int *errcode, unsigned flags);
#define ov_stream_read_exactly(o, buf, size, err) ov_stream_rw((o), (buf), (size), (err), OV_STREAM_RW_READ)
#define ov_stream_write_exactly(o, buf, size, err) \
    ov_stream_rw((o), (void *)(buf), (size), (err), OV_STREAM_RW_WRITE)
// The count moved as an int, None when the stream would block before moving anything; any
// other error raises OSError.
ov_obj_t ov_stream_write(ov_obj_t o, const void *buf, size_t len, unsigned flags);
// Print-sink output function for a stream (data is the stream object).
void ov_stream_write_adaptor(void *self, const char *buf, size_t len);
ov_uint_t ov_stream_seek(ov_obj_t o, int32_t offset, int whence, int *errcode);
void ov_stream_close(ov_obj_t o);
void ov_stream_flush(ov_obj_t o);
// Next line for iteration, or OV_NULL_OBJ at the first empty read.
ov_obj_t ov_stream_unbuffered_iter(ov_obj_t o);

// Python-visible methods shared by the stream types' locals dicts.
extern const ov_obj_fun_builtin_var_t ov_stream_read_obj;
extern const ov_obj_fun_builtin_var_t ov_stream_readinto_obj;
extern const ov_obj_fun_builtin_var_t ov_stream_unbuffered_readline_obj;
extern const ov_obj_fun_builtin_fixed_t ov_stream_unbuffered_readlines_obj;
extern const ov_obj_fun_builtin_var_t ov_stream_write_obj;
extern const ov_obj_fun_builtin_var_t ov_stream_seek_obj;
extern const ov_obj_fun_builtin_fixed_t ov_stream_tell_obj;
extern const ov_obj_fun_builtin_fixed_t ov_stream_flush_obj;
extern const ov_obj_fun_builtin_fixed_t ov_stream_close_obj;
extern const ov_obj_fun_builtin_var_t ov_stream___exit___obj;
// __enter__: returns self.
extern const ov_obj_fun_builtin_fixed_t ov_identity_obj;
