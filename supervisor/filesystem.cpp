// The internal drive: a FAT volume over the flash block device, mounted at "/" for the whole
// life of the board, created with its default files on first boot; the write-access flags
// shared by Python and the USB host; the flush countdown; and the supervisor's own file access.
#include "supervisor/filesystem.h"

#include <cstring>

#include "os/drivers.h"
#include "py/gc.h"
#include "py/ovstate.h"
#include "supervisor/flash.h"

namespace {

// Holds the internal drive's volume and mount entry in static storage, connects the FAT engine to
// the flash block layer, and gives the supervisor file access without an interpreter.
// filesystem_init fills the block device record and mounts or creates the volume; after that,
// engine calls come back through the disk callbacks at the end, which follow the record to flash.
// One flag word in that record carries both the write-access rules and the lock, and the status
// callback turns those rules into the engine's write-protect state. The timer tick only counts
// down and raises a request, while the flash work happens in filesystem_background.
fs_user_mount_t _tarnwick_mount;
// The mount table points at this entry, so it must not live on the interpreter's heap. Its len
// doubles as the "drive is mounted" mark: 0 means absent.
ov_vfs_mount_t _tarnwick_vfs;
// Work area for f_mkfs, kept static to spare the stack; only one format can use it at a time.
uint8_t _mkfs_work[FAT_SECTOR_SIZE];

constexpr uint32_t FLUSH_INTERVAL_MS = 1000;
// Volatile because the tick changes it in timer context while filesystem_flush and
// filesystem_background reload it from outside.
volatile uint32_t filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
volatile bool filesystem_flush_requested = false;

// Remembers that the block-device lock was taken for the USB host, so that later status checks
// don't mistake the host's own lock for somebody else's.
bool _usb_holds_lock = false;

const char placeholder_text[] = "SD cards mounted at /sd will hide this file from Python.\n";
const char code_text[] = "print(\"Hello World!\")\n";
// The terminating NUL is not written to the drive, hence the - 1. Whoever edits a text must change
// its count here: the print line has 21 characters plus the newline, 22 bytes.
static_assert(sizeof(placeholder_text) - 1 == 57 && sizeof(code_text) - 1 == 22);

// Takes the volume as a parameter instead of asking filesystem_tarnwick(), because create_drive
// runs before the drive counts as present. With len 0 no write is made, so data may then be null.
bool make_file(fs_user_mount_t *vfs, const char *path, const char *data, size_t len) {
    supervisor_vfs_file_t f;
    if (supervisor_vfs_open_file(vfs, path, SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_CREATE_OR_TRUNCATE, 0, &f) !=
        FR_OK) {
        return false;
    }
    size_t written = 0;
    int res = len ? supervisor_vfs_write_file(&f, data, len, &written) : FR_OK;
    // Closed even after a failed write, since the handle is open. The close has a result of its
    // own because it can still have to write data and the directory entry.
    int closed = supervisor_vfs_close_file(&f);
    // The count is compared as well: on a full volume the engine can report FR_OK with fewer bytes
    // written than asked for.
    return res == FR_OK && closed == FR_OK && written == len;
}

// Formats the drive and fills it with the files a new board ships with.
bool create_drive(fs_user_mount_t *vfs) {
    fat_volume_t *fs = &vfs->fatfs;
    if (f_mkfs(fs, FAT_FM_ANY, 0, _mkfs_work, sizeof(_mkfs_work)) != FR_OK) {
        return false;
    }
    // Pushes the new, empty file system to flash before any files are added. This works although
    // the drive is not present yet, because filesystem_flush depends only on the flash layer being
    // available.
    filesystem_flush();
    if (f_setlabel(fs, "TARNWICK") != FR_OK || f_mkdir(fs, "/.fseventsd") != FR_OK) {
        return false;
    }
    // Empty marker files that stop host systems indexing the drive or keeping trash and
    // event logs on it.
    make_file(vfs, "/.fseventsd/no_log", nullptr, 0);
    make_file(vfs, "/.metadata_never_index", nullptr, 0);
    make_file(vfs, "/.Trashes", nullptr, 0);
    make_file(vfs, "/.Trash-1000", nullptr, 0);
    f_mkdir(fs, "/sd");
    make_file(vfs, "/sd/placeholder.txt", placeholder_text, sizeof(placeholder_text) - 1);
    make_file(vfs, "/settings.toml", nullptr, 0);
    make_file(vfs, "/code.py", code_text, sizeof(code_text) - 1);
    // Without /lib the drive counts as not created, and filesystem_init then reports failure.
    if (f_mkdir(fs, "/lib") != FR_OK) {
        return false;
    }
    filesystem_flush();
    return true;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the previous year and the
    // leap day falls at a year's end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and
    // doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; yoe then
    // stays within 0 to 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
    z += 719468;
    // Rounds down for negative day numbers too, which keeps doe within 0 to 146096.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days before dividing by 365. Day 0 has doe 135080, so (135080 - 92 + 3 -
    // 0) / 365 gives yoe 369; doy is then 306 and mp 10, which is January, and the last step moves
    // the year on from 1969 to 1970.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

// Guards the calls that take a file handle: a null, never opened or already closed handle is
// answered with FR_INT_ERR before the engine sees it.
bool open_ok(const supervisor_vfs_file_t *file) { return file && file->open; }

}  // namespace

// ---- Mounting ---------------------------------------------------------------------------------

bool filesystem_init(bool create_allowed, bool force_create) {
    // Marks the drive absent first, so that each early return below leaves filesystem_present()
    // false.
    _tarnwick_vfs.len = 0;
    _usb_holds_lock = false;
    fs_user_mount_t *vfs = &_tarnwick_mount;
    memset(vfs, 0, sizeof(*vfs));
    vfs->base.type = &ov_type_vfs_fat;  // Python sees the drive as a VfsFat
    // Assigned, not or-ed: every start begins with no lock and no write protection. The native
    // flag makes the disk callbacks use the function pointers below directly, without calling into
    // Python.
    vfs->blockdev.flags = OV_BLOCKDEV_FLAG_NATIVE | OV_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = FLASH_BLOCK_SIZE;
    vfs->blockdev.readblocks = flash_read_blocks;
    vfs->blockdev.writeblocks = flash_write_blocks;
    vfs->blockdev.ioctl = flash_ioctl;
    // The engine hands this pointer back to the disk callbacks, where volume_of casts it to the
    // volume record. It has to be set before f_mount, which already reads through them.
    vfs->fatfs.drv = vfs;
    // Block 0 of the flash device is a generated boot record whose first partition entry describes
    // the volume, starting at block 1.
    vfs->fatfs.part = 1;
    supervisor_flash_init();
    if (!supervisor_flash_available()) {
        return false;
    }
    FRESULT res = f_mount(&vfs->fatfs);
    // An unformatted drive is an error unless the caller allows creation.
    if (res == FR_NO_FILESYSTEM && !create_allowed && !force_create) {
        return false;
    }
    // Any other mount error, such as a failed read, must not lead to formatting, which would wipe
    // a drive that may still hold data. Only force_create overrides this.
    if (res != FR_OK && res != FR_NO_FILESYSTEM && !force_create) {
        return false;
    }
    if ((res != FR_OK || force_create) && !create_drive(vfs)) {
        return false;
    }
    _tarnwick_vfs.str = "/";
    // From here on filesystem_present() is true. It is set only after mounting or creation
    // succeeded.
    _tarnwick_vfs.len = 1;
    _tarnwick_vfs.obj = vfs;
    // The root entry ends the list. filesystem_for_path stops at it, so other mounts have to stand
    // in front of it.
    _tarnwick_vfs.next = nullptr;
    OV_STATE_VM(vfs_mount_table) = &_tarnwick_vfs;
    OV_STATE_VM(vfs_cur) = &_tarnwick_vfs;
    // SD-card support joins here once the storage module exists.
    return true;
}

bool filesystem_present(void) { return _tarnwick_vfs.len != 0; }

fs_user_mount_t *filesystem_tarnwick(void) { return filesystem_present() ? &_tarnwick_mount : nullptr; }

void filesystem_flush(void) {
    // An explicit flush makes the periodic one unnecessary for now, so the countdown starts again
    // at its full length.
    filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    if (!supervisor_flash_available()) {
        return;
    }
    // On failure the flash layer keeps its cache and the modified marks, so a later flush can try
    // again.
    if (!supervisor_flash_release_cache()) {
        printk("filesystem: flush failed; the data stays cached\n");
    }
}

void filesystem_tick(void) {
    // Starting from 1000, 999 ticks bring the count to 1 and the next tick raises the request and
    // reloads. A count of 0 is left alone; subtracting from it would wrap around.
    uint32_t left = filesystem_flush_interval_ms;
    if (left == 0) {
        return;
    }
    if (left == 1) {
        // Flash work takes a mutex and can be slow, so timer context only leaves a request for
        // filesystem_background.
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    } else {
        filesystem_flush_interval_ms = left - 1;
    }
}

void filesystem_background(void) {
    if (!filesystem_flush_requested) {
        return;
    }
    filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    // Unlike filesystem_flush, this keeps the RAM cache allocated, so writing can go on without
    // allocating it again.
    supervisor_flash_flush();
    filesystem_flush_requested = false;
}

// ---- Write access ------------------------------------------------------------------------------

namespace {
void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (!vfs) {
        return;
    }
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        // The complement is computed as an int; the cast brings it back to the width of the flag
        // word.
        vfs->blockdev.flags &= uint16_t(~flag);
    }
}
}  // namespace

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, OV_BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, concurrent_write_protection);
}
void filesystem_set_ignore_write_protection_of(fs_user_mount_t *vfs, bool ignore) {
    set_flag(vfs, OV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore);
}
void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_tarnwick_mount, usb_writable);
}
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_tarnwick_mount, concurrent_write_protection);
}
void filesystem_set_ignore_write_protection(bool ignore) {
    filesystem_set_ignore_write_protection_of(&_tarnwick_mount, ignore);
}

// Python loses write access in just one case: concurrent write protection is on, the drive is
// USB-writable, and the ignore flag is clear. With protection off, both sides may write. vfs must
// not be null.
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & OV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) ||
           (f & (OV_BLOCKDEV_FLAG_USB_WRITABLE | OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED)) !=
               (OV_BLOCKDEV_FLAG_USB_WRITABLE | OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED);
}

// With protection on, the host needs the USB-writable flag or the ignore flag. Protection with
// neither flag leaves writing to Python alone, the mirror of the rule above.
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return !(f & OV_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED) ||
           (f & (OV_BLOCKDEV_FLAG_USB_WRITABLE | OV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION));
}

bool filesystem_lock(fs_user_mount_t *vfs) {
    // A lock flag with a count of 0 belongs to a blockdev_lock holder, such as the USB host, so
    // the request is refused. With a count above 0 the flag is this function's own and the lock
    // nests.
    if (vfs->lock_count == 0 && (vfs->blockdev.flags & OV_BLOCKDEV_FLAG_LOCKED)) {
        return false;
    }
    if (vfs->lock_count == 0) {
        vfs->blockdev.flags |= OV_BLOCKDEV_FLAG_LOCKED;
    }
    vfs->lock_count++;
    // The holder may write whatever the USB and protection flags say, until the last unlock.
    vfs->blockdev.flags |= OV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION;
    return true;
}

void filesystem_unlock(fs_user_mount_t *vfs) {
    // Each successful filesystem_lock needs one unlock, and only the last one clears the flags. A
    // surplus call at count 0 changes nothing and so cannot drop a lock taken through
    // blockdev_lock.
    if (vfs->lock_count > 0 && --vfs->lock_count == 0) {
        vfs->blockdev.flags &= uint16_t(~(OV_BLOCKDEV_FLAG_LOCKED | OV_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION));
    }
}

// Does not nest: a second call fails, also for the same holder. It excludes filesystem_lock
// holders as well, since both use the same flag.
bool blockdev_lock(fs_user_mount_t *vfs) {
    if (vfs->blockdev.flags & OV_BLOCKDEV_FLAG_LOCKED) {
        return false;
    }
    vfs->blockdev.flags |= OV_BLOCKDEV_FLAG_LOCKED;
    return true;
}

// Clears the flag without checking who set it, so only the holder may call this.
void blockdev_unlock(fs_user_mount_t *vfs) { vfs->blockdev.flags &= uint16_t(~OV_BLOCKDEV_FLAG_LOCKED); }

filesystem_usb_status_t filesystem_usb_status(void) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    if (!vfs) {
        return FILESYSTEM_USB_NO_MEDIUM;
    }
    // Checked before locking, so a drive the host may not write is never locked on its behalf.
    if (!filesystem_is_writable_by_usb(vfs)) {
        printk("Status: Read-only\n");
        return FILESYSTEM_USB_WRITE_PROTECTED;
    }
    if (!_usb_holds_lock) {
        if (!blockdev_lock(vfs)) {
            printk("Status: Locked\n");
            return FILESYSTEM_USB_WRITE_PROTECTED;
        }
        // The lock stays with the host until filesystem_init resets the state, and meanwhile
        // filesystem_lock is refused.
        _usb_holds_lock = true;
    }
    return FILESYSTEM_USB_READY;
}

// ---- Mount table --------------------------------------------------------------------------------

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    if (!path || path[0] != '/') {
        return nullptr;
    }
    const char *rest = path + 1;
    for (ov_vfs_mount_t *m = OV_STATE_VM(vfs_mount_table); m; m = m->next) {
        // A length of 1 is the root mount "/", which accepts every absolute path and passes it on
        // unchanged.
        if (m->len == 1) {
            *path_under_mount = path;
            return static_cast<fs_user_mount_t *>(m->obj);
        }
        size_t n = m->len - 1;
        // The character after the match must end a path component. For a mount at "/sd", n is 2:
        // "/sd/a.py" yields "/a.py" and "/sd" yields "/", but "/sdcard" does not match.
        // path_under_mount is written only when a volume is returned.
        if (strncmp(rest, m->str + 1, n) == 0 && (rest[n] == '/' || rest[n] == '\0')) {
            *path_under_mount = rest[n] ? rest + n : "/";
            return static_cast<fs_user_mount_t *>(m->obj);
        }
    }
    return nullptr;
}

bool filesystem_mount_table_empty(void) { return OV_STATE_VM(vfs_mount_table) == nullptr; }

// filesystem_unmount_run_mounts lives with the mount table (extmod/vfs.cpp).

// ---- The run cycle's file access -------------------------------------------------------------

bool filesystem_is_file(const char *path) {
    bool is_dir = false;
    fs_user_mount_t *vfs = filesystem_tarnwick();
    return vfs && supervisor_vfs_stat(vfs, path, &is_dir, nullptr, nullptr) == FR_OK && !is_dir;
}

bool filesystem_is_dir(const char *path) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    if (!vfs) {
        return false;
    }
    // The root has no directory entry that a stat could find, so it is answered here; an empty
    // path counts as the root.
    if (strcmp(path, "/") == 0 || path[0] == '\0') {
        return true;
    }
    bool is_dir = false;
    return supervisor_vfs_stat(vfs, path, &is_dir, nullptr, nullptr) == FR_OK && is_dir;
}

bool filesystem_chdir(const char *path) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    return vfs && f_chdir(&vfs->fatfs, path) == FR_OK;
}

bool filesystem_read_file(const char *path, char *buf, size_t cap, size_t *len) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    supervisor_vfs_file_t f;
    if (!vfs || supervisor_vfs_open_file(vfs, path, SUPERVISOR_VFS_READ, 0, &f) != FR_OK) {
        return false;
    }
    // A file longer than cap is cut off at cap and still counts as success. The buffer gets no
    // terminating NUL, so callers must go by *len.
    int res = supervisor_vfs_read_file(&f, buf, cap, len);
    supervisor_vfs_close_file(&f);
    return res == FR_OK;
}

bool filesystem_write_file(const char *path, const char *data, size_t len) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    return vfs && make_file(vfs, path, data, len);
}

// ---- Supervisor file interface ------------------------------------------------------------------

bool supervisor_vfs_supported(const fs_user_mount_t *vfs) {
    return vfs && (vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NATIVE);
}

uint32_t filesystem_fattime_of_seconds(int64_t seconds) {
    // Rounds down, so times before 1970 keep a time of day within 0 to 86399: -1 s becomes day -1
    // and second 86399.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t secs = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    // The year field has seven bits counted from 1980, so 2107 is the last year that fits.
    if (y < 1980 || y > 2107) {
        return 0;
    }
    unsigned hh = unsigned(secs / 3600), mm = unsigned(secs / 60 % 60), ss = unsigned(secs % 60);
    // Seconds are stored halved, so odd ones lose a second. 1980-01-01 00:00:00, which is
    // 315532800, packs to 1 << 21 | 1 << 16 = 0x00210000.
    return uint32_t(y - 1980) << 25 | uint32_t(m) << 21 | uint32_t(d) << 16 | hh << 11 | mm << 5 | ss / 2;
}

int supervisor_vfs_open_file(fs_user_mount_t *vfs, const char *path, uint8_t flags, int64_t mtime_ns,
                             supervisor_vfs_file_t *file) {
    // Set before anything can fail, so a handle from a failed open is safely refused by the other
    // calls.
    file->open = false;
    file->fattime = 0;
    if (!supervisor_vfs_supported(vfs)) {
        return FR_INVALID_DRIVE;
    }
    uint8_t mode = 0;
    if (flags & SUPERVISOR_VFS_READ) {
        mode |= FAT_READ;
    }
    if (flags & SUPERVISOR_VFS_WRITE) {
        mode |= FAT_WRITE;
    }
    if (flags & SUPERVISOR_VFS_CREATE_OR_TRUNCATE) {
        mode |= FAT_CREATE_ALWAYS;
    } else if (flags & SUPERVISOR_VFS_OPEN_OR_CREATE) {
        mode |= FAT_OPEN_ALWAYS;
    }
    if (mtime_ns) {
        // Rounds down to whole seconds on both sides of zero: -1 ns becomes -1 s, not 0.
        int64_t s = mtime_ns >= 0 ? mtime_ns / 1000000000 : -((-mtime_ns + 999999999) / 1000000000);
        file->fattime = filesystem_fattime_of_seconds(s);
    }
    // The override belongs to the engine, not to the file. It is set just around the call and put
    // back to 0, or files written later would get this stamp too. A stamp of 0 leaves the clock in
    // charge.
    override_fattime(file->fattime);
    FRESULT res = f_open(&vfs->fatfs, &file->fp, path, mode);
    override_fattime(0);
    file->open = res == FR_OK;
    return res;
}

int supervisor_vfs_close_file(supervisor_vfs_file_t *file) {
    if (!open_ok(file)) {
        return FR_INT_ERR;
    }
    // Closing writes the directory entry, so the stamp kept in the handle has to be in force again
    // here.
    override_fattime(file->fattime);
    FRESULT res = f_close(&file->fp);
    override_fattime(0);
    // The handle is finished even if f_close failed; a second close returns FR_INT_ERR.
    file->open = false;
    return res;
}

int supervisor_vfs_read_file(supervisor_vfs_file_t *file, void *buf, size_t len, size_t *read) {
    *read = 0;
    if (!open_ok(file)) {
        return FR_INT_ERR;
    }
    unsigned br = 0;
    FRESULT res = f_read(&file->fp, buf, unsigned(len), &br);
    *read = br;
    // Reaching the end of the file is no error: the result is FR_OK with *read below len.
    return res;
}

int supervisor_vfs_write_file(supervisor_vfs_file_t *file, const void *buf, size_t len, size_t *written) {
    *written = 0;
    if (!open_ok(file)) {
        return FR_INT_ERR;
    }
    unsigned bw = 0;
    FRESULT res = f_write(&file->fp, buf, unsigned(len), &bw);
    *written = bw;
    // A full volume shows as FR_OK with *written below len, so callers must compare the count.
    return res;
}

int supervisor_vfs_seek_file(supervisor_vfs_file_t *file, uint32_t position) {
    return open_ok(file) ? f_lseek(&file->fp, position) : FR_INT_ERR;
}

int supervisor_vfs_file_size(supervisor_vfs_file_t *file, uint32_t *size) {
    if (!open_ok(file)) {
        return FR_INT_ERR;
    }
    *size = f_size(&file->fp);
    return FR_OK;
}

// Each output pointer may be null when the caller doesn't need that value, and none is written on
// failure.
int supervisor_vfs_stat(fs_user_mount_t *vfs, const char *path, bool *is_dir, uint32_t *size, int64_t *mtime_ns) {
    if (!supervisor_vfs_supported(vfs)) {
        return FR_INVALID_DRIVE;
    }
    fat_fileinfo_t fi;
    FRESULT res = f_stat(&vfs->fatfs, path, &fi);
    if (res != FR_OK) {
        return res;
    }
    if (is_dir) {
        *is_dir = fi.fattrib & FAT_ATTR_DIR;
    }
    if (size) {
        *size = fi.fsize;
    }
    if (mtime_ns) {
        // Unpacks the date as year since 1980, month and day. The date word 0x0021 is 1980-01-01,
        // which is day 3652, or 315532800 s. The result has a resolution of two seconds.
        int64_t days = days_from_civil(1980 + (fi.fdate >> 9), (fi.fdate >> 5) & 15, fi.fdate & 31);
        int64_t secs = days * 86400 + (fi.ftime >> 11) * 3600 + ((fi.ftime >> 5) & 63) * 60 + (fi.ftime & 31) * 2;
        *mtime_ns = secs * 1000000000;
    }
    return FR_OK;
}

// ---- Disk callbacks ----------------------------------------------------------------------------
// The FAT engine's disk callbacks for the firmware's volumes (they replace the engine's weak
// defaults, so they live in this always-linked file). The drive pointer is the volume record;
// its block device says how to reach the blocks, and the write-access flags decide whether the
// engine may write.

namespace {


// Valid because filesystem_init stores the volume record itself in fatfs.drv.
fs_user_mount_t *volume_of(void *drive) { return static_cast<fs_user_mount_t *>(drive); }

// Result of a control operation: handled with an answer, or not handled.
bool control(fs_user_mount_t *vfs, uint32_t op, int32_t *out) {
    if ((vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NATIVE) && vfs->blockdev.ioctl) {
        return vfs->blockdev.ioctl(op, out);
    }
    if (!(vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NATIVE)) {
        // A device written in Python: None means "not handled"; a device without control
        // operations answers the block count through count().
        ov_obj_t r = ov_vfs_blockdev_ioctl(&vfs->blockdev, op, 0);
        // Kept apart from a numeric answer so that disk_ioctl can fall back to its defaults.
        if (r == ov_const_none) {
            return false;
        }
        *out = int32_t(ov_obj_get_int_truncated(r));
        return true;
    }
    return false;
}

}  // namespace

int disk_read(void *drive, uint8_t *buffer, uint32_t sector, unsigned count) {
    fs_user_mount_t *vfs = volume_of(drive);
    if (!vfs) {
        return DISK_PARERR;
    }
    if (!(vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NATIVE)) {
        return ov_vfs_blockdev_read(&vfs->blockdev, sector, count, buffer) == 0 ? DISK_OK : DISK_ERROR;
    }
    if (!vfs->blockdev.readblocks) {
        return DISK_ERROR;
    }
    // Block functions return 0 for success, the reverse of a bool.
    return vfs->blockdev.readblocks(buffer, sector, count) == 0 ? DISK_OK : DISK_ERROR;
}

int disk_write(void *drive, const uint8_t *buffer, uint32_t sector, unsigned count) {
    fs_user_mount_t *vfs = volume_of(drive);
    if (!vfs) {
        return DISK_PARERR;
    }
    if (!(vfs->blockdev.flags & OV_BLOCKDEV_FLAG_NATIVE)) {
        int r = ov_vfs_blockdev_write(&vfs->blockdev, sector, count, buffer);
        // A result of -30 is passed on as write protection, so the engine can tell it from a
        // failed write.
        return r == 0 ? DISK_OK : r == -30 ? DISK_WRPRT : DISK_ERROR;
    }
    // A device without a write function is read-only rather than broken. The write-access flags
    // are not consulted here; they reach the engine through the status answer in disk_ioctl.
    if (!vfs->blockdev.writeblocks) {
        return DISK_WRPRT;
    }
    return vfs->blockdev.writeblocks(buffer, sector, count) == 0 ? DISK_OK : DISK_ERROR;
}

int disk_ioctl(void *drive, uint8_t command, void *buffer) {
    fs_user_mount_t *vfs = volume_of(drive);
    if (!vfs) {
        return DISK_PARERR;
    }
    int32_t answer = 0;
    switch (command) {
        case DISK_CTRL_SYNC:
            // A sync that could not write the data back is an error, not a success: the
            // caller must not believe its data is on flash.
            if (control(vfs, OV_BLOCKDEV_IOCTL_SYNC, &answer) && answer != 0) {
                return DISK_ERROR;
            }
            return DISK_OK;
        case DISK_GET_SECTOR_COUNT:
            if (!control(vfs, OV_BLOCKDEV_IOCTL_BLOCK_COUNT, &answer)) {
                // An unhandled request reports an empty device rather than an undefined size.
                answer = 0;
            }
            *static_cast<uint32_t *>(buffer) = uint32_t(answer);
            return DISK_OK;
        case DISK_GET_SECTOR_SIZE:
            if (!control(vfs, OV_BLOCKDEV_IOCTL_BLOCK_SIZE, &answer) || answer == 0) {
                // 512 bytes is the fallback for a device that doesn't state its sector size.
                answer = 512;
            }
            // Recorded in the block device too, so that its block length agrees with what the
            // engine is told.
            vfs->blockdev.block_size = uint32_t(answer);
            *static_cast<uint16_t *>(buffer) = uint16_t(answer);
            return DISK_OK;
        case DISK_GET_BLOCK_SIZE:
            *static_cast<uint32_t *>(buffer) = 1;
            return DISK_OK;
        case DISK_IOCTL_INIT:
        case DISK_IOCTL_STATUS: {
            // A status query runs the device's init operation as well, so that operation must
            // tolerate being repeated; supervisor_flash_init returns early once it has run.
            bool handled = control(vfs, OV_BLOCKDEV_IOCTL_INIT, &answer);
            uint8_t st;
            if (!handled || answer == 0 || answer == 1) {
                // This is where the rules take effect: the engine sees a write-protected disk
                // whenever Python may not write.
                st = filesystem_is_writable_by_python(vfs) ? 0 : DISK_STA_PROTECT;
            } else {
                st = DISK_STA_NOINIT;
            }
            *static_cast<uint8_t *>(buffer) = st;
            return DISK_OK;
        }
        default:
            return DISK_PARERR;
    }
}

// Four random bytes for each volume the firmware formats.
uint32_t fat_volume_serial(void *) {
    uint32_t v = 0;
    sys_csrand_get(&v, sizeof(v));
    return v;
}

// Returns false if the drive is absent or no longer mounts. The mount table entry, write-access
// flags and lock are not reset here, unlike in filesystem_init.
bool filesystem_remount_internal(void) {
    fs_user_mount_t *vfs = filesystem_tarnwick();
    // The host changed the volume under the engine: read its boot sector, FAT and
    // directories afresh instead of trusting what the engine cached.
    return vfs && f_mount(&vfs->fatfs) == FR_OK;
}
