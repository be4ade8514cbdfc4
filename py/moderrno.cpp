// The errno module and the error texts an OSError prints.
#include <cstring>
#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "supervisor/messages.h"

// Pastes the name into both halves of the row, so X(EPERM) pairs OV_QSTR_EPERM with OV_EPERM. One
// entry in ERRNO_LIST therefore adds a code to the module and to errorcode together.
#define ERRNO_ENTRY(name) {OV_ROM_QSTR(OV_QSTR_##name), OV_ROM_INT(OV_##name)}
#define ERRORCODE_ENTRY(name) {OV_ROM_INT(OV_##name), OV_ROM_QSTR(OV_QSTR_##name)}

// In the module's documented order; errorcode maps the same numbers back to their names.
#define ERRNO_LIST(X)                                                                         \
    X(EPERM), X(ENOENT), X(EIO), X(EBADF), X(EAGAIN), X(ENOMEM), X(EACCES), X(EBUSY),         \
        X(EEXIST), X(ENODEV), X(EISDIR), X(EINVAL), X(ENOSPC), X(EROFS), X(EOPNOTSUPP),       \
        X(EADDRINUSE), X(ECONNABORTED), X(ECONNRESET), X(ENOBUFS), X(ENOTCONN), X(ETIMEDOUT), \
        X(ECONNREFUSED), X(EHOSTUNREACH), X(EALREADY), X(EINPROGRESS)

// Also scanned by ov_common_errno_to_str, which takes a code's name from here when errno_texts has
// no sentence for it.
static const ov_rom_map_elem_t errorcode_table[] = {ERRNO_LIST(ERRORCODE_ENTRY)};
// Keyed by numbers, so not marked as an all-interned-names table.
static const ov_obj_dict_t errorcode_dict = {
    {&ov_type_dict},
    {0, 1, 1, sizeof(errorcode_table) / sizeof(errorcode_table[0]), sizeof(errorcode_table) / sizeof(errorcode_table[0]),
     (ov_map_elem_t *)errorcode_table}};

static const ov_rom_map_elem_t errno_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_errno)},
    {OV_ROM_QSTR(OV_QSTR_errorcode), OV_ROM_PTR(&errorcode_dict)},
    ERRNO_LIST(ERRNO_ENTRY),
};
static OV_MODULE_CONST_DICT(errno_globals, errno_globals_table);

const ov_obj_module_t ov_module_errno = {{&ov_type_module}, (ov_obj_dict_t *)&errno_globals};

struct errno_text_t {
    int num;
    ov_rom_error_text_t text;
};

static const errno_text_t errno_texts[] = {
    {OV_EPERM, OV_ERROR_TEXT("Operation not permitted")},
    {OV_ENOENT, OV_ERROR_TEXT("No such file/directory")},
    {OV_EIO, OV_ERROR_TEXT("Input/output error")},
    {OV_EACCES, OV_ERROR_TEXT("Permission denied")},
    {OV_EEXIST, OV_ERROR_TEXT("File exists")},
    {OV_ENODEV, OV_ERROR_TEXT("No such device")},
    {OV_EINVAL, OV_ERROR_TEXT("Invalid argument")},
    {OV_ENOSPC, OV_ERROR_TEXT("No space left on device")},
    {OV_EROFS, OV_ERROR_TEXT("Read-only filesystem")},
};

// Tries the sentences first, then the bare names. The result is either buf or an interned string
// that leaves buf unused, so callers must read the returned pointer and not buf. OV_ENOENT fills
// buf with its sentence, while OV_EBUSY yields the text EBUSY.
const char *ov_common_errno_to_str(ov_obj_t errno_val, char *buf, size_t len) {
    if (!ov_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    ov_int_t num = ov_obj_small_int_value(errno_val);
    for (const errno_text_t &e : errno_texts) {
        if (e.num == num) {
            // A sentence that does not fit gives up at once instead of falling back to the name.
            // decompress is given no length, so this test has to come first.
            if (decompress_length(e.text) > len) {
                return nullptr;
            }
            decompress(e.text, buf);
            return buf;
        }
    }
    for (const ov_rom_map_elem_t &e : errorcode_table) {
        // Both sides are small-int objects here, so comparing the object words compares the
        // numbers.
        if (e.key == errno_val) {
            return qstr_str(ov_obj_qstr_value(e.value));
        }
    }
    return nullptr;
}
