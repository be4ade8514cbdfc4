// os operations over the mount table: each path is made absolute, looked up, and the
// operation forwarded to the owning file system.
#include "shared-module/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "os/drivers.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/settings.h"

namespace {

// Whether text has a ".." component: "/.." followed by "/" or the end.
bool has_dotdot(const char *p) {
    // The search resumes one character past a rejected match, so a name that only begins with two
    // dots does not hide a later component: in "/..a/.." the first hit fails on the "a" and the
    // second is found.
    for (const char *s = strstr(p, "/.."); s; s = strstr(s + 1, "/..")) {
        if (s[3] == '/' || s[3] == '\0') {
            return true;
        }
    }
    return false;
}

// Normalises in place: "." components are dropped, ".." drops itself and the component before
// it, never the leading "/".
void normalise(char *path) {
    // Holds the output offset at which each kept component begins, so that ".." can cut the output
    // back to it. For "/a/b/../c", "a" starts at 1 and "b" at 3; ".." sets out back to 3, "c" is
    // written there, and the result is "/a/c".
    size_t starts[64];
    size_t depth = 0;
    size_t out = 1;  // after the leading "/"
    const char *in = path + 1;
    while (*in) {
        const char *end = strchr(in, '/');
        size_t n = end ? size_t(end - in) : strlen(in);
        if (n == 1 && in[0] == '.') {
            // dropped
        } else if (n == 2 && in[0] == '.' && in[1] == '.') {
            // With nothing left to drop, ".." is ignored, so "/../x" becomes "/x".
            if (depth > 0) {
                out = starts[--depth];
            }
        } else {
            if (depth < sizeof(starts) / sizeof(starts[0])) {
                starts[depth++] = out;
            }
            // Source and target can overlap because both lie in path. The output is never ahead of
            // the input, so text not yet read is not overwritten.
            memmove(path + out, in, n);
            out += n;
            if (end) {
                path[out++] = '/';
            }
        }
        in += n;
        if (*in == '/') {
            in++;
        }
    }
    // A trailing "/" left by a dropped component goes, except for the root itself.
    if (out > 1 && path[out - 1] == '/') {
        out--;
    }
    path[out] = '\0';
}

// Looks the path up with trailing slashes removed (a lone "/" remains).
ov_vfs_mount_t *lookup_trimmed(const char *abs, const char **under) {
    size_t n = strlen(abs);
    // The trimming is done on a copy: abs keeps its trailing slashes, and chdir goes on to store
    // that string as the current directory. "/sd//" is looked up as "/sd".
    char *p = (char *)m_malloc_without_collect(n + 1);
    memcpy(p, abs, n + 1);
    while (n > 1 && p[n - 1] == '/') {
        p[--n] = '\0';
    }
    return ov_vfs_lookup_path(p, under);
}

ov_obj_t str(const char *s) { return ov_obj_new_str(s, strlen(s)); }

ov_vfs_mount_t *root_mount(void) { return ov_vfs_find_mount("/"); }

// No match and the root answer raise before any argument is looked at.
ov_obj_t forward(ov_vfs_mount_t *m, qstr method, const char *under) {
    if (m == OV_VFS_NONE || m == OV_VFS_ROOT) {
        ov_vfs_proxy_call(m, method, 0, nullptr);
    }
    ov_obj_t arg = str(under);
    return ov_vfs_proxy_call(m, method, 1, &arg);
}

}  // namespace

// A relative path is appended to the current directory, or to "/" while none is set. An empty path
// therefore gives the directory itself with a slash at the end: "/lib" yields "/lib/".
const char *common_hal_os_path_abspath(const char *path) {
    const char *base = OV_STATE_VM(cwd_path) ? OV_STATE_VM(cwd_path) : "/";
    size_t plen = strlen(path);
    char *out;
    if (path[0] == '/') {
        out = (char *)m_malloc_without_collect(plen + 1);
        memcpy(out, path, plen + 1);
    } else {
        size_t blen = strlen(base);
        bool slash = blen > 0 && base[blen - 1] == '/';
        // Room for the base, a separator if the base lacks one, the path and its NUL. "/lib" with
        // "a.py" takes 4 + 1 + 4 + 1 = 10 bytes; with base "/" no separator is added.
        out = (char *)m_malloc_without_collect(blen + !slash + plen + 1);
        memcpy(out, base, blen);
        if (!slash) {
            out[blen++] = '/';
        }
        memcpy(out + blen, path, plen + 1);
    }
    if (has_dotdot(out)) {
        normalise(out);
    }
    return out;
}

ov_obj_t common_hal_os_getcwd(void) { return str(OV_STATE_VM(cwd_path) ? OV_STATE_VM(cwd_path) : "/"); }

// The path goes to the owning file system first, and the interpreter state is written only once
// that call has returned.
void common_hal_os_chdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    const char *under = nullptr;
    ov_vfs_mount_t *m = lookup_trimmed(abs, &under);
    // The root answer is replaced by the volume mounted at "/". If there is none, no file system
    // is asked and the change to the root still succeeds.
    if (m == OV_VFS_ROOT) {
        m = root_mount();
        under = "/";
        if (m != nullptr) {
            forward(m, OV_QSTR_chdir, under);
        }
    } else {
        forward(m, OV_QSTR_chdir, under);  // raises for no match; a failure changes nothing
    }
    // The path and its mount describe the same directory, so they are updated together, after the
    // calls that can raise.
    OV_STATE_VM(cwd_path) = (char *)abs;
    OV_STATE_VM(vfs_cur) = m;
}

ov_obj_t common_hal_os_listdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    const char *under = nullptr;
    ov_vfs_mount_t *m = lookup_trimmed(abs, &under);
    if (m == OV_VFS_ROOT) {
        m = root_mount();
        under = "/";
        // Without a volume at "/" the root marker is put back, which makes forward raise instead
        // of calling through a null mount.
        if (m == nullptr) {
            m = OV_VFS_ROOT;
        }
    }
    ov_obj_t iter = forward(m, OV_QSTR_ilistdir, under);
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    // Drains the file system's iterator, which ends with the null object. Only the first item of
    // each entry, its name, is kept.
    for (ov_obj_t entry; (entry = ov_iternext(iter)) != OV_NULL_OBJ;) {
        size_t n;
        ov_obj_t *items;
        ov_obj_tuple_get(entry, &n, &items);
        ov_obj_list_append(list, items[0]);
        ov_handle_pending(OV_HANDLE_PENDING_CALLBACKS_ONLY);
    }
    return list;
}

void common_hal_os_mkdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    const char *under = nullptr;
    ov_vfs_mount_t *m = lookup_trimmed(abs, &under);
    // The root and the top of a mounted volume already exist: with a volume at "/sd", making "/sd"
    // fails here without reaching that volume. The marker values are tested before m->len because
    // they are not mounts to read from.
    if (m == OV_VFS_ROOT || (m != OV_VFS_NONE && m->len > 1 && strcmp(under, "/") == 0)) {
        ov_raise_OSError(OV_EEXIST);
    }
    forward(m, OV_QSTR_mkdir, under);
}

// The path is looked up untrimmed, unlike in rmdir, so a trailing slash stays part of what is
// looked up.
void common_hal_os_remove(const char *path) {
    const char *under = nullptr;
    ov_vfs_mount_t *m = ov_vfs_lookup_path(common_hal_os_path_abspath(path), &under);
    forward(m, OV_QSTR_remove, under);
}

void common_hal_os_rmdir(const char *path) {
    const char *under = nullptr;
    ov_vfs_mount_t *m = lookup_trimmed(common_hal_os_path_abspath(path), &under);
    forward(m, OV_QSTR_rmdir, under);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    const char *old_under = nullptr, *new_under = nullptr;
    ov_vfs_mount_t *m_old = ov_vfs_lookup_path(old_path, &old_under);
    ov_vfs_mount_t *m_new = ov_vfs_lookup_path(new_path, &new_under);
    // One file system has to carry out the whole rename, so two paths with different owners are
    // refused.
    if (m_old != m_new) {
        ov_raise_OSError(OV_EPERM);
    }
    // Both lookups gave the same answer by this point, so testing one of them covers both.
    if (m_old == OV_VFS_NONE || m_old == OV_VFS_ROOT) {
        ov_vfs_proxy_call(m_old, OV_QSTR_rename, 0, nullptr);
    }
    ov_obj_t args[2] = {str(old_under), str(new_under)};
    ov_vfs_proxy_call(m_old, OV_QSTR_rename, 2, args);
}

ov_obj_t common_hal_os_stat(const char *path) {
    const char *under = nullptr;
    ov_vfs_mount_t *m = ov_vfs_lookup_path(common_hal_os_path_abspath(path), &under);
    // The root is answered here without asking a file system: a ten-item tuple with the directory
    // bit 0x4000 as its mode and zero elsewhere. This is the bit that common_hal_storage_mount
    // tests on a mount point.
    if (m == OV_VFS_ROOT) {
        ov_obj_t items[10];
        items[0] = ov_obj_new_small_int(0x4000);
        for (int i = 1; i < 10; i++) {
            items[i] = ov_obj_new_small_int(0);
        }
        return ov_obj_new_tuple(10, items);
    }
    return forward(m, OV_QSTR_stat, under);
}

ov_obj_t common_hal_os_statvfs(const char *path) {
    const char *under = nullptr;
    ov_vfs_mount_t *m = ov_vfs_lookup_path(common_hal_os_path_abspath(path), &under);
    if (m == OV_VFS_ROOT) {
        m = root_mount();
        under = "/";
        // With no volume at "/" the call still succeeds and returns a fixed tuple; otherwise that
        // volume is asked about its own "/".
        if (m == nullptr) {
            ov_obj_t items[10];
            for (int i = 0; i < 9; i++) {
                items[i] = ov_obj_new_small_int(0);
            }
            items[9] = ov_obj_new_small_int(96);
            return ov_obj_new_tuple(10, items);
        }
    }
    return forward(m, OV_QSTR_statvfs, under);
}

void common_hal_os_utime(const char *path, ov_obj_t times) {
    const char *under = nullptr;
    ov_vfs_mount_t *m = ov_vfs_lookup_path(common_hal_os_path_abspath(path), &under);
    // These two answers raise in the proxy call, so the argument array below is built only for a
    // real mount.
    if (m == OV_VFS_NONE || m == OV_VFS_ROOT) {
        ov_vfs_proxy_call(m, OV_QSTR_utime, 0, nullptr);
    }
    ov_obj_t args[2] = {str(under), times};
    ov_vfs_proxy_call(m, OV_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    for (ov_vfs_mount_t *m = OV_STATE_VM(vfs_mount_table); m; m = m->next) {
        // The exact type test guards the cast: only a FAT mount is treated as an fs_user_mount_t
        // and has its disk told to sync. Other mounts are passed over.
        if (ov_obj_is_exact_type(m->obj, &ov_type_vfs_fat)) {
            fs_user_mount_t *vfs = (fs_user_mount_t *)OV_OBJ_TO_PTR(m->obj);
            disk_ioctl(vfs, DISK_CTRL_SYNC, nullptr);
        }
    }
}

// A zero length succeeds without asking the generator; otherwise its zero return means the buffer
// was filled.
bool common_hal_os_urandom(uint8_t *buffer, size_t length) { return length == 0 || sys_csrand_get(buffer, length) == 0; }

// The setting is read as text first, which also tells whether it was quoted. A quoted "5" comes
// back as a string, while a bare 5 is read again as an integer. A missing key, or a bare value
// that is no integer, gives default_.
ov_obj_t common_hal_os_getenv(const char *key, ov_obj_t default_) {
    vstr_t v;
    vstr_init(&v, 64);
    bool quoted = false;
    if (settings_get_vstr(key, &v, &quoted) != SETTINGS_OK) {
        vstr_clear(&v);
        return default_;
    }
    if (quoted) {
        return ov_obj_new_str_from_vstr(&v);
    }
    int32_t value = 0;
    // The text is no longer needed once the value is known to be unquoted, so its buffer is
    // released before the second read.
    vstr_clear(&v);
    if (settings_get_int(key, &value) == SETTINGS_OK) {
        return ov_obj_new_int(value);
    }
    return default_;
}
