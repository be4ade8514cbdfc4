// The generic stream routines. Reads grow in 256-byte chunks, readline reads one byte per
// callback, and a text read(n) never reads past the n-th character, so a following read sees
// the next one.
#include "py/stream.h"

#include "py/moderrno.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

// Builds the Python stream methods on the read, write and ioctl callbacks that a type supplies. A
// callback reports failure by a sentinel return and an error number; the methods turn EAGAIN into
// None, or into the data gathered so far, and raise OSError for other errors. ov_get_stream_raise
// has to come before ov_stream_rw, which does not check for a missing callback itself. Read-all
// and readline call the read callback directly and collect bytes in a vstr, which is cleared
// before they return None or raise.
constexpr size_t READ_CHUNK = 256;

ov_obj_t new_result(const ov_stream_p_t *s, vstr_t *v) {
    return s->is_text ? ov_obj_new_str_from_vstr(v) : ov_obj_new_bytes_from_vstr(v);
}

// Length of a UTF-8 character from its first byte; 5 for a byte that cannot start one.
size_t utf8_char_len(uint8_t b) {
    if (b < 0x80) {
        return 1;
    }
    if (b >= 0xc0 && b <= 0xdf) {
        return 2;
    }
    if (b >= 0xe0 && b <= 0xef) {
        return 3;
    }
    if (b >= 0xf0 && b <= 0xf7) {
        return 4;
    }
    return 5;
}

ov_obj_t read_all(ov_obj_t self, const ov_stream_p_t *s) {
    vstr_t v;
    vstr_init(&v, READ_CHUNK);
    size_t total = 0;
    for (;;) {
        // Grows only when full, so a short read is followed by another into the space left. v.len
        // is not updated until the loop ends; total tracks the data.
        if (total == v.alloc) {
            vstr_extend(&v, READ_CHUNK);
        }
        int err = 0;
        ov_uint_t n = s->read(self, v.buf + total, v.alloc - total, &err);
        if (n == OV_STREAM_ERROR) {
            if (err == OV_EAGAIN) {
                // With nothing read, None tells the caller to try again; otherwise the data in
                // hand is returned.
                if (total == 0) {
                    vstr_clear(&v);
                    return ov_const_none;
                }
                break;
            }
            vstr_clear(&v);
            ov_raise_OSError(err);
        }
        if (n == 0) {
            break;
        }
        total += n;
    }
    v.len = total;
    return new_result(s, &v);
}

ov_obj_t read_text(ov_obj_t self, size_t n) {
    vstr_t v;
    vstr_init(&v, n);
    // wanted counts the characters still missing, need the bytes to ask for next, and scan is
    // where the first uncounted character starts. A character takes at least one byte, so asking
    // for one byte per missing character cannot overrun.
    size_t wanted = n;
    size_t need = n;
    size_t scan = 0;
    while (need > 0) {
        char *p = vstr_add_len(&v, need);
        int err = 0;
        ov_uint_t got = ov_stream_read_exactly(self, p, need, &err);
        if (err != 0) {
            // vstr_add_len has already counted these bytes in v.len, so they must come off again.
            vstr_cut_tail_bytes(&v, need);
            if (err == OV_EAGAIN) {
                if (v.len == 0) {
                    vstr_clear(&v);
                    return ov_const_none;
                }
                break;
            }
            vstr_clear(&v);
            ov_raise_OSError(err);
        }
        // A short read need not be the end: its bytes are still counted below, and only a read of
        // zero bytes leaves the loop.
        if (got < need) {
            vstr_cut_tail_bytes(&v, need - got);
            if (got == 0) {
                break;
            }
        }
        // Count the whole characters now present.
        need = 0;
        while (scan < v.len) {
            size_t clen = utf8_char_len((uint8_t)v.buf[scan]);
            if (scan + clen <= v.len) {
                scan += clen;
                wanted--;
                if (wanted == 0) {
                    break;
                }
            } else {
                // The split character lacks scan + clen - v.len bytes, and each later one needs at
                // least one. Reading two characters from a 3-byte character followed by "b" first
                // gets 2 bytes, so need is 0 + 3 - 2 + 1 = 2.
                need = scan + clen - v.len + (wanted - 1);
                break;
            }
        }
        // The data ends on a character boundary, so the estimate starts again at one byte per
        // missing character.
        if (need == 0 && wanted > 0 && scan >= v.len) {
            need = wanted;
        }
        if (wanted == 0) {
            break;
        }
    }
    return ov_obj_new_str_from_vstr(&v);
}

// Shared by readinto and write: (buf [, nbytes]) or (buf, offset, nbytes).
ov_obj_t transfer(size_t n_args, const ov_obj_t *args, unsigned flags) {
    ov_buffer_info_t bi;
    bool writing = flags & OV_STREAM_RW_WRITE;
    // Writing to the stream reads the caller's buffer and reading fills it, hence the crossed
    // access flags.
    ov_get_buffer_raise(args[1], &bi, writing ? OV_BUFFER_READ : OV_BUFFER_WRITE);
    size_t max = bi.len;
    size_t off = 0;
    // n_args includes the stream itself. Only write reaches the form with an offset, as readinto
    // takes at most 3.
    if (n_args == 3) {
        max = (size_t)ov_obj_get_int_truncated(args[2]);
    } else if (n_args == 4) {
        off = (size_t)ov_obj_get_int_truncated(args[2]);
        max = (size_t)ov_obj_get_int_truncated(args[3]);
        // Clamped so that the subtraction below cannot wrap; such a transfer has length zero.
        if (off > bi.len) {
            off = bi.len;
        }
    }
    size_t len = bi.len - off;
    if (max < len) {
        len = max;
    }
    if (writing) {
        return ov_stream_write(args[0], (uint8_t *)bi.buf + off, len, flags);
    }
    // Needed on this path only, since ov_stream_write makes its own check.
    ov_get_stream_raise(args[0], OV_STREAM_OP_READ);
    int err = 0;
    ov_uint_t n = ov_stream_read_exactly(args[0], (uint8_t *)bi.buf + off, len, &err);
    if (err != 0) {
        if (err == OV_EAGAIN) {
            return ov_const_none;
        }
        ov_raise_OSError(err);
    }
    return ov_obj_new_int_from_uint(n);
}

ov_obj_t ioctl_none(ov_obj_t self, ov_uint_t request) {
    const ov_stream_p_t *s = ov_get_stream_raise(self, OV_STREAM_OP_IOCTL);
    int err = 0;
    if (s->ioctl(self, request, 0, &err) == OV_STREAM_ERROR) {
        ov_raise_OSError(err);
    }
    return ov_const_none;
}

}  // namespace

const ov_stream_p_t *ov_get_stream(ov_const_obj_t o) {
    return (const ov_stream_p_t *)ov_proto_get(0, o);
}

const ov_stream_p_t *ov_get_stream_raise(ov_obj_t o, int flags) {
    const ov_stream_p_t *s = ov_get_stream(o);
    // flags is a mask: each operation asked for must have its callback, and 0 asks just for the
    // stream protocol.
    if (s == nullptr || ((flags & OV_STREAM_OP_READ) && !s->read) || ((flags & OV_STREAM_OP_WRITE) && !s->write) ||
        ((flags & OV_STREAM_OP_IOCTL) && !s->ioctl)) {
        ov_raise_OSError_msg(OV_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

// Repeats the callback until size bytes are moved, it returns 0 or it fails. The result is the
// number of bytes moved, even after a failure, so callers must look at *errcode too.
// OV_STREAM_RW_ONCE returns after the first successful transfer.
ov_uint_t ov_stream_rw(ov_obj_t o, void *buf_in, ov_uint_t size, int *errcode, unsigned flags) {
    const ov_stream_p_t *s = ov_get_stream(o);
    uint8_t *buf = (uint8_t *)buf_in;
    *errcode = 0;
    ov_uint_t done = 0;
    while (size > 0) {
        ov_uint_t n = (flags & OV_STREAM_RW_WRITE) ? s->write(o, buf, size, errcode) : s->read(o, buf, size, errcode);
        if (n == 0) {
            break;
        }
        if (n == OV_STREAM_ERROR) {
            // Progress hides EAGAIN: after 10 bytes the code is cleared and 10 returned, while
            // with nothing done it stays set. Other errors stay set in both cases.
            if (*errcode == OV_EAGAIN && done != 0) {
                *errcode = 0;
            }
            break;
        }
        if (flags & OV_STREAM_RW_ONCE) {
            return n;
        }
        buf += n;
        size -= n;
        done += n;
    }
    return done;
}

ov_obj_t ov_stream_write(ov_obj_t o, const void *buf, size_t len, unsigned flags) {
    ov_get_stream_raise(o, OV_STREAM_OP_WRITE);
    int err = 0;
    // The count may be below len, as the loop stops early when the callback returns 0 or would
    // block after some progress.
    ov_uint_t n = ov_stream_rw(o, (void *)buf, len, &err, flags | OV_STREAM_RW_WRITE);
    if (err != 0) {
        if (err == OV_EAGAIN) {
            return ov_const_none;
        }
        ov_raise_OSError(err);
    }
    return ov_obj_new_int_from_uint(n);
}

void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    ov_stream_write(OV_OBJ_FROM_PTR(self), buf, len, OV_STREAM_RW_WRITE);
}

ov_uint_t ov_stream_seek(ov_obj_t o, int32_t offset, int whence, int *errcode) {
    const ov_stream_p_t *s = ov_get_stream_raise(o, OV_STREAM_OP_IOCTL);
    ov_stream_seek_t seek = {offset, whence};
    ov_uint_t res = s->ioctl(o, OV_STREAM_SEEK, (uintptr_t)&seek, errcode);
    if (res == OV_STREAM_ERROR) {
        return res;
    }
    // The ioctl receives a pointer to seek and reports the new position in its offset field; res
    // only signals failure.
    return (ov_uint_t)seek.offset;
}

void ov_stream_close(ov_obj_t o) { ioctl_none(o, OV_STREAM_CLOSE); }

void ov_stream_flush(ov_obj_t o) { ioctl_none(o, OV_STREAM_FLUSH); }

// ---- Python methods ----------------------------------------------------------------------------

static ov_obj_t stream_read(size_t n_args, const ov_obj_t *args) {
    const ov_stream_p_t *s = ov_get_stream_raise(args[0], OV_STREAM_OP_READ);
    ov_int_t sz = -1;
    if (n_args > 1 && args[1] != ov_const_none) {
        sz = ov_obj_get_int(args[1]);
    }
    if (sz == -1) {
        return read_all(args[0], s);
    }
    size_t n = (size_t)sz;  // other negatives become a huge count and run out of memory
    // In text mode n counts characters, so the byte-exact read below does not apply.
    if (s->is_text) {
        return read_text(args[0], n);
    }
    vstr_t v;
    vstr_init_len(&v, n);
    int err = 0;
    ov_uint_t got = ov_stream_read_exactly(args[0], v.buf, n, &err);
    if (err != 0) {
        vstr_clear(&v);
        if (err == OV_EAGAIN) {
            return ov_const_none;
        }
        ov_raise_OSError(err);
    }
    v.len = got;
    return ov_obj_new_bytes_from_vstr(&v);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_read_obj, 1, 2, stream_read);

static ov_obj_t stream_readinto(size_t n_args, const ov_obj_t *args) {
    return transfer(n_args, args, OV_STREAM_RW_READ);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_readinto_obj, 2, 3, stream_readinto);

static ov_obj_t stream_readline(size_t n_args, const ov_obj_t *args) {
    const ov_stream_p_t *s = ov_get_stream_raise(args[0], OV_STREAM_OP_READ);
    ov_int_t limit = -1;
    if (n_args > 1) {
        limit = ov_obj_get_int(args[1]);
    }
    vstr_t v;
    vstr_init(&v, limit < 0 ? 16 : (size_t)limit);
    // v.len is the number of bytes kept, so limit 0 gives an empty result at once and a negative
    // limit sets no bound.
    while (limit < 0 || (size_t)limit > v.len) {
        char *p = vstr_add_len(&v, 1);
        int err = 0;
        ov_uint_t n = s->read(args[0], p, 1, &err);
        if (n == OV_STREAM_ERROR) {
            if (err == OV_EAGAIN) {
                // The byte's slot is added before the read, so length 1 means nothing was kept.
                // Otherwise the unused slot is dropped and the partial line returned.
                if (v.len == 1) {
                    vstr_clear(&v);
                    return ov_const_none;
                }
                v.len--;
                break;
            }
            vstr_clear(&v);
            ov_raise_OSError(err);
        }
        if (n == 0) {
            v.len--;
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return new_result(s, &v);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_unbuffered_readline_obj, 1, 2, stream_readline);

static ov_obj_t stream_readlines(ov_obj_t self) {
    ov_obj_t lines = ov_obj_new_list(0, nullptr);
    for (;;) {
        ov_obj_t line = stream_readline(1, &self);
        // An empty line and the None of a stream that would block are both false, so either ends
        // the list. A blank line still holds its newline and does not.
        if (!ov_obj_is_true(line)) {
            break;
        }
        ov_obj_list_append(lines, line);
    }
    return lines;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_unbuffered_readlines_obj, stream_readlines);

ov_obj_t ov_stream_unbuffered_iter(ov_obj_t self) {
    ov_obj_t line = stream_readline(1, &self);
    // The null object marks the end of iteration.
    return ov_obj_is_true(line) ? line : OV_NULL_OBJ;
}

static ov_obj_t stream_write_method(size_t n_args, const ov_obj_t *args) {
    return transfer(n_args, args, OV_STREAM_RW_WRITE);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_write_obj, 2, 4, stream_write_method);

static ov_obj_t stream_seek(size_t n_args, const ov_obj_t *args) {
    ov_int_t offset = ov_obj_get_int(args[1]);
    int whence = n_args > 2 ? (int)ov_obj_get_int(args[2]) : 0;
    // A negative offset has a meaning only relative to the current position or the end, so it is
    // refused here for whence 0.
    if (offset < 0 && whence == 0) {
        ov_raise_OSError(OV_EINVAL);
    }
    int err = 0;
    ov_uint_t pos = ov_stream_seek(args[0], (int32_t)offset, whence, &err);
    // The sentinel's bits could also be a position, so err must be set as well.
    if (pos == OV_STREAM_ERROR && err != 0) {
        ov_raise_OSError(err);
    }
    return ov_obj_new_int_from_uint(pos);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_seek_obj, 2, 3, stream_seek);

static ov_obj_t stream_tell(ov_obj_t self) {
    // Seeks by 0 from the current position, which reports the position without moving it.
    ov_obj_t args[3] = {self, ov_obj_new_small_int(0), ov_obj_new_small_int(1)};
    return stream_seek(3, args);
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_tell_obj, stream_tell);

static ov_obj_t stream_flush(ov_obj_t self) { return ioctl_none(self, OV_STREAM_FLUSH); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_flush_obj, stream_flush);

static ov_obj_t stream_close(ov_obj_t self) { return ioctl_none(self, OV_STREAM_CLOSE); }
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_close_obj, stream_close);

static ov_obj_t stream_exit(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    // The three exception arguments are ignored, and the None returned is false, so an exception
    // from the with body carries on.
    return ioctl_none(args[0], OV_STREAM_CLOSE);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream___exit___obj, 4, 4, stream_exit);

OV_DEFINE_CONST_FUN_OBJ_1(ov_identity_obj, ov_identity);
