// The frame stack: a bump allocator over one block per run, holding the frames of Python
// function calls so a call needs no heap allocation.
#pragma once
#include <cstddef>

void ov_pystack_init(void *start, void *end);
// Bytes still free.
size_t ov_pystack_remaining(void);
