// Memory and callback readers. Their state records live on the collected heap.
#include "py/reader.h"
#include "py/misc.h"

static ov_uint_t mem_readbyte(void *data) {
    ov_reader_mem_t *m = (ov_reader_mem_t *)data;
    if (m->cur < m->end) {
        return *m->cur++;
    }
    // cur stays at end, so further calls keep returning the end marker.
    return OV_READER_EOF;
}

static void mem_close(void *data) {
    ov_reader_mem_t *m = (ov_reader_mem_t *)data;
    // Both 0 and all ones mean that the buffer is not the reader's to free. Any other value is the
    // allocated size handed to m_del, which may differ from the readable length.
    if (m->free_len != 0 && m->free_len != (size_t)-1) {
        m_del(uint8_t, (uint8_t *)m->beg, m->free_len);
    }
    m_del_obj(ov_reader_mem_t, m);
}

void ov_reader_new_mem(ov_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    ov_reader_mem_t *m = m_new_obj(ov_reader_mem_t);
    m->free_len = free_len;
    m->beg = buf;
    m->cur = buf;
    m->end = buf + len;
    reader->data = m;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

// Bytes are fetched in small blocks so that a file is read with few calls.
#define READER_FN_BUF_SIZE 32

struct reader_fn_t {
    void *ctx;
    ov_reader_read_fn_t read;
    ov_reader_close_fn_t close;
    uint16_t len;
    uint16_t pos;
    bool at_end;
    uint8_t buf[READER_FN_BUF_SIZE];
};

static ov_uint_t fn_readbyte(void *data) {
    reader_fn_t *r = (reader_fn_t *)data;
    if (r->pos >= r->len) {
        // Once the end has been seen, the callback is not called again.
        if (r->at_end) {
            return OV_READER_EOF;
        }
        ptrdiff_t n = r->read(r->ctx, r->buf, READER_FN_BUF_SIZE);
        // Zero, an error and a count larger than the buffer all end the stream. A short block does
        // not: the next call simply asks for more.
        if (n <= 0 || n > READER_FN_BUF_SIZE) {
            r->at_end = true;
            r->len = 0;
            r->pos = 0;
            return OV_READER_EOF;
        }
        r->len = (uint16_t)n;
        r->pos = 0;
    }
    return r->buf[r->pos++];
}

static void fn_close(void *data) {
    reader_fn_t *r = (reader_fn_t *)data;
    // The callback is optional; ctx is released only through it, before the record itself goes.
    if (r->close != nullptr) {
        r->close(r->ctx);
    }
    m_del_obj(reader_fn_t, r);
}

void ov_reader_new_fn(ov_reader_t *reader, void *ctx, ov_reader_read_fn_t read,
                      ov_reader_close_fn_t close) {
    reader_fn_t *r = m_new_obj(reader_fn_t);
    r->ctx = ctx;
    r->read = read;
    r->close = close;
    // Equal pos and len mark the buffer as empty, so nothing is read until the first readbyte.
    r->len = 0;
    r->pos = 0;
    r->at_end = false;
    reader->data = r;
    reader->readbyte = fn_readbyte;
    reader->close = fn_close;
}
