// Build-wide configuration of the interpreter and the word-size contract it relies on.
#pragma once
#include <cstddef>
#include <cstdint>

// One object word, one pointer and size_t are 32 bits, as on the board.
static_assert(sizeof(void *) == 4, "Tarnwick is built for a 32-bit target (-m32)");
static_assert(sizeof(size_t) == 4, "size_t must be 32 bits");
static_assert(sizeof(uintptr_t) == 4, "uintptr_t must be 32 bits");

typedef intptr_t ov_int_t;
typedef uintptr_t ov_uint_t;
