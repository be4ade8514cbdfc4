// The status bar, written as the terminal's window title: the snake, the run status and
// the version.
#include "supervisor/status_bar.h"

#include "supervisor/background_callback.h"
#include "supervisor/serial.h"
#include "supervisor/supervisor.h"
#include "supervisor/version.h"

namespace {
// Builds a terminal title from the run status and version and writes it to serial, masking the
// console or display for that write when its switch is off. While suspended, an update becomes a
// dirty mark plus a queued callback, and resuming queues the callback again so that the held title
// gets written. status_bar_updated records that a title has gone out, which tells the console
// switch whether there is one to clear.
bool status_bar_console = true;
bool status_bar_display = true;
bool status_bar_updated = false;
bool _suspended = false;
bool _forced_dirty = false;
background_callback_t status_bar_background_cb;

void status_bar_background(void *) {
    // A callback that runs during suspension leaves the dirty mark set for the one queued by
    // resume.
    if (!_suspended && _forced_dirty) {
        supervisor_status_bar_update();
    }
}
}  // namespace

void supervisor_status_bar_init(void) {
    status_bar_console = true;
    status_bar_display = true;
    status_bar_updated = false;
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before the writes, so a forced request arriving during them is kept for the next
    // callback.
    _forced_dirty = false;
    status_bar_updated = true;
    bool disable_console = !status_bar_console || !serial_connected();
    bool prev_console = serial_console_write_disable(disable_console);
    bool prev_display = serial_display_write_disable(!status_bar_display);
    serial_write("\x1b]0;");
    serial_write("\xf0\x9f\x90\x8d");
    char status[64];
    supervisor_execution_status(status, sizeof(status));
    serial_write(status);
    serial_write(" | ");
    serial_write(TARNWICK_VERSION);
    serial_write("\x1b\\");
    serial_console_write_disable(prev_console);
    serial_display_write_disable(prev_display);
}

void supervisor_status_bar_request_update(bool force_dirty) {
    // With false, the queued callback writes only if an earlier forced request is still waiting.
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_suspend(void) { _suspended = true; }

void supervisor_status_bar_resume(void) {
    _suspended = false;
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) {
        serial_write("\x1b]0;\x1b\\");
    }
}

bool supervisor_status_bar_get_console(void) { return status_bar_console; }

void supervisor_status_bar_set_console(bool enabled) {
    if (enabled == status_bar_console) {
        return;
    }
    if (status_bar_updated) {
        // Only the console's title goes: the display keeps its status line.
        bool prev_display = serial_display_write_disable(true);
        supervisor_status_bar_clear();
        serial_display_write_disable(prev_display);
    }
    // Stored before the update, which reads it to decide whether the console is masked.
    status_bar_console = enabled;
    supervisor_status_bar_update();
}

bool supervisor_status_bar_get_display(void) { return status_bar_display; }

void supervisor_status_bar_set_display(bool enabled) {
    if (enabled == status_bar_display) {
        return;
    }
    // The display terminal's status line is cleared here once a display terminal exists.
    status_bar_display = enabled;
    supervisor_status_bar_update();
}
