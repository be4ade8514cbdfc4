// The supervisor's view of the drive: mounting the internal drive at start-up, flushing, the
// write-access switches, and the few file operations the run cycle needs.
#pragma once
#include <cstddef>

bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present(void);
void filesystem_flush(void);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_ignore_write_protection(bool ignore);
bool filesystem_mount_table_empty(void);
// End of a run: unmount every mount that lives in the run's heap; the root mount stays.
void filesystem_unmount_run_mounts(void);

// True when path names an existing regular file.
bool filesystem_is_file(const char *path);
bool filesystem_is_dir(const char *path);
bool filesystem_chdir(const char *path);
// Reads up to cap bytes of a file; false if it cannot be opened or read.
bool filesystem_read_file(const char *path, char *buf, size_t cap, size_t *len);
// Creates or truncates path and writes data; false on any failure.
bool filesystem_write_file(const char *path, const char *data, size_t len);
