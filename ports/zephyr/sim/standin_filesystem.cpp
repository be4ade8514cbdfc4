// STAND-IN for the virtual file system and the internal flash drive until they exist: the
// drive is a host folder (--drive-dir), or an empty drive held in memory without one. A
// folder that does not exist is a drive that cannot be mounted.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "ports/zephyr/sim/sim.h"
#include "supervisor/filesystem.h"

namespace {

// Answers the file system calls from one of two stores, chosen on each call by whether a drive
// folder is set: files under that host folder, or a map held in memory. Paths first go through
// drive_path, which resolves them against cwd and returns an empty string for a refused path. File
// and directory operations fail until filesystem_init has set mounted.
bool mounted = false;
std::string cwd = "/";
// Keyed by the normalised path from drive_path. There are no directory entries, so "/lib/a.py" can
// exist while "/lib" is not a directory.
std::map<std::string, std::string> memory_files;  // used when no folder is given

// The absolute drive path of path, or "" when it would leave the drive.
std::string drive_path(const char *path) {
    // With cwd "/lib", the path "a//./b.py" becomes "/lib/a//./b.py" and comes out as
    // "/lib/a/b.py": empty and "." parts are dropped.
    std::string p;
    if (path[0] != '/') {
        p.append(cwd);
        p.push_back('/');
    }
    p.append(path);
    std::string out;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        // Any ".." part is refused, even in "/lib/../a", which would stay on the drive. Callers
        // treat the empty result as failure.
        if (part == "..") {
            return "";
        }
        if (!part.empty() && part != ".") {
            out.push_back('/');
            out.append(part);
        }
        i = j + 1;
    }
    return out.empty() ? "/" : out;
}

// Needs no separator, since a drive path accepted by drive_path starts with a slash.
std::string host_path(const std::string &drive) { return sim_opts().drive_dir + drive; }

bool use_folder() { return !sim_opts().drive_dir.empty(); }

}  // namespace

bool filesystem_init(bool, bool) {
    if (use_folder()) {
        struct stat st;
        mounted = stat(sim_opts().drive_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
        mounted = true;
    }
    return mounted;
}

bool filesystem_present(void) { return mounted; }
void filesystem_flush(void) {}
void filesystem_set_internal_concurrent_write_protection(bool) {}
void filesystem_set_internal_writable_by_usb(bool) {}
void filesystem_set_ignore_write_protection(bool) {}
bool filesystem_mount_table_empty(void) { return !mounted; }
void filesystem_unmount_run_mounts(void) { cwd = "/"; }

bool filesystem_is_file(const char *path) {
    std::string d = drive_path(path);
    if (!mounted || d.empty()) return false;
    if (!use_folder()) return memory_files.count(d) > 0;
    struct stat st;
    return stat(host_path(d).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool filesystem_is_dir(const char *path) {
    std::string d = drive_path(path);
    if (!mounted || d.empty()) return false;
    if (!use_folder()) return d == "/";
    struct stat st;
    return stat(host_path(d).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool filesystem_chdir(const char *path) {
    if (!filesystem_is_dir(path)) return false;
    // Resolved again before the assignment, so a relative path is still taken against the old cwd;
    // a failed change leaves cwd alone.
    cwd = drive_path(path);
    return true;
}

// Copies at most cap bytes and adds no terminator. A longer file is cut short and still reported
// as success, so *len equal to cap may mean there is more.
bool filesystem_read_file(const char *path, char *buf, size_t cap, size_t *len) {
    std::string d = drive_path(path);
    if (!mounted || d.empty()) return false;
    if (!use_folder()) {
        auto it = memory_files.find(d);
        if (it == memory_files.end()) return false;
        *len = it->second.size() < cap ? it->second.size() : cap;
        memcpy(buf, it->second.data(), *len);
        return true;
    }
    FILE *f = fopen(host_path(d).c_str(), "rb");
    if (!f) return false;
    *len = fread(buf, 1, cap, f);
    // A short count alone is normal at end of file; only the stream's error flag tells a failed
    // read apart.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Replaces the whole file. The folder store needs the parent directory to exist, while the map
// accepts any normalised path.
bool filesystem_write_file(const char *path, const char *data, size_t len) {
    std::string d = drive_path(path);
    if (!mounted || d.empty()) return false;
    if (!use_folder()) {
        memory_files[d] = std::string(data, len);
        return true;
    }
    FILE *f = fopen(host_path(d).c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, len, f) == len;
    // Closing flushes buffered data and can itself fail, so it counts towards the result. fclose
    // stands first so that it runs even after a short write.
    ok = fclose(f) == 0 && ok;
    return ok;
}
