// supervisor.RunReason: why the current run started, as constant members of an enum-like type.
#pragma once
#include "py/obj.h"
#include "supervisor/reload.h"

extern const ov_obj_type_t ov_type_run_reason;
// The constant member for a run reason.
ov_obj_t supervisor_run_reason_to_obj(supervisor_run_reason_t reason);
