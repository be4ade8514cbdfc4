// The bytecode format: opcode numbers, operand kinds, the variable-length integer and jump
// encodings, the function prelude (signature and sizes), the code-info section with its line
// table, and a checker for untrusted bytecode. The emitter, the interpreter loop, the
// disassembler and the .ovy loader all encode and decode through this one header.
//
// Function data, in order:
//   signature   S (state slots - 1), E (exception entries), F (scope flags), A (positional
//               parameters), K (keyword-only parameters), D (positional defaults), packed bit by
//               bit: first byte  m SSSS E AA, each next byte  m F SS K A E D  (m: more follows)
//   sizes       I (code-info bytes), C (cell bytes): each byte m IIIIII C
//   code info   name index, one index per parameter (A + K), then the line table
//   cells       C bytes, local numbers turned into cells on entry
//   bytecode
//
// Unsigned integers are big-endian 7-bit groups, bit 0x80 on every byte but the last. Jump
// operands are relative to the end of the whole instruction: one byte when bit 0x80 is clear,
// else two (0x80 | low 7 bits, then bits 7..14). Signed jumps store offset + 0x40 (one byte) or
// offset + 0x4000 (two bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"

// ---- opcodes ---------------------------------------------------------------------------------

#define OV_BC_LOAD_CONST_STRING 0x10
#define OV_BC_LOAD_NAME 0x11
#define OV_BC_LOAD_GLOBAL 0x12
#define OV_BC_LOAD_ATTR 0x13
#define OV_BC_LOAD_METHOD 0x14
#define OV_BC_LOAD_SUPER_METHOD 0x15
#define OV_BC_STORE_NAME 0x16
#define OV_BC_STORE_GLOBAL 0x17
#define OV_BC_STORE_ATTR 0x18
#define OV_BC_DELETE_NAME 0x19
#define OV_BC_DELETE_GLOBAL 0x1a
#define OV_BC_IMPORT_NAME 0x1b
#define OV_BC_IMPORT_FROM 0x1c

#define OV_BC_MAKE_CLOSURE 0x20
#define OV_BC_MAKE_CLOSURE_DEFARGS 0x21
#define OV_BC_LOAD_CONST_SMALL_INT 0x22
#define OV_BC_LOAD_CONST_OBJ 0x23
#define OV_BC_LOAD_FAST_N 0x24
#define OV_BC_LOAD_DEREF 0x25
#define OV_BC_STORE_FAST_N 0x26
#define OV_BC_STORE_DEREF 0x27
#define OV_BC_DELETE_FAST 0x28
#define OV_BC_DELETE_DEREF 0x29
#define OV_BC_BUILD_TUPLE 0x2a
#define OV_BC_BUILD_LIST 0x2b
#define OV_BC_BUILD_MAP 0x2c
#define OV_BC_BUILD_SET 0x2d
#define OV_BC_BUILD_SLICE 0x2e
#define OV_BC_STORE_COMP 0x2f
#define OV_BC_UNPACK_SEQUENCE 0x30
#define OV_BC_UNPACK_EX 0x31
#define OV_BC_MAKE_FUNCTION 0x32
#define OV_BC_MAKE_FUNCTION_DEFARGS 0x33
#define OV_BC_CALL_FUNCTION 0x34
#define OV_BC_CALL_FUNCTION_VAR_KW 0x35
#define OV_BC_CALL_METHOD 0x36
#define OV_BC_CALL_METHOD_VAR_KW 0x37

#define OV_BC_UNWIND_JUMP 0x40
#define OV_BC_JUMP 0x42
#define OV_BC_POP_JUMP_IF_TRUE 0x43
#define OV_BC_POP_JUMP_IF_FALSE 0x44
#define OV_BC_JUMP_IF_TRUE_OR_POP 0x45
#define OV_BC_JUMP_IF_FALSE_OR_POP 0x46
#define OV_BC_SETUP_WITH 0x47
#define OV_BC_SETUP_EXCEPT 0x48
#define OV_BC_SETUP_FINALLY 0x49
#define OV_BC_POP_EXCEPT_JUMP 0x4a
#define OV_BC_FOR_ITER 0x4b

#define OV_BC_LOAD_CONST_FALSE 0x50
#define OV_BC_LOAD_CONST_NONE 0x51
#define OV_BC_LOAD_CONST_TRUE 0x52
#define OV_BC_LOAD_NULL 0x53
#define OV_BC_LOAD_BUILD_CLASS 0x54
#define OV_BC_LOAD_SUBSCR 0x55
#define OV_BC_STORE_SUBSCR 0x56
#define OV_BC_DUP_TOP 0x57
#define OV_BC_DUP_TOP_TWO 0x58
#define OV_BC_POP_TOP 0x59
#define OV_BC_ROT_TWO 0x5a
#define OV_BC_ROT_THREE 0x5b
#define OV_BC_WITH_CLEANUP 0x5c
#define OV_BC_END_FINALLY 0x5d
#define OV_BC_GET_ITER 0x5e
#define OV_BC_GET_ITER_STACK 0x5f
#define OV_BC_STORE_MAP 0x62
#define OV_BC_RETURN_VALUE 0x63
#define OV_BC_RAISE_LAST 0x64
#define OV_BC_RAISE_OBJ 0x65
#define OV_BC_RAISE_FROM 0x66
#define OV_BC_YIELD_VALUE 0x67
#define OV_BC_YIELD_FROM 0x68
#define OV_BC_IMPORT_STAR 0x69

// One-byte opcodes carrying their operand in the opcode.
#define OV_BC_LOAD_CONST_SMALL_INT_MULTI 0x70  // pushes opcode - 0x80: -16 .. 47
#define OV_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS 0x80
#define OV_BC_LOAD_CONST_SMALL_INT_MULTI_LAST 0xaf
#define OV_BC_LOAD_FAST_MULTI 0xb0   // local 0 .. 15
#define OV_BC_STORE_FAST_MULTI 0xc0  // local 0 .. 15
#define OV_BC_UNARY_OP_MULTI 0xd0    // 4 operations
#define OV_BC_BINARY_OP_MULTI 0xd7   // 35 operations
#define OV_BC_FAST_MULTI_NUM 16
#define OV_BC_UNARY_OP_MULTI_NUM 4
#define OV_BC_BINARY_OP_MULTI_NUM 35

// UNWIND_JUMP depth byte: entries to unwind in the low 7 bits; this bit drops a for-loop's four
// iterator slots at the destination.
#define OV_BC_UNWIND_ITER_FLAG 0x80
#define OV_BC_UNWIND_DEPTH_MAX 0x7f
// Scope flags that reach the prelude.
#define OV_BC_SCOPE_FLAG_GENERATOR 0x01
#define OV_BC_SCOPE_FLAG_VARKEYWORDS 0x02
#define OV_BC_SCOPE_FLAG_VARARGS 0x04
#define OV_BC_SCOPE_FLAG_DEFKWARGS 0x08
#define OV_BC_SCOPE_FLAG_ASYNC 0x10
#define OV_BC_SCOPE_FLAG_MASK 0x1f

// STORE_COMP kinds (operand = index * 4 + kind).
#define OV_BC_STORE_COMP_LIST 0
#define OV_BC_STORE_COMP_DICT 1
#define OV_BC_STORE_COMP_SET 2

// ---- operand kinds -----------------------------------------------------------------------

typedef enum : uint8_t {
    OV_BC_OPERAND_INVALID = 0,  // the byte is not an opcode
    OV_BC_OPERAND_NONE,
    OV_BC_OPERAND_QSTR,
    OV_BC_OPERAND_UINT,
    OV_BC_OPERAND_LOCAL,       // uint local number
    OV_BC_OPERAND_SINT,
    OV_BC_OPERAND_CONST,
    OV_BC_OPERAND_CHILD,
    OV_BC_OPERAND_CHILD_BYTE,  // child index, then the closed-over cell count
    OV_BC_OPERAND_SJUMP,
    OV_BC_OPERAND_SJUMP_BYTE,  // UNWIND_JUMP: signed jump, then the depth byte
    OV_BC_OPERAND_UJUMP,
} ov_bc_operand_kind_t;

// Operand kind of an opcode byte (OV_BC_OPERAND_INVALID for the holes in the opcode space).
ov_bc_operand_kind_t ov_bc_operand_kind(uint8_t op);
// Mnemonic without the OV_BC_ prefix; the multi-opcode families share their family's name.
const char *ov_bc_opcode_name(uint8_t op);

// ---- variable-length integers ------------------------------------------------------------

#define OV_ENCODE_UINT_MAX_BYTES ((sizeof(ov_uint_t) * 8 + 6) / 7)

// Bytes ov_encode_uint writes for val.
size_t ov_encode_uint_len(ov_uint_t val);
// Writes val at buf (room for ov_encode_uint_len bytes); returns the bytes written.
size_t ov_encode_uint(uint8_t *buf, ov_uint_t val);
// Decodes at *ptr and advances it. Trusted data only: no end check.
ov_uint_t ov_decode_uint(const uint8_t **ptr);
ov_uint_t ov_decode_uint_value(const uint8_t *ptr);
const uint8_t *ov_decode_uint_skip(const uint8_t *ptr);
// Untrusted data: false when the integer runs past end or does not fit a machine word.
bool ov_decode_uint_checked(const uint8_t **ptr, const uint8_t *end, ov_uint_t *val);

// Signed small-integer operand (sign in bit 0x40 of the first group).
size_t ov_encode_sint_len(ov_int_t val);
size_t ov_encode_sint(uint8_t *buf, ov_int_t val);
ov_int_t ov_decode_sint(const uint8_t **ptr);
bool ov_decode_sint_checked(const uint8_t **ptr, const uint8_t *end, ov_int_t *val);

// ---- jumps -------------------------------------------------------------------------------

#define OV_BC_JUMP_TWO_BYTE_MAX 0x7fff

static inline bool ov_bc_is_signed_jump(uint8_t op) {
    return op == OV_BC_UNWIND_JUMP || (op >= OV_BC_JUMP && op <= OV_BC_POP_JUMP_IF_FALSE);
}
// True when offset fits the one-byte form of a signed or unsigned jump.
bool ov_bc_jump_fits_one_byte(ov_int_t offset, bool is_signed);
// Writes the operand in the requested form (1 or 2 bytes). Returns false when the offset does
// not fit that form (the bytes are then written wrapped and must not be used).
bool ov_bc_encode_jump(uint8_t *buf, ov_int_t offset, bool is_signed, size_t form);
// Decodes a jump operand at *ptr and advances it past the operand.
ov_int_t ov_bc_decode_jump(const uint8_t **ptr, bool is_signed);

// ---- prelude -----------------------------------------------------------------------------

struct ov_bc_prelude_t {
    size_t n_state;        // S + 1
    size_t n_exc_stack;    // E
    size_t scope_flags;    // F
    size_t n_pos_args;     // A
    size_t n_kwonly_args;  // K
    size_t n_def_pos_args; // D
    size_t n_info;         // I
    size_t n_cell;         // C
};

// Longest signature and size sections the encoders produce for fields below 2^16 (K, D and
// the cell count take one bit per byte).
#define OV_BC_SIGNATURE_MAX_BYTES 17
#define OV_BC_SIZE_MAX_BYTES 16

// Signature from n_state .. n_def_pos_args (n_state >= 1); returns the bytes written.
size_t ov_bc_encode_signature(uint8_t *buf, const ov_bc_prelude_t *p);
// Size section from n_info and n_cell; at least one byte.
size_t ov_bc_encode_size(uint8_t *buf, size_t n_info, size_t n_cell);
// Decodes both sections of trusted data and advances *ptr to the code info.
void ov_bc_decode_prelude(const uint8_t **ptr, ov_bc_prelude_t *p);
// Untrusted data: false when a section runs past end or a field passes 16 bits.
bool ov_bc_decode_prelude_checked(const uint8_t **ptr, const uint8_t *end, ov_bc_prelude_t *p);

// ---- line table --------------------------------------------------------------------------

struct ov_code_lineinfo_t {
    size_t bc_increment;
    size_t line_increment;
};

// Writes the next entry (one or two bytes) of a step of bytes and lines and subtracts what it
// covers; call while either is non-zero.
size_t ov_bc_encode_line_entry(uint8_t *buf, size_t *bytes, size_t *lines);
// The whole step, as many entries as it needs; buf may be null to count only.
size_t ov_bc_encode_line_step(uint8_t *buf, size_t bytes, size_t lines);
// Decodes one entry at *ptr and advances it.
ov_code_lineinfo_t ov_bc_decode_lineinfo(const uint8_t **ptr);
// Line of the bytecode offset bc_offset, from the table [ptr, end): starts at line 1.
size_t ov_bc_get_line(const uint8_t *ptr, const uint8_t *end, size_t bc_offset);

// Line-table offsets count from the first opcode, after the cell bytes.

// ---- checking untrusted bytecode ---------------------------------------------------------

// Limits a function's bytecode is checked against.
struct ov_bc_check_limits_t {
    size_t n_qstr;      // string-table entries
    size_t n_obj;       // constant-table entries
    size_t n_children;  // child raw codes
};

// Checks a whole function data block of len bytes: the prelude fits, the code-info indices and
// cell numbers are in range, every opcode is defined, every operand is complete and in range,
// every jump lands on an instruction boundary inside the code, and the value and exception
// stacks stay within what the prelude declares on every path. True when the code may run.
bool ov_bc_check_fun_data(const uint8_t *data, size_t len, const ov_bc_check_limits_t *limits);
