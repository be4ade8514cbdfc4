// The Runtime and StatusBar objects: constant singletons whose properties read and write the
// supervisor's state, which outlives the run.
#include "shared-bindings/supervisor/Runtime.h"

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "supervisor/reload.h"
#include "supervisor/serial.h"
#include "supervisor/status_bar.h"
#include "supervisor/status_led.h"

namespace {

// Being noreturn, it can end a switch case below without a break or return.
[[noreturn]] void raise_not_implemented(void) { ov_raise_o(OV_OBJ_FROM_PTR(&ov_type_NotImplementedError)); }

// A null result means that there is no such attribute. runtime_attr stores it in dest[0]
// unchanged, and the interpreter then reports the attribute as missing.
ov_obj_t runtime_get(qstr attr) {
    switch (attr) {
        case OV_QSTR_usb_connected:
            return ov_const_false;  // this build has no USB device stack
        case OV_QSTR_serial_connected:
            return ov_obj_new_bool(serial_connected());
        case OV_QSTR_serial_bytes_available:
            return ov_obj_new_int_from_uint(serial_bytes_available());
        case OV_QSTR_run_reason:
            return supervisor_run_reason_to_obj(get_run_reason());
        case OV_QSTR_safe_mode_reason:
            // Raised on reading, so the property exists by name but yields no value. Control does
            // not fall into the next case.
            raise_not_implemented();
        case OV_QSTR_autoreload:
            return ov_obj_new_bool(autoreload_is_enabled());
        case OV_QSTR_ble_workflow:
            return ov_const_false;
        case OV_QSTR_rgb_status_brightness:
            return ov_obj_new_int(get_status_brightness());
        case OV_QSTR_display:
            return ov_const_none;  // no display is configured on this board
        default:
            return OV_NULL_OBJ;
    }
}

// True when attr is a writable property and value was stored.
bool runtime_set(qstr attr, ov_obj_t value) {
    switch (attr) {
        case OV_QSTR_autoreload:
            // Any Python value is accepted and judged by its truth, so 1 and True both enable
            // autoreload.
            if (ov_obj_is_true(value)) {
                autoreload_enable();
            } else {
                autoreload_disable();
            }
            return true;
        case OV_QSTR_ble_workflow:
            // Reading this property gives False, but storing to it raises, even when the value is
            // False.
            raise_not_implemented();
        case OV_QSTR_rgb_status_brightness:
            // The range check has to come before the cast to uint8_t: 256 would otherwise be cut
            // down to 0 and be stored without an error.
            set_status_brightness((uint8_t)ov_arg_validate_int_range(ov_obj_get_int(value), 0, 255, OV_QSTR_brightness));
            return true;
        case OV_QSTR_display:
            // Without a display only "no display" can be chosen.
            if (value != ov_const_none) {
                ov_arg_error_invalid(OV_QSTR_display);
            }
            return true;
        default:
            return false;
    }
}

// The attribute protocol uses both slots. A null dest[0] asks for a load, and the answer goes
// there. Otherwise a non-null dest[1] is a value to store, and a null dest[1] is a delete.
// Clearing dest[0] reports success, so deletes and stores to unknown or read-only names fail
// because dest is left alone.
void runtime_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    (void)self;
    if (dest[0] == OV_NULL_OBJ) {
        dest[0] = runtime_get(attr);
    } else if (dest[1] != OV_NULL_OBJ && runtime_set(attr, dest[1])) {
        dest[0] = OV_NULL_OBJ;
    }
}

void status_bar_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    (void)self;
    // Other names leave dest untouched, which the interpreter takes as failure. After this test,
    // an attribute that is not console must be display.
    if (attr != OV_QSTR_console && attr != OV_QSTR_display) {
        return;
    }
    bool console = attr == OV_QSTR_console;
    if (dest[0] == OV_NULL_OBJ) {
        dest[0] = ov_obj_new_bool(console ? supervisor_status_bar_get_console() : supervisor_status_bar_get_display());
    } else if (dest[1] != OV_NULL_OBJ) {
        // The value is reduced to its truth before it is stored, so a later read returns True or
        // False and not the object assigned.
        bool enabled = ov_obj_is_true(dest[1]);
        if (console) {
            supervisor_status_bar_set_console(enabled);
        } else {
            supervisor_status_bar_set_display(enabled);
        }
        dest[0] = OV_NULL_OBJ;
    }
}

}  // namespace

const ov_obj_type_t ov_type_runtime = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_Runtime,
    .slot_index_attr = 1,
    .slots = {{.attr = runtime_attr}},
};
// The object is only a type header with no fields. What its properties show is held by the
// supervisor functions, so it can be constant.
const ov_obj_base_t supervisor_runtime_obj = {&ov_type_runtime};

const ov_obj_type_t ov_type_status_bar = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_StatusBar,
    .slot_index_attr = 1,
    .slots = {{.attr = status_bar_attr}},
};
const ov_obj_base_t supervisor_status_bar_obj = {&ov_type_status_bar};
