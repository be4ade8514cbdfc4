// File objects of FAT volumes: FileIO (binary) and TextIOWrapper (text), one method table and
// one set of stream callbacks, differing only in the text flag.
//
// Every open file is on a list that the collector marks, so an open file is never freed behind
// the engine's back; at the end of a run the list is closed in full, so no file's data or
// directory entry is lost even when the program forgot to close it.
#include <cstring>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/filesystem.h"

namespace {

// A Python file object with the engine's file state embedded in it. While open it is linked into
// open_files; close_file takes it out again, and the stream callbacks refuse to work on it from
// then on.
struct file_obj_t {
    ov_obj_base_t base;
    fat_file_t fp;
    // The volume the file belongs to, compared in ov_vfs_fat_close_files to pick out the files of
    // one volume.
    fs_user_mount_t *vfs;
    file_obj_t *next_open;  // the open-file list; only meaningful while open
    bool open;
};

// Head of the singly linked list of open files of all volumes, newest first.
file_obj_t *open_files = nullptr;

// Walks the links rather than the objects, so removing the head needs no special case: link then
// points at open_files itself. A file that is not on the list leaves the list unchanged.
void unlink_open(file_obj_t *f) {
    for (file_obj_t **link = &open_files; *link; link = &(*link)->next_open) {
        if (*link == f) {
            *link = f->next_open;
            break;
        }
    }
    f->next_open = nullptr;
}

// The single way to close a file, shared by close(), __del__ and the closing of whole volumes.
// Closing twice is harmless and reports FR_OK.
FRESULT close_file(file_obj_t *f) {
    if (!f->open) {
        return FR_OK;
    }
    // The object is marked closed and unlinked before f_close runs, so even if writing the last
    // data fails, the file counts as closed and is not closed a second time.
    f->open = false;
    unlink_open(f);
    FRESULT res = f_close(&f->fp);
    // Present only when opening the file built a cluster map. It is released after f_close, when
    // the engine no longer needs it.
    if (f->fp.cltbl) {
        m_free(f->fp.cltbl);
        f->fp.cltbl = nullptr;
    }
    return res;
}

file_obj_t *file_of(ov_obj_t self) { return (file_obj_t *)OV_OBJ_TO_PTR(self); }

// Guards the engine from a closed file: sets EINVAL and returns false, and the caller then returns
// OV_STREAM_ERROR.
bool check_open(file_obj_t *f, int *errcode) {
    if (!f->open) {
        *errcode = OV_EINVAL;
        return false;
    }
    return true;
}

// Returns the number of bytes read, which is less than size near the end of the file and 0 at the
// end. Errors go through errcode.
ov_uint_t file_read(ov_obj_t self, void *buf, ov_uint_t size, int *errcode) {
    file_obj_t *f = file_of(self);
    if (!check_open(f, errcode)) {
        return OV_STREAM_ERROR;
    }
    unsigned n = 0;
    FRESULT res = f_read(&f->fp, buf, size, &n);
    if (res != FR_OK) {
        *errcode = ov_vfs_fat_errno(res);
        return OV_STREAM_ERROR;
    }
    return n;
}

ov_uint_t file_write(ov_obj_t self, const void *buf, ov_uint_t size, int *errcode) {
    file_obj_t *f = file_of(self);
    if (!check_open(f, errcode)) {
        return OV_STREAM_ERROR;
    }
    unsigned n = 0;
    FRESULT res = f_write(&f->fp, buf, size, &n);
    if (res != FR_OK) {
        *errcode = ov_vfs_fat_errno(res);
        return OV_STREAM_ERROR;
    }
    // The engine reports a full volume as FR_OK with a short count, so the count has to be
    // compared. The first n bytes have been written to the file even though the caller sees an
    // error.
    if (n != size) {
        *errcode = OV_ENOSPC;  // the volume is full
        return OV_STREAM_ERROR;
    }
    return n;
}

ov_uint_t file_ioctl(ov_obj_t self, ov_uint_t request, uintptr_t arg, int *errcode) {
    file_obj_t *f = file_of(self);
    // Handled ahead of the open check, so that closing an already closed file succeeds instead of
    // giving EINVAL.
    if (request == OV_STREAM_CLOSE) {
        FRESULT res = close_file(f);
        if (res != FR_OK) {
            *errcode = ov_vfs_fat_errno(res);
            return OV_STREAM_ERROR;
        }
        return 0;
    }
    if (!check_open(f, errcode)) {
        return OV_STREAM_ERROR;
    }
    FRESULT res;
    switch (request) {
        case OV_STREAM_SEEK: {
            ov_stream_seek_t *s = (ov_stream_seek_t *)arg;
            // whence 1 counts from the current position, 2 from the end and other values from the
            // start. The sum is done in 64 bits so that a negative offset works: size 100 with
            // offset -150 gives -50, which is then clamped to 0.
            int64_t base = s->whence == 1 ? int64_t(f_tell(&f->fp)) : s->whence == 2 ? int64_t(f_size(&f->fp)) : 0;
            int64_t to = base + s->offset;
            if (to < 0) {
                to = 0;
            }
            res = f_lseek(&f->fp, fat_size_t(to));
            if (res == FR_OK) {
                // Reports the position actually reached, which can differ from the request: the
                // engine stops at the end of a file opened only for reading.
                s->offset = int32_t(f_tell(&f->fp));
                return 0;
            }
            break;
        }
        case OV_STREAM_FLUSH:
            res = f_sync(&f->fp);
            if (res == FR_OK) {
                return 0;
            }
            break;
        default:
            *errcode = OV_EINVAL;
            return OV_STREAM_ERROR;
    }
    *errcode = ov_vfs_fat_errno(res);
    return OV_STREAM_ERROR;
}

void file_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<io.%q %p>", (qstr)ov_obj_get_type(self)->name, OV_OBJ_TO_PTR(self));
}

// Run when the object is finalised. The result of the close is dropped, as there is no caller to
// report it to.
ov_obj_t file_del(ov_obj_t self) {
    close_file(file_of(self));
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(file_del_obj, file_del);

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
    {OV_ROM_QSTR(OV_QSTR___del__), OV_ROM_PTR(&file_del_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_identity_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_stream___exit___obj)},
};
OV_DEFINE_CONST_DICT(file_locals_dict, file_locals_table);

// The two tables share the callbacks; the fifth value is the text flag, which makes the stream
// layer deal in str instead of bytes.
const ov_stream_p_t fileio_stream_p = {0, file_read, file_write, file_ioctl, 0, 0, 0, 0};
const ov_stream_p_t textio_stream_p = {0, file_read, file_write, file_ioctl, 1, 0, 0, 0};

[[noreturn]] void invalid_mode(void) { ov_raise_ValueError_varg(OV_ERROR_TEXT("Invalid %q"), OV_QSTR_mode); }

}  // namespace

// The stream flag lets a file be iterated line by line through its protocol, without an iterator
// of its own.
const ov_obj_type_t ov_type_vfs_fat_fileio = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_STREAM,
    .name = OV_QSTR_FileIO,
    .slot_index_print = 1,
    .slot_index_protocol = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.print = file_print}, {.protocol = &fileio_stream_p}, {.locals_dict = &file_locals_dict}},
};

const ov_obj_type_t ov_type_vfs_fat_textio = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_STREAM,
    .name = OV_QSTR_TextIOWrapper,
    .slot_index_print = 1,
    .slot_index_protocol = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.print = file_print}, {.protocol = &textio_stream_p}, {.locals_dict = &file_locals_dict}},
};

// Parses the mode, checks write permission, then creates and opens the object. The checks come
// before the allocation, and the file joins the open list only once the engine has opened it.
ov_obj_t ov_vfs_fat_file_open(fs_user_mount_t *vfs, ov_obj_t path_in, ov_obj_t mode_in) {
    const char *mode = ov_obj_str_get_str(mode_in);
    uint8_t fat_mode = 0;
    // Counters for the three groups of mode letters, so that their order does not matter: "rb+"
    // and "r+b" mean the same.
    int n_kind = 0, n_bt = 0, n_plus = 0;
    const ov_obj_type_t *type = &ov_type_vfs_fat_textio;
    for (const char *m = mode; *m; m++) {
        switch (*m) {
            case 'r':
                fat_mode |= FAT_READ;
                n_kind++;
                break;
            case 'w':
                fat_mode |= FAT_WRITE | FAT_CREATE_ALWAYS;
                n_kind++;
                break;
            case 'x':
                fat_mode |= FAT_WRITE | FAT_CREATE_NEW;
                n_kind++;
                break;
            case 'a':
                fat_mode |= FAT_WRITE | FAT_OPEN_APPEND;
                n_kind++;
                break;
            case '+':
                fat_mode |= FAT_READ | FAT_WRITE;
                n_plus++;
                break;
            case 'b':
                type = &ov_type_vfs_fat_fileio;
                n_bt++;
                break;
            case 't':
                type = &ov_type_vfs_fat_textio;
                n_bt++;
                break;
            default:
                invalid_mode();
        }
    }
    // Exactly one of r, w, x and a is required, with at most one of b and t and at most one plus.
    // So "" and "rw" are invalid, while "r" defaults to text.
    if (n_kind != 1 || n_bt > 1 || n_plus > 1) {
        invalid_mode();
    }
    if ((fat_mode & FAT_WRITE) && !filesystem_is_writable_by_python(vfs)) {
        ov_raise_OSError(OV_EROFS);
    }
    file_obj_t *f = (file_obj_t *)ov_obj_malloc_with_finaliser_helper(sizeof(file_obj_t), type);
    f->vfs = vfs;
    // Set before f_open, because a failed open raises and leaves the object to the finaliser,
    // which must find it closed.
    f->open = false;
    f->next_open = nullptr;
    FRESULT res = f_open(&vfs->fatfs, &f->fp, ov_obj_str_get_str(path_in), fat_mode);
    if (res != FR_OK) {
        ov_raise_OSError_errno_str(ov_vfs_fat_errno(res), path_in);
    }
    f->open = true;
    f->next_open = open_files;
    open_files = f;
    if (strcmp(mode, "r") == 0) {
        // A cluster map makes seeking in a read-only file cheap; without room, no map.
        uint32_t probe[4] = {4, 0, 0, 0};
        // First pass, to learn the size: the first element gives the table's capacity, and the
        // engine replaces it with the number of elements needed. A file in one piece fits in 4;
        // one in three pieces needs 8 and gives FR_NOT_ENOUGH_CORE.
        f->fp.cltbl = probe;
        res = f_lseek(&f->fp, FAT_CREATE_LINKMAP);
        uint32_t need = probe[0];
        // The probe table lives on the stack, so the file must not keep pointing at it.
        f->fp.cltbl = nullptr;
        if (res == FR_OK || res == FR_NOT_ENOUGH_CORE) {
            uint32_t *map = (uint32_t *)m_malloc_maybe(need * sizeof(uint32_t));
            if (map) {
                // Second pass, with a table of the right size. The map only speeds up seeking, so
                // if it cannot be built the file stays open and follows the FAT chain instead.
                map[0] = need;
                f->fp.cltbl = map;
                if (f_lseek(&f->fp, FAT_CREATE_LINKMAP) != FR_OK) {
                    f->fp.cltbl = nullptr;
                    m_free(map);
                }
            }
        }
    }
    return OV_OBJ_FROM_PTR(f);
}

// Closes the files of one volume, or of all volumes when vfs is null. Close errors are ignored, so
// one failing file does not keep the rest from being closed.
void ov_vfs_fat_close_files(fs_user_mount_t *vfs) {
    file_obj_t **link = &open_files;
    while (*link) {
        file_obj_t *f = *link;
        if (vfs == nullptr || f->vfs == vfs) {
            // link stays where it is: after the unlinking, it already refers to the following
            // file.
            close_file(f);  // unlinks f
        } else {
            link = &f->next_open;
        }
    }
}

// Has to run during each collection's mark phase, since a program may have dropped its last
// reference to a file that is still open.
void ov_vfs_gc_collect(void) {
    for (file_obj_t *f = open_files; f; f = f->next_open) {
        gc_collect_ptr(f);
    }
}
