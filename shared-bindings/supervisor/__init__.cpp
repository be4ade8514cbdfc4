// The supervisor module: the run cycle's controls as Python sees them (reload, the file the
// next run starts, the last traceback, settings, the millisecond clock) and the runtime and
// status-bar objects.
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-bindings/supervisor/Runtime.h"
#include "shared-module/os/__init__.h"
#include "supervisor/reload.h"
#include "supervisor/settings.h"
#include "supervisor/supervisor.h"
#include "supervisor/tick.h"

namespace {

// noreturn lets supervisor_set_usb_identification end with this call although it is declared to
// return an object.
[[noreturn]] void raise_not_implemented(void) { ov_raise_o(OV_OBJ_FROM_PTR(&ov_type_NotImplementedError)); }

ov_obj_t supervisor_reload(void) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// Wraps 65.536 s after boot and every 2^29 ms after that, so programs meet the wrap early.
ov_obj_t supervisor_ticks_ms(void) {
    // The offset is 65536 and the mask keeps 29 bits. At 0 ms the result is 536805376, at 65535 ms
    // it is 536870911, the largest value, and at 65536 ms it is 0. Because of the wrap, the
    // difference between two readings has to be taken modulo 2^29.
    return ov_obj_new_int((ov_int_t)((supervisor_ticks_ms64() - 0x10000u) & 0x1FFFFFFFu));
}
OV_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

// Null for None, else the text of a str; anything else is a type error naming the argument.
const char *str_or_none(ov_obj_t o, qstr arg_name) {
    if (o == ov_const_none) {
        return nullptr;
    }
    if (!ov_obj_is_str(o)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, OV_QSTR_str,
                                OV_QSTR_None, (qstr)ov_obj_get_type(o)->name);
    }
    return ov_obj_str_get_str(o);
}

// True when a file-system stat of path succeeds.
bool path_exists(const char *path) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up. If the stat raises, control comes back here
    // with a non-zero result and the code after the block runs.
    if (nlr_push(&nlr) == 0) {
        common_hal_os_stat(path);
        // The handler lies in this stack frame, so it must be removed before the normal return.
        // After a raise it has already been taken off, which is why the other path has no pop.
        nlr_pop();
        return true;
    }
    ov_obj_t exc = (ov_obj_t)nlr.ret_val;
    // Only an OSError counts as "does not exist". Anything else, such as a KeyboardInterrupt, is
    // passed on to the caller, so that it is not mistaken for a missing file.
    if (!ov_obj_exception_match(exc, &ov_type_OSError)) {
        nlr_jump(nlr.ret_val);
    }
    return false;
}

// All arguments are checked before supervisor_set_next_code is called at the end, so a call that
// fails a check leaves the supervisor's earlier choice as it was.
ov_obj_t supervisor_set_next_code_file(size_t n_args, const ov_obj_t *pos_args, ov_map_t *kw_args) {
    // The order must match the rows of allowed_args, because the parser fills args by row.
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload,
    };
    static const ov_arg_t allowed_args[] = {
        {OV_QSTR_filename, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_working_directory, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
        {OV_QSTR_reload_on_success, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_reload_on_error, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_sticky_on_success, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_sticky_on_error, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
        {OV_QSTR_sticky_on_reload, OV_ARG_KW_ONLY | OV_ARG_BOOL, {.u_bool = false}},
    };
    // Taking the count from the table keeps the args array and the parser call in step when a row
    // is added.
    constexpr size_t n_allowed = sizeof(allowed_args) / sizeof(allowed_args[0]);
    ov_arg_val_t args[n_allowed];
    ov_arg_parse_all(n_args, pos_args, kw_args, n_allowed, allowed_args, args);

    const char *filename = str_or_none(args[ARG_filename].u_obj, OV_QSTR_filename);
    const char *working_directory = str_or_none(args[ARG_working_directory].u_obj, OV_QSTR_working_directory);
    // filename is required but may be None, which is treated like an empty name. Such a name skips
    // the existence test below and goes to the supervisor as "".
    if (filename == nullptr) {
        filename = "";
    }
    // The name is looked up as given and is not joined to working_directory. A relative name is
    // therefore tested without regard to that argument.
    if (filename[0] != '\0' && !path_exists(filename)) {
        ov_raise_ValueError(OV_ERROR_TEXT("File not found"));
    }
    // Null means that no directory was asked for, and it is passed on as null. Unlike filename, an
    // empty directory string is not exempt from the test.
    if (working_directory != nullptr && !path_exists(working_directory)) {
        ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), OV_QSTR_working_directory);
    }
    // Each true flag sets its own bit, so the flags combine freely: reload_on_error with
    // sticky_on_reload gives two bits, and no flags give 0.
    uint8_t options = 0;
    if (args[ARG_reload_on_success].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
    }
    if (args[ARG_reload_on_error].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
    }
    if (args[ARG_sticky_on_success].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
    }
    if (args[ARG_sticky_on_error].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
    }
    if (args[ARG_sticky_on_reload].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
    }
    if (!supervisor_set_next_code(filename, working_directory, options)) {
        // The size is worked out only for the memory error. It counts the header and each string
        // with its terminating zero: "a.py" adds 5 bytes and a directory "/x" adds 3, while a null
        // directory adds nothing.
        size_t size = sizeof(supervisor_next_code_info_t) + strlen(filename) + 1 +
                      (working_directory != nullptr ? strlen(working_directory) + 1 : 0);
        m_malloc_fail(size);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);

// The stored text itself, not a copy: it lives in the outer heap until this run has ended.
ov_obj_t supervisor_get_previous_traceback(void) {
    const char *text = supervisor_previous_traceback();
    // A missing traceback and an empty one both become None, so a program needs only one test.
    if (text == nullptr || text[0] == '\0') {
        return ov_const_none;
    }
    size_t len = strlen(text);
    // The lookup only searches for an existing interned string and does not add one. Strings are
    // compared on the understanding that interned text has a single form, so a second str object
    // with the same text must not be made.
    qstr q = qstr_find_strn(text, len);
    if (q != OV_QSTRnull) {
        return ov_obj_new_qstr(q);  // equal interned text is always the interned word
    }
    // Only the small str header is allocated here. Its data pointer refers to the stored text, and
    // len leaves out the terminating zero.
    ov_obj_str_t *s = ov_obj_malloc(ov_obj_str_t, &ov_type_str);
    // Zero marks the hash as not yet computed.
    s->hash = 0;
    s->len = len;
    s->data = (const uint8_t *)text;
    return OV_OBJ_FROM_PTR(s);
}
OV_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// A lookup has three outcomes: the value itself, the default if there is nothing to read, or a
// ValueError. The default is returned as given, and is None when left out.
ov_obj_t supervisor_get_setting(size_t n_args, const ov_obj_t *args) {
    if (!ov_obj_is_str(args[0])) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), OV_QSTR_key, OV_QSTR_str,
                                (qstr)ov_obj_get_type(args[0])->name);
    }
    ov_obj_t default_ = n_args > 1 ? args[1] : ov_const_none;
    // value is read only after SETTINGS_OK, so the null start value is not handed to Python.
    ov_obj_t value = OV_NULL_OBJ;
    settings_err_t err = settings_get_obj(ov_obj_str_get_str(args[0]), &value);
    if (err == SETTINGS_OK) {
        return value;
    }
    // Settings that cannot be opened are treated like a missing key, so programs run with their
    // defaults. Other errors are not hidden by the default and reach the raise below.
    if (err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return default_;
    }
    ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), OV_QSTR_value);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

// The console terminal on a display is restarted at the new size; with no display terminal on
// this board, only the arguments are checked.
ov_obj_t supervisor_reset_terminal(ov_obj_t x_pixels, ov_obj_t y_pixels) {
    // Only the type is tested, not the range, so 0 and negative sizes pass. x_pixels is checked
    // first and is the one named if both are wrong.
    ov_arg_validate_type_int(x_pixels, OV_QSTR_x_pixels);
    ov_arg_validate_type_int(y_pixels, OV_QSTR_y_pixels);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

ov_obj_t supervisor_set_usb_identification(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    (void)n_args;
    (void)args;
    (void)kw_args;
    raise_not_implemented();
}
// No argument table is applied, so positional and keyword arguments alike reach the function and
// meet the same NotImplementedError.
OV_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// runtime and status_bar are the single objects, while Runtime and StatusBar are their types.
// SafeModeReason is present but None, so looking it up succeeds although it has no members.
const ov_rom_map_elem_t supervisor_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_supervisor)},
    {OV_ROM_QSTR(OV_QSTR_runtime), OV_ROM_PTR(&supervisor_runtime_obj)},
    {OV_ROM_QSTR(OV_QSTR_status_bar), OV_ROM_PTR(&supervisor_status_bar_obj)},
    {OV_ROM_QSTR(OV_QSTR_RunReason), OV_ROM_PTR(&ov_type_run_reason)},
    {OV_ROM_QSTR(OV_QSTR_SafeModeReason), OV_ROM_NONE},
    {OV_ROM_QSTR(OV_QSTR_Runtime), OV_ROM_PTR(&ov_type_runtime)},
    {OV_ROM_QSTR(OV_QSTR_StatusBar), OV_ROM_PTR(&ov_type_status_bar)},
    {OV_ROM_QSTR(OV_QSTR_reload), OV_ROM_PTR(&supervisor_reload_obj)},
    {OV_ROM_QSTR(OV_QSTR_ticks_ms), OV_ROM_PTR(&supervisor_ticks_ms_obj)},
    {OV_ROM_QSTR(OV_QSTR_set_next_code_file), OV_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {OV_ROM_QSTR(OV_QSTR_get_previous_traceback), OV_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {OV_ROM_QSTR(OV_QSTR_get_setting), OV_ROM_PTR(&supervisor_get_setting_obj)},
    {OV_ROM_QSTR(OV_QSTR_reset_terminal), OV_ROM_PTR(&supervisor_reset_terminal_obj)},
    {OV_ROM_QSTR(OV_QSTR_set_usb_identification), OV_ROM_PTR(&supervisor_set_usb_identification_obj)},
};
OV_MODULE_CONST_DICT(supervisor_globals, supervisor_globals_table);

}  // namespace

const ov_obj_module_t ov_module_supervisor = {{&ov_type_module}, (ov_obj_dict_t *)&supervisor_globals};
