// The host file system as the interpreter's import file system.
#pragma once
#include "py/runtime_exec.h"

int host_fs_stat(const char *path);
extern const ov_import_fs_t host_fs;
