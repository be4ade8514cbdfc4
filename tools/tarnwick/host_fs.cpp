// Host files for imports and file runs: stat through POSIX, reading through stdio.
#include "host_fs.h"

#include <sys/stat.h>

#include <cstdio>

#include "py/reader.h"

// Classifies host paths for the importer and opens regular files as readers. An empty path means
// the current directory, and whatever is neither a directory nor a regular file counts as missing.
// host_fs hands both functions to the interpreter.
int host_fs_stat(const char *path) {
    struct stat st;
    if (stat(path[0] == '\0' ? "." : path, &st) != 0) {
        return OV_IMPORT_STAT_NO_EXIST;
    }
    if (S_ISDIR(st.st_mode)) {
        return OV_IMPORT_STAT_DIR;
    }
    return S_ISREG(st.st_mode) ? OV_IMPORT_STAT_FILE : OV_IMPORT_STAT_NO_EXIST;
}

namespace {

ptrdiff_t host_read(void *ctx, uint8_t *buf, size_t size) {
    FILE *f = static_cast<FILE *>(ctx);
    size_t n = fread(buf, 1, size, f);
    // Zero bytes means end of file unless the stream's error flag is set.
    return n == 0 && ferror(f) ? -1 : ptrdiff_t(n);
}

void host_close(void *ctx) { fclose(static_cast<FILE *>(ctx)); }

bool host_open_reader(const char *path, ov_reader_t *reader) {
    if (host_fs_stat(path) != OV_IMPORT_STAT_FILE) {
        return false;
    }
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    // The reader holds f from here on; host_close closes it.
    ov_reader_new_fn(reader, f, host_read, host_close);
    return true;
}

}  // namespace

const ov_import_fs_t host_fs = {host_fs_stat, host_open_reader};
