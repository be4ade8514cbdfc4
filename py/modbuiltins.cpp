// The builtins module: its fixed table of types, constants, functions and exception types,
// and the built-in functions themselves.
#include <cmath>
#include <cstring>

#include "py/builtin.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objclass.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_exec.h"
#include "py/runtime_ops.h"
#include "py/sequence.h"
#include "py/objfloat.h"
#include "py/unicode.h"
#include "py/stackctrl.h"
#include "py/vstr.h"
#include "shared/readline.h"

namespace {

// Implements the interpreter's builtin functions and publishes them, with the core types and
// exceptions, through one constant name table. Functions here are mostly thin adapters: they
// unpack arguments, hand the work to the runtime's operator, attribute, iterator or compile calls,
// and return an object or raise. A macro after each function wraps it with its argument limits,
// and the table refers to those wrapper objects. Compiled code objects pass from compile to eval
// and exec, which swap the thread's global and local dictionaries around the call. Values rebound
// at run time go to a separate override dictionary held in VM state, because the table itself is
// constant.
ov_obj_t type_obj(ov_obj_t o) { return OV_OBJ_FROM_PTR((void *)ov_obj_get_type(o)); }

// True for a type object (an instance of type or of a metaclass deriving from it).
bool is_type(ov_obj_t o) {
    // Values that are not heap or static object pointers, such as small integers, are turned away
    // before their type is looked at.
    if (!ov_obj_is_obj(o)) {
        return false;
    }
    ov_obj_t meta = type_obj(o);
    // The equality test settles ordinary classes at once; the subclass walk is for classes whose
    // metaclass derives from type.
    return meta == OV_OBJ_FROM_PTR((void *)&ov_type_type) || ov_obj_is_subclass_fast(meta, &ov_type_type);
}

// Booleans count as integers here and are matched by identity with the two constants. Subclasses
// of int do not match, since the type test is exact.
bool is_int(ov_obj_t o) {
    return ov_obj_is_small_int(o) || ov_obj_is_exact_type(o, &ov_type_int) || o == ov_const_true ||
           o == ov_const_false;
}

// ---- output --------------------------------------------------------------------------------

// A sink that writes each chunk with the stream's write method.
void stream_write_strn(void *data, const char *str, size_t len) {
    // The data pointer is the three-slot array filled by sink_for_file: method, self, then the
    // argument slot that is overwritten for each chunk.
    ov_obj_t *write = static_cast<ov_obj_t *>(data);
    write[2] = ov_obj_new_str(str, len);
    ov_call_method_n_kw(1, 0, write);
}

// The sink for a file argument: the console for None or sys.stdout, else the object's write
// method (dest holds it as (method, self, arg)).
void sink_for_file(ov_obj_t file, ov_obj_t *dest, ov_print_t *print) {
    // On the console path dest is left untouched, so a caller that cleared it beforehand can tell
    // from a null dest[1] that there is no file object to flush.
    if (file == ov_const_none || file == OV_NULL_OBJ) {
        *print = ov_plat_print;
        return;
    }
    ov_load_method_protected(file, OV_QSTR_write, dest, false);
    if (dest[0] == OV_NULL_OBJ) {
        ov_raise_OSError_msg(OV_ERROR_TEXT("stream operation not supported"));
    }
    // The printer keeps a pointer to the caller's array, not a copy, so dest must stay alive for
    // as long as print is used.
    print->data = dest;
    print->print_strn = stream_write_strn;
}

// Keyword values are gathered first, then the sink and separators are resolved, and output starts
// last. A bad keyword or a file without a write method therefore raises before anything is
// written.
ov_obj_t builtin_print(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    ov_obj_t vals[4] = {OV_NULL_OBJ, OV_NULL_OBJ, ov_const_false, ov_const_none};
    // The order must match the enum and the defaults in vals, because the index found here is used
    // directly to store the value.
    static const qstr names[4] = {OV_QSTR_sep, OV_QSTR_end, OV_QSTR_flush, OV_QSTR_file};
    // The walk covers the allocated slots rather than the number of entries, as filled slots may
    // have gaps between them; unfilled ones are skipped.
    for (size_t i = 0; i < kwargs->alloc; ++i) {
        if (!ov_map_slot_is_filled(kwargs, i)) {
            continue;
        }
        qstr k = ov_obj_str_get_qstr(kwargs->table[i].key);
        size_t j = 0;
        while (j < 4 && names[j] != k) {
            ++j;
        }
        if (j == 4) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("unexpected keyword argument '%q'"), k);
        }
        vals[j] = kwargs->table[i].value;
    }
    // Three slots are needed although a method load fills two: the sink puts the text argument in
    // the third.
    ov_obj_t dest[3] = {OV_NULL_OBJ, OV_NULL_OBJ, OV_NULL_OBJ};
    ov_print_t print;
    sink_for_file(vals[ARG_file], dest, &print);
    const char *sep = " ";
    size_t sep_len = 1;
    const char *end = "\n";
    size_t end_len = 1;
    // Both an omitted keyword and an explicit None keep the default, so sep=None still prints a
    // single space. The same holds for end and its newline.
    if (vals[ARG_sep] != OV_NULL_OBJ && vals[ARG_sep] != ov_const_none) {
        sep = ov_obj_str_get_data(vals[ARG_sep], &sep_len);
    }
    if (vals[ARG_end] != OV_NULL_OBJ && vals[ARG_end] != ov_const_none) {
        end = ov_obj_str_get_data(vals[ARG_end], &end_len);
    }
    // The separator goes before each item but the first, so print(1, 2) gives 1, space, 2 and then
    // end, and print() with no items writes just end.
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            ov_print_strn(&print, sep, sep_len, 0, 0, 0);
        }
        ov_obj_print_helper(&print, args[i], PRINT_STR);
    }
    ov_print_strn(&print, end, end_len, 0, 0, 0);
    // Flushing needs a file object, which is the self value left in dest[1] by the method load.
    // With console output it is null and the flush request has no effect; a file without a flush
    // method is accepted silently.
    if (ov_obj_is_true(vals[ARG_flush]) && dest[1] != OV_NULL_OBJ) {
        ov_obj_t flush[2];
        ov_load_method_protected(dest[1], OV_QSTR_flush, flush, false);
        if (flush[0] != OV_NULL_OBJ) {
            ov_call_method_n_kw(0, 0, flush);
        }
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(builtin_print_obj, 0, builtin_print);

// Shows a result and remembers it under the name _ in the override dictionary. None is neither
// shown nor stored, so after 5 and then None the name _ still refers to 5. Printing comes first,
// so if the repr raises, _ keeps its earlier value.
ov_obj_t builtin___repl_print__(ov_obj_t o) {
    if (o != ov_const_none) {
        ov_obj_print_helper(&ov_plat_print, o, PRINT_REPR);
        ov_print_str(&ov_plat_print, "\n");
        ov_builtins_override_store(OV_QSTR__, o);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(builtin___repl_print___obj, builtin___repl_print__);

// ---- numbers -------------------------------------------------------------------------------

ov_obj_t builtin_abs(ov_obj_t o) { return ov_unary_op(OV_UNARY_OP_ABS, o); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_abs_obj, builtin_abs);

ov_obj_t builtin_hash(ov_obj_t o) { return ov_unary_op(OV_UNARY_OP_HASH, o); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_hash_obj, builtin_hash);

ov_obj_t builtin_divmod(ov_obj_t a, ov_obj_t b) { return ov_binary_op(OV_BINARY_OP_DIVMOD, a, b); }
OV_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);

// The wrapper admits a third argument so that a call with three gets the specific
// NotImplementedError below instead of an argument-count error.
ov_obj_t builtin_pow(size_t n_args, const ov_obj_t *args) {
    if (n_args == 3) {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("3-arg pow() not supported"));
    }
    return ov_binary_op(OV_BINARY_OP_POWER, args[0], args[1]);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_pow_obj, 2, 3, builtin_pow);

// Applies the % operator to an interned pattern, leaving prefix, sign and big-integer handling to
// string formatting. With the hex pattern, 255 becomes 0xff.
ov_obj_t format_prefixed(qstr pattern, ov_obj_t x) {
    return ov_binary_op(OV_BINARY_OP_MODULO, ov_obj_new_qstr(pattern), x);
}

ov_obj_t builtin_hex(ov_obj_t x) { return format_prefixed(OV_QSTR__percent__hash_x, x); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_hex_obj, builtin_hex);

ov_obj_t builtin_oct(ov_obj_t x) { return format_prefixed(OV_QSTR__percent__hash_o, x); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_oct_obj, builtin_oct);

// The % operator has no binary conversion, so this goes through str.format instead. The first
// element is the format string itself and the second its one argument: 5 gives 0b101.
ov_obj_t builtin_bin(ov_obj_t x) {
    ov_obj_t args[2] = {ov_obj_new_qstr(OV_QSTR__brace_open__colon__hash_b_brace_close_), x};
    return ov_obj_str_format(2, args, nullptr);
}
OV_DEFINE_CONST_FUN_OBJ_1(builtin_bin_obj, builtin_bin);

// Ties to even on the quotient by 10^-n.
ov_obj_t round_int(ov_obj_t x, ov_int_t n) {
    // Rounding an integer to zero or more decimal places changes nothing, so the object itself is
    // returned.
    if (n >= 0) {
        return x;
    }
    // The arithmetic goes through the generic operators so that values beyond the small-integer
    // range work too. As n is negative here, mult is at least 10 and even, which makes half exact.
    ov_obj_t mult = ov_binary_op(OV_BINARY_OP_POWER, ov_obj_new_small_int(10), ov_obj_new_small_int(-n));
    ov_obj_t half = ov_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, mult, ov_obj_new_small_int(2));
    // Division floors, so the remainder lies between 0 and mult - 1 for negative x as well, and
    // one comparison with half serves both signs. For x = -25 and n = -1 the quotient is -3 and
    // the remainder 5.
    ov_obj_t qr = ov_binary_op(OV_BINARY_OP_DIVMOD, x, mult);
    ov_obj_t q = ((ov_obj_tuple_t *)OV_OBJ_TO_PTR(qr))->items[0];
    ov_obj_t r = ((ov_obj_tuple_t *)OV_OBJ_TO_PTR(qr))->items[1];
    bool up;
    if (ov_obj_is_true(ov_binary_op(OV_BINARY_OP_MORE, r, half))) {
        up = true;
    } else if (ov_obj_equal(r, half)) {
        // On a tie, an odd quotient moves up to the even neighbour. 25 at n = -1 has quotient 2
        // and stays at 20; 35 has quotient 3 and becomes 40; -25 goes from -3 to -2 and gives -20.
        up = ov_obj_is_true(ov_binary_op(OV_BINARY_OP_AND, q, ov_obj_new_small_int(1)));
    } else {
        up = false;
    }
    if (up) {
        q = ov_binary_op(OV_BINARY_OP_ADD, q, ov_obj_new_small_int(1));
    }
    return ov_binary_op(OV_BINARY_OP_MULTIPLY, q, mult);
}

// Integers take an exact path through round_int; other values are converted to a single-precision
// float. Without a digit count, or with None for it, a float gives an int; with one, it gives a
// float.
ov_obj_t builtin_round(size_t n_args, const ov_obj_t *args) {
    ov_obj_t x = args[0];
    bool has_n = n_args > 1 && args[1] != ov_const_none;
    if (is_int(x)) {
        return has_n ? round_int(x, ov_obj_get_int(args[1])) : x;
    }
    float v = ov_obj_get_float(x);
    if (!has_n) {
        if (std::isnan(v) || std::isinf(v)) {
            return ov_obj_new_int_from_float(v);  // raises as int() does
        }
        // In the default rounding mode nearbyintf sends ties to the even neighbour, so 2.5 gives 2
        // and 3.5 gives 4.
        return ov_obj_new_int_from_float(std::nearbyintf(v));
    }
    if (std::isnan(v)) {
        return x;
    }
    ov_int_t n = ov_obj_get_int(args[1]);
    // The power is taken of the absolute digit count, and the sign then picks between multiplying
    // and dividing first. For 1234 and n = -2, mult is 100, the quotient 12.34 rounds to 12 and
    // the result is 1200.
    float mult = std::pow(10.0f, float(n < 0 ? -n : n));
    float r;
    if (n >= 0) {
        r = std::nearbyintf(v * mult) / mult;
    } else {
        r = std::nearbyintf(v / mult) * mult;
    }
    // A large digit count overflows the scale: at n = 39, 10 to the 39th does not fit a float and
    // becomes infinity. A positive count then returns v unchanged, and a negative one gives, for
    // finite v, a zero that keeps v's sign.
    if (std::isinf(mult) || std::isnan(r)) {
        r = n >= 0 ? v : 0.0f * v;
    }
    return ov_obj_new_float(r);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_round_obj, 1, 2, builtin_round);

// The running total is the left operand of each addition, starting from the second argument or 0.
// An empty iterable returns that start value unchanged.
ov_obj_t builtin_sum(size_t n_args, const ov_obj_t *args) {
    ov_obj_t acc = n_args > 1 ? args[1] : ov_obj_new_small_int(0);
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_getiter(args[0], &buf);
    for (ov_obj_t item; (item = ov_iternext(it)) != OV_NULL_OBJ;) {
        acc = ov_binary_op(OV_BINARY_OP_ADD, acc, item);
    }
    return acc;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_sum_obj, 1, 2, builtin_sum);

// ---- iteration -----------------------------------------------------------------------------

ov_obj_t all_any(ov_obj_t iterable, bool want) {
    // The iterator may live in this stack buffer, which is enough because it is not used after the
    // function returns.
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_getiter(iterable, &buf);
    for (ov_obj_t item; (item = ov_iternext(it)) != OV_NULL_OBJ;) {
        // The first item whose truth equals want decides the answer, and the rest of the iterable
        // is left unconsumed. If no item decides, the result is the opposite, so an empty iterable
        // gives True for all (want is false) and False for any (want is true).
        if (ov_obj_is_true(item) == want) {
            return ov_obj_new_bool(want);
        }
    }
    return ov_obj_new_bool(!want);
}

ov_obj_t builtin_all(ov_obj_t o) { return all_any(o, false); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);

ov_obj_t builtin_any(ov_obj_t o) { return all_any(o, true); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);

// No stack buffer is offered here, because the iterator is returned and must outlive this call.
ov_obj_t builtin_iter(ov_obj_t o) { return ov_getiter(o, nullptr); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_iter_obj, builtin_iter);

// With one argument, exhaustion becomes StopIteration; with two, it yields the default instead.
ov_obj_t builtin_next(size_t n_args, const ov_obj_t *args) {
    if (n_args == 1) {
        ov_obj_t ret = ov_iternext_allow_raise(args[0]);
        if (ret == OV_NULL_OBJ) {
            // The value that accompanies the end of iteration is kept in thread state, and is
            // passed on as the exception's argument.
            ov_raise_StopIteration(OV_STATE_THREAD(stop_iteration_arg));
        }
        return ret;
    }
    ov_obj_t ret = ov_iternext(args[0]);
    return ret == OV_NULL_OBJ ? args[1] : ret;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_next_obj, 1, 2, builtin_next);

// Common body of min and max; op says when a candidate beats the current best. The wrappers
// guarantee at least one positional argument: a single one is iterated, several are compared with
// each other.
ov_obj_t min_max(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs, ov_binary_op_t op) {
    ov_map_elem_t *key_e = ov_map_lookup(kwargs, ov_obj_new_qstr(OV_QSTR_key), OV_MAP_LOOKUP);
    ov_map_elem_t *default_e = ov_map_lookup(kwargs, ov_obj_new_qstr(OV_QSTR_default), OV_MAP_LOOKUP);
    ov_obj_t key = key_e == nullptr ? ov_const_none : key_e->value;
    ov_obj_t best = OV_NULL_OBJ;
    ov_obj_t best_key = OV_NULL_OBJ;
    auto consider = [&](ov_obj_t item) {
        // The key function is called once per item and its result is kept beside the best item, so
        // the best is not re-keyed on later comparisons.
        ov_obj_t k = key == ov_const_none ? item : ov_call_function_1(key, item);
        // The first item is taken without a comparison. Later ones must win strictly, so among
        // equal keys the earliest stays: max of 1 and 1.0 is 1, and swapping the arguments gives
        // 1.0.
        if (best == OV_NULL_OBJ || ov_obj_is_true(ov_binary_op(op, k, best_key))) {
            best = item;
            best_key = k;
        }
    };
    if (n_args == 1) {
        ov_obj_iter_buf_t buf;
        ov_obj_t it = ov_getiter(args[0], &buf);
        for (ov_obj_t item; (item = ov_iternext(it)) != OV_NULL_OBJ;) {
            consider(item);
        }
        // A null best means the iterable produced nothing. The default matters just for this case;
        // the form with several arguments has at least two candidates.
        if (best == OV_NULL_OBJ) {
            if (default_e != nullptr) {
                return default_e->value;
            }
            ov_raise_ValueError(OV_ERROR_TEXT("arg is an empty sequence"));
        }
        return best;
    }
    for (size_t i = 0; i < n_args; ++i) {
        consider(args[i]);
    }
    return best;
}

ov_obj_t builtin_max(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    return min_max(n_args, args, kwargs, OV_BINARY_OP_MORE);
}
OV_DEFINE_CONST_FUN_OBJ_KW(builtin_max_obj, 1, builtin_max);

ov_obj_t builtin_min(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    return min_max(n_args, args, kwargs, OV_BINARY_OP_LESS);
}
OV_DEFINE_CONST_FUN_OBJ_KW(builtin_min_obj, 1, builtin_min);

// Copies the items into a new list and sorts that in place, so the iterable passed in is not
// reordered. Key and reverse are accepted by keyword, and a second positional argument raises
// TypeError.
ov_obj_t builtin_sorted(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    if (n_args > 1) {
        ov_raise_TypeError(OV_ERROR_TEXT("must use keyword argument for key function"));
    }
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    ov_obj_iter_buf_t buf;
    ov_obj_t it = ov_getiter(args[0], &buf);
    for (ov_obj_t item; (item = ov_iternext(it)) != OV_NULL_OBJ;) {
        ov_obj_list_append(list, item);
    }
    ov_map_elem_t *key_e = ov_map_lookup(kwargs, ov_obj_new_qstr(OV_QSTR_key), OV_MAP_LOOKUP);
    ov_map_elem_t *rev_e = ov_map_lookup(kwargs, ov_obj_new_qstr(OV_QSTR_reverse), OV_MAP_LOOKUP);
    ov_obj_list_sort(list, key_e == nullptr ? ov_const_none : key_e->value,
                     rev_e != nullptr && ov_obj_is_true(rev_e->value));
    return list;
}
OV_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

// ---- objects -------------------------------------------------------------------------------

ov_obj_t builtin_callable(ov_obj_t o) { return ov_obj_new_bool(ov_obj_is_callable(o)); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);

ov_obj_t builtin_id(ov_obj_t o) { return ov_obj_id(o); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, builtin_id);

ov_obj_t builtin_len(ov_obj_t o) { return ov_obj_len(o); }
OV_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, builtin_len);

// Prints the object into a growable buffer starting at 16 bytes, then turns the buffer into a
// string.
ov_obj_t builtin_repr(ov_obj_t o) {
    vstr_t vstr;
    ov_print_t print;
    vstr_init_print(&vstr, 16, &print);
    ov_obj_print_helper(&print, o, PRINT_REPR);
    return ov_obj_new_str_from_utf8_vstr(&vstr);
}
OV_DEFINE_CONST_FUN_OBJ_1(builtin_repr_obj, builtin_repr);

ov_obj_t builtin_chr(ov_obj_t o) {
    // The cast to unsigned makes a negative argument a huge number, so the single upper-bound test
    // below rejects both ends of the range.
    ov_uint_t c = (ov_uint_t)ov_obj_get_int(o);
    if (c > 0x10ffff) {
        ov_raise_ValueError(OV_ERROR_TEXT("char not in range(0x110000)"));
    }
    uint8_t buf[4];
    size_t len;
    // Encodes the code point as one to four UTF-8 bytes: the lead byte carries the length marker
    // and the top bits, and each following byte carries six bits under 0x80. For example 0x20AC
    // takes the three-byte branch and gives E2 82 AC.
    if (c < 0x80) {
        buf[0] = uint8_t(c);
        len = 1;
    } else if (c < 0x800) {
        buf[0] = uint8_t(0xC0 | (c >> 6));
        buf[1] = uint8_t(0x80 | (c & 0x3F));
        len = 2;
    } else if (c < 0x10000) {
        buf[0] = uint8_t(0xE0 | (c >> 12));
        buf[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        buf[2] = uint8_t(0x80 | (c & 0x3F));
        len = 3;
    } else {
        buf[0] = uint8_t(0xF0 | (c >> 18));
        buf[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
        buf[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        buf[3] = uint8_t(0x80 | (c & 0x3F));
        len = 4;
    }
    // The buffer has no terminator, so the length is passed explicitly, which also lets chr(0)
    // work. The result is an interned string.
    return ov_obj_new_qstr(qstr_from_strn((const char *)buf, len));
}
OV_DEFINE_CONST_FUN_OBJ_1(builtin_chr_obj, builtin_chr);

// A string must hold exactly one character, counted in code points, so a single character of
// several UTF-8 bytes is accepted. Other objects are read through the buffer protocol and must be
// one byte long, giving that byte's value.
ov_obj_t builtin_ord(ov_obj_t o) {
    size_t len;
    if (ov_obj_is_str(o)) {
        const uint8_t *s = (const uint8_t *)ov_obj_str_get_data(o, &len);
        size_t chars = utf8_charlen(s, len);
        if (chars == 1) {
            return ov_obj_new_small_int(ov_int_t(utf8_get_char(s)));
        }
        // The error message reports characters for strings and bytes for buffers.
        len = chars;
    } else {
        ov_buffer_info_t info;
        if (!ov_get_buffer(o, &info, OV_BUFFER_READ)) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("ord() expected a character, but string of length %d found"),
                                    0);
        }
        len = info.len;
        if (len == 1) {
            return ov_obj_new_small_int(((const uint8_t *)info.buf)[0]);
        }
    }
    ov_raise_TypeError_varg(OV_ERROR_TEXT("ord() expected a character, but string of length %d found"), int(len));
}
OV_DEFINE_CONST_FUN_OBJ_1(builtin_ord_obj, builtin_ord);

qstr attr_name(ov_obj_t name) { return ov_obj_str_get_qstr(name); }

ov_obj_t builtin_getattr(size_t n_args, const ov_obj_t *args) {
    ov_obj_t dest[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
    qstr attr = attr_name(args[1]);
    if (n_args == 2) {
        ov_load_method(args[0], attr, dest);
    } else {
        // The protected load reports a missing attribute by leaving dest[0] null, which selects
        // the default; the two-argument form uses the plain load and lets the error propagate.
        ov_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == OV_NULL_OBJ) {
            return args[2];
        }
    }
    // A method load returns a function and its self separately so that calls need no extra object.
    // Since this value escapes to the caller, the pair is joined into a bound method; a null self
    // means a plain value.
    return dest[1] == OV_NULL_OBJ ? dest[0] : ov_obj_new_bound_meth(dest[0], dest[1]);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_getattr_obj, 2, 3, builtin_getattr);

ov_obj_t builtin_hasattr(ov_obj_t o, ov_obj_t name) {
    ov_obj_t dest[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
    ov_load_method_protected(o, attr_name(name), dest, false);
    return ov_obj_new_bool(dest[0] != OV_NULL_OBJ);
}
OV_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);

ov_obj_t builtin_setattr(ov_obj_t o, ov_obj_t name, ov_obj_t value) {
    ov_store_attr(o, attr_name(name), value);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);

ov_obj_t builtin_delattr(ov_obj_t o, ov_obj_t name) {
    // A null value tells the attribute store to delete the name.
    ov_store_attr(o, attr_name(name), OV_NULL_OBJ);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);

ov_obj_t builtin_globals(void) { return OV_OBJ_FROM_PTR(ov_globals_get()); }
OV_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);

ov_obj_t builtin_locals(void) { return OV_OBJ_FROM_PTR(ov_locals_get()); }
OV_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);

// Without an argument this lists the keys of the current local dictionary. With one, the object's
// __dir__ method is used if it has one, and otherwise names are found by probing.
ov_obj_t builtin_dir(size_t n_args, const ov_obj_t *args) {
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    if (n_args == 0) {
        ov_map_t *map = &ov_locals_get()->map;
        for (size_t i = 0; i < map->alloc; ++i) {
            if (ov_map_slot_is_filled(map, i)) {
                ov_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    ov_obj_t dest[2];
    ov_load_method_protected(args[0], OV_QSTR___dir__, dest, false);
    if (dest[0] != OV_NULL_OBJ) {
        return ov_call_method_n_kw(0, 0, dest);
    }
    // There is no general way here to enumerate attributes, so each interned string is tried as a
    // name and the ones that load are kept. The cost grows with the number of interned strings,
    // not with the size of the object.
    const qstr_pool_t *pool = OV_STATE_VM(last_pool);
    // The last pool knows how many strings precede it: with 100 earlier and 20 of its own, ids 2
    // to 119 are tried. The bound is fixed before the loop, so strings interned while probing are
    // not visited.
    size_t last = pool->total_prev_len + pool->len;
    for (size_t q = 2; q < last; ++q) {
        ov_load_method_protected(args[0], qstr(q), dest, true);
        if (dest[0] != OV_NULL_OBJ) {
            ov_obj_list_append(list, ov_obj_new_qstr(qstr(q)));
        }
    }
    return list;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_dir_obj, 0, 1, builtin_dir);

// True when type (a type object) is classinfo or one of a tuple of them, or derives from it.
bool is_subclass(ov_obj_t type, ov_obj_t classinfo, bool from_isinstance) {
    // Tuples may be nested, as each entry is checked by the same function. An empty tuple gives
    // false, and the search stops at the first match, so entries after it are not checked for
    // being classes.
    if (ov_obj_is_exact_type(classinfo, &ov_type_tuple)) {
        size_t len;
        ov_obj_t *items;
        ov_obj_tuple_get(classinfo, &len, &items);
        for (size_t i = 0; i < len; ++i) {
            if (is_subclass(type, items[i], from_isinstance)) {
                return true;
            }
        }
        return false;
    }
    if (!is_type(classinfo)) {
        ov_raise_TypeError(OV_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    return ov_obj_is_subclass_fast(type, classinfo);
}

ov_obj_t builtin_isinstance(ov_obj_t o, ov_obj_t classinfo) {
    return ov_obj_new_bool(is_subclass(type_obj(o), classinfo, true));
}
OV_DEFINE_CONST_FUN_OBJ_2(builtin_isinstance_obj, builtin_isinstance);

ov_obj_t builtin_issubclass(ov_obj_t cls, ov_obj_t classinfo) {
    // The first argument is checked here because is_subclass checks classinfo alone and expects
    // type to be a type object already.
    if (!is_type(cls)) {
        ov_raise_TypeError(OV_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return ov_obj_new_bool(is_subclass(cls, classinfo, false));
}
OV_DEFINE_CONST_FUN_OBJ_2(builtin_issubclass_obj, builtin_issubclass);

// ---- source execution ----------------------------------------------------------------------

// A compiled source: the module function and the holder that carries its globals.
struct code_obj_t {
    // Must stay first, since the object pointer is also read as a pointer to the base in order to
    // find the type.
    ov_obj_base_t base;
    ov_obj_t fun;
    // A module object made for this code alone in builtin_compile; eval_exec points its globals at
    // the chosen dictionary before running the function.
    ov_obj_module_t *holder;
};

void code_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    ov_printf(print, "<code object at %p>", OV_OBJ_TO_PTR(o));
}

const ov_obj_type_t code_type = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_code,
    .slot_index_print = 1,
    .slots = {{.print = code_print}},
};

// Strings are read directly and other objects through the buffer protocol, which raises if
// unsupported. The lexer receives a pointer into the source object's storage, as no copy is made
// here.
ov_lexer_t *lexer_for_source(ov_obj_t source) {
    ov_buffer_info_t info;
    size_t len;
    const char *text;
    if (ov_obj_is_str(source)) {
        text = ov_obj_str_get_data(source, &len);
    } else {
        ov_get_buffer_raise(source, &info, OV_BUFFER_READ);
        text = (const char *)info.buf;
        len = info.len;
    }
    return ov_lexer_new_from_str_len(OV_QSTR__lt_string_gt_, text, len, 0);
}

// The mode is checked before the lexer or any object is created, so a bad one raises ValueError
// with nothing to undo.
ov_obj_t builtin_compile(size_t n_args, const ov_obj_t *args) {
    qstr mode = ov_obj_str_get_qstr(args[2]);
    ov_parse_input_kind_t kind;
    if (mode == OV_QSTR_exec) {
        kind = OV_PARSE_FILE_INPUT;
    } else if (mode == OV_QSTR_eval) {
        kind = OV_PARSE_EVAL_INPUT;
    } else if (mode == OV_QSTR_single) {
        kind = OV_PARSE_SINGLE_INPUT;
    } else {
        ov_raise_ValueError(OV_ERROR_TEXT("bad compile mode"));
    }
    ov_lexer_t *lex = lexer_for_source(args[0]);
    // Replaces the generic source name set by lexer_for_source with the caller's file name, before
    // the compiler takes the lexer.
    lex->source_name = ov_obj_str_get_qstr(args[1]);
    code_obj_t *code = ov_obj_malloc(code_obj_t, &code_type);
    code->holder = ov_obj_malloc(ov_obj_module_t, &ov_type_module);
    code->holder->globals = ov_globals_get();
    // Gives the field a defined value first, because compiling can raise or allocate while the
    // code object already exists.
    code->fun = OV_NULL_OBJ;
    code->fun = ov_compile_source(lex, kind, OV_OBJ_FROM_PTR(code->holder), kind == OV_PARSE_SINGLE_INPUT);
    return OV_OBJ_FROM_PTR(code);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_compile_obj, 3, 6, builtin_compile);

// Runs source text or a compiled code object in the chosen dictionaries. Source is parsed as kind
// says; a code object had its kind fixed when it was compiled, so kind does not affect it.
ov_obj_t eval_exec(size_t n_args, const ov_obj_t *args, ov_parse_input_kind_t kind) {
    ov_obj_dict_t *globals = ov_globals_get();
    ov_obj_dict_t *locals = ov_locals_get();
    // Both dictionaries are checked before either is used. None means not given, and subclasses of
    // dict are refused because the test is exact.
    for (size_t i = 1; i < n_args && i < 3; ++i) {
        if (args[i] != ov_const_none && !ov_obj_is_exact_type(args[i], &ov_type_dict)) {
            ov_raise_o(ov_obj_new_exception(&ov_type_TypeError));
        }
    }
    // A globals dictionary given alone serves as locals too; an explicit locals then replaces just
    // that half. With None for globals and a dictionary for locals, the current globals stay in
    // use.
    if (n_args > 1 && args[1] != ov_const_none) {
        globals = (ov_obj_dict_t *)OV_OBJ_TO_PTR(args[1]);
        locals = globals;
    }
    if (n_args > 2 && args[2] != ov_const_none) {
        locals = (ov_obj_dict_t *)OV_OBJ_TO_PTR(args[2]);
    }
    if (ov_obj_is_exact_type(args[0], &code_type)) {
        code_obj_t *code = (code_obj_t *)OV_OBJ_TO_PTR(args[0]);
        code->holder->globals = globals;
        // Saved before the jump point is set and not changed after it, so these values are still
        // valid when an exception lands there.
        ov_obj_dict_t *old_globals = ov_globals_get();
        ov_obj_dict_t *old_locals = ov_locals_get();
        ov_state_ctx.thread.dict_globals = globals;
        ov_state_ctx.thread.dict_locals = locals;
        nlr_buf_t nlr;
        // The first return is zero and runs the code; a raised exception returns here again with a
        // non-zero value and skips this block. Both ways out must put the old dictionaries back,
        // or the caller would go on running in the wrong namespaces.
        if (nlr_push(&nlr) == 0) {
            ov_obj_t ret = ov_call_function_0(code->fun);
            // The handler is removed as soon as the call succeeds, since it refers to this stack
            // frame and must not outlive it.
            nlr_pop();
            ov_state_ctx.thread.dict_globals = old_globals;
            ov_state_ctx.thread.dict_locals = old_locals;
            return ret;
        }
        ov_state_ctx.thread.dict_globals = old_globals;
        ov_state_ctx.thread.dict_locals = old_locals;
        // Raises the caught exception again, after the namespaces are restored, so outer handlers
        // see the caller's state.
        nlr_jump(nlr.ret_val);
    }
    return ov_parse_compile_execute(lexer_for_source(args[0]), kind, globals, locals);
}

ov_obj_t builtin_eval(size_t n_args, const ov_obj_t *args) { return eval_exec(n_args, args, OV_PARSE_EVAL_INPUT); }
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_eval_obj, 1, 3, builtin_eval);

ov_obj_t builtin_exec(size_t n_args, const ov_obj_t *args) {
    // The result of running the code is dropped, so exec returns None even for a code object that
    // was compiled in eval mode.
    eval_exec(n_args, args, OV_PARSE_FILE_INPUT);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_exec_obj, 1, 3, builtin_exec);

// ---- input ---------------------------------------------------------------------------------

ov_obj_t builtin_input(size_t n_args, const ov_obj_t *args) {
    if (n_args == 1) {
        ov_obj_print_helper(&ov_plat_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = ov_input_line_hook != nullptr ? ov_input_line_hook(&line) : readline(&line, "");
    // A result of 3 becomes KeyboardInterrupt, and whatever was typed is discarded.
    if (ret == 3) {
        ov_raise_o(ov_obj_new_exception(&ov_type_KeyboardInterrupt));
    }
    // A result of 4 counts as end of input just when the line is empty; if text was already typed,
    // that text is returned as the line.
    if (ret == 4 && vstr_len(&line) == 0) {
        ov_raise_o(ov_obj_new_exception(&ov_type_EOFError));
    }
    return ov_obj_new_str_from_vstr(&line);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_input_obj, 0, 1, builtin_input);

}  // namespace

// Optional replacement for readline in builtin_input; null selects readline. A hook must append
// the text to the given buffer and use the same results: 3 for interrupt, 4 for end of input.
int (*ov_input_line_hook)(vstr_t *line) = nullptr;

// ---- the table -----------------------------------------------------------------------------

#define BUILTIN_TYPE(name) {OV_ROM_QSTR(OV_QSTR_##name), OV_ROM_PTR(&ov_type_##name)}
// Pastes the Python name into both the interned key and the wrapper's identifier, so a function
// called foo must have a wrapper named builtin_foo_obj.
#define BUILTIN_FUN(name) {OV_ROM_QSTR(OV_QSTR_##name), OV_ROM_PTR(&builtin_##name##_obj)}

// Entries hold addresses of objects with static storage, so the table can be constant data. A new
// builtin needs its function, its wrapper object and an entry here.
static const ov_rom_map_elem_t builtins_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_builtins)},
#ifdef OV_HAVE_BUILD_CLASS
    {OV_ROM_QSTR(OV_QSTR___build_class__), OV_ROM_PTR(&ov_builtin___build_class___obj)},
#endif
    {OV_ROM_QSTR(OV_QSTR___import__), OV_ROM_PTR(&ov_builtin___import___obj)},
    BUILTIN_FUN(__repl_print__),

    BUILTIN_TYPE(bool),
    BUILTIN_TYPE(bytes),
    BUILTIN_TYPE(complex),
    BUILTIN_TYPE(dict),
    BUILTIN_TYPE(enumerate),
    BUILTIN_TYPE(filter),
    BUILTIN_TYPE(float),
    BUILTIN_TYPE(frozenset),
    BUILTIN_TYPE(int),
    BUILTIN_TYPE(list),
    BUILTIN_TYPE(map),
    BUILTIN_TYPE(object),
    BUILTIN_TYPE(range),
    BUILTIN_TYPE(reversed),
    BUILTIN_TYPE(set),
    BUILTIN_TYPE(slice),
    BUILTIN_TYPE(str),
    BUILTIN_TYPE(tuple),
    BUILTIN_TYPE(type),
    BUILTIN_TYPE(zip),

    {OV_ROM_QSTR(OV_QSTR_Ellipsis), OV_ROM_PTR(&ov_const_ellipsis_obj)},
    {OV_ROM_QSTR(OV_QSTR_NotImplemented), OV_ROM_PTR(&ov_const_notimplemented_obj)},

    BUILTIN_FUN(abs),
    BUILTIN_FUN(all),
    BUILTIN_FUN(any),
    BUILTIN_FUN(bin),
    BUILTIN_FUN(callable),
    BUILTIN_FUN(compile),
    BUILTIN_FUN(chr),
    BUILTIN_FUN(delattr),
    BUILTIN_FUN(dir),
    BUILTIN_FUN(divmod),
    BUILTIN_FUN(eval),
    BUILTIN_FUN(exec),
    BUILTIN_FUN(getattr),
    BUILTIN_FUN(setattr),
    BUILTIN_FUN(globals),
    BUILTIN_FUN(hasattr),
    BUILTIN_FUN(hash),
    {OV_ROM_QSTR(OV_QSTR_help), OV_ROM_PTR(&ov_builtin_help_obj)},
    BUILTIN_FUN(hex),
    BUILTIN_FUN(id),
    BUILTIN_FUN(input),
    BUILTIN_FUN(isinstance),
    BUILTIN_FUN(issubclass),
    BUILTIN_FUN(iter),
    BUILTIN_FUN(len),
    BUILTIN_FUN(locals),
    BUILTIN_FUN(max),
    BUILTIN_FUN(min),
    BUILTIN_FUN(next),
    BUILTIN_FUN(oct),
    BUILTIN_FUN(ord),
    BUILTIN_FUN(pow),
    BUILTIN_FUN(print),
    BUILTIN_FUN(repr),
    BUILTIN_FUN(round),
    BUILTIN_FUN(sorted),
    BUILTIN_FUN(sum),

    BUILTIN_TYPE(BaseException),
    BUILTIN_TYPE(ArithmeticError),
    BUILTIN_TYPE(AssertionError),
    BUILTIN_TYPE(AttributeError),
    BUILTIN_TYPE(BrokenPipeError),
    BUILTIN_TYPE(ConnectionError),
    BUILTIN_TYPE(EOFError),
    BUILTIN_TYPE(Exception),
    BUILTIN_TYPE(FutureWarning),
    BUILTIN_TYPE(GeneratorExit),
    BUILTIN_TYPE(ImportError),
    BUILTIN_TYPE(IndentationError),
    BUILTIN_TYPE(IndexError),
    BUILTIN_TYPE(KeyboardInterrupt),
    BUILTIN_TYPE(KeyError),
    BUILTIN_TYPE(LookupError),
    BUILTIN_TYPE(MemoryError),
    BUILTIN_TYPE(NameError),
    BUILTIN_TYPE(NotImplementedError),
    BUILTIN_TYPE(OSError),
    BUILTIN_TYPE(OverflowError),
    BUILTIN_TYPE(ReloadException),
    BUILTIN_TYPE(RuntimeError),
    BUILTIN_TYPE(StopAsyncIteration),
    BUILTIN_TYPE(StopIteration),
    BUILTIN_TYPE(SyntaxError),
    BUILTIN_TYPE(SystemExit),
    BUILTIN_TYPE(TimeoutError),
    BUILTIN_TYPE(TypeError),
    BUILTIN_TYPE(UnicodeError),
    BUILTIN_TYPE(ValueError),
    BUILTIN_TYPE(Warning),
    BUILTIN_TYPE(ZeroDivisionError),

    {OV_ROM_QSTR(OV_QSTR_help), OV_ROM_PTR(&ov_builtin_help_obj)},
    BUILTIN_FUN(input),
};

OV_MODULE_CONST_DICT(ov_module_builtins_globals, builtins_table);

// The cast drops const because the module structure holds a plain dictionary pointer. The
// dictionary must still not be written through it.
const ov_obj_module_t ov_module_builtins = {{&ov_type_module}, (ov_obj_dict_t *)&ov_module_builtins_globals};

// Records a runtime value for a builtin name without touching the constant table. The dictionary
// is created on the first store, so it stays null until something is overridden; storing the same
// name again replaces the earlier value.
void ov_builtins_override_store(qstr name, ov_obj_t value) {
    if (OV_STATE_VM(ov_module_builtins_override_dict) == nullptr) {
        OV_STATE_VM(ov_module_builtins_override_dict) = (ov_obj_dict_t *)OV_OBJ_TO_PTR(ov_obj_new_dict(1));
    }
    ov_obj_dict_store(OV_OBJ_FROM_PTR(OV_STATE_VM(ov_module_builtins_override_dict)), ov_obj_new_qstr(name), value);
}
