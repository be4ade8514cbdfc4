// Block devices for FAT volumes: a native device (function pointers) or one written in Python
// with readblocks(block_num, buf), writeblocks(block_num, buf) and ioctl(op, arg) (or count()
// and an optional sync()). An exception raised by a Python device becomes an I/O error, so
// it never unwinds through the FAT engine.
#include <cstring>

#include "extmod/vfs.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/objstr.h"
#include "py/sequence.h"

namespace {

// A view of the engine's sector buffer handed to readblocks/writeblocks: the buffer protocol,
// len(), item access and slice assignment (buf[:] = data), which is what a device needs.
struct blockbuf_t {
    // Must stay the first member: the object pointer is cast straight to blockbuf_t, and the
    // runtime finds an object's type at its start.
    ov_obj_base_t base;
    // Borrowed memory, not owned. transfer clears it once the device call returns, so a view that
    // Python code has kept is then empty.
    uint8_t *data;
    size_t len;
    // True for a block read, where the device fills the buffer; false for a block write, where the
    // device may look at the data but not change it.
    bool writable;
};

// Returning 1 refuses the request, which is how a write into a read-only view is turned down; 0
// means the buffer description was filled in.
int blockbuf_get_buffer(ov_obj_t self, ov_buffer_info_t *bi, ov_uint_t flags) {
    blockbuf_t *b = (blockbuf_t *)OV_OBJ_TO_PTR(self);
    if ((flags & OV_BUFFER_WRITE) && !b->writable) {
        return 1;
    }
    bi->buf = b->data;
    bi->len = b->len;
    bi->typecode = 'B';
    return 0;
}

ov_obj_t blockbuf_unary_op(ov_unary_op_t op, ov_obj_t self) {
    blockbuf_t *b = (blockbuf_t *)OV_OBJ_TO_PTR(self);
    if (op == OV_UNARY_OP_LEN) {
        return ov_obj_new_small_int((ov_int_t)b->len);
    }
    if (op == OV_UNARY_OP_BOOL) {
        return ov_obj_new_bool(b->len != 0);
    }
    return OV_NULL_OBJ;
}

// One entry point for three operations, told apart by value: null asks for deletion, the sentinel
// asks for a load, and anything else is the object to store. Returning null tells the runtime that
// the operation is unsupported, which is also the answer to a store into a read-only view.
ov_obj_t blockbuf_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    blockbuf_t *b = (blockbuf_t *)OV_OBJ_TO_PTR(self);
    if (value == OV_NULL_OBJ) {
        return OV_NULL_OBJ;  // deletion is not supported
    }
    if (ov_obj_is_exact_type(index, &ov_type_slice)) {
        ov_bound_slice_t s;
        ov_obj_slice_indices(index, b->len, &s);
        if (s.step != 1) {
            ov_raise_NotImplementedError(OV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // A reversed slice becomes an empty one at start: buf[5:2] gives start 5 and stop 5, so
        // the unsigned subtraction below yields 0 instead of wrapping round.
        size_t start = (size_t)s.start, stop = (size_t)(s.stop > s.start ? s.stop : s.start);
        if (value == OV_SENTINEL_OBJ) {
            // A slice load copies the bytes, so the result stays valid after the view has been
            // emptied.
            return ov_obj_new_bytes(b->data + start, stop - start);
        }
        if (!b->writable) {
            return OV_NULL_OBJ;
        }
        ov_buffer_info_t src;
        ov_get_buffer_raise(value, &src, OV_BUFFER_READ);
        // The view has a fixed size, so unlike a list it cannot grow or shrink to fit the assigned
        // data.
        if (src.len != stop - start) {
            ov_raise_ValueError(OV_ERROR_TEXT("Slice and value different lengths."));
        }
        // memmove rather than memcpy, because the source may be this same view and overlap the
        // target.
        memmove(b->data + start, src.buf, src.len);
        return ov_const_none;
    }
    // Resolves negative indexes and raises when out of range: with 512 bytes, -1 becomes 511.
    size_t i = ov_get_index(ov_obj_get_type(self), b->len, index, false);
    if (value == OV_SENTINEL_OBJ) {
        return ov_obj_new_small_int(b->data[i]);
    }
    if (!b->writable) {
        return OV_NULL_OBJ;
    }
    b->data[i] = (uint8_t)ov_obj_get_int(value);
    return ov_const_none;
}

// The slot_index values are positions in slots counted from 1, so the order of the slots entries
// has to match them.
const ov_obj_type_t blockbuf_type = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_memoryview,
    .slot_index_unary_op = 1,
    .slot_index_subscr = 2,
    .slot_index_buffer = 3,
    .slots = {{.unary_op = blockbuf_unary_op}, {.subscr = blockbuf_subscr}, {.buffer = blockbuf_get_buffer}},
};

// Calls a bound (method, self) pair with the given arguments; the result, or null when the
// call raised.
ov_obj_t call_protected(const ov_obj_t *meth, size_t n_args, const ov_obj_t *args) {
    // Room for the method, its self and two arguments, so n_args must not exceed 2.
    ov_obj_t call[4] = {meth[0], meth[1], OV_NULL_OBJ, OV_NULL_OBJ};
    for (size_t i = 0; i < n_args; i++) {
        call[2 + i] = args[i];
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_obj_t r = ov_call_method_n_kw(n_args, 0, call);
        nlr_pop();
        return r;
    }
    return OV_NULL_OBJ;
}

// Turns a device's return value into 0 or a negative errno. None and 0 mean success, a negative
// number such as -5 passes through unchanged, a positive number such as 1 becomes -OV_EINVAL, and
// a raised exception or a non-integer becomes -OV_EIO.
int block_result(ov_obj_t r) {
    if (r == OV_NULL_OBJ) {
        return -OV_EIO;
    }
    if (r == ov_const_none) {
        return 0;
    }
    ov_int_t v;
    if (!ov_obj_get_int_maybe(r, &v)) {
        return -OV_EIO;
    }
    return v <= 0 ? (int)v : -OV_EINVAL;
}

// Shared path of Python reads and writes: wraps the engine's buffer in a view, calls the method
// with the block number and the view, and maps the result. The device learns the block count from
// the length of the view.
int transfer(ov_vfs_blockdev_t *bdev, const ov_obj_t *meth, uint32_t block, uint32_t count, uint8_t *buf, bool writable) {
    blockbuf_t *view = nullptr;
    nlr_buf_t nlr;
    // The allocation of the view can raise when the heap is full; catching that here reports it as
    // an error code to the caller.
    if (nlr_push(&nlr) != 0) {
        return -OV_ENOMEM;
    }
    view = ov_obj_malloc(blockbuf_t, &blockbuf_type);
    nlr_pop();
    view->data = buf;
    // For example, 2 blocks of 512 bytes give a view of 1024 bytes.
    view->len = (size_t)count * bdev->block_size;
    view->writable = writable;
    ov_obj_t args[2] = {ov_obj_new_int_from_uint(block), OV_OBJ_FROM_PTR(view)};
    int r = block_result(call_protected(meth, 2, args));
    view->data = nullptr;  // the engine's buffer must not outlive this call through the view
    view->len = 0;
    return r;
}

}  // namespace

// Looks up the device's methods once, so later transfers need no attribute lookup. readblocks is
// required, a missing writeblocks makes the device read-only, and count is required only when
// there is no ioctl. The flags are or-ed into, so the caller must have initialised them.
void ov_vfs_blockdev_init(ov_vfs_blockdev_t *bdev, ov_obj_t device) {
    ov_load_method(device, OV_QSTR_readblocks, bdev->u_readblocks);
    ov_load_method_maybe(device, OV_QSTR_writeblocks, bdev->u_writeblocks);
    ov_load_method_maybe(device, OV_QSTR_ioctl, bdev->u_ioctl);
    if (bdev->u_ioctl[0] != OV_NULL_OBJ) {
        bdev->flags |= OV_BLOCKDEV_FLAG_HAVE_IOCTL;
    } else {
        ov_load_method_maybe(device, OV_QSTR_sync, bdev->u_sync);
        ov_load_method(device, OV_QSTR_count, bdev->u_count);
    }
}

int ov_vfs_blockdev_read(ov_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, uint8_t *buf) {
    if (bdev->flags & OV_BLOCKDEV_FLAG_NATIVE) {
        return bdev->readblocks && bdev->readblocks(buf, block, count) == 0 ? 0 : -OV_EIO;
    }
    return transfer(bdev, bdev->u_readblocks, block, count, buf, true);
}

// A device without a write function reports -OV_EROFS, separate from the -OV_EIO of a failed
// native write. The cast drops const only to fit transfer; writable is passed as false, so the
// view refuses stores.
int ov_vfs_blockdev_write(ov_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, const uint8_t *buf) {
    if (bdev->flags & OV_BLOCKDEV_FLAG_NATIVE) {
        if (!bdev->writeblocks) {
            return -OV_EROFS;
        }
        return bdev->writeblocks(buf, block, count) == 0 ? 0 : -OV_EIO;
    }
    if (bdev->u_writeblocks[0] == OV_NULL_OBJ) {
        return -OV_EROFS;
    }
    return transfer(bdev, bdev->u_writeblocks, block, count, (uint8_t *)buf, false);
}

// Answers with the device's result, or None when the operation is unsupported, failed or raised;
// callers cannot tell these apart. Without an ioctl method, sync and block count are mapped to the
// older methods and other operations yield None.
ov_obj_t ov_vfs_blockdev_ioctl(ov_vfs_blockdev_t *bdev, uint32_t op, uint32_t arg) {
    if (bdev->flags & OV_BLOCKDEV_FLAG_NATIVE) {
        int32_t out = 0;
        if (bdev->ioctl && bdev->ioctl(op, &out)) {
            return ov_obj_new_int(out);
        }
        return ov_const_none;
    }
    ov_obj_t r = OV_NULL_OBJ;
    if (bdev->flags & OV_BLOCKDEV_FLAG_HAVE_IOCTL) {
        ov_obj_t args[2] = {ov_obj_new_int_from_uint(op), ov_obj_new_int_from_uint(arg)};
        r = call_protected(bdev->u_ioctl, 2, args);
    } else if (op == OV_BLOCKDEV_IOCTL_SYNC && bdev->u_sync[0] != OV_NULL_OBJ) {
        r = call_protected(bdev->u_sync, 0, nullptr);
    } else if (op == OV_BLOCKDEV_IOCTL_BLOCK_COUNT) {
        r = call_protected(bdev->u_count, 0, nullptr);
    }
    return r == OV_NULL_OBJ ? ov_const_none : r;
}
