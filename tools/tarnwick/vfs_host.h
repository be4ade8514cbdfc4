// The host interpreter's root mount: the host file system behind the VFS, so open() reads and
// writes host files.
#pragma once

// Mounts the host file system at "/" and makes it the current mount. Call after ov_init().
void tarnwick_mount_host_fs(void);
