// Raise helpers: every Python error leaves native code through one of these, by non-local
// return (py/nlr.h). None of them returns.
//
// Messages are compressed message handles (ov_rom_error_text_t, written OV_ERROR_TEXT("...")
// with a text from the message store). The _varg forms take printf-style arguments for the
// message, including %q for an interned string.
#pragma once
#include <cstdarg>
#include "py/obj.h"
#include "py/ovstate.h"
#include "py/vm.h"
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

// ---- runtime operations ----------------------------------------------------------------------
// The generic operations the bytecode loop performs on objects; native code calls the same.


// Module object layout: the header and its globals dict.
struct ov_obj_module_t {
    ov_obj_base_t base;
    ov_obj_dict_t *globals;
};

// The built-in names (the builtins module's globals); set up by the module layer. Lookups of
// builtins see nothing while it is null.
extern ov_obj_dict_t *ov_builtins_dict;


// Names.
ov_obj_t ov_load_name(qstr qst);
ov_obj_t ov_load_global(qstr qst);
ov_obj_t ov_load_build_class(void);
void ov_store_name(qstr qst, ov_obj_t obj);
void ov_store_global(qstr qst, ov_obj_t obj);
void ov_delete_name(qstr qst);
void ov_delete_global(qstr qst);

// Attributes. dest[0], dest[1]: (method, self) or (value, null); both null when not found.
ov_obj_t ov_load_attr(ov_obj_t base, qstr attr);
void ov_load_method(ov_obj_t base, qstr attr, ov_obj_t *dest);
void ov_load_method_maybe(ov_obj_t base, qstr attr, ov_obj_t *dest);
void ov_load_method_protected(ov_obj_t obj, qstr attr, ov_obj_t *dest, bool catch_all_exc);
void ov_load_super_method(qstr attr, ov_obj_t *dest);
void ov_convert_member_lookup(ov_obj_t self, const ov_obj_type_t *type, ov_obj_t member, ov_obj_t *dest);
// value null deletes.
void ov_store_attr(ov_obj_t base, qstr attr, ov_obj_t value);

// Calls: args holds n_args positional values then n_kw (interned name, value) pairs.
ov_obj_t ov_call_function_0(ov_obj_t fun);
ov_obj_t ov_call_function_1(ov_obj_t fun, ov_obj_t arg);
ov_obj_t ov_call_function_2(ov_obj_t fun, ov_obj_t arg1, ov_obj_t arg2);
ov_obj_t ov_call_function_n_kw(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args);
// args[0] the function, args[1] self or null, then the arguments.
ov_obj_t ov_call_method_n_kw(size_t n_args, size_t n_kw, const ov_obj_t *args);
// n_args_n_kw: positional count in the low byte, keyword pairs in the next; the last word of
// args is a small int marking the star positional values; a pair with a null name is **.
ov_obj_t ov_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ov_obj_t *args);
// An exception is printed to the console and swallowed (returns null then).
ov_obj_t ov_call_function_1_protected(ov_obj_t fun, ov_obj_t arg);

// Iteration. ov_iternext returns OV_NULL_OBJ at the end.
ov_obj_t ov_getiter(ov_obj_t o, ov_obj_iter_buf_t *iter_buf);
ov_obj_t ov_iternext(ov_obj_t o);
ov_obj_t ov_iternext_allow_raise(ov_obj_t o);
ov_vm_return_kind_t ov_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value,
                              ov_obj_t *ret_val);

// Unpacking: items receive the values in reverse order (items[0] the last).
void ov_unpack_sequence(ov_obj_t seq, size_t num, ov_obj_t *items);
void ov_unpack_ex(ov_obj_t seq, size_t num_in, ov_obj_t *items);

// Imports.
ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level);
ov_obj_t ov_import_from(ov_obj_t module, qstr name);
void ov_import_all(ov_obj_t module);

// The exception a raise statement raises for its operand.
ov_obj_t ov_make_raise_obj(ov_obj_t o);
[[noreturn]] void ov_raise_StopIteration(ov_obj_t arg);
// Appends (file, line, block) to the exception's traceback; drops it when memory is short.
void ov_obj_exception_add_traceback(ov_obj_t self_in, qstr file, size_t line, qstr block);

// Frame stack: blocks rounded up to 8 bytes, released in LIFO order.
void *ov_pystack_alloc(size_t n_bytes);
void ov_pystack_free(void *ptr);

// Pending exceptions and background work.
#define OV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS 0
#define OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS 1
#define OV_HANDLE_PENDING_CALLBACKS_ONLY 2
void ov_handle_pending(int behaviour);
void ov_event_handle_nowait(void);
void ov_event_wait_indefinite(void);
void ov_event_wait_ms(ov_uint_t timeout_ms);
// Machine-stack check on entry to recursive operations.
void ov_cstack_check(void);

static inline ov_obj_dict_t *ov_locals_get(void) { return ov_state_ctx.thread.dict_locals; }
static inline ov_obj_dict_t *ov_globals_get(void) { return ov_state_ctx.thread.dict_globals; }
