// Exception objects and the built-in exception types. Creating an exception never raises for
// lack of memory: the preallocated emergency exception stands in, and a message that cannot
// be stored whole is truncated.
#include <cstdlib>
#include <cstring>
#include "py/gc.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/objclass.h"
#include "py/objexcept.h"

// ---- printing ------------------------------------------------------------------------------

static void print_args_tuple(const ov_print_t *print, const ov_obj_tuple_t *args, ov_print_kind_t kind) {
    ov_print_str(print, "(");
    for (size_t i = 0; i < args->len; i++) {
        if (i > 0) {
            ov_print_str(print, ", ");
        }
        // Members print in repr form, so strings keep their quotes: two string arguments a and b
        // give ('a', 'b').
        ov_obj_print_helper(print, args->items[i], PRINT_REPR);
    }
    // A single member gets the trailing comma of a Python tuple, as in ('bad',).
    if (args->len == 1) {
        ov_print_str(print, ",");
    }
    ov_print_str(print, ")");
}

void ov_obj_exception_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    // The cast expects the native exception object itself. An instance of a user class keeps its
    // native part in subobj[0] and must be unwrapped by the caller first.
    const ov_obj_exception_t *exc = (const ov_obj_exception_t *)OV_OBJ_TO_PTR(o);
    bool subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // PRINT_EXC_SUBCLASS is a bit laid over the print kind and leaves out the type name. It has to
    // be masked off before the comparisons below, which test for exact values.
    ov_print_kind_t k = (ov_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    if (k == PRINT_REPR) {
        if (!subclass) {
            ov_printf(print, "%q", (qstr)exc->base.type->name);
        }
        print_args_tuple(print, exc->args, PRINT_REPR);
        return;
    }
    if (k == PRINT_EXC) {
        if (!subclass) {
            ov_printf(print, "%q", (qstr)exc->base.type->name);
        }
        ov_print_str(print, ": ");
    }
    // From here on, args->items[0] may be read without another length check.
    if (exc->args->len == 0) {
        return;
    }
    // The type is compared exactly, so subclasses such as TimeoutError print like ordinary
    // exceptions. OSError(2, 'x') prints as "[Errno 2] ", the error text, then ": x". With three
    // or more arguments the whole tuple is printed instead.
    if (exc->base.type == &ov_type_OSError && exc->args->len <= 2 &&
        ov_obj_is_small_int(exc->args->items[0])) {
        char buf[50];
        const char *text = ov_common_errno_to_str(exc->args->items[0], buf, sizeof(buf));
        // Without a text for the number, control falls through to the general cases, and a lone
        // errno prints as the plain number.
        if (text != nullptr) {
            ov_printf(print, "[Errno %d] %s", (int)ov_obj_small_int_value(exc->args->items[0]), text);
            if (exc->args->len == 2) {
                ov_print_str(print, ": ");
                ov_obj_print_helper(print, exc->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    // A lone argument prints bare: ValueError('bad') gives "bad" as str and "ValueError: bad" with
    // PRINT_EXC, while its repr is "ValueError('bad',)".
    if (exc->args->len == 1) {
        ov_obj_print_helper(print, exc->args->items[0], PRINT_STR);
        return;
    }
    print_args_tuple(print, exc->args, PRINT_STR);
}

// ---- the built-in hierarchy -----------------------------------------------------------------

#define OV_DEFINE_EXCEPTION(exc_name, base_type)                                         \
    const ov_obj_type_t ov_type_##exc_name = {                                           \
        .base = {&ov_type_type},                                                         \
        .flags = 0,                                                                      \
        .name = OV_QSTR_##exc_name,                                                      \
        .slot_index_make_new = 1,                                                        \
        .slot_index_print = 2,                                                           \
        .slot_index_attr = 3,                                                            \
        .slot_index_parent = 4,                                                          \
        .slots = {{.make_new = ov_obj_exception_make_new},                               \
                  {.print = ov_obj_exception_print},                                     \
                  {.attr = ov_obj_exception_attr},                                       \
                  {.parent = (base_type)}},                                              \
    }

// Slot indexes count from one, so index 1 means slots[0], and an index left at zero means that the
// slot is absent. This is the root of the hierarchy, hence no parent slot.
const ov_obj_type_t ov_type_BaseException = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_BaseException,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_attr = 3,
    .slots = {{.make_new = ov_obj_exception_make_new},
              {.print = ov_obj_exception_print},
              {.attr = ov_obj_exception_attr}},
};

// Every type from here on shares the same constructor, printer and attribute handler and differs
// only in name and parent. The shared constructor is also what marks a type as a native exception
// in the checks further down.
OV_DEFINE_EXCEPTION(Exception, &ov_type_BaseException);
OV_DEFINE_EXCEPTION(ArithmeticError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(OverflowError, &ov_type_ArithmeticError);
OV_DEFINE_EXCEPTION(ZeroDivisionError, &ov_type_ArithmeticError);
OV_DEFINE_EXCEPTION(AssertionError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(AttributeError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(EOFError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(ImportError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(MemoryError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(NameError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(StopAsyncIteration, &ov_type_Exception);
OV_DEFINE_EXCEPTION(StopIteration, &ov_type_Exception);
OV_DEFINE_EXCEPTION(TypeError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(LookupError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(IndexError, &ov_type_LookupError);
OV_DEFINE_EXCEPTION(KeyError, &ov_type_LookupError);
OV_DEFINE_EXCEPTION(OSError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(ConnectionError, &ov_type_OSError);
// Subclass tests follow the parent links: a BrokenPipeError matches handlers for ConnectionError,
// OSError, Exception and BaseException.
OV_DEFINE_EXCEPTION(BrokenPipeError, &ov_type_ConnectionError);
OV_DEFINE_EXCEPTION(TimeoutError, &ov_type_OSError);
OV_DEFINE_EXCEPTION(RuntimeError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(NotImplementedError, &ov_type_RuntimeError);
OV_DEFINE_EXCEPTION(SyntaxError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(IndentationError, &ov_type_SyntaxError);
OV_DEFINE_EXCEPTION(ValueError, &ov_type_Exception);
OV_DEFINE_EXCEPTION(UnicodeError, &ov_type_ValueError);
OV_DEFINE_EXCEPTION(Warning, &ov_type_Exception);
OV_DEFINE_EXCEPTION(FutureWarning, &ov_type_Warning);
// These types hang directly under BaseException, so an `except Exception` clause does not catch
// them.
OV_DEFINE_EXCEPTION(GeneratorExit, &ov_type_BaseException);
OV_DEFINE_EXCEPTION(KeyboardInterrupt, &ov_type_BaseException);
OV_DEFINE_EXCEPTION(SystemExit, &ov_type_BaseException);
OV_DEFINE_EXCEPTION(ReloadException, &ov_type_BaseException);

const ov_obj_traceback_t ov_const_empty_traceback_obj = {{&ov_type_traceback}, 0, 0, nullptr};

// There is no make_new slot, so calling this type from Python does not create a traceback.
const ov_obj_type_t ov_type_traceback = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_traceback,
};

// ---- creation --------------------------------------------------------------------------------

void ov_obj_exception_initialize0(ov_obj_exception_t *exc, const ov_obj_type_t *type) {
    // Sets every field, because the memory may be fresh from the heap or be the emergency object
    // with values from its last use. args and traceback get shared empty objects instead of null,
    // which lets readers use args->len unchecked.
    exc->base.type = type;
    exc->args = (ov_obj_tuple_t *)&ov_const_empty_tuple_obj;
    exc->traceback = (ov_obj_traceback_t *)&ov_const_empty_traceback_obj;
    exc->cause = OV_NULL_OBJ;
    exc->context = OV_NULL_OBJ;
    exc->suppress_context = false;
    exc->marked = false;
}

// Tested before allocations in this code: the collector must be able to allocate, and the current
// thread must not hold a heap lock. Exceptions can therefore be created while the heap is locked.
static bool heap_usable(void) {
    return gc_alloc_possible() && ov_state_ctx.thread.gc_lock_depth == 0;
}

ov_obj_t ov_obj_exception_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ov_obj_t *args) {
    // Checked before anything is allocated or the emergency object is touched. The TypeError
    // raised here is about the call, not about memory.
    if (n_kw != 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    ov_obj_exception_t *exc = heap_usable() ? (ov_obj_exception_t *)m_malloc_maybe(sizeof(ov_obj_exception_t))
                                            : nullptr;
    // There is a single emergency object in the VM state. Each use overwrites the previous one, so
    // two exceptions created without memory are the same object, carrying the later type.
    if (exc == nullptr) {
        exc = &ov_state_ctx.vm.ov_emergency_exception_obj;
    }
    ov_obj_exception_initialize0(exc, type);
    if (n_args > 0) {
        ov_obj_tuple_t *t = heap_usable()
            ? (ov_obj_tuple_t *)m_malloc_maybe(sizeof(ov_obj_tuple_t) + n_args * sizeof(ov_obj_t))
            : nullptr;
        // If the tuple cannot be allocated, the exception is still returned, with the empty args
        // set by the initializer. The values are copied, so callers may pass the address of a
        // local variable.
        if (t != nullptr) {
            t->base.type = &ov_type_tuple;
            t->len = n_args;
            memcpy(t->items, args, n_args * sizeof(ov_obj_t));
            exc->args = t;
        }
    }
    return OV_OBJ_FROM_PTR(exc);
}

// Only types built on the exception constructor can be created here.
static void check_exception_type(const ov_obj_type_t *t) {
    // The slot must be known to exist before it is read. A mismatch is a mistake in the calling
    // C++ code, so it ends in abort() instead of a Python exception.
    if (!OV_OBJ_TYPE_HAS_SLOT(t, make_new) ||
        OV_OBJ_TYPE_GET_SLOT(t, make_new) != ov_obj_exception_make_new) {
        abort();
    }
}

ov_obj_t ov_obj_new_exception(const ov_obj_type_t *exc_type) {
    check_exception_type(exc_type);
    return ov_obj_exception_make_new(exc_type, 0, 0, nullptr);
}

ov_obj_t ov_obj_new_exception_args(const ov_obj_type_t *exc_type, size_t n_args, const ov_obj_t *args) {
    check_exception_type(exc_type);
    return ov_obj_exception_make_new(exc_type, n_args, 0, args);
}

// A print sink into a heap buffer that grows by realloc (old + needed + 16) and truncates when
// it cannot grow; one byte always stays free for the terminating zero.
struct exc_text_t {
    char *buf;
    size_t alloc;
    // Bytes written so far, without the terminating zero. len stays below alloc at all times,
    // which is what makes the final zero fit.
    size_t len;
    bool truncated;
};

static void exc_text_strn(void *data, const char *str, size_t len) {
    exc_text_t *t = (exc_text_t *)data;
    // After a cut, later pieces are dropped even if they are short enough to fit. Otherwise text
    // from further on would be joined to the cut point.
    if (t->truncated) {
        return;
    }
    // With alloc 20, len 15 and 10 new bytes, 15 + 10 + 1 = 26 exceeds 20, so the buffer grows to
    // 20 + 10 + 16 = 46.
    if (t->len + len + 1 > t->alloc) {
        size_t new_alloc = t->alloc + len + 16;
        char *nb = (char *)m_realloc_maybe(t->buf, new_alloc, true);
        if (nb == nullptr) {
            // The old buffer is still in use after a failed realloc. In the example above, room is
            // 20 - 15 - 1 = 4: four bytes are copied, len becomes 19, and index 19 is left for the
            // zero. The test above guarantees that str holds more than room bytes.
            size_t room = t->alloc - t->len - 1;
            memcpy(t->buf + t->len, str, room);
            t->len += room;
            t->truncated = true;
            return;
        }
        t->buf = nb;
        t->alloc = new_alloc;
    }
    memcpy(t->buf + t->len, str, len);
    t->len += len;
}

ov_obj_t ov_obj_new_exception_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt,
                                        va_list args) {
    check_exception_type(exc_type);
    // The exception is created before any part of its message, so a later failed allocation costs
    // the message and not the exception.
    ov_obj_t exc = ov_obj_exception_make_new(exc_type, 0, 0, nullptr);
    if (!heap_usable()) {
        return exc;
    }
    ov_obj_str_t *s = (ov_obj_str_t *)m_malloc_maybe(sizeof(ov_obj_str_t));
    if (s == nullptr) {
        return exc;  // no room for the message: the exception goes without arguments
    }
    s->base.type = &ov_type_str;
    // The length of the unexpanded format is the first guess for the size; the sink enlarges the
    // buffer when the substituted values need more.
    exc_text_t text = {(char *)m_malloc_maybe(decompress_length(fmt)), decompress_length(fmt), 0, false};
    // Without a text buffer the exception still gets one argument, an empty string.
    if (text.buf == nullptr) {
        s->data = (const uint8_t *)"";
        s->len = 0;
    } else {
        ov_print_t sink = {&text, exc_text_strn};
        ov_vcprintf(&sink, fmt, args);
        // The sink may have moved the buffer, so it has to be read back from text, not from the
        // pointer first allocated.
        text.buf[text.len] = 0;
        s->data = (const uint8_t *)text.buf;
        s->len = text.len;
    }
    // Computed last, because the hash must match the bytes actually kept, which may be a truncated
    // message.
    s->hash = qstr_compute_hash(s->data, s->len);
    ov_obj_t arg = OV_OBJ_FROM_PTR(s);
    ov_obj_tuple_t *t = (ov_obj_tuple_t *)m_malloc_maybe(sizeof(ov_obj_tuple_t) + sizeof(ov_obj_t));
    // If this last allocation fails, the finished string is abandoned and args stays empty.
    if (t != nullptr) {
        t->base.type = &ov_type_tuple;
        t->len = 1;
        t->items[0] = arg;
        ((ov_obj_exception_t *)OV_OBJ_TO_PTR(exc))->args = t;
    }
    return exc;
}

ov_obj_t ov_obj_new_exception_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ov_obj_t exc = ov_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return exc;
}

// A message printed without arguments: a '%' in it stays literal.
ov_obj_t ov_obj_new_exception_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg) {
    if (msg == nullptr || !heap_usable()) {  // no message: no arguments
        return ov_obj_new_exception(exc_type);
    }
    char *text = (char *)m_malloc_maybe(decompress_length(msg));
    // The fallbacks differ: without room for the text, the exception gets an empty string as its
    // argument; without room for the string object below, it gets no arguments.
    if (text == nullptr) {
        ov_obj_t empty = ov_obj_new_qstr(OV_QSTR_);
        return ov_obj_new_exception_args(exc_type, 1, &empty);
    }
    decompress(msg, text);
    ov_obj_str_t *s = (ov_obj_str_t *)m_malloc_maybe(sizeof(ov_obj_str_t));
    if (s == nullptr) {
        return ov_obj_new_exception(exc_type);
    }
    s->base.type = &ov_type_str;
    s->data = (const uint8_t *)text;
    // The length comes from the expanded text, so the message ends at its first zero byte.
    s->len = strlen(text);
    s->hash = qstr_compute_hash(s->data, s->len);
    ov_obj_t arg = OV_OBJ_FROM_PTR(s);
    return ov_obj_new_exception_args(exc_type, 1, &arg);
}

// ---- queries -------------------------------------------------------------------------------

static bool is_native_exception_type(const ov_obj_type_t *t) {
    // A native type is recognised by its constructor, not by its parents. User classes are not
    // covered by this test, and the callers check their ancestry separately.
    return OV_OBJ_TYPE_HAS_SLOT(t, make_new) && OV_OBJ_TYPE_GET_SLOT(t, make_new) == ov_obj_exception_make_new;
}

bool ov_obj_is_exception_type(ov_obj_t o) {
    // Only a class can be an exception type; an exception instance gives false here.
    if (!ov_obj_is_exact_type(o, &ov_type_type)) {
        return false;
    }
    const ov_obj_type_t *t = (const ov_obj_type_t *)OV_OBJ_TO_PTR(o);
    if (is_native_exception_type(t)) {
        return true;
    }
    // The user-class test comes first, so other built-in types are turned away without a look at
    // their ancestry.
    return ov_obj_is_user_class(t) && ov_obj_is_subclass_fast(t, &ov_type_BaseException);
}

bool ov_obj_is_native_exception_instance(ov_obj_t o) {
    return is_native_exception_type(ov_obj_get_type(o));
}

// A user subclass instance counts only once its native exception part has been built.
bool ov_obj_is_exception_instance(ov_obj_t o) {
    const ov_obj_type_t *t = ov_obj_get_type(o);
    if (is_native_exception_type(t)) {
        return true;
    }
    if (!ov_obj_is_user_class(t) || !ov_obj_is_subclass_fast(t, &ov_type_BaseException)) {
        return false;
    }
    // Until the native base is initialised, subobj[0] holds the init wrapper as a placeholder. The
    // cast to an instance is valid only after the user-class test above.
    // ov_obj_exception_get_native relies on this result, or it would return the placeholder as an
    // exception.
    return ((ov_obj_instance_t *)OV_OBJ_TO_PTR(o))->subobj[0] != ov_native_base_init_wrapper;
}

ov_obj_exception_t *ov_obj_exception_get_native(ov_obj_t exc) {
    if (ov_obj_is_native_exception_instance(exc)) {
        return (ov_obj_exception_t *)OV_OBJ_TO_PTR(exc);
    }
    // Callers must pass an exception: anything else, including a user instance whose native part
    // is not built yet, aborts. Code that is unsure has to ask ov_obj_is_exception_instance first,
    // as ov_obj_exception_add_traceback does.
    if (!ov_obj_is_exception_instance(exc)) {
        abort();
    }
    return (ov_obj_exception_t *)OV_OBJ_TO_PTR(((ov_obj_instance_t *)OV_OBJ_TO_PTR(exc))->subobj[0]);
}

bool ov_obj_exception_match(ov_obj_t exc, const ov_obj_type_t *exc_type) {
    // Accepts a class or an instance. A class is compared as itself, since its own type would be
    // `type`; for an instance, its type is used.
    const ov_obj_type_t *t = ov_obj_is_exact_type(exc, &ov_type_type)
                                 ? (const ov_obj_type_t *)OV_OBJ_TO_PTR(exc)
                                 : ov_obj_get_type(exc);
    return ov_obj_is_subclass_fast(t, exc_type);
}

ov_obj_t ov_obj_exception_get_value(ov_obj_t exc) {
    const ov_obj_exception_t *e = ov_obj_exception_get_native(exc);
    // The first argument is the value, as for StopIteration(5), which gives 5; without arguments
    // the result is None.
    return e->args->len == 0 ? ov_const_none : e->args->items[0];
}

// ---- attributes ----------------------------------------------------------------------------

static ov_obj_t null_to_none(ov_obj_t o) { return o == OV_NULL_OBJ ? ov_const_none : o; }

// Storing 3 in __cause__ reports "__cause__ must be of type BaseException or None, not int". Since
// this never returns, the callers need no value for the failing branch.
[[noreturn]] static void raise_bad_store(qstr attr, qstr want, ov_obj_t value) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, want,
                            (qstr)OV_QSTR_None, (qstr)ov_obj_get_type(value)->name);
}

static bool exception_store(ov_obj_exception_t *exc, qstr attr, ov_obj_t value) {
    switch (attr) {
        case OV_QSTR___cause__:
        case OV_QSTR___context__: {
            ov_obj_t stored;
            // None is kept as a null object, the same state as "never set", and null_to_none turns
            // it back into None on reading.
            if (value == ov_const_none) {
                stored = OV_NULL_OBJ;
            } else if (ov_obj_is_exception_instance(value)) {
                stored = value;
            } else {
                raise_bad_store(attr, OV_QSTR_BaseException, value);
            }
            if (attr == OV_QSTR___cause__) {
                exc->cause = stored;
                exc->suppress_context = true;  // also for None, as `raise X from None` needs
            } else {
                exc->context = stored;
            }
            return true;
        }
        case OV_QSTR___suppress_context__:
            // Any object is accepted and reduced to its truth value.
            exc->suppress_context = ov_obj_is_true(value);
            return true;
        case OV_QSTR___traceback__:
            if (value == ov_const_none) {
                // None goes back to the shared empty object, which the attribute load shows as
                // None again. The field therefore does not become null here.
                exc->traceback = (ov_obj_traceback_t *)&ov_const_empty_traceback_obj;
            } else if (ov_obj_is_exact_type(value, &ov_type_traceback)) {
                exc->traceback = (ov_obj_traceback_t *)OV_OBJ_TO_PTR(value);
            } else {
                raise_bad_store(attr, OV_QSTR_traceback, value);
            }
            return true;
        // False tells the caller that the name cannot be stored; args, errno and value end up here
        // and so are read-only.
        default:
            return false;
    }
}

static ov_obj_t errno_strerror(const ov_obj_exception_t *exc) {
    size_t n = exc->args->len;
    // An explicit second argument wins over the text looked up from the number.
    if (n >= 2) {
        return exc->args->items[1];
    }
    if (n == 1) {
        char buf[50];
        const char *text = ov_common_errno_to_str(exc->args->items[0], buf, sizeof(buf));
        // buf lives on this stack frame, so the text is interned before returning instead of being
        // referenced.
        return text == nullptr ? ov_const_none : ov_obj_new_qstr(qstr_from_str(text));
    }
    return ov_const_none;
}

void ov_obj_exception_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    ov_obj_exception_t *exc = ov_obj_exception_get_native(self);
    // dest[0] is null for a load and set for a store or delete. Clearing it reports success;
    // leaving it set reports that the attribute was not handled, which is the outcome for every
    // delete.
    if (dest[0] != OV_NULL_OBJ) {
        // Store (dest[1] the value) or delete (dest[1] null): only the chaining fields.
        if (dest[1] != OV_NULL_OBJ && exception_store(exc, attr, dest[1])) {
            dest[0] = OV_NULL_OBJ;
        }
        return;
    }
    size_t n = exc->args->len;
    bool is_os = ov_obj_is_subclass_fast(exc->base.type, &ov_type_OSError);
    switch (attr) {
        case OV_QSTR_args:
            dest[0] = OV_OBJ_FROM_PTR(exc->args);
            return;
        case OV_QSTR___cause__:
            dest[0] = null_to_none(exc->cause);
            return;
        case OV_QSTR___context__:
            dest[0] = null_to_none(exc->context);
            return;
        case OV_QSTR___traceback__:
            // The placeholder object must not reach Python code, so it is shown as None.
            dest[0] = exc->traceback == &ov_const_empty_traceback_obj ? ov_const_none
                                                                      : OV_OBJ_FROM_PTR(exc->traceback);
            return;
        case OV_QSTR___suppress_context__:
            dest[0] = ov_obj_new_bool(exc->suppress_context);
            return;
        case OV_QSTR_value:
            // On other exception types `value` is not special, so control leaves the switch and
            // the lookup continues.
            if (ov_obj_is_subclass_fast(exc->base.type, &ov_type_StopIteration)) {
                dest[0] = n == 0 ? ov_const_none : exc->args->items[0];
                return;
            }
            break;
        case OV_QSTR_errno:
            if (is_os) {
                dest[0] = n == 0 ? ov_const_none : exc->args->items[0];
                return;
            }
            break;
        case OV_QSTR_strerror:
            if (is_os) {
                dest[0] = errno_strerror(exc);
                return;
            }
            break;
        case OV_QSTR_filename:
            if (is_os) {
                // OSError arguments are taken by position: errno, strerror, filename, one that is
                // not exposed here, then filename2. filename thus needs at least three arguments
                // and filename2 at least five.
                dest[0] = n > 2 ? exc->args->items[2] : ov_const_none;
                return;
            }
            break;
        case OV_QSTR_filename2:
            if (is_os) {
                dest[0] = n > 4 ? exc->args->items[4] : ov_const_none;
                return;
            }
            break;
        default:
            break;
    }
    dest[1] = OV_SENTINEL_OBJ;  // not an exception attribute: the lookup goes on
}

// ---- traceback -----------------------------------------------------------------------------

void ov_obj_exception_clear_traceback(ov_obj_t exc_in) {
    // Drops the chaining fields along with the traceback but keeps type and args, so the object
    // can be raised again as if new.
    ov_obj_exception_t *exc = ov_obj_exception_get_native(exc_in);
    exc->traceback = (ov_obj_traceback_t *)&ov_const_empty_traceback_obj;
    exc->cause = OV_NULL_OBJ;
    exc->context = OV_NULL_OBJ;
    exc->suppress_context = false;
    exc->marked = false;
}

void ov_obj_exception_add_traceback(ov_obj_t exc_in, qstr file, size_t line, qstr block) {
    // Anything that is not a complete exception is ignored, since unwrapping it would abort.
    if (!ov_obj_is_exception_instance(exc_in)) {
        return;
    }
    ov_obj_exception_t *exc = ov_obj_exception_get_native(exc_in);
    ov_obj_traceback_t *tb = exc->traceback;
    // The shared empty object is const, so the first entry needs a traceback of its own. If none
    // can be allocated, the single emergency traceback is reset and used, which discards entries
    // it held before.
    if (tb == &ov_const_empty_traceback_obj) {
        tb = heap_usable() ? (ov_obj_traceback_t *)m_malloc_maybe(sizeof(ov_obj_traceback_t)) : nullptr;
        if (tb == nullptr) {
            tb = &ov_state_ctx.vm.ov_emergency_traceback_obj;
        }
        tb->base.type = &ov_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        exc->traceback = tb;
    }
    // A traceback can exist without data when an earlier allocation failed; the next call tries
    // again. On failure the entry is lost but the exception stays usable.
    if (tb->data == nullptr) {
        tb->data = heap_usable() ? (size_t *)m_malloc_maybe(3 * sizeof(size_t)) : nullptr;
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (tb->len + 2 >= tb->alloc) {
        // alloc and len are 16 bits wide and grow in steps of 3. The last growth goes from 65532
        // to 65535, room for 21845 entries; after that, new entries are dropped.
        if (tb->alloc > UINT16_MAX - 3) {
            return;
        }
        size_t *d = heap_usable() ? (size_t *)m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true)
                                  : nullptr;
        // The existing entries stay as they were and only the new one is lost.
        if (d == nullptr) {
            return;
        }
        tb->data = d;
        tb->alloc = (uint16_t)(tb->alloc + 3);
    }
    // Each entry takes three consecutive values: file, line, block. After two calls len is 6.
    tb->data[tb->len] = file;
    tb->data[tb->len + 1] = line;
    tb->data[tb->len + 2] = block;
    tb->len = (uint16_t)(tb->len + 3);
}

void ov_obj_exception_get_traceback(ov_obj_t exc_in, size_t *n, size_t **values) {
    ov_obj_exception_t *exc = ov_obj_exception_get_native(exc_in);
    // n counts values, not entries, so two entries give 6. The caller receives the live array, not
    // a copy, and adding another entry may move it.
    if (exc->traceback == nullptr || exc->traceback->data == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = exc->traceback->len;
    *values = exc->traceback->data;
}
