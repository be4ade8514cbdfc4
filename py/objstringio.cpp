// io.StringIO and io.BytesIO: in-memory streams over a string builder. A str or bytes given to
// the constructor is borrowed, not copied, until the first write (copy-on-write); the
// position may lie beyond the content, and a write there fills the gap with zero bytes.
#include "py/objstringio.h"

#include <cstring>

#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objclass.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

// Both stream types share one struct and one set of read, write and ioctl functions; script
// methods such as read and seek reach these through the generic stream objects and the protocol
// tables, while getvalue works on the struct directly. The constructor builds the vstr and puts
// the position at 0, reads and writes advance it, and seeking moves it. Closing nulls vstr, the
// mark that check_open tests before content is read or written. The functions first reduce self to
// its native part, so derived classes can use them too.
ov_obj_stringio_t *native(ov_obj_t self) {
    ov_obj_t o = ov_obj_cast_to_native_base(self, &ov_type_stringio);
    if (o == OV_NULL_OBJ) {
        o = ov_obj_cast_to_native_base(self, &ov_type_bytesio);
    }
    return (ov_obj_stringio_t *)OV_OBJ_TO_PTR(o);
}

// Callers dereference vstr right after this call, so a closed stream has to raise here, not return
// a status.
void check_open(const ov_obj_stringio_t *o) {
    if (o->vstr == nullptr) {
        ov_raise_ValueError(OV_ERROR_TEXT("I/O operation on closed file"));
    }
}

// A borrowed buffer is copied to the heap before the first change.
void copy_on_write(ov_obj_stringio_t *o) {
    if (!o->vstr->fixed_buf) {
        return;
    }
    size_t len = o->vstr->len;
    // An empty borrowed string still gets one byte, and alloc records that 1 because close frees
    // the buffer by its capacity.
    char *buf = m_new(char, len ? len : 1);
    memcpy(buf, o->vstr->buf, len);
    o->vstr->buf = buf;
    o->vstr->alloc = len ? len : 1;
    o->vstr->fixed_buf = false;
    o->ref_obj = OV_NULL_OBJ;
}

ov_uint_t stringio_read(ov_obj_t self, void *buf, ov_uint_t size, int *errcode) {
    (void)errcode;
    ov_obj_stringio_t *o = native(self);
    check_open(o);
    // The position may exceed the length, so this test must precede the subtraction: with len 10
    // and pos 12, len - pos would wrap to a huge unsigned count. A result of 0 means end of
    // stream.
    if (o->pos >= o->vstr->len) {
        return 0;
    }
    size_t left = o->vstr->len - o->pos;
    if (size > left) {
        size = left;
    }
    memcpy(buf, o->vstr->buf + o->pos, size);
    o->pos += size;
    return size;
}

ov_uint_t stringio_write(ov_obj_t self, const void *buf, ov_uint_t size, int *errcode) {
    ov_obj_stringio_t *o = native(self);
    check_open(o);
    copy_on_write(o);
    vstr_t *v = o->vstr;
    size_t new_end = o->pos + size;
    // A sum that wraps comes out smaller than pos; such a write fails before content or position
    // changes.
    if (new_end < o->pos) {
        *errcode = OV_EFBIG;
        return OV_STREAM_ERROR;
    }
    // The old length is kept because vstr_add_len changes len, and the gap fill must start where
    // the real content ended.
    size_t old_len = v->len;
    if (new_end > v->alloc) {
        // vstr_add_len extends from len, so len is first moved to the capacity. With alloc 16, len
        // 3, pos 20 and size 4, new_end is 24: len becomes 16 and 8 more give 24. Starting from 3,
        // the same 8 would reach only 11.
        v->len = v->alloc;
        vstr_add_len(v, new_end - v->alloc);
    }
    // In that example bytes 3 to 19 are zeroed and the data lands at 20 to 23; otherwise the gap
    // would show stale buffer contents.
    if (o->pos > old_len) {
        memset(v->buf + old_len, 0, o->pos - old_len);
    }
    memcpy(v->buf + o->pos, buf, size);
    o->pos = new_end;
    if (v->len < new_end) {
        v->len = new_end;
    }
    return size;
}

ov_uint_t stringio_ioctl(ov_obj_t self, ov_uint_t request, uintptr_t arg, int *errcode) {
    ov_obj_stringio_t *o = native(self);
    switch (request) {
        case OV_STREAM_SEEK: {
            ov_stream_seek_t *s = (ov_stream_seek_t *)arg;
            size_t ref = 0;
            if (s->whence == 1) {
                ref = o->pos;
            } else if (s->whence == 2) {
                check_open(o);  // the end of a closed stream is unknown
                ref = o->vstr->len;
            }
            size_t new_pos = ref + (size_t)s->offset;
            // A backward move past the start wraps round and exceeds ref: from 5, an offset of -8
            // gives a huge value and becomes 0, while -3 gives 2.
            if (s->whence != 0 && s->offset < 0) {
                if (new_pos > ref) {
                    new_pos = 0;  // before the start clamps to it
                }
            } else if (new_pos < ref) {
                *errcode = OV_EINVAL;
                return OV_STREAM_ERROR;
            }
            o->pos = new_pos;
            s->offset = (int32_t)new_pos;
            return 0;
        }
        case OV_STREAM_FLUSH:
            return 0;
        case OV_STREAM_CLOSE:
            if (o->vstr) {
                // A borrowed buffer belongs to ref_obj, so only an owned one is freed. A second
                // close finds vstr null and does nothing.
                if (!o->vstr->fixed_buf) {
                    m_del(char, o->vstr->buf, o->vstr->alloc);
                }
                m_del_obj(vstr_t, o->vstr);
                o->vstr = nullptr;
                o->ref_obj = OV_NULL_OBJ;
            }
            return 0;
        default:
            *errcode = OV_EINVAL;
            return OV_STREAM_ERROR;
    }
}

void stringio_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    const char *fmt = ov_obj_get_type(self) == &ov_type_stringio ? "<io.StringIO 0x%x>" : "<io.BytesIO 0x%x>";
    ov_printf(print, fmt, (unsigned)(uintptr_t)OV_OBJ_TO_PTR(self));
}

ov_obj_t stringio_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)n_kw;  // keywords are ignored
    ov_obj_stringio_t *o = ov_obj_malloc(ov_obj_stringio_t, type);
    o->pos = 0;
    o->ref_obj = OV_NULL_OBJ;
    o->vstr = nullptr;
    ov_obj_t init = n_args > 0 ? args[0] : OV_NULL_OBJ;
    vstr_t *v = m_new_obj(vstr_t);
    v->buf = nullptr;
    v->alloc = v->len = 0;
    v->fixed_buf = false;
    if (init == OV_NULL_OBJ) {
        vstr_init(v, 16);
    } else if (ov_obj_is_small_int(init) || ov_obj_is_exact_type(init, &ov_type_int)) {
        // An int argument sets the initial capacity; the stream still starts empty.
        vstr_init(v, (size_t)ov_obj_get_int_truncated(init));
    } else if (ov_obj_is_str_or_bytes(init)) {
        size_t len;
        const char *data = ov_obj_str_get_data(init, &len);
        vstr_init_fixed_buf(v, len, (char *)data);
        // The content already fills the borrowed buffer, so len equals its capacity.
        v->len = len;
        o->ref_obj = init;
    } else {
        ov_buffer_info_t bi;
        ov_get_buffer_raise(init, &bi, OV_BUFFER_READ);
        vstr_init(v, bi.len);
        vstr_add_strn(v, (const char *)bi.buf, bi.len);
    }
    o->vstr = v;
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t stringio_getvalue(ov_obj_t self) {
    ov_obj_stringio_t *o = native(self);
    check_open(o);
    // The native base decides between str and bytes, so a derived class returns the same kind as
    // its base. The whole content is returned, whatever the position.
    if (ov_obj_cast_to_native_base(self, &ov_type_stringio) != OV_NULL_OBJ) {
        return ov_obj_new_str(o->vstr->buf, o->vstr->len);
    }
    return ov_obj_new_bytes((const uint8_t *)o->vstr->buf, o->vstr->len);
}
OV_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

const ov_rom_map_elem_t stringio_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&ov_stream_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&ov_stream_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_seek), OV_ROM_PTR(&ov_stream_seek_obj)},
    {OV_ROM_QSTR(OV_QSTR_tell), OV_ROM_PTR(&ov_stream_tell_obj)},
    {OV_ROM_QSTR(OV_QSTR_flush), OV_ROM_PTR(&ov_stream_flush_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&ov_stream_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_getvalue), OV_ROM_PTR(&stringio_getvalue_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_identity_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_stream___exit___obj)},
};
OV_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_table);

const ov_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
const ov_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

}  // namespace

// A slot_index value is a 1-based place in slots, so the two must be changed together; 0 marks an
// absent slot.
const ov_obj_type_t ov_type_stringio = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_STREAM,
    .name = OV_QSTR_StringIO,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_iter = 0,
    .slot_index_protocol = 3,
    .slot_index_locals_dict = 4,
    .slots = {{.make_new = stringio_make_new},
              {.print = stringio_print},
              {.protocol = &stringio_stream_p},
              {.locals_dict = &stringio_locals_dict}},
};

const ov_obj_type_t ov_type_bytesio = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_STREAM,
    .name = OV_QSTR_BytesIO,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_iter = 0,
    .slot_index_protocol = 3,
    .slot_index_locals_dict = 4,
    .slots = {{.make_new = stringio_make_new},
              {.print = stringio_print},
              {.protocol = &bytesio_stream_p},
              {.locals_dict = &stringio_locals_dict}},
};
