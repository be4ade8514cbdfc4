// The RunReason members are constant records; printing names the module, the type and the
// member, e.g. supervisor.RunReason.AUTO_RELOAD.
#include "shared-bindings/supervisor/RunReason.h"

#include "py/objfun.h"
#include "py/print.h"

namespace {

// base must stay the first field: the interpreter sees a pointer to this record as an object and
// reads its type from there. name is a qstr stored in 16 bits and is widened again for printing.
struct run_reason_obj_t {
    ov_obj_base_t base;
    uint8_t value;
    uint16_t name;  // qstr
};

// The rows must stand in the numeric order of the RUN_REASON_ constants, because both the
// attribute table and supervisor_run_reason_to_obj use the constant as the index.
const run_reason_obj_t members[] = {
    {{&ov_type_run_reason}, RUN_REASON_STARTUP, OV_QSTR_STARTUP},
    {{&ov_type_run_reason}, RUN_REASON_AUTO_RELOAD, OV_QSTR_AUTO_RELOAD},
    {{&ov_type_run_reason}, RUN_REASON_SUPERVISOR_RELOAD, OV_QSTR_SUPERVISOR_RELOAD},
    {{&ov_type_run_reason}, RUN_REASON_REPL_RELOAD, OV_QSTR_REPL_RELOAD},
};

void run_reason_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    const run_reason_obj_t *m = (const run_reason_obj_t *)OV_OBJ_TO_PTR(o);
    ov_printf(print, "%q.%q.%q", (qstr)OV_QSTR_supervisor, (qstr)OV_QSTR_RunReason, (qstr)m->name);
}

// Each attribute is the address of a record in members, the same address
// supervisor_run_reason_to_obj returns, so comparing reasons with "is" works.
const ov_rom_map_elem_t run_reason_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_STARTUP), OV_ROM_PTR(&members[RUN_REASON_STARTUP])},
    {OV_ROM_QSTR(OV_QSTR_AUTO_RELOAD), OV_ROM_PTR(&members[RUN_REASON_AUTO_RELOAD])},
    {OV_ROM_QSTR(OV_QSTR_SUPERVISOR_RELOAD), OV_ROM_PTR(&members[RUN_REASON_SUPERVISOR_RELOAD])},
    {OV_ROM_QSTR(OV_QSTR_REPL_RELOAD), OV_ROM_PTR(&members[RUN_REASON_REPL_RELOAD])},
};
OV_DEFINE_CONST_DICT(run_reason_locals, run_reason_locals_table);

}  // namespace

// The slot indexes count from 1: print is slots[0] and locals_dict is slots[1].
const ov_obj_type_t ov_type_run_reason = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_RunReason,
    .slot_index_print = 1,
    .slot_index_locals_dict = 2,
    .slots = {{.print = run_reason_print}, {.locals_dict = &run_reason_locals}},
};

ov_obj_t supervisor_run_reason_to_obj(supervisor_run_reason_t reason) {
    // members has four entries, so 3 is the last usable index. A reason of 4 or more gives the
    // STARTUP member instead of reading past the table.
    size_t i = reason < sizeof(members) / sizeof(members[0]) ? reason : RUN_REASON_STARTUP;
    return OV_ROM_PTR(&members[i]);
}
