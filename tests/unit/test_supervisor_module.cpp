// The supervisor module through the runtime: set_next_code_file's checks and the record it
// stores, the runtime's properties and the RunReason members.
#include <array>

#include "extmod/vfs.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "seq_test_util.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "supervisor/reload.h"
#include "supervisor/status_led.h"
#include "supervisor/supervisor.h"

using namespace seqtest;

namespace {

// 128 blocks of 512 bytes make a 64 KiB disk in RAM.
constexpr uint32_t BLOCKS = 128;
// Keeps its bytes from one test to the next; SetUp formats it again each time, so no test sees
// files left by another.
std::array<uint8_t, BLOCKS * 512> disk;
// Blocks are numbered from 0 and scaled to bytes: block 3 starts at 1536. The result 0 means
// success, for the write callback too.
uint32_t disk_read(uint8_t *dest, uint32_t block, uint32_t count) {
    memcpy(dest, &disk[block * 512], count * 512);
    return 0;
}
uint32_t disk_write(const uint8_t *src, uint32_t block, uint32_t count) {
    memcpy(&disk[block * 512], src, count * 512);
    return 0;
}
// Answers 128 for the block count, 512 for the block size and 0 for any other request, and reports
// success for all of them.
bool disk_ioctl(uint32_t op, int32_t *out) {
    *out = op == OV_BLOCKDEV_IOCTL_BLOCK_COUNT ? int32_t(BLOCKS) : op == OV_BLOCKDEV_IOCTL_BLOCK_SIZE ? 512 : 0;
    return true;
}

// Scratch space for f_mkfs, one sector in size.
uint8_t work[512];
// The volume and its mount have static storage because the VM state holds pointers to them after
// SetUp has returned.
fs_user_mount_t volume;
ov_vfs_mount_t root_mount;

// Looks names up as an attribute load from a script would, so module lookup and property getters
// are part of what is tested.
ov_obj_t sup(const char *name) { return ov_load_attr(OV_ROM_PTR(&ov_module_supervisor), qstr_from_str(name)); }
ov_obj_t runtime() { return sup("runtime"); }
ov_obj_t prop(const char *name) { return ov_load_attr(runtime(), qstr_from_str(name)); }

// set_next_code_file with a positional file name and keyword arguments.
ov_obj_t set_next(ov_obj_t filename, std::initializer_list<std::pair<const char *, ov_obj_t>> kws = {}) {
    // Room for the file name and up to seven name and value pairs.
    ov_obj_t args[1 + 2 * 7];
    args[0] = filename;
    size_t n = 0;
    for (auto &kw : kws) {
        // Keywords follow the positional argument as alternating name and value: the first pair
        // takes slots 1 and 2, the second 3 and 4.
        args[1 + 2 * n] = ov_obj_new_qstr(qstr_from_str(kw.first));
        args[2 + 2 * n] = kw.second;
        n++;
    }
    // n counts pairs, not array entries: four keywords give counts of 1 and 4 for an array of nine
    // objects.
    return ov_call_function_n_kw(sup("set_next_code_file"), 1, n, args);
}

class SupervisorModule : public SeqTest {
protected:
    void SetUp() override {
        SeqTest::SetUp();
        port_heap_init();
        // The volume still holds the previous test's state, so it is cleared before the fields are
        // filled in; clearing later would wipe the callbacks.
        memset(&volume, 0, sizeof(volume));
        volume.base.type = &ov_type_vfs_fat;
        // Marks the callbacks as C functions and the ioctl as present.
        volume.blockdev.flags = OV_BLOCKDEV_FLAG_NATIVE | OV_BLOCKDEV_FLAG_HAVE_IOCTL;
        volume.blockdev.block_size = 512;
        volume.blockdev.readblocks = disk_read;
        volume.blockdev.writeblocks = disk_write;
        volume.blockdev.ioctl = disk_ioctl;
        // Links the filesystem back to its mount so that disk access can find the callbacks. It
        // has to be set before f_mkfs, which already reads and writes blocks.
        volume.fatfs.drv = &volume;
        ASSERT_EQ(f_mkfs(&volume.fatfs, FAT_FM_FAT | FAT_FM_SFD, 0, work, sizeof(work)), FR_OK);
        // The directory and the empty file are what the existence checks in the tests find;
        // contents are not needed.
        ASSERT_EQ(f_mkdir(&volume.fatfs, "/lib"), FR_OK);
        fat_file_t f;
        ASSERT_EQ(f_open(&volume.fatfs, &f, "/other.py", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        // Path "/", its length 1, the volume, and no further mount in the list.
        root_mount = {"/", 1, &volume, nullptr};
        OV_STATE_VM(vfs_mount_table) = &root_mount;
        // Makes the root the current volume, so a relative name such as other.py resolves to
        // /other.py.
        OV_STATE_VM(vfs_cur) = &root_mount;
        OV_STATE_VM(cwd_path) = nullptr;
    }
    void TearDown() override {
        // The stored record outlives a single test, so it is dropped here while the base set-up is
        // still in place.
        supervisor_set_next_code(nullptr, nullptr, 0);
        // Unhooks the mount table before the base class tears down the runtime.
        OV_STATE_VM(vfs_mount_table) = nullptr;
        OV_STATE_VM(vfs_cur) = nullptr;
        SeqTest::TearDown();
    }
};

}  // namespace

TEST_F(SupervisorModule, SetNextCodeFileStoresOptionsAndNames) {
    set_next(S("other.py"), {{"working_directory", S("/lib")}, {"reload_on_success", ov_const_true},
                             {"sticky_on_error", ov_const_true}, {"sticky_on_reload", ov_const_true}});
    const supervisor_next_code_info_t *info = supervisor_next_code();
    ASSERT_NE(info, nullptr);
    // The name is kept as given, not joined to the working directory: other.py exists in the root,
    // not in /lib.
    EXPECT_STREQ(info->filename, "other.py");
    EXPECT_STREQ(info->working_directory, "/lib");
    // Three bits come from the keywords; the newly-set bit is added by the call itself.
    EXPECT_EQ(info->options, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR |
                                 SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);

    // An option alone keeps a record with the standard list; None and no option clears it.
    set_next(ov_const_none, {{"reload_on_error", ov_const_true}});
    ASSERT_NE(supervisor_next_code(), nullptr);
    // With None as the file name the record holds an empty string, not a null pointer.
    EXPECT_STREQ(supervisor_next_code()->filename, "");
    EXPECT_EQ(supervisor_next_code()->options, SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
    set_next(ov_const_none);
    EXPECT_EQ(supervisor_next_code(), nullptr);
}

TEST_F(SupervisorModule, SetNextCodeFileRefusesBadArgumentsAndKeepsTheOldRecord) {
    // Stores a valid record first, so that the refused calls below have something they could
    // damage.
    set_next(S("other.py"), {{"sticky_on_success", ov_const_true}});
    struct {
        ov_obj_t filename;
        const char *kw;
        ov_obj_t value;
        const char *error;
    } cases[] = {
        {ov_obj_new_int(3), nullptr, OV_NULL_OBJ, "TypeError: filename must be of type str or None, not int"},
        {S("other.py"), "working_directory", B("/lib"),
         "TypeError: working_directory must be of type str or None, not bytes"},
        {S("missing.py"), nullptr, OV_NULL_OBJ, "ValueError: File not found"},
        {S("other.py"), "working_directory", S("/nowhere"), "ValueError: Invalid working_directory"},
        {S("other.py"), "sticky", ov_const_true, "TypeError: unexpected keyword argument 'sticky'"},
    };
    for (auto &c : cases) {
        std::string got = error_of([&] {
            // A null kw selects the form without keywords, used by the cases where the file name
            // itself is wrong.
            if (c.kw) {
                set_next(c.filename, {{c.kw, c.value}});
            } else {
                set_next(c.filename);
            }
        });
        EXPECT_EQ(got, c.error);
    }
    // Positional options are refused: they are keyword-only.
    ov_obj_t two[2] = {S("other.py"), S("/lib")};
    EXPECT_EQ(error_of([&] { ov_call_function_n_kw(sup("set_next_code_file"), 2, 0, two); }),
              "TypeError: extra positional arguments given");
    ASSERT_NE(supervisor_next_code(), nullptr);
    // Neither missing.py nor any other refused call has replaced the record.
    EXPECT_STREQ(supervisor_next_code()->filename, "other.py");
}

TEST_F(SupervisorModule, RuntimeProperties) {
    set_run_reason(RUN_REASON_AUTO_RELOAD);
    ov_obj_t reason = prop("run_reason");
    EXPECT_EQ(print_str(reason), "supervisor.RunReason.AUTO_RELOAD");
    // The member is the one in the type's table.
    const ov_obj_dict_t *locals = OV_OBJ_TYPE_GET_SLOT(&ov_type_run_reason, locals_dict);
    ov_map_elem_t *e = ov_map_lookup((ov_map_t *)&locals->map, ov_obj_new_qstr(qstr_from_str("AUTO_RELOAD")), OV_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    // Compares object identity, not just equal text, so a script can test the reason against the
    // RunReason member with "is".
    EXPECT_EQ(e->value, reason);
    // The reason is global state; put it back for the tests that follow.
    set_run_reason(RUN_REASON_STARTUP);

    ov_store_attr(runtime(), qstr_from_str("autoreload"), ov_const_false);
    // The setting is checked from both sides, through the property and through the C function, to
    // show that they share one state.
    EXPECT_EQ(prop("autoreload"), ov_const_false);
    EXPECT_FALSE(autoreload_is_enabled());
    ov_store_attr(runtime(), qstr_from_str("autoreload"), ov_const_true);
    EXPECT_TRUE(autoreload_is_enabled());

    ov_store_attr(runtime(), qstr_from_str("rgb_status_brightness"), ov_obj_new_int(40));
    EXPECT_EQ(get_status_brightness(), 40);
    // 256 is the first value above the range; the check after it shows that a refused store leaves
    // the 40 in place.
    EXPECT_EQ(error_of([&] { ov_store_attr(runtime(), qstr_from_str("rgb_status_brightness"), ov_obj_new_int(256)); }),
              "ValueError: brightness must be 0-255");
    EXPECT_EQ(get_status_brightness(), 40);
    set_status_brightness(255);

    // Reading works and gives False, but switching the feature on is refused.
    EXPECT_EQ(prop("ble_workflow"), ov_const_false);
    EXPECT_EQ(error_of([&] { ov_store_attr(runtime(), qstr_from_str("ble_workflow"), ov_const_true); }),
              "NotImplementedError");
    EXPECT_EQ(error_of([&] { prop("safe_mode_reason"); }), "NotImplementedError");
    // This property can only be read, so a store is an AttributeError rather than
    // NotImplementedError.
    EXPECT_EQ(error_of([&] { ov_store_attr(runtime(), qstr_from_str("serial_connected"), ov_const_true); }),
              "AttributeError: can't set attribute 'serial_connected'");
    EXPECT_EQ(error_of([&] { ov_call_function_n_kw(sup("set_usb_identification"), 0, 0, nullptr); }),
              "NotImplementedError");
    // The name exists in the module, so loading it does not raise, but its value is None.
    EXPECT_EQ(sup("SafeModeReason"), ov_const_none);
}
