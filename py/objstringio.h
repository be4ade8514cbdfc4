// io.StringIO and io.BytesIO: in-memory streams (text and binary) over a string builder.
#pragma once
#include "py/obj.h"
#include "py/stream.h"
#include "py/vstr.h"

struct ov_obj_stringio_t {
    ov_obj_base_t base;
    vstr_t *vstr;      // the content; null once closed
    size_t pos;        // may lie beyond the content's length
    ov_obj_t ref_obj;  // the str or bytes whose bytes vstr borrows, else null
};

extern const ov_obj_type_t ov_type_stringio;
extern const ov_obj_type_t ov_type_bytesio;
