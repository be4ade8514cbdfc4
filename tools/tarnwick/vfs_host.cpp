// The host file system as the host interpreter's root mount: open() and the file objects it
// returns (binary and text, over a POSIX descriptor), so programs read and write host files
// through the same VFS calls a board program uses.
#include "vfs_host.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "extmod/vfs.h"
#include "py/moderrno.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Gives Python programs open() and file objects over POSIX descriptors. host_vfs_open turns the
// mode string into open flags and a type, and the object it returns holds the descriptor. The
// shared stream methods then reach file_read, file_write and file_ioctl through the type's
// protocol table. Closing sets the descriptor to -1, which the later calls check before touching
// the system. tarnwick_mount_host_fs links the single static mount entry into the VFS.
struct host_file_t {
    ov_obj_base_t base;
    int fd;  // -1 once closed
};

// The board's error numbers for the host's.
int board_errno(int e) {
    // Programs see the board's numbering whatever the host uses. A host error without a case here,
    // such as ELOOP, arrives as OV_EIO.
    switch (e) {
        case ENOENT: return OV_ENOENT;
        case EACCES: return OV_EACCES;
        case EEXIST: return OV_EEXIST;
        case EISDIR: return OV_EISDIR;
        case ENOTDIR: return OV_ENOTDIR;
        case ENOSPC: return OV_ENOSPC;
        case EROFS: return OV_EROFS;
        case EBADF: return OV_EBADF;
        case EMFILE: return OV_EMFILE;
        case EFBIG: return OV_EFBIG;
        case EINVAL: return OV_EINVAL;
        case EPERM: return OV_EPERM;
        default: return OV_EIO;
    }
}

host_file_t *file_of(ov_obj_t self) { return static_cast<host_file_t *>(OV_OBJ_TO_PTR(self)); }

ov_uint_t file_read(ov_obj_t self, void *buf, ov_uint_t size, int *errcode) {
    host_file_t *f = file_of(self);
    // A closed file skips the system call and reports OV_EINVAL, since errno would hold some older
    // error. A result of 0 means end of file.
    ssize_t n = f->fd < 0 ? -1 : read(f->fd, buf, size);
    if (n < 0) {
        *errcode = f->fd < 0 ? OV_EINVAL : board_errno(errno);
        return OV_STREAM_ERROR;
    }
    return ov_uint_t(n);
}

ov_uint_t file_write(ov_obj_t self, const void *buf, ov_uint_t size, int *errcode) {
    host_file_t *f = file_of(self);
    const char *p = static_cast<const char *>(buf);
    ov_uint_t done = 0;
    // write may take less than it was given, so the loop goes on from where it stopped: if 4 of 10
    // bytes are taken, the next call offers the remaining 6.
    while (done < size) {
        ssize_t n = f->fd < 0 ? -1 : write(f->fd, p + done, size - done);
        if (n < 0) {
            *errcode = f->fd < 0 ? OV_EINVAL : board_errno(errno);
            return OV_STREAM_ERROR;
        }
        done += ov_uint_t(n);
    }
    return done;
}

ov_uint_t file_ioctl(ov_obj_t self, ov_uint_t request, uintptr_t arg, int *errcode) {
    host_file_t *f = file_of(self);
    // Handled before the closed check, so closing a file twice succeeds and does nothing the
    // second time.
    if (request == OV_STREAM_CLOSE) {
        if (f->fd >= 0) {
            close(f->fd);
            // The system may give the same number to the next file opened, so a stale descriptor
            // here could read, write or close another file.
            f->fd = -1;
        }
        return 0;
    }
    if (f->fd < 0) {
        *errcode = OV_EINVAL;
        return OV_STREAM_ERROR;
    }
    if (request == OV_STREAM_FLUSH) {
        return 0;  // writes go straight to the descriptor
    }
    if (request == OV_STREAM_SEEK) {
        auto *s = reinterpret_cast<ov_stream_seek_t *>(arg);
        // Follows Python's whence values: 2 counts from the end, 1 from the current position, and
        // other values from the start.
        off_t to = lseek(f->fd, s->offset, s->whence == 2 ? SEEK_END : s->whence == 1 ? SEEK_CUR : SEEK_SET);
        if (to < 0) {
            *errcode = board_errno(errno);
            return OV_STREAM_ERROR;
        }
        s->offset = int32_t(to);
        return 0;
    }
    *errcode = OV_EINVAL;
    return OV_STREAM_ERROR;
}

void file_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<io.%q %p>", ov_obj_get_type(self)->name, OV_OBJ_TO_PTR(self));
}

// Shared by both file types. __enter__ returns the file itself, so "with open(...) as f" binds f
// to the same object.
const ov_rom_map_elem_t file_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&ov_stream_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&ov_stream_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_readlines), OV_ROM_PTR(&ov_stream_unbuffered_readlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_flush), OV_ROM_PTR(&ov_stream_flush_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&ov_stream_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_seek), OV_ROM_PTR(&ov_stream_seek_obj)},
    {OV_ROM_QSTR(OV_QSTR_tell), OV_ROM_PTR(&ov_stream_tell_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_identity_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_stream___exit___obj)},
};
OV_DEFINE_CONST_DICT(file_locals_dict, file_locals_table);

const ov_stream_p_t fileio_stream_p = {0, file_read, file_write, file_ioctl, 0, 0, 0, 0};
// Differs from the binary table in the fifth field alone, 1 for text; reads and writes go through
// the same functions.
const ov_stream_p_t textio_stream_p = {0, file_read, file_write, file_ioctl, 1, 0, 0, 0};

// The slot indices count from 1: print is 1 and stands first in slots, protocol is 2, the locals
// dictionary 3. Adding or moving a slot means changing its index to match.
const ov_obj_type_t host_fileio_type = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_STREAM,
    .name = OV_QSTR_FileIO,
    .slot_index_print = 1,
    .slot_index_protocol = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.print = file_print}, {.protocol = &fileio_stream_p}, {.locals_dict = &file_locals_dict}},
};

const ov_obj_type_t host_textio_type = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_STREAM,
    .name = OV_QSTR_TextIOWrapper,
    .slot_index_print = 1,
    .slot_index_protocol = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.print = file_print}, {.protocol = &textio_stream_p}, {.locals_dict = &file_locals_dict}},
};

[[noreturn]] void invalid_mode(void) { ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), OV_QSTR_mode); }

// vfs.open(path, mode): the file object, with the modes Python programs use.
ov_obj_t host_vfs_open(ov_obj_t self, ov_obj_t path, ov_obj_t mode_in) {
    (void)self;
    const char *mode = ov_obj_str_get_str(mode_in);
    int flags = 0, n_kind = 0, n_bt = 0, n_plus = 0;
    // Text is the default, so "r" and "rt" give the same type.
    const ov_obj_type_t *type = &host_textio_type;
    for (const char *m = mode; *m; m++) {
        switch (*m) {
            case 'r': flags = O_RDONLY; n_kind++; break;
            case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; n_kind++; break;
            case 'x': flags = O_WRONLY | O_CREAT | O_EXCL; n_kind++; break;
            case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; n_kind++; break;
            case '+': n_plus++; break;
            case 'b': type = &host_fileio_type; n_bt++; break;
            case 't': type = &host_textio_type; n_bt++; break;
            default: invalid_mode();
        }
    }
    // Needs exactly one of r, w, x and a, with at most one of b and t and at most one plus, in any
    // order. "rb+" and "r+b" both pass; "rw" counts two kinds and "b" none, so both are refused.
    if (n_kind != 1 || n_bt > 1 || n_plus > 1) {
        invalid_mode();
    }
    if (n_plus) {
        // Swaps the access mode and keeps the other flags: "w+" still creates and truncates, "a+"
        // still appends, and "r+" still needs an existing file.
        flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    }
    // O_CLOEXEC keeps the descriptor out of programs started by exec. The process's umask trims
    // the 0666 permissions of a new file.
    int fd = open(ov_obj_str_get_str(path), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        ov_raise_OSError_errno_str(board_errno(errno), path);
    }
    auto *f = static_cast<host_file_t *>(ov_obj_malloc_helper(sizeof(host_file_t), type));
    f->fd = fd;
    return OV_OBJ_FROM_PTR(f);
}
OV_DEFINE_CONST_FUN_OBJ_3(host_vfs_open_obj, host_vfs_open);

const ov_rom_map_elem_t host_vfs_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_open), OV_ROM_PTR(&host_vfs_open_obj)},
};
OV_DEFINE_CONST_DICT(host_vfs_locals_dict, host_vfs_locals_table);

const ov_obj_type_t host_vfs_type = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_VfsPosix,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &host_vfs_locals_dict}},
};

// Holds nothing but its type, so one constant object is enough and host_vfs_open can ignore self.
const ov_obj_base_t host_vfs = {&host_vfs_type};
// The 1 is the length of "/". The entry is static because the VFS state keeps pointing at it after
// the mounting function returns.
ov_vfs_mount_t host_root = {"/", 1, OV_OBJ_FROM_PTR(&host_vfs), nullptr};

}  // namespace

void tarnwick_mount_host_fs(void) {
    // Clears a link left by an earlier mount before the entry is inserted again.
    host_root.next = nullptr;
    ov_vfs_mount_insert(&host_root);
    // Relative paths go to the mount as they are, so they resolve against the process's
    // own working directory.
    OV_STATE_VM(vfs_cur) = &host_root;
}
