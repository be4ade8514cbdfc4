// The raise helpers: build the exception and deliver it to the innermost handler.
#include "py/misc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// Every helper here builds an exception and ends in this function, directly or through
// ov_raise_msg and its va_list form. An exception class is first turned into an instance without
// arguments, so handlers receive an object, and nlr_jump then transfers control to the innermost
// handler. Control does not come back, which callers rely on: they put no return after a raise,
// and anything needing cleanup must have registered a jump callback beforehand.
void ov_raise_o(ov_obj_t exc) {
    if (ov_obj_is_exception_type(exc)) {
        exc = ov_obj_new_exception((const ov_obj_type_t *)OV_OBJ_TO_PTR(exc));
    }
    nlr_jump(OV_OBJ_TO_PTR(exc));
}

void ov_raise_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg) {
    ov_raise_o(ov_obj_new_exception_msg(exc_type, msg));
}

// Takes a va_list because a variadic function cannot pass its "..." on to another one. The
// variadic helpers collect their arguments and meet here.
void ov_raise_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list args) {
    ov_raise_o(ov_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void ov_raise_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ov_raise_msg_vlist(exc_type, fmt, ap);
}

// The object becomes the exception's single argument as it is, with no message formatting.
void ov_raise_type_arg(const ov_obj_type_t *exc_type, ov_obj_t arg) {
    ov_raise_o(ov_obj_new_exception_args(exc_type, 1, &arg));
}

// The name is pasted into both the function and the type, so OV_DEFINE_RAISE(ValueError) defines
// ov_raise_ValueError using ov_type_ValueError. A new name needs a matching ov_type_ object.
#define OV_DEFINE_RAISE(exc_name)                                   \
    void ov_raise_##exc_name(ov_rom_error_text_t msg) {             \
        ov_raise_msg(&ov_type_##exc_name, msg);                     \
    }
#define OV_DEFINE_RAISE_VARG(exc_name)                              \
    void ov_raise_##exc_name##_varg(ov_rom_error_text_t fmt, ...) { \
        va_list ap;                                                 \
        va_start(ap, fmt);                                          \
        ov_raise_msg_vlist(&ov_type_##exc_name, fmt, ap);           \
    }

OV_DEFINE_RAISE(ValueError)
OV_DEFINE_RAISE_VARG(ValueError)
OV_DEFINE_RAISE(TypeError)
OV_DEFINE_RAISE_VARG(TypeError)
OV_DEFINE_RAISE(AttributeError)
OV_DEFINE_RAISE(RuntimeError)
OV_DEFINE_RAISE_VARG(RuntimeError)
OV_DEFINE_RAISE(IndexError)
OV_DEFINE_RAISE_VARG(IndexError)
OV_DEFINE_RAISE(NotImplementedError)
OV_DEFINE_RAISE_VARG(NotImplementedError)

void ov_raise_OSError(int errno_) {
    // The error number is the only argument, kept as an int so that Python code can compare it.
    ov_raise_type_arg(&ov_type_OSError, ov_obj_new_small_int(errno_));
}

void ov_raise_OSError_errno_str(int errno_, ov_obj_t text) {
    // The number stays first, as in ov_raise_OSError, and the text follows as the second argument.
    ov_obj_t args[2] = {ov_obj_new_small_int(errno_), text};
    ov_raise_o(ov_obj_new_exception_args(&ov_type_OSError, 2, args));
}

void ov_raise_OSError_msg(ov_rom_error_text_t msg) {
    ov_raise_msg(&ov_type_OSError, msg);
}

void ov_raise_OSError_msg_varg(ov_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ov_raise_msg_vlist(&ov_type_OSError, fmt, ap);
}

void ov_raise_ZeroDivisionError(void) {
    ov_raise_msg(&ov_type_ZeroDivisionError, OV_ERROR_TEXT("division by zero"));
}

void ov_raise_TypeError_int_conversion(ov_const_obj_t obj) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %s to int"), ov_obj_get_type_str(obj));
}

void ov_raise_recursion_depth(void) {
    ov_raise_RuntimeError(OV_ERROR_TEXT("maximum recursion depth exceeded"));
}

void m_malloc_fail(size_t num_bytes) {
    // A locked heap refuses allocation however much room is left, so it gets its own message, and
    // the requested size is left out. The first raise does not return, so only one of the two
    // runs.
    if (ov_state_ctx.thread.gc_lock_depth != 0) {
        ov_raise_msg(&ov_type_MemoryError, OV_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    ov_raise_msg_varg(&ov_type_MemoryError, OV_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      (unsigned)num_bytes);
}
