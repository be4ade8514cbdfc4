// String builders on the collected heap or over caller storage.
//
// Growth: ensuring room for n more bytes reallocates to ((len + n + 16) rounded down to a
// multiple of 8) + 8 bytes, so appending byte by byte reallocates about once every 8 bytes
// and short builders get slack for a terminator. vstr_extend grows by exactly the amount asked.
#include "py/vstr.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

// A builder over caller storage cannot move; the caller counts on the room, so raise.
[[noreturn]] void fixed_overflow(void) {
    ov_raise_o(OV_OBJ_FROM_PTR(&ov_type_RuntimeError));
}

void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

}  // namespace

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = m_new(char, alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        // len + 1 would wrap to an empty buffer.
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

void vstr_init_print(vstr_t *vstr, size_t alloc, ov_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_del(char, vstr->buf, vstr->alloc);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_del(char, vstr->buf, vstr->alloc);
        }
        m_del_obj(vstr_t, vstr);
    }
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    if (vstr->alloc - vstr->len >= size) {
        return;
    }
    if (vstr->fixed_buf) {
        fixed_overflow();
    }
    // A request so large that the rounded size would wrap can never be met.
    if (size > SIZE_MAX - vstr->len - 24) {
        m_malloc_fail(size);
    }
    size_t new_alloc = ((vstr->len + size + 16) & ~(size_t)7) + 8;
    vstr->buf = m_renew(char, vstr->buf, vstr->alloc, new_alloc);
    vstr->alloc = new_alloc;
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        fixed_overflow();
    }
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(size);
    }
    vstr->buf = m_renew(char, vstr->buf, vstr->alloc, vstr->alloc + size);
    char *p = vstr->buf + vstr->alloc;
    vstr->alloc += size;
    return p;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t byte) {
    *vstr_add_len(vstr, 1) = (char)byte;
}

void vstr_add_char(vstr_t *vstr, uint32_t c) {
    char *p;
    if (c < 0x80) {
        p = vstr_add_len(vstr, 1);
        p[0] = (char)c;
    } else if (c < 0x800) {
        p = vstr_add_len(vstr, 2);
        p[0] = (char)(0xc0 | (c >> 6));
        p[1] = (char)(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        p = vstr_add_len(vstr, 3);
        p[0] = (char)(0xe0 | (c >> 12));
        p[1] = (char)(0x80 | ((c >> 6) & 0x3f));
        p[2] = (char)(0x80 | (c & 0x3f));
    } else if (c <= 0x10ffff) {
        p = vstr_add_len(vstr, 4);
        p[0] = (char)(0xf0 | (c >> 18));
        p[1] = (char)(0x80 | ((c >> 12) & 0x3f));
        p[2] = (char)(0x80 | ((c >> 6) & 0x3f));
        p[3] = (char)(0x80 | (c & 0x3f));
    } else {
        // Callers validate code points; one this large is a bug in the firmware.
        abort();
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    memmove(vstr_add_len(vstr, len), str, len);
}

char *vstr_ins_blank_bytes(vstr_t *vstr, size_t pos, size_t n) {
    size_t l = vstr->len;
    if (pos > l) {
        pos = l;
    }
    if (n > 0) {
        vstr_ensure_extra(vstr, n);
        memmove(vstr->buf + pos + n, vstr->buf + pos, l - pos);
        vstr->len += n;
    }
    return vstr->buf + pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t pos, uint8_t byte) {
    *vstr_ins_blank_bytes(vstr, pos, 1) = (char)byte;
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t n) {
    vstr->len = n > vstr->len ? 0 : vstr->len - n;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t pos, size_t n) {
    if (pos >= vstr->len) {
        return;
    }
    if (n >= vstr->len - pos) {
        vstr->len = pos;
    } else {
        memmove(vstr->buf + pos, vstr->buf + pos + n, vstr->len - pos - n);
        vstr->len -= n;
    }
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    ov_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    ov_vprintf(&print, fmt, ap);
    va_end(ap);
}
