// The io module: the file system's open and the in-memory streams.
#include "extmod/vfs.h"
#include "py/objmodule.h"
#include "py/objstringio.h"

static const ov_rom_map_elem_t io_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_io)},
    {OV_ROM_QSTR(OV_QSTR_open), OV_ROM_PTR(&ov_vfs_open_obj)},
    {OV_ROM_QSTR(OV_QSTR_StringIO), OV_ROM_PTR(&ov_type_stringio)},
    {OV_ROM_QSTR(OV_QSTR_BytesIO), OV_ROM_PTR(&ov_type_bytesio)},
};
static OV_MODULE_CONST_DICT(io_globals, io_globals_table);

const ov_obj_module_t ov_module_io = {{&ov_type_module}, (ov_obj_dict_t *)&io_globals};
