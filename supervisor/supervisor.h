// The run cycle's services to the rest of the firmware.
#pragma once
#include <cstddef>
#include <cstdint>

int tarnwick_main(void);
bool vm_is_running(void);
// Writes the one-line run status of the status bar into buf (NUL-terminated).
void supervisor_execution_status(char *buf, size_t cap);
// Frees an object wherever it lives: the run's collected heap or the outer heap.
void tarnwick_free_obj(void *ptr);
// The stored traceback of the last uncaught exception, or nullptr.
const char *supervisor_previous_traceback(void);

// Options of the next-code record.
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 0x01;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 0x02;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 0x04;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 0x08;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 0x10;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 0x20;

struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;
    const char *filename;
};

// Replaces the next-code record (nullptr filename: the standard list). Returns false when the
// outer heap cannot hold it. With no option and no file name, only clears the record.
bool supervisor_set_next_code(const char *filename, const char *working_directory, uint8_t options);
const supervisor_next_code_info_t *supervisor_next_code(void);
