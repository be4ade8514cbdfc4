// --flash: work on the drive inside a simulated board's flash file.
#include "tools/drive/flash_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Selects flash-file mode and readies the file for it. Recognising --flash sets a process-wide
// flag and the volume offset; image opening and formatting read that flag, so options must be
// parsed first.
bool flash_mode = false;
}

bool drive_flash_option(const std::string &arg, uint64_t *offset) {
    if (arg != "--flash") {
        return false;
    }
    flash_mode = true;
    *offset = FLASH_DRIVE_OFFSET;
    return true;
}

bool drive_flash_mode(void) { return flash_mode; }

void drive_flash_prepare(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        fprintf(stderr, "tarnwick-drive: %s: %s\n", path.c_str(), strerror(errno));
        exit(2);
    }
    // Only the missing tail is written, so existing contents stay: a 1 MiB file gains 3 MiB of
    // 0xFF and a full-size one is untouched.
    if ((uint64_t)st.st_size < FLASH_FILE_SIZE) {
        std::vector<uint8_t> erased(FLASH_FILE_SIZE - (uint64_t)st.st_size, 0xFF);
        if (pwrite(fd, erased.data(), erased.size(), st.st_size) != (ssize_t)erased.size()) {
            fprintf(stderr, "tarnwick-drive: %s: cannot extend\n", path.c_str());
            exit(2);
        }
    }
    close(fd);
}
