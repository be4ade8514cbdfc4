// The collections module: deque, namedtuple and OrderedDict. The types live with their
// objects (objdeque, objnamedtuple, objdict); this table only names them.
#include "py/map.h"
#include "py/objdeque.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

static OV_DEFINE_CONST_FUN_OBJ_2(collections_namedtuple_obj, ov_obj_namedtuple_make_type);

static const ov_rom_map_elem_t collections_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_collections)},
    {OV_ROM_QSTR(OV_QSTR_deque), OV_ROM_PTR(&ov_type_deque)},
    {OV_ROM_QSTR(OV_QSTR_namedtuple), OV_ROM_PTR(&collections_namedtuple_obj)},
    {OV_ROM_QSTR(OV_QSTR_OrderedDict), OV_ROM_PTR(&ov_type_ordereddict)},
};
static OV_MODULE_CONST_DICT(collections_globals, collections_globals_table);

const ov_obj_module_t ov_module_collections = {{&ov_type_module}, (ov_obj_dict_t *)&collections_globals};
