// Raise helpers: every Python error leaves native code through one of these, by non-local
// return (py/nlr.h). None of them returns.
//
// Messages are compressed message handles (ov_rom_error_text_t, written OV_ERROR_TEXT("...")
// with a text from the message store). The _varg forms take printf-style arguments for the
// message, including %q for an interned string.
#pragma once
#include <cstdarg>
#include "py/obj.h"
#include "supervisor/messages.h"

[[noreturn]] void ov_raise_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt,
                                     va_list args);
// Raises exc_type with the single argument arg.
[[noreturn]] void ov_raise_type_arg(const ov_obj_type_t *exc_type, ov_obj_t arg);
[[noreturn]] void ov_raise_ValueError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_ValueError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_TypeError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_TypeError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_AttributeError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_RuntimeError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_RuntimeError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_IndexError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_IndexError_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_NotImplementedError(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_NotImplementedError_varg(ov_rom_error_text_t fmt, ...);
// OSError with the error number (the board's own numbering) as its only argument.
[[noreturn]] void ov_raise_OSError(int errno_);
// OSError with the arguments (errno_, text).
[[noreturn]] void ov_raise_OSError_errno_str(int errno_, ov_obj_t text);
// OSError with a message as its only argument.
[[noreturn]] void ov_raise_OSError_msg(ov_rom_error_text_t msg);
[[noreturn]] void ov_raise_OSError_msg_varg(ov_rom_error_text_t fmt, ...);
[[noreturn]] void ov_raise_ZeroDivisionError(void);
[[noreturn]] void ov_raise_TypeError_int_conversion(ov_const_obj_t obj);
[[noreturn]] void ov_raise_recursion_depth(void);
// Raises an exception instance, or instantiates an exception type without arguments.
[[noreturn]] void ov_raise_o(ov_obj_t exc);

// Exception objects (the record is ov_obj_exception_t). Creation never fails for lack of
// memory: the preallocated emergency exception stands in, possibly without its message.
ov_obj_t ov_obj_new_exception(const ov_obj_type_t *exc_type);
ov_obj_t ov_obj_new_exception_args(const ov_obj_type_t *exc_type, size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_new_exception_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg);
ov_obj_t ov_obj_new_exception_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...);
ov_obj_t ov_obj_new_exception_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt,
                                        va_list args);
ov_obj_t ov_obj_exception_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ov_obj_t *args);
void ov_obj_exception_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind);
// In-place set-up of a preallocated exception: empty args, cleared traceback.
void ov_obj_exception_initialize0(ov_obj_exception_t *exc, const ov_obj_type_t *type);
bool ov_obj_is_exception_type(ov_obj_t o);
bool ov_obj_is_exception_instance(ov_obj_t o);
// True when exc (an instance or a type) is exc_type or derives from it.
bool ov_obj_exception_match(ov_obj_t exc, const ov_obj_type_t *exc_type);
// The first argument, or None.
ov_obj_t ov_obj_exception_get_value(ov_obj_t exc);
