// The file system as Python sees it: two RAM volumes (a root drive with /sd and /lib, and a
// card mounted at /sd), driven through the os, storage and io functions and the file objects.
#include <array>

#include "extmod/vfs.h"
#include "py/moderrno.h"
#include "py/objmodule.h"
#include "py/stream.h"
#include "seq_test_util.h"
#include "supervisor/filesystem.h"

using namespace seqtest;

namespace {

// Runs the file system calls against two FAT volumes kept in static arrays. SetUp formats both,
// enters the root volume in the mount table by hand and leaves the card unmounted until a test
// calls mount_card. Tests go in through the module functions, open_file and the stream function
// objects, or straight to the f_ functions when they must see what reached a volume. Failures come
// back as errno numbers from errno_of or as text from error_of. TearDown runs the end-of-run
// unmount while the mount table is still in place, then clears it.
constexpr uint32_t BLOCKS = 256;  // 128 KiB each
// Each N makes a separate class with its own static array, so plain function pointers without a
// context argument can still reach different disks. The bytes outlive a test and stay until they
// are written or formatted again.
template <int N> struct ram_disk {
    static inline std::array<uint8_t, BLOCKS * 512> data;
    // Callers must keep block + count within BLOCKS: the last block, 255, starts at byte 130560.
    // The result 0 means success.
    static uint32_t read(uint8_t *dest, uint32_t block, uint32_t count) {
        memcpy(dest, &data[block * 512], count * 512);
        return 0;
    }
    static uint32_t write(const uint8_t *src, uint32_t block, uint32_t count) {
        memcpy(&data[block * 512], src, count * 512);
        return 0;
    }
    // Answers the two size queries through out. Init and sync succeed with out set to 0, as memory
    // needs no preparation or flushing, and other requests return false.
    static bool ioctl(uint32_t op, int32_t *out) {
        if (op == OV_BLOCKDEV_IOCTL_BLOCK_COUNT) {
            *out = BLOCKS;
            return true;
        }
        if (op == OV_BLOCKDEV_IOCTL_BLOCK_SIZE) {
            *out = 512;
            return true;
        }
        *out = 0;
        return op == OV_BLOCKDEV_IOCTL_INIT || op == OV_BLOCKDEV_IOCTL_SYNC;
    }
};

// Connects vfs to disk N without touching the disk's bytes, so the caller must still format the
// volume with f_mkfs or mount it with f_mount. Zeroing comes first because root_vol is reused by
// each test and would otherwise carry over old state.
template <int N> void attach(fs_user_mount_t *vfs) {
    memset(&vfs->blockdev, 0, sizeof(vfs->blockdev));
    memset(&vfs->fatfs, 0, sizeof(vfs->fatfs));
    vfs->base.type = &ov_type_vfs_fat;
    vfs->blockdev.flags = OV_BLOCKDEV_FLAG_NATIVE | OV_BLOCKDEV_FLAG_HAVE_IOCTL;
    vfs->blockdev.block_size = 512;
    vfs->blockdev.readblocks = ram_disk<N>::read;
    vfs->blockdev.writeblocks = ram_disk<N>::write;
    vfs->blockdev.ioctl = ram_disk<N>::ioctl;
    // Set after the memset, which would wipe it. The volume points back at the object that
    // contains it, so vfs must not move while in use.
    vfs->fatfs.drv = vfs;
}

// Scratch space for f_mkfs. One buffer serves both volumes because they are formatted one after
// the other.
uint8_t work[512];
fs_user_mount_t root_vol;
// Static because the interpreter's mount table keeps its address after SetUp has returned.
ov_vfs_mount_t root_mount;

// Finds the function by attribute name, as a Python program would, so the tests also cover its
// entry in the module.
ov_obj_t mod_fun(const ov_obj_module_t &m, const char *name) {
    return ov_load_attr(OV_ROM_PTR(&m), qstr_from_str(name));
}
ov_obj_t os_call(const char *name, args_t args) {
    return ov_call_function_n_kw(mod_fun(ov_module_os, name), args.size(), 0, args.begin());
}
ov_obj_t storage_call(const char *name, args_t args) {
    return ov_call_function_n_kw(mod_fun(ov_module_storage, name), args.size(), 0, args.begin());
}
ov_obj_t open_file(const char *path, const char *mode) {
    ov_obj_t args[2] = {S(path), S(mode)};
    return ov_vfs_open(2, args, nullptr);
}
// Takes an untyped pointer so that function objects of different struct types can be passed alike.
ov_obj_t call(const void *fun, args_t args) {
    return ov_call_function_n_kw(OV_ROM_PTR(fun), args.size(), 0, args.begin());
}
// Gives -1 when nothing was raised or when the exception isn't an OSError, so a comparison with an
// expected errno fails cleanly. The null test must come first, because the match needs an object.
int oserror_errno(ov_obj_t exc) {
    if (exc == OV_NULL_OBJ || !ov_obj_exception_match(exc, &ov_type_OSError)) {
        return -1;
    }
    return (int)ov_obj_get_int(ov_obj_exception_get_value(exc));
}
template <typename F> int errno_of(F f) { return oserror_errno(raised(f)); }

class VfsTest : public SeqTest {
protected:
    // Made anew on the interpreter heap for each test, while root_vol is static.
    fs_user_mount_t *card = nullptr;

    // The base set-up runs first, since the allocation and the state fields used below belong to
    // the interpreter.
    void SetUp() override {
        SeqTest::SetUp();
        attach<0>(&root_vol);
        // FAT_FM_SFD formats without a partition table, so the file system starts at block 0.
        ASSERT_EQ(f_mkfs(&root_vol.fatfs, FAT_FM_FAT | FAT_FM_SFD, 0, work, sizeof(work)), FR_OK);
        // A mount at /sd needs this directory on the root volume; MountRules checks the refusal
        // when it's missing.
        ASSERT_EQ(f_mkdir(&root_vol.fatfs, "/sd"), FR_OK);
        ASSERT_EQ(f_mkdir(&root_vol.fatfs, "/lib"), FR_OK);
        // Rebuilt for each test, then used both as the whole mount table and as the current
        // volume, so relative paths start on the root drive.
        root_mount = {"/", 1, &root_vol, nullptr};
        OV_STATE_VM(vfs_mount_table) = &root_mount;
        OV_STATE_VM(vfs_cur) = &root_mount;
        OV_STATE_VM(cwd_path) = nullptr;
        card = ov_obj_malloc(fs_user_mount_t, &ov_type_vfs_fat);
        attach<1>(card);
        ASSERT_EQ(f_mkfs(&card->fatfs, FAT_FM_FAT | FAT_FM_SFD, 0, work, sizeof(work)), FR_OK);
    }
    // The order matters: unmounting needs the table, and the base class comes last because the
    // steps before it use interpreter state.
    void TearDown() override {
        filesystem_unmount_run_mounts();
        OV_STATE_VM(vfs_mount_table) = nullptr;
        OV_STATE_VM(vfs_cur) = nullptr;
        SeqTest::TearDown();
    }
    void mount_card() { storage_call("mount", {OV_OBJ_FROM_PTR(card), S("/sd")}); }
    // The text is copied into a std::string before the file is closed, so the result doesn't
    // depend on the file object.
    std::string read_all(const char *path) {
        ov_obj_t f = open_file(path, "r");
        std::string text = print_str(call(&ov_stream_read_obj, {f}));
        call(&ov_stream_close_obj, {f});
        return text;
    }
};

}  // namespace

TEST_F(VfsTest, OpenModes) {
    // Each row pairs a mode with the type name of the opened file or the full error text. The bad
    // rows cover two access letters, a repeated flag, an unknown letter and an empty mode.
    struct {
        const char *mode;
        const char *outcome;
    } cases[] = {
        {"rw", "ValueError: Invalid mode"}, {"rbb", "ValueError: Invalid mode"}, {"w++", "ValueError: Invalid mode"},
        {"q", "ValueError: Invalid mode"},  {"", "ValueError: Invalid mode"},    {"wb+", "FileIO"},
        {"w", "TextIOWrapper"},             {"at", "TextIOWrapper"},
    };
    for (auto &c : cases) {
        std::string got;
        ov_obj_t exc = raised([&] {
            ov_obj_t f = open_file("/m.txt", c.mode);
            got = ov_obj_get_type_str(f);
            call(&ov_stream_close_obj, {f});
        });
        if (exc != OV_NULL_OBJ) {
            // error_of needs code that raises, so the caught exception object is thrown again to
            // get its text.
            got = error_of([&] { nlr_jump(exc); });
        }
        EXPECT_EQ(got, c.outcome) << c.mode;
    }
    // 'x' refuses an existing file; a missing file names the path in the error.
    EXPECT_EQ(errno_of([&] { open_file("/m.txt", "x"); }), OV_EEXIST);
    ov_obj_t exc = raised([&] { open_file("/none.txt", "r"); });
    EXPECT_EQ(oserror_errno(exc), OV_ENOENT);
    // The errno is the first argument and the path the second; repr adds the inner quotes.
    EXPECT_EQ(repr(((ov_obj_exception_t *)exc)->args->items[1]), "'/none.txt'");
}

TEST_F(VfsTest, LookupHonoursComponentBoundaries) {
    mount_card();
    const char *under = nullptr;
    // The mount point is cut off, and what remains is the path inside the card.
    ov_vfs_mount_t *m = ov_vfs_lookup_path("/sd/a.txt", &under);
    EXPECT_EQ(m->obj, card);
    EXPECT_STREQ(under, "/a.txt");
    // The mount point itself maps to "/" inside the card, not to an empty path.
    EXPECT_EQ(ov_vfs_lookup_path("/sd", &under)->obj, card);
    EXPECT_STREQ(under, "/");
    // The text starts with /sd, but the next character isn't a slash, so the path belongs to the
    // root volume and is passed on whole.
    m = ov_vfs_lookup_path("/sdcard/a.txt", &under);
    EXPECT_EQ(m, &root_mount);
    EXPECT_STREQ(under, "/sdcard/a.txt");
    // The bare root gives a marker instead of root_mount, so callers can't assume that the result
    // is a mount table entry.
    EXPECT_EQ(ov_vfs_lookup_path("/", &under), OV_VFS_ROOT);
    // A file written under /sd lands on the card, not on the drive.
    ov_obj_t f = open_file("/sd/a.txt", "w");
    call(&ov_stream_write_obj, {f, S("card")});
    call(&ov_stream_close_obj, {f});
    fat_fileinfo_t fi;
    // Asking each volume directly bypasses the mount lookup and shows where the data really went.
    EXPECT_EQ(f_stat(&card->fatfs, "/a.txt", &fi), FR_OK);
    EXPECT_EQ(f_stat(&root_vol.fatfs, "/sd/a.txt", &fi), FR_NO_FILE);
}

TEST_F(VfsTest, FilesRoundTripAndRenameReplaces) {
    ov_obj_t f = open_file("/a.txt", "w");
    EXPECT_EQ(print_str(call(&ov_stream_write_obj, {f, S("line1\nline2\n")})), "12");
    call(&ov_stream_close_obj, {f});
    f = open_file("/b.txt", "wb");
    call(&ov_stream_write_obj, {f, B("old")});
    call(&ov_stream_close_obj, {f});
    // The target already holds "old"; the rename must replace it instead of failing.
    os_call("rename", {S("/a.txt"), S("/b.txt")});
    EXPECT_EQ(read_all("/b.txt"), "line1\nline2\n");
    f = open_file("/b.txt", "r");
    EXPECT_EQ(repr(call(&ov_stream_unbuffered_readlines_obj, {f})), "['line1\\n', 'line2\\n']");
    // Reading the lines has left the position at the end. Three back from the end of 12 bytes is
    // offset 9, which leaves "e2\n" to read.
    EXPECT_EQ(print_str(call(&ov_stream_seek_obj, {f, I(-3), I(2)})), "9");
    EXPECT_EQ(repr(call(&ov_stream_read_obj, {f})), "'e2\\n'");
    call(&ov_stream_close_obj, {f});
    // Bytes path, bytes names.
    ov_obj_t listing = ov_iternext(ov_vfs_proxy_call(&root_mount, OV_QSTR_ilistdir, 1, std::array<ov_obj_t, 1>{B("/")}.data()));
    // Names come back in the type of the path argument. The first 7 characters are enough to show
    // the bytes prefix.
    EXPECT_EQ(repr(listing).substr(0, 7), "(b'sd',");
    // The names aren't sorted, so the expected text relies on directory order; a.txt is gone after
    // the rename.
    EXPECT_EQ(repr(os_call("listdir", {S("/")})), "['sd', 'lib', 'b.txt']");
}

TEST_F(VfsTest, StatOfTheRootAndUtimeTakesTheModificationTime) {
    // Through os the bare root is answered with zero times, while the volume asked directly, next,
    // reports its own.
    EXPECT_EQ(repr(os_call("stat", {S("/")})), "(16384, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
    EXPECT_EQ(repr(ov_vfs_proxy_call(&root_mount, OV_QSTR_stat, 1, std::array<ov_obj_t, 1>{S("/")}.data())),
              "(16384, 0, 0, 0, 0, 0, 0, 946684800, 946684800, 946684800)");
    ov_obj_t f = open_file("/t.txt", "w");
    call(&ov_stream_close_obj, {f});
    // The two values differ so that the result shows which was used: the second one fills all
    // three time fields. It is even, which matters because FAT keeps modification times in steps
    // of two seconds.
    ov_obj_t times[2] = {I(1000000000), I(1040000000)};  // 2001 and 2002
    os_call("utime", {S("/t.txt"), ov_obj_new_tuple(2, times)});
    EXPECT_EQ(repr(os_call("stat", {S("/t.txt")})), "(32768, 0, 0, 0, 0, 0, 0, 1040000000, 1040000000, 1040000000)");
    EXPECT_EQ(error_of([&] { os_call("utime", {S("/t.txt"), I(5)}); }).substr(0, 9), "TypeError");
}

TEST_F(VfsTest, PathErrors) {
    mount_card();
    EXPECT_EQ(errno_of([&] { os_call("mkdir", {S("/")}); }), OV_EEXIST);
    EXPECT_EQ(errno_of([&] { os_call("mkdir", {S("/sd")}); }), OV_EEXIST);
    // The error tells a directory from a missing path, which would give OV_ENOENT.
    EXPECT_EQ(errno_of([&] { os_call("remove", {S("/lib")}); }), OV_EISDIR);
    EXPECT_EQ(errno_of([&] { os_call("rmdir", {S("/nothing")}); }), OV_ENOENT);
    // /sd/x doesn't exist either, so OV_EPERM shows that the check for two different volumes comes
    // before the search for the file.
    EXPECT_EQ(errno_of([&] { os_call("rename", {S("/sd/x"), S("/y")}); }), OV_EPERM);
    EXPECT_EQ(errno_of([&] { os_call("remove", {S("/")}); }), OV_EPERM);
    EXPECT_EQ(error_of([&] { os_call("stat", {I(1)}); }).substr(0, 9), "TypeError");
    // With nothing mounted, every path is outside any mount.
    OV_STATE_VM(vfs_mount_table) = nullptr;
    OV_STATE_VM(vfs_cur) = nullptr;
    EXPECT_EQ(errno_of([&] { open_file("/x", "r"); }), OV_ENODEV);
    // The root still answers statvfs without any volume, unlike the open above.
    EXPECT_EQ(repr(os_call("statvfs", {S("/")})), "(0, 0, 0, 0, 0, 0, 0, 0, 0, 96)");
}

TEST_F(VfsTest, CurrentDirectory) {
    EXPECT_EQ(repr(os_call("getcwd", {})), "'/'");
    os_call("chdir", {S("lib")});
    EXPECT_EQ(repr(os_call("getcwd", {})), "'/lib'");
    ov_obj_t f = open_file("mod.py", "w");  // relative: under the current directory
    call(&ov_stream_close_obj, {f});
    // The three results seen here are 2 for a file, 1 for a directory and 0 for nothing found.
    EXPECT_EQ(ov_vfs_import_stat("/lib/mod.py"), 2);
    EXPECT_EQ(ov_vfs_import_stat("/lib"), 1);
    EXPECT_EQ(ov_vfs_import_stat("/lib/none.py"), 0);
    os_call("chdir", {S("..")});
    EXPECT_EQ(repr(os_call("getcwd", {})), "'/'");
    // A failed chdir leaves the directory as it was.
    EXPECT_EQ(errno_of([&] { os_call("chdir", {S("/nowhere")}); }), OV_ENOENT);
    EXPECT_EQ(repr(os_call("getcwd", {})), "'/'");
}

TEST_F(VfsTest, MountRules) {
    // The card isn't mounted yet, so the missing directory is the one reason to refuse.
    EXPECT_EQ(error_of([&] { storage_call("mount", {OV_OBJ_FROM_PTR(card), S("/nodir")}); }),
              "RuntimeError: Mount point directory missing");
    mount_card();
    EXPECT_EQ(errno_of([&] { storage_call("mount", {OV_OBJ_FROM_PTR(card), S("/sd")}); }), OV_EPERM);
    // The very object that was mounted comes back, not a wrapper around it.
    EXPECT_EQ(storage_call("getmount", {S("/")}), OV_OBJ_FROM_PTR(&root_vol));
    EXPECT_EQ(storage_call("getmount", {S("/sd")}), OV_OBJ_FROM_PTR(card));
    // /lib exists, but as a directory, not as a mount point.
    EXPECT_EQ(errno_of([&] { storage_call("remount", {S("/lib")}); }), OV_EINVAL);
    // /sd is occupied at this moment, yet the error is TypeError: the object's type is checked
    // before the mount point.
    EXPECT_EQ(error_of([&] { storage_call("mount", {I(1), S("/sd")}); }).substr(0, 9), "TypeError");
    storage_call("umount", {S("/sd")});
    EXPECT_EQ(errno_of([&] { storage_call("umount", {S("/sd")}); }), OV_EINVAL);
    EXPECT_EQ(errno_of([&] { storage_call("getmount", {S("/sd")}); }), OV_EINVAL);
}

TEST_F(VfsTest, RemountDecidesWhoWritesTheDrive) {
    storage_call("remount", {S("/"), ov_const_true});  // the host writes, Python only reads
    EXPECT_EQ(errno_of([&] { open_file("/w.txt", "w"); }), OV_EROFS);
    EXPECT_EQ(errno_of([&] { os_call("mkdir", {S("/d")}); }), OV_EROFS);
    // On a writable drive the same call gives OV_EISDIR, so the read-only check comes first.
    EXPECT_EQ(errno_of([&] { os_call("remove", {S("/lib")}); }), OV_EROFS);
    EXPECT_EQ(ov_load_attr(OV_OBJ_FROM_PTR(&root_vol), OV_QSTR_readonly), ov_const_true);
    storage_call("remount", {S("/"), ov_const_false});
    // Opening for writing again proves that the switch back took effect, beyond what the attribute
    // says.
    ov_obj_t f = open_file("/w.txt", "w");
    call(&ov_stream_close_obj, {f});
    EXPECT_EQ(ov_load_attr(OV_OBJ_FROM_PTR(&root_vol), OV_QSTR_readonly), ov_const_false);
}

TEST_F(VfsTest, RunEndClosesOpenFilesAndUnmountsTheRunsMounts) {
    mount_card();
    ov_obj_t on_card = open_file("/sd/log.txt", "w");
    call(&ov_stream_write_obj, {on_card, S("kept on the card")});
    ov_obj_t on_root = open_file("/root.txt", "w");
    call(&ov_stream_write_obj, {on_root, S("kept on the drive")});
    // Neither file is closed by the program.
    filesystem_unmount_run_mounts();
    // The root mount was there before the run and stays; the card's entry must be gone.
    EXPECT_EQ(OV_STATE_VM(vfs_mount_table), &root_mount);
    EXPECT_EQ(OV_STATE_VM(vfs_cur), &root_mount);
    EXPECT_EQ(read_all("/root.txt"), "kept on the drive");
    // The card's volume was synced: a fresh mount of its blocks sees the file and its data.
    fs_user_mount_t *again = ov_obj_malloc(fs_user_mount_t, &ov_type_vfs_fat);
    // A second volume object on the same bytes can't see anything held in the first one's memory.
    // It must be mounted, not formatted, or the data would be lost.
    attach<1>(again);
    ASSERT_EQ(f_mount(&again->fatfs), FR_OK);
    fat_file_t fp;
    ASSERT_EQ(f_open(&again->fatfs, &fp, "/log.txt", FAT_READ), FR_OK);
    char buf[32] = {};
    unsigned n = 0;
    EXPECT_EQ(f_read(&fp, buf, sizeof(buf), &n), FR_OK);
    // The string is built from the count read, so extra bytes in the file would fail the
    // comparison too.
    EXPECT_EQ(std::string(buf, n), "kept on the card");
    f_close(&fp);
    // Closing the already-closed file objects afterwards is harmless.
    EXPECT_EQ(error_of([&] { call(&ov_stream_close_obj, {on_card}); }), "none");
}

TEST_F(VfsTest, FullVolumeIsNoSpace) {
    mount_card();
    ov_obj_t f = open_file("/sd/big.bin", "wb");
    ov_obj_t chunk = ov_obj_new_bytes_of_zeros(8192);
    // 512 KiB into a 128 KiB volume.
    EXPECT_EQ(errno_of([&] {
                  // The error must come by the sixteenth chunk at the latest: 16 * 8192 bytes is
                  // the entire disk, and the file system's own tables take part of it.
                  for (int i = 0; i < 64; i++) {
                      call(&ov_stream_write_obj, {f, chunk});
                  }
              }),
              OV_ENOSPC);
}
