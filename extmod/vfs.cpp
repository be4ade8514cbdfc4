// The mount table: path resolution over it, forwarding of operations to the file system that
// owns a path, the built-in open, the import stat, and the end-of-run unmount.
//
// New mounts go to the head of the table and the root mount stays last, so the most specific
// mount is found first. The internal drive's root record is static and survives runs; records
// made by storage.mount live in the run's heap.
#include "extmod/vfs.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/filesystem.h"

ov_vfs_mount_t *ov_vfs_lookup_path(const char *path, const char **path_out) {
    if (path[0] != '/') {
        if (OV_STATE_VM(vfs_cur) != nullptr) {
            *path_out = path;
            return OV_STATE_VM(vfs_cur);
        }
    } else {
        path++;
    }
    if (*path == '\0') {
        return OV_VFS_ROOT;
    }
    for (ov_vfs_mount_t *m = OV_STATE_VM(vfs_mount_table); m; m = m->next) {
        if (m->len == 1) {
            // The root mount holds everything, with the leading "/" kept.
            *path_out = path - (path[-1] == '/' ? 1 : 0);
            return m;
        }
        size_t n = m->len - 1;
        if (strncmp(path, m->str + 1, n) == 0 && (path[n] == '/' || path[n] == '\0')) {
            *path_out = path[n] == '/' ? path + n : "/";
            return m;
        }
    }
    return OV_VFS_NONE;
}

ov_vfs_mount_t *ov_vfs_lookup_path_obj(ov_obj_t path, ov_obj_t *path_out) {
    size_t len;
    const char *p = ov_obj_str_get_data(path, &len);
    // The text must be zero-terminated for the walk; heap and interned strings are.
    const char *out = nullptr;
    ov_vfs_mount_t *m = ov_vfs_lookup_path(p, &out);
    if (m != OV_VFS_NONE && m != OV_VFS_ROOT) {
        if (out == p) {
            *path_out = path;
        } else if (ov_obj_is_str(path)) {
            *path_out = ov_obj_new_str(out, strlen(out));
        } else {
            *path_out = ov_obj_new_bytes((const uint8_t *)out, strlen(out));
        }
    }
    return m;
}

ov_obj_t ov_vfs_proxy_call(ov_vfs_mount_t *vfs, qstr method, size_t n_args, const ov_obj_t *args) {
    if (vfs == OV_VFS_NONE) {
        ov_raise_OSError(OV_ENODEV);
    }
    if (vfs == OV_VFS_ROOT) {
        ov_raise_OSError(OV_EPERM);
    }
    ov_obj_t meth[2 + 2];
    ov_load_method(vfs->obj, method, meth);
    for (size_t i = 0; i < n_args; i++) {
        meth[2 + i] = args[i];
    }
    return ov_call_method_n_kw(n_args, 0, meth);
}

void ov_vfs_mount_insert(ov_vfs_mount_t *vfs) {
    vfs->next = OV_STATE_VM(vfs_mount_table);
    OV_STATE_VM(vfs_mount_table) = vfs;
}

ov_vfs_mount_t *ov_vfs_find_mount(const char *path) {
    size_t len = strlen(path);
    for (ov_vfs_mount_t *m = OV_STATE_VM(vfs_mount_table); m; m = m->next) {
        if (m->len == len && memcmp(m->str, path, len) == 0) {
            return m;
        }
    }
    return nullptr;
}

void ov_vfs_umount(ov_obj_t mnt_in) {
    const char *path = nullptr;
    size_t len = 0;
    if (ov_obj_is_str(mnt_in)) {
        path = ov_obj_str_get_data(mnt_in, &len);
    }
    for (ov_vfs_mount_t **link = &OV_STATE_VM(vfs_mount_table); *link; link = &(*link)->next) {
        ov_vfs_mount_t *m = *link;
        bool hit = path ? (m->len == len && memcmp(m->str, path, len) == 0) : m->obj == mnt_in;
        if (hit) {
            *link = m->next;
            if (OV_STATE_VM(vfs_cur) == m) {
                OV_STATE_VM(vfs_cur) = nullptr;
            }
            ov_obj_t meth[2];
            ov_load_method(m->obj, OV_QSTR_umount, meth);
            ov_call_method_n_kw(0, 0, meth);
            return;
        }
    }
    ov_raise_OSError(OV_EINVAL);
}

int ov_vfs_import_stat(const char *path) {
    const char *under = nullptr;
    ov_vfs_mount_t *m = ov_vfs_lookup_path(path, &under);
    if (m == OV_VFS_NONE || m == OV_VFS_ROOT) {
        return 0;
    }
    if (ov_obj_is_exact_type(m->obj, &ov_type_vfs_fat)) {
        fs_user_mount_t *vfs = (fs_user_mount_t *)OV_OBJ_TO_PTR(m->obj);
        fat_fileinfo_t fi;
        if (f_stat(&vfs->fatfs, under, &fi) != FR_OK) {
            return 0;
        }
        return (fi.fattrib & FAT_ATTR_DIR) ? 1 : 2;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t arg = ov_obj_new_str(under, strlen(under));
        ov_obj_t st = ov_vfs_proxy_call(m, OV_QSTR_stat, 1, &arg);
        nlr_pop();
        size_t n;
        ov_obj_t *items;
        ov_obj_tuple_get(st, &n, &items);
        return (ov_obj_get_int(items[0]) & 0x4000) ? 1 : 2;
    }
    return 0;
}

ov_obj_t ov_vfs_open(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const ov_arg_t allowed[] = {
        {OV_QSTR_file, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_rom_obj = OV_NULL_OBJ}},
        {OV_QSTR_mode, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR_r)}},
        {OV_QSTR_buffering, OV_ARG_INT, {.u_int = -1}},
        {OV_QSTR_encoding, OV_ARG_OBJ, {.u_rom_obj = ov_const_none}},
    };
    ov_arg_val_t vals[4];
    ov_arg_parse_all(n_args, args, kw_args, 4, allowed, vals);
    ov_obj_t under = OV_NULL_OBJ;
    ov_vfs_mount_t *m = ov_vfs_lookup_path_obj(vals[ARG_file].u_obj, &under);
    ov_obj_t call_args[2] = {under, vals[ARG_mode].u_obj};
    return ov_vfs_proxy_call(m, OV_QSTR_open, 2, call_args);
}
OV_DEFINE_CONST_FUN_OBJ_KW(ov_vfs_open_obj, 1, ov_vfs_open);

bool ov_obj_is_fileio(ov_obj_t o) {
    return ov_obj_is_exact_type(o, &ov_type_vfs_fat_fileio) || ov_obj_is_exact_type(o, &ov_type_vfs_fat_textio);
}

// End of a run: every file still open is closed first (its data and directory entry reach the
// volume), then each mount living in the run's heap is synced and unmounted. The caller runs
// this while the interpreter still exists.
void filesystem_unmount_run_mounts(void) {
    ov_vfs_fat_close_files(nullptr);
    ov_vfs_mount_t **link = &OV_STATE_VM(vfs_mount_table);
    ov_vfs_mount_t *last = nullptr;
    while (*link) {
        ov_vfs_mount_t *m = *link;
        if (gc_ptr_on_heap(m)) {
            *link = m->next;
            if (ov_obj_is_exact_type(m->obj, &ov_type_vfs_fat)) {
                fs_user_mount_t *vfs = (fs_user_mount_t *)OV_OBJ_TO_PTR(m->obj);
                // Writes back the engine's window and FSInfo, then the device's own cache.
                f_umount(&vfs->fatfs);
                nlr_buf_t nlr;
                if (nlr_push(&nlr) == 0) {
                    ov_vfs_blockdev_ioctl(&vfs->blockdev, OV_BLOCKDEV_IOCTL_SYNC, 0);
                    nlr_pop();
                }
            }
            continue;
        }
        last = m;
        link = &m->next;
    }
    OV_STATE_VM(vfs_cur) = last;
    OV_STATE_VM(cwd_path) = nullptr;  // it lives in the run's heap
}
