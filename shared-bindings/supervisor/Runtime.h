// supervisor.runtime (the single Runtime object) and supervisor.status_bar.
#pragma once
#include "py/obj.h"

extern const ov_obj_type_t ov_type_runtime;
extern const ov_obj_base_t supervisor_runtime_obj;
extern const ov_obj_type_t ov_type_status_bar;
extern const ov_obj_base_t supervisor_status_bar_obj;
