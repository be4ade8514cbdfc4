// The os module's portable layer: absolute paths and the operations forwarded to the file
// system that owns a path.
#pragma once
#include "py/obj.h"

// A new absolute path in the run's heap (taken without triggering a collection); normalised
// only when it has a ".." component.
const char *common_hal_os_path_abspath(const char *path);
ov_obj_t common_hal_os_getcwd(void);
void common_hal_os_chdir(const char *path);
ov_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
ov_obj_t common_hal_os_stat(const char *path);
ov_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, ov_obj_t times);
void common_hal_os_sync(void);
bool common_hal_os_urandom(uint8_t *buffer, size_t length);
ov_obj_t common_hal_os_getenv(const char *key, ov_obj_t default_);
