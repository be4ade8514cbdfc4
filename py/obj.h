// The object model: the one-word value encoding, object headers, the type record with its
// compact slot table, operator numbers, the buffer protocol and the generic operations that
// work on any object through its type.
//
// Word encoding (tests made in this order):
//   bit 0 = 1                           small int, value = word >> 1 (signed, 31 bits)
//   low 2 bits = 00                     pointer to a record whose first word is its type
//   (word & 0xff800007) == 6, bit 3 = 0 interned string, number = word >> 4
//   (word & 0xff800007) == 6, bit 3 = 1 immediate (None 0x0e, False 0x1e, True 0x3e)
//   low 2 bits = 10, anything else      single-precision float packed into 30 bits
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "py/ovconfig.h"
#include "py/misc.h"
#include "py/qstr.h"
#include "py/float32.h"
#include "py/smallint.h"

typedef void *ov_obj_t;
typedef const void *ov_const_obj_t;

struct ov_obj_type_t;
struct ov_print_t;

// ---- fixed words -------------------------------------------------------------------------

// No object: absent value, failed lookup, end of iteration, delete request in subscr.
#define OV_OBJ_NULL_WORD ((uintptr_t)0)
#define OV_NULL_OBJ ((ov_obj_t)0)
// Load request in subscr, continue-lookup flag in attr handlers; never a real object.
#define OV_SENTINEL_OBJ ((ov_obj_t)4)

#define OV_OBJ_IMMEDIATE_WORD(v) (((uintptr_t)(v) << 4) | 0xe)
#define OV_OBJ_NONE_WORD OV_OBJ_IMMEDIATE_WORD(0)   // 0x0e
#define OV_OBJ_FALSE_WORD OV_OBJ_IMMEDIATE_WORD(1)  // 0x1e
#define OV_OBJ_TRUE_WORD OV_OBJ_IMMEDIATE_WORD(3)   // 0x3e
#define ov_const_none ((ov_obj_t)OV_OBJ_NONE_WORD)
#define ov_const_false ((ov_obj_t)OV_OBJ_FALSE_WORD)
#define ov_const_true ((ov_obj_t)OV_OBJ_TRUE_WORD)

// The one quiet NaN every NaN is stored as; decodes to 0x7fc00000.
#define OV_OBJ_FLOAT_NAN_WORD ((uintptr_t)OV_FLOAT_NAN_WORD)

// Small-int range (OV_SMALL_INT_MIN/MAX, ov_small_int_fits) comes from py/smallint.h.

// ---- encoding helpers --------------------------------------------------------------------

static inline uintptr_t ov_obj_word(ov_const_obj_t o) { return (uintptr_t)o; }
static inline ov_obj_t ov_obj_from_word(uintptr_t w) { return (ov_obj_t)w; }

static inline bool ov_obj_is_small_int(ov_const_obj_t o) { return (ov_obj_word(o) & 1) != 0; }
static inline ov_int_t ov_obj_small_int_value(ov_const_obj_t o) {
    return ((ov_int_t)ov_obj_word(o)) >> 1;
}
// The caller guarantees ov_small_int_fits(v).
static inline ov_obj_t ov_obj_new_small_int(ov_int_t v) {
    return ov_obj_from_word(((uintptr_t)v << 1) | 1);
}

static inline bool ov_obj_is_qstr(ov_const_obj_t o) {
    return (ov_obj_word(o) & 0xff80000f) == 6;
}
static inline qstr ov_obj_qstr_value(ov_const_obj_t o) { return (qstr)(ov_obj_word(o) >> 4); }
static inline ov_obj_t ov_obj_new_qstr(qstr q) { return ov_obj_from_word(((uintptr_t)q << 4) | 6); }

static inline bool ov_obj_is_immediate_obj(ov_const_obj_t o) {
    return (ov_obj_word(o) & 0xff80000f) == 0xe;
}
static inline uintptr_t ov_obj_immediate_obj_value(ov_const_obj_t o) { return ov_obj_word(o) >> 4; }
static inline ov_obj_t ov_obj_new_immediate_obj(uintptr_t v) {
    return ov_obj_from_word(OV_OBJ_IMMEDIATE_WORD(v));
}
static inline bool ov_obj_is_bool(ov_const_obj_t o) {
    return ov_obj_word(o) == OV_OBJ_FALSE_WORD || ov_obj_word(o) == OV_OBJ_TRUE_WORD;
}
static inline ov_obj_t ov_obj_new_bool(bool b) { return b ? ov_const_true : ov_const_false; }

// A packed float: low 2 bits 10, and not one of the qstr/immediate words.
static inline bool ov_obj_is_float(ov_const_obj_t o) {
    uintptr_t w = ov_obj_word(o);
    return (w & 3) == 2 && (w & 0xff800007) != 6;
}
// Packs and unpacks a float; the encoding itself lives in py/float32.h.
static inline ov_obj_t ov_obj_new_float(float f) { return ov_obj_from_word(ov_float_to_word(f)); }
static inline float ov_obj_float_value(ov_const_obj_t o) {
    return ov_float_from_word((ov_uint_t)ov_obj_word(o));
}

static inline bool ov_obj_is_obj(ov_const_obj_t o) { return (ov_obj_word(o) & 3) == 0; }

#define OV_OBJ_TO_PTR(o) ((void *)(o))
#define OV_OBJ_FROM_PTR(p) ((ov_obj_t)(p))
// A constant record (type, module, function) as an object word in a constant table.
#define OV_ROM_PTR(p) ((ov_obj_t)(uintptr_t)(p))
#define OV_ROM_QSTR(q) ((ov_obj_t)(((uintptr_t)(q) << 4) | 6))
#define OV_ROM_INT(v) ((ov_obj_t)(((uintptr_t)(v) << 1) | 1))
#define OV_ROM_NONE ov_const_none
#define OV_ROM_FALSE ov_const_false
#define OV_ROM_TRUE ov_const_true

// ---- object header -----------------------------------------------------------------------

struct ov_obj_base_t {
    const ov_obj_type_t *type;
};

// True when o is a record whose type is t (exact match, no subclass test).
#define ov_obj_is_exact_type(o, t) \
    (ov_obj_is_obj(o) && ((const ov_obj_base_t *)OV_OBJ_TO_PTR(o))->type == (t))

// ---- operations --------------------------------------------------------------------------

typedef enum : uint8_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
} ov_print_kind_t;

typedef enum : uint8_t {
    OV_UNARY_OP_POSITIVE = 0,
    OV_UNARY_OP_NEGATIVE = 1,
    OV_UNARY_OP_INVERT = 2,
    OV_UNARY_OP_NOT = 3,
    OV_UNARY_OP_BOOL = 4,
    OV_UNARY_OP_LEN = 5,
    OV_UNARY_OP_HASH = 6,
    OV_UNARY_OP_ABS = 7,
    OV_UNARY_OP_INT_MAYBE = 8,
    OV_UNARY_OP_FLOAT_MAYBE = 9,
    OV_UNARY_OP_COMPLEX_MAYBE = 10,
    OV_UNARY_OP_SIZEOF = 11,
    OV_UNARY_OP_NUM = 12,
} ov_unary_op_t;

// Stored in bytecode, so fixed: in-place = plain - 13, reversed = plain + 15.
typedef enum : uint8_t {
    OV_BINARY_OP_LESS = 0,
    OV_BINARY_OP_MORE = 1,
    OV_BINARY_OP_EQUAL = 2,
    OV_BINARY_OP_LESS_EQUAL = 3,
    OV_BINARY_OP_MORE_EQUAL = 4,
    OV_BINARY_OP_NOT_EQUAL = 5,
    OV_BINARY_OP_IN = 6,
    OV_BINARY_OP_IS = 7,
    OV_BINARY_OP_EXCEPTION_MATCH = 8,

    OV_BINARY_OP_INPLACE_OR = 9,
    OV_BINARY_OP_INPLACE_XOR = 10,
    OV_BINARY_OP_INPLACE_AND = 11,
    OV_BINARY_OP_INPLACE_LSHIFT = 12,
    OV_BINARY_OP_INPLACE_RSHIFT = 13,
    OV_BINARY_OP_INPLACE_ADD = 14,
    OV_BINARY_OP_INPLACE_SUBTRACT = 15,
    OV_BINARY_OP_INPLACE_MULTIPLY = 16,
    OV_BINARY_OP_INPLACE_MAT_MULTIPLY = 17,
    OV_BINARY_OP_INPLACE_FLOOR_DIVIDE = 18,
    OV_BINARY_OP_INPLACE_TRUE_DIVIDE = 19,
    OV_BINARY_OP_INPLACE_MODULO = 20,
    OV_BINARY_OP_INPLACE_POWER = 21,

    OV_BINARY_OP_OR = 22,
    OV_BINARY_OP_XOR = 23,
    OV_BINARY_OP_AND = 24,
    OV_BINARY_OP_LSHIFT = 25,
    OV_BINARY_OP_RSHIFT = 26,
    OV_BINARY_OP_ADD = 27,
    OV_BINARY_OP_SUBTRACT = 28,
    OV_BINARY_OP_MULTIPLY = 29,
    OV_BINARY_OP_MAT_MULTIPLY = 30,
    OV_BINARY_OP_FLOOR_DIVIDE = 31,
    OV_BINARY_OP_TRUE_DIVIDE = 32,
    OV_BINARY_OP_MODULO = 33,
    OV_BINARY_OP_POWER = 34,

    OV_BINARY_OP_DIVMOD = 35,
    OV_BINARY_OP_CONTAINS = 36,

    OV_BINARY_OP_REVERSE_OR = 37,
    OV_BINARY_OP_REVERSE_XOR = 38,
    OV_BINARY_OP_REVERSE_AND = 39,
    OV_BINARY_OP_REVERSE_LSHIFT = 40,
    OV_BINARY_OP_REVERSE_RSHIFT = 41,
    OV_BINARY_OP_REVERSE_ADD = 42,
    OV_BINARY_OP_REVERSE_SUBTRACT = 43,
    OV_BINARY_OP_REVERSE_MULTIPLY = 44,
    OV_BINARY_OP_REVERSE_MAT_MULTIPLY = 45,
    OV_BINARY_OP_REVERSE_FLOOR_DIVIDE = 46,
    OV_BINARY_OP_REVERSE_TRUE_DIVIDE = 47,
    OV_BINARY_OP_REVERSE_MODULO = 48,
    OV_BINARY_OP_REVERSE_POWER = 49,

    OV_BINARY_OP_NOT_IN = 50,
    OV_BINARY_OP_IS_NOT = 51,
    OV_BINARY_OP_NUM = 52,
} ov_binary_op_t;

#define OV_BINARY_OP_INPLACE_DISTANCE 13
#define OV_BINARY_OP_REVERSE_DISTANCE 15

// ---- buffer protocol ---------------------------------------------------------------------

#define OV_BUFFER_READ 1
#define OV_BUFFER_WRITE 2
#define OV_BUFFER_RW 3
#define OV_BUFFER_RAISE_IF_UNSUPPORTED 4

struct ov_buffer_info_t {
    void *buf;
    size_t len;      // bytes
    int typecode;    // array type code, 'B' for plain bytes
};

// Caller-provided room for a small iterator built without allocating.
struct ov_obj_iter_buf_t {
    ov_obj_base_t base;
    ov_obj_t buf[3];
};

// ---- slot function signatures ------------------------------------------------------------

typedef ov_obj_t (*ov_make_new_fun_t)(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                      const ov_obj_t *args);
typedef void (*ov_print_fun_t)(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind);
typedef ov_obj_t (*ov_call_fun_t)(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args);
typedef ov_obj_t (*ov_unary_op_fun_t)(ov_unary_op_t op, ov_obj_t o);
typedef ov_obj_t (*ov_binary_op_fun_t)(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
typedef void (*ov_attr_fun_t)(ov_obj_t self, qstr attr, ov_obj_t *dest);
typedef ov_obj_t (*ov_subscr_fun_t)(ov_obj_t self, ov_obj_t index, ov_obj_t value);
typedef ov_obj_t (*ov_getiter_fun_t)(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);
typedef ov_obj_t (*ov_iternext_fun_t)(ov_obj_t self);
typedef int (*ov_buffer_fun_t)(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags);

struct ov_getiter_iternext_custom_t {
    ov_getiter_fun_t getiter;
    ov_iternext_fun_t iternext;
};

struct ov_obj_dict_t;

// One entry of a type's slot array; which member is live follows from the slot it fills
// (and, for iter, from OV_TF_ITER_NEXT / OV_TF_ITER_PAIR).
union ov_type_slot_t {
    ov_make_new_fun_t make_new;
    ov_print_fun_t print;
    ov_call_fun_t call;
    ov_unary_op_fun_t unary_op;
    ov_binary_op_fun_t binary_op;
    ov_attr_fun_t attr;
    ov_subscr_fun_t subscr;
    ov_getiter_fun_t getiter;
    ov_iternext_fun_t iternext;
    const ov_getiter_iternext_custom_t *iter_pair;
    ov_buffer_fun_t buffer;
    const void *protocol;  // record whose first field is a uint16_t qstr naming the protocol
    const void *parent;    // an ov_obj_type_t, or an ov_obj_tuple_t of types
    const ov_obj_dict_t *locals_dict;
};

// ---- type record -------------------------------------------------------------------------

#define OV_TF_SUBCLASSED 0x0001
#define OV_TF_ACCESSORS 0x0002
#define OV_TF_EQ_IRREFLEXIVE 0x0004
#define OV_TF_EQ_ANY_TYPE 0x0008
#define OV_TF_EQ_OWN_NE 0x0010
#define OV_TF_BINDS_SELF 0x0020
#define OV_TF_NATIVE_FUN 0x0040
#define OV_TF_ITER_NEXT 0x0080
#define OV_TF_ITER_PAIR 0x0100
#define OV_TF_ITER_STREAM 0x0180
#define OV_TF_USER_CLASS 0x0200
#define OV_TF_STACK_SLICE 0x0400
#define OV_TF_JSON 0x0800

// 20 bytes plus 4 per present slot. A slot index of 0 means absent; n means slots[n - 1].
// Constant types are written with designated initialisers (fields in declaration order, slot
// entries in any order), e.g.
//   const ov_obj_type_t ov_type_x = {.base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_x,
//       .slot_index_print = 1, .slot_index_attr = 2,
//       .slots = {{.print = x_print}, {.attr = x_attr}}};
struct ov_obj_type_t {
    ov_obj_base_t base;  // type is ov_type_type
    uint16_t flags;
    uint16_t name;       // qstr
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    ov_type_slot_t slots[];
};
static_assert(offsetof(ov_obj_type_t, slots) == 20, "type record header is 20 bytes");

#define OV_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
// Reads slot f through member m of the slot union; the caller has checked HAS_SLOT.
#define OV_OBJ_TYPE_GET_SLOT_AS(t, f, m) ((t)->slots[(t)->slot_index_##f - 1].m)
#define OV_OBJ_TYPE_GET_SLOT(t, f) OV_OBJ_TYPE_GET_SLOT_AS(t, f, f)
#define OV_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) \
    (OV_OBJ_TYPE_HAS_SLOT(t, f) ? OV_OBJ_TYPE_GET_SLOT(t, f) : nullptr)

// ---- core records shared across the interpreter -------------------------------------------
// Laid out here because the interpreter state embeds them; their operations live with their
// types (map.h, the sequence and exception files).

struct ov_map_elem_t {
    ov_obj_t key;
    ov_obj_t value;
};
// A constant table entry: same layout as ov_map_elem_t, held in read-only data.
struct ov_rom_map_elem_t {
    ov_const_obj_t key;
    ov_const_obj_t value;
};

// Bit 0 all_keys_are_qstrs, bit 1 is_fixed, bit 2 is_ordered, bits 3..31 used.
struct ov_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    ov_map_elem_t *table;
};
static_assert(sizeof(ov_map_t) == 12, "map is three words");

struct ov_obj_dict_t {
    ov_obj_base_t base;
    ov_map_t map;
};

// Heap str and bytes: hash 0 means not computed; data is zero-terminated when owned.
struct ov_obj_str_t {
    ov_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;
};

struct ov_obj_tuple_t {
    ov_obj_base_t base;
    size_t len;
    ov_obj_t items[];
};

struct ov_obj_list_t {
    ov_obj_base_t base;
    size_t alloc;
    size_t len;
    ov_obj_t *items;
};

struct ov_obj_traceback_t {
    ov_obj_base_t base;
    uint16_t alloc;
    uint16_t len;
    size_t *data;  // triples: file qstr, line, block qstr
};

struct ov_obj_exception_t {
    ov_obj_base_t base;
    ov_obj_tuple_t *args;             // never null: the empty tuple when there are no args
    ov_obj_traceback_t *traceback;    // or the empty traceback constant
    ov_obj_t cause;
    ov_obj_t context;
    bool suppress_context;
    bool marked;
};
static_assert(sizeof(ov_obj_exception_t) == 24, "exception record is 24 bytes");

// ---- constant objects and base types -------------------------------------------------------

extern const ov_obj_type_t ov_type_type;
extern const ov_obj_type_t ov_type_object;
extern const ov_obj_type_t ov_type_NoneType;
extern const ov_obj_type_t ov_type_bool;
extern const ov_obj_type_t ov_type_int;
extern const ov_obj_type_t ov_type_float;
extern const ov_obj_type_t ov_type_str;
extern const ov_obj_type_t ov_type_bytes;
extern const ov_obj_type_t ov_type_tuple;
extern const ov_obj_type_t ov_type_list;
extern const ov_obj_type_t ov_type_dict;
extern const ov_obj_type_t ov_type_ellipsis;
extern const ov_obj_type_t ov_type_NotImplementedType;
extern const ov_obj_type_t ov_type_traceback;

struct ov_obj_singleton_t {
    ov_obj_base_t base;
};
extern const ov_obj_singleton_t ov_const_ellipsis_obj;
extern const ov_obj_singleton_t ov_const_notimplemented_obj;
extern const ov_obj_tuple_t ov_const_empty_tuple_obj;
extern const ov_obj_traceback_t ov_const_empty_traceback_obj;
#define ov_const_ellipsis OV_ROM_PTR(&ov_const_ellipsis_obj)
#define ov_const_notimplemented OV_ROM_PTR(&ov_const_notimplemented_obj)
#define ov_const_empty_tuple OV_ROM_PTR(&ov_const_empty_tuple_obj)

// The built-in exception types (BaseException and its hierarchy).
extern const ov_obj_type_t ov_type_BaseException;
extern const ov_obj_type_t ov_type_Exception;
extern const ov_obj_type_t ov_type_ArithmeticError;
extern const ov_obj_type_t ov_type_OverflowError;
extern const ov_obj_type_t ov_type_ZeroDivisionError;
extern const ov_obj_type_t ov_type_AssertionError;
extern const ov_obj_type_t ov_type_AttributeError;
extern const ov_obj_type_t ov_type_EOFError;
extern const ov_obj_type_t ov_type_ImportError;
extern const ov_obj_type_t ov_type_MemoryError;
extern const ov_obj_type_t ov_type_NameError;
extern const ov_obj_type_t ov_type_StopAsyncIteration;
extern const ov_obj_type_t ov_type_StopIteration;
extern const ov_obj_type_t ov_type_TypeError;
extern const ov_obj_type_t ov_type_LookupError;
extern const ov_obj_type_t ov_type_IndexError;
extern const ov_obj_type_t ov_type_KeyError;
extern const ov_obj_type_t ov_type_OSError;
extern const ov_obj_type_t ov_type_ConnectionError;
extern const ov_obj_type_t ov_type_BrokenPipeError;
extern const ov_obj_type_t ov_type_TimeoutError;
extern const ov_obj_type_t ov_type_RuntimeError;
extern const ov_obj_type_t ov_type_NotImplementedError;
extern const ov_obj_type_t ov_type_SyntaxError;
extern const ov_obj_type_t ov_type_IndentationError;
extern const ov_obj_type_t ov_type_ValueError;
extern const ov_obj_type_t ov_type_UnicodeError;
extern const ov_obj_type_t ov_type_Warning;
extern const ov_obj_type_t ov_type_FutureWarning;
extern const ov_obj_type_t ov_type_GeneratorExit;
extern const ov_obj_type_t ov_type_KeyboardInterrupt;
extern const ov_obj_type_t ov_type_SystemExit;
extern const ov_obj_type_t ov_type_ReloadException;

// ---- generic operations --------------------------------------------------------------------

// Allocates num_bytes (MemoryError on failure) and stores type in the header.
void *ov_obj_malloc_helper(size_t num_bytes, const ov_obj_type_t *type);
void *ov_obj_malloc_with_finaliser_helper(size_t num_bytes, const ov_obj_type_t *type);
#define ov_obj_malloc(struct_type, obj_type) \
    ((struct_type *)ov_obj_malloc_helper(sizeof(struct_type), (obj_type)))
#define ov_obj_malloc_var(struct_type, var_type, var_num, obj_type)                   \
    ((struct_type *)ov_obj_malloc_helper(sizeof(struct_type) + sizeof(var_type) * (var_num), \
                                         (obj_type)))

const ov_obj_type_t *ov_obj_get_type(ov_const_obj_t o);
const char *ov_obj_get_type_str(ov_const_obj_t o);
// An int naming the object; addresses at or above 2^31 go through the big-int path.
ov_obj_t ov_obj_id(ov_obj_t o);
ov_obj_t ov_identity(ov_obj_t o);
// True when o has a call slot (instances of user classes: once the class defines __call__).
bool ov_obj_is_callable(ov_obj_t o);

// Printing: a null word prints "(nil)"; a type without a print slot prints "<name>".
void ov_obj_print_helper(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind);

bool ov_obj_is_true(ov_obj_t o);
// op is OV_BINARY_OP_EQUAL or OV_BINARY_OP_NOT_EQUAL; the result is True or False.
ov_obj_t ov_obj_equal_not_equal(ov_binary_op_t op, ov_obj_t o1, ov_obj_t o2);
bool ov_obj_equal(ov_obj_t o1, ov_obj_t o2);

// A small int length, or OV_NULL_OBJ when the object has none.
ov_obj_t ov_obj_len_maybe(ov_obj_t o);
ov_obj_t ov_obj_len(ov_obj_t o);
// value: OV_SENTINEL_OBJ loads, OV_NULL_OBJ deletes, anything else stores.
ov_obj_t ov_obj_subscr(ov_obj_t o, ov_obj_t index, ov_obj_t value);

// Integer and float extraction; the plain forms raise TypeError when o does not convert.
bool ov_obj_get_int_maybe(ov_const_obj_t o, ov_int_t *value);
ov_int_t ov_obj_get_int(ov_const_obj_t o);
ov_int_t ov_obj_get_int_truncated(ov_const_obj_t o);
bool ov_obj_get_float_maybe(ov_obj_t o, float *value);
float ov_obj_get_float(ov_obj_t o);

// Normalises an index into a container of length len (negative counts from the end).
size_t ov_get_index(const ov_obj_type_t *type, size_t len, ov_obj_t index, bool is_slice);

// Buffer protocol: flags are OV_BUFFER_READ/WRITE, plus OV_BUFFER_RAISE_IF_UNSUPPORTED.
bool ov_get_buffer(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags);
void ov_get_buffer_raise(ov_obj_t obj, ov_buffer_info_t *bufinfo, ov_uint_t flags);

// The type's protocol record when its first field names the protocol `name`, else null.
const void *ov_proto_get(uint16_t name, ov_const_obj_t o);
const void *ov_proto_get_or_throw(uint16_t name, ov_const_obj_t o);

// Iterator whose record holds its own next function after the header (in obj.cpp).
extern const ov_obj_type_t ov_type_polymorph_iter;
// Iterates any object with a length and a subscr slot, in the caller's iterator buffer.
ov_obj_t ov_obj_generic_subscript_getiter(ov_obj_t o, ov_obj_iter_buf_t *iter_buf);

// ---- big-int hooks -----------------------------------------------------------------------
// The arbitrary-precision int lives with the integer code; until it registers these, values
// outside the small-int range cannot be made and ov_obj_id raises OverflowError for addresses
// of 2^31 and above.
typedef ov_obj_t (*ov_obj_new_int_from_uint_fun_t)(ov_uint_t value);
extern ov_obj_new_int_from_uint_fun_t ov_obj_new_int_from_uint_hook;
