// The flash driver and the fixed partition map, shaped like a real-time kernel's flash API:
// device parameters, page layout by offset, and flash areas opened by partition id or label.
// Offsets given to flash_area_* are relative to the area. Flash is erase-before-write: a
// write can only clear bits, so a block must be erased (to the erase value) before it is
// written again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "os/drivers.h"
#include "os/kernel.h"

constexpr int OS_EIO = 5;

struct flash_parameters {
    size_t write_block_size;  // smallest programmable unit in bytes
    uint8_t erase_value;      // what erased bytes read as
};

struct flash_pages_info {
    uint32_t start_offset;    // of the page, from the start of the device
    size_t size;
    uint32_t index;
};

// The board's one flash device (the external QSPI chip).
extern const device *const os_flash0;

const flash_parameters *flash_get_parameters(const device *dev);
// 0 with the page holding device offset offs, -OS_EINVAL beyond the device.
int flash_get_page_info_by_offs(const device *dev, uint32_t offs, flash_pages_info *info);
size_t flash_get_page_count(const device *dev);

struct flash_area {
    uint8_t fa_id;
    uint32_t fa_off;          // from the start of the device
    size_t fa_size;
    const device *fa_dev;
    const char *fa_label;
};

// Partition ids of the board's flash map.
constexpr uint8_t OS_FLASH_PARTITION_CODE = 0;
constexpr uint8_t OS_FLASH_PARTITION_STORAGE = 1;
constexpr uint8_t OS_FLASH_PARTITION_NVM = 2;
constexpr uint8_t OS_FLASH_PARTITION_TARNWICK = 3;

// The id of the partition with this label, or -OS_ENODEV when there is none.
int flash_area_id_by_label(const char *label);
// 0 and the area, or a negative error number (-OS_ENODEV: no such partition; -OS_EIO: the
// flash device cannot be reached).
int flash_area_open(uint8_t id, const flash_area **fa);
void flash_area_close(const flash_area *fa);
const device *flash_area_get_device(const flash_area *fa);
int flash_area_read(const flash_area *fa, uint32_t off, void *dst, size_t len);
// -OS_EINVAL when the write would set a bit that is clear (the block was not erased).
int flash_area_write(const flash_area *fa, uint32_t off, const void *src, size_t len);
// off and len must cover whole pages.
int flash_area_erase(const flash_area *fa, uint32_t off, size_t len);
