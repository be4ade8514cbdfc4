// The port's services to the supervisor and the interpreter: start-up, the outer heap, the
// saved word and the main thread's stack bounds. Implemented in ports/zephyr/.
#pragma once
#include <cstddef>
#include <cstdint>
#include "supervisor/safe_mode.h"

// Lowers the main thread to the lowest preemptible priority and starts the tick timer.
safe_mode_t port_init(void);

// The outer heap: a TLSF pool over the board's free RAM. All calls come from the main thread.
void port_heap_init(void);
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);  // accepts nullptr
void *port_realloc(void *ptr, size_t size, bool dma_capable);
// The largest request port_malloc would serve right now.
size_t port_heap_get_largest_free_size(void);
// Bytes handed out by the TLSF pool (real block sizes), and whether ptr lies in that pool.
size_t port_heap_used(void);
bool port_heap_contains(const void *ptr);

// One word that survives a warm reset.
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);

// Bounds of the main thread's stack: lowest address, and start + size - the OS's stack delta.
uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);

// Board-level resets between runs (empty on this board).
void reset_port(void);
void reset_board(void);
void board_init(void);
