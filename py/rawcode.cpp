// Raw code records.
#include "py/rawcode.h"
#include "py/bc.h"
#include "py/misc.h"

ov_raw_code_t *ov_emit_glue_new_raw_code(void) {
    ov_raw_code_t *rc = m_new0(ov_raw_code_t, 1);
    // The other fields stay zero until ov_emit_glue_assign_bytecode fills them, and
    // proto_fun_indicator must remain so.
    rc->kind = OV_CODE_RESERVED;
    return rc;
}

void ov_emit_glue_assign_bytecode(ov_raw_code_t *rc, const uint8_t *code, size_t len,
                                  ov_raw_code_t **children, size_t n_children,
                                  uint16_t scope_flags) {
    rc->kind = OV_CODE_BYTECODE;
    rc->is_generator = (scope_flags & OV_BC_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & OV_BC_SCOPE_FLAG_ASYNC) != 0;
    // Both code and the children array are kept by pointer, not copied, so they must stay valid as
    // long as rc is used.
    rc->fun_data = code;
    rc->fun_data_len = len;
    rc->children = children;
    rc->n_children = n_children;
}
