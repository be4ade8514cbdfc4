// Precompiled modules (.ovy): the writer and the loader.
//
// Layout: 'T', version 6, feature byte (sub-version in bits 0-1, native architecture in bits
// 2-5 and 7, bit 6 clear), small-int bits; n_qstr and n_obj; the string entries (odd: static
// string v >> 1; even: v >> 1 bytes and a zero); the constants (kind byte, then data); the raw
// code tree (kind_len = fun-data length << 3 | has-children << 2 | kind 0, the function data,
// and the children when flagged). All numbers are variable-length unsigned integers.
//
// The loader treats the file as untrusted: every refusal is a ValueError, "incompatible .ovy
// file" for anything malformed (early end, bad index, over-long integer, bytecode that fails
// the checker of py/bc.h), so nothing it accepts can make the interpreter read out of bounds.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/print.h"
#include "py/rawcode.h"

#define OV_OVY_MAGIC 'T'
#define OV_OVY_FOREIGN_MAGIC 'O'
#define OV_OVY_VERSION 6
#define OV_OVY_SUB_VERSION 3
#define OV_OVY_FEATURES OV_OVY_SUB_VERSION
#define OV_OVY_SMALL_INT_BITS 31

// Constant kinds.
enum {
    OV_OVY_OBJ_NONE = 1,
    OV_OVY_OBJ_FALSE = 2,
    OV_OVY_OBJ_TRUE = 3,
    OV_OVY_OBJ_ELLIPSIS = 4,
    OV_OVY_OBJ_STR = 5,
    OV_OVY_OBJ_BYTES = 6,
    OV_OVY_OBJ_INT = 7,
    OV_OVY_OBJ_FLOAT = 8,
    OV_OVY_OBJ_COMPLEX = 9,
    OV_OVY_OBJ_TUPLE = 10,
};

struct ov_compiled_module_t {
    ov_module_context_t *context;  // supplied by the caller; the loader fills its constants
    ov_raw_code_t *rc;             // the top-level code
    size_t n_qstr;                 // table lengths (the writer needs them)
    size_t n_obj;
};

// A byte source: readbyte returns 0..255 or all ones at the end; close releases it.
struct ov_ovy_source_t {
    void *data;
    ov_uint_t (*readbyte)(void *data);
    void (*close)(void *data);
};
#define OV_OVY_SOURCE_EOF ((ov_uint_t)-1)

// Loads a module from src, which is closed when loading ends, on success and on error.
void ov_raw_code_load_source(ov_ovy_source_t *src, ov_compiled_module_t *cm);
// Loads from buf[0..len) (not copied; not freed).
void ov_raw_code_load_mem(const uint8_t *buf, size_t len, ov_compiled_module_t *cm);

// Writes the module as a .ovy file to print.
void ov_raw_code_save(const ov_compiled_module_t *cm, const ov_print_t *print);
