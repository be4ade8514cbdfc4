// The port's flash partitions: the drive ("tarnwick") and the page the drive's write-back
// journal lives in ("storage"), opened by label from the board's flash map.
#include "os/flash.h"
#include "supervisor/flash.h"

namespace {

// Gives the supervisor offset-based access to two flash partitions, with the numeric value of the
// area argument indexing both tables here. port_flash_open looks up the label, reports the
// geometry and stores the handle. Reads, writes and erases then go through that handle, and fail
// with -OS_ENODEV for an area that has not been opened.
const flash_area *areas[2] = {nullptr, nullptr};
const char *const labels[2] = {"tarnwick", "storage"};

const flash_area *area_of(port_flash_area_t area) {
    unsigned i = unsigned(area);
    return i < 2 ? areas[i] : nullptr;
}

}  // namespace

int port_flash_open(port_flash_area_t area, port_flash_geometry_t *geometry) {
    unsigned i = unsigned(area);
    if (i >= 2) {
        return -OS_EINVAL;
    }
    int id = flash_area_id_by_label(labels[i]);
    if (id < 0) {
        return id;
    }
    const flash_area *fa;
    int err = flash_area_open(uint8_t(id), &fa);
    if (err) {
        return err;
    }
    const device *dev = flash_area_get_device(fa);
    flash_pages_info first, last;
    // The size test must come first, because it keeps the subtraction of 512 from wrapping. The
    // second probe lands inside the last page: a partition at 0x100000 of size 0x300000 is probed
    // at 0x3FFE00. The handle is stored only after both probes succeed.
    if (fa->fa_size < 512 || flash_get_page_info_by_offs(dev, fa->fa_off, &first) != 0 ||
        flash_get_page_info_by_offs(dev, fa->fa_off + uint32_t(fa->fa_size) - 512, &last) != 0) {
        flash_area_close(fa);
        return -OS_EINVAL;
    }
    geometry->size = uint32_t(fa->fa_size);
    geometry->first_page_size = uint32_t(first.size);
    geometry->last_page_size = uint32_t(last.size);
    geometry->erase_value = flash_get_parameters(dev)->erase_value;
    areas[i] = fa;
    return 0;
}

int port_flash_read(port_flash_area_t area, uint32_t offset, void *dst, size_t len) {
    const flash_area *fa = area_of(area);
    return fa ? flash_area_read(fa, offset, dst, len) : -OS_ENODEV;
}

int port_flash_write(port_flash_area_t area, uint32_t offset, const void *src, size_t len) {
    const flash_area *fa = area_of(area);
    return fa ? flash_area_write(fa, offset, src, len) : -OS_ENODEV;
}

int port_flash_erase(port_flash_area_t area, uint32_t offset, size_t len) {
    const flash_area *fa = area_of(area);
    return fa ? flash_area_erase(fa, offset, len) : -OS_ENODEV;
}
