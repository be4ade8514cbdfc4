// Exception print-out with chaining. Every exception on the chain being printed is marked, so
// a cycle through __context__ or __cause__ prints each exception once.
#include "py/traceback.h"

#include <cstdlib>
#include "py/objexcept.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// A chained print needs some stack; when it is short only the exception line is printed.
static bool stack_has_room(void) {
    // An eighth of the limit stays in reserve: with a limit of 8000, usage of 6999 passes and 7000
    // does not. Without a recorded stack top or limit there is nothing to measure, so the answer
    // is yes.
    size_t limit = OV_STATE_THREAD(stack_limit);
    if (OV_STATE_THREAD(stack_top) == nullptr || limit == 0) {
        return true;
    }
    return ov_stack_usage() + limit / 8 < limit;
}

// Recurses through ov_obj_print_exception_with_limit, so the exception at the far end of the chain
// is printed first. The cause is used only when the context is suppressed or absent.
static void print_chain(const ov_print_t *print, ov_obj_exception_t *exc, ov_int_t limit) {
    ov_obj_t chained = OV_NULL_OBJ;
    bool direct_cause = false;
    if (!exc->suppress_context) {
        chained = exc->context;
    }
    if (chained == OV_NULL_OBJ) {
        chained = exc->cause;
        direct_cause = true;
    }
    // A marked exception is still being printed further up the recursion, so stopping here is what
    // ends a cycle.
    if (chained == OV_NULL_OBJ || !ov_obj_is_exception_instance(chained) ||
        ov_obj_exception_get_native(chained)->marked) {
        return;
    }
    ov_obj_print_exception_with_limit(print, chained, limit);
    ov_print_str(print, "\n");
    ov_print_str(print, direct_cause ? "The above exception was the direct cause of the following exception:"
                                     : "During handling of the above exception, another exception occurred:");
    ov_print_str(print, "\n\n");
}

static void print_frame(const ov_print_t *print, const size_t *t) {
    ov_printf(print, "  File \"%q\", line %d", (qstr)t[0], (int)t[1]);
    if (t[2] != 0) {
        ov_printf(print, ", in %q\n", (qstr)t[2]);
    } else {
        ov_print_str(print, "\n");
    }
}

static void print_frames(const ov_print_t *print, ov_obj_t exc, ov_int_t limit) {
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(exc, &n, &values);
    // Each frame takes three words: source file, line and function name, the last 0 when unknown.
    if (n % 3 != 0) {
        abort();
    }
    size_t count = n / 3;
    if (count == 0) {
        return;
    }
    ov_print_str(print, "Traceback (most recent call last):\n");
    // Frames are stored innermost first. With five frames, limit -2 prints triples 0 and 1, while
    // limit 2 prints triples 4 and 3.
    if (limit < 0) {
        size_t k = (size_t)-limit < count ? (size_t)-limit : count;
        for (size_t i = 0; i < k; i++) {
            print_frame(print, &values[3 * i]);
        }
        return;
    }
    size_t k = (limit == 0 || (size_t)limit > count) ? count : (size_t)limit;
    for (size_t i = 0; i < k; i++) {
        print_frame(print, &values[3 * (count - 1 - i)]);
    }
}

void ov_obj_print_exception_with_limit(const ov_print_t *print, ov_obj_t exc, ov_int_t limit) {
    if (ov_obj_is_exception_instance(exc) && stack_has_room()) {
        ov_obj_exception_t *native = ov_obj_exception_get_native(exc);
        // The mark gets its former value back after the chained print, so the same exception can
        // be printed again later.
        bool was_marked = native->marked;
        native->marked = true;
        print_chain(print, native, limit);
        native->marked = was_marked;
        print_frames(print, exc, limit);
    }
    ov_obj_print_helper(print, exc, PRINT_EXC);
    ov_print_str(print, "\n");
}

void ov_obj_print_exception(const ov_print_t *print, ov_obj_t exc) {
    ov_obj_print_exception_with_limit(print, exc, 0);
}
