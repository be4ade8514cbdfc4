// The str type's record: interned words and heap records (ov_obj_str_t) share it. Methods,
// formatting and UTF-8 handling are added with the string code.
#include "py/obj.h"
#include "py/print.h"

static const uint8_t *str_bytes(ov_obj_t o, size_t *len) {
    if (ov_obj_is_qstr(o)) {
        return qstr_data(ov_obj_qstr_value(o), len);
    }
    const ov_obj_str_t *s = (const ov_obj_str_t *)OV_OBJ_TO_PTR(o);
    *len = s->len;
    return s->data;
}

static void str_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    size_t len;
    const uint8_t *p = str_bytes(o, &len);
    if (kind != PRINT_REPR) {
        print->print_strn(print->data, (const char *)p, len);
        return;
    }
    ov_print_str(print, "'");
    for (size_t i = 0; i < len; i++) {
        uint8_t c = p[i];
        if (c == '\'' || c == '\\') {
            ov_printf(print, "\\%c", c);
        } else if (c == '\n') {
            ov_print_str(print, "\\n");
        } else if (c == '\r') {
            ov_print_str(print, "\\r");
        } else if (c == '\t') {
            ov_print_str(print, "\\t");
        } else if (c < 0x20 || c == 0x7f) {
            ov_printf(print, "\\x%02x", c);
        } else {
            print->print_strn(print->data, (const char *)&p[i], 1);
        }
    }
    ov_print_str(print, "'");
}

static ov_obj_t str_unary_op(ov_unary_op_t op, ov_obj_t o) {
    size_t len;
    (void)str_bytes(o, &len);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len != 0);
        default:
            return OV_NULL_OBJ;
    }
}

const ov_obj_type_t ov_type_str = {
    .base = {&ov_type_type},
    .flags = OV_TF_JSON,
    .name = OV_QSTR_str,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slots = {{.print = str_print}, {.unary_op = str_unary_op}},
};
