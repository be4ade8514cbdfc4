// The internal flash drive's block device: 512-byte blocks over the drive partition, with a
// synthetic master boot record as block 0 and a RAM cache that gathers writes to used blocks
// one erase page at a time, so a page is erased once per flush rather than once per block.
//
// Page write-back is journaled: the page's new content is first written to the scratch page
// (the partition's last erase page, outside the volume) and a record naming the page is
// appended to the journal partition before the page is erased. A power cut at any point
// leaves either the old page or a complete copy that start-up puts back.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t FLASH_BLOCK_SIZE = 512;

void supervisor_flash_init(void);
// False when the drive partition is missing or unusable.
bool supervisor_flash_available(void);
uint32_t supervisor_flash_get_block_size(void);
// Flash blocks of the volume (the scratch page excluded); the drive adds the boot record.
uint32_t supervisor_flash_get_block_count(void);
// Flash blocks, numbered from the partition start. 0 on success, 1 on failure.
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);
// Called before every write through the block device: starts the flush countdown's tick.
void supervisor_flash_mark_dirty(void);
// Writes the cached page back (keeping the RAM cache). False when the page could not be
// written: its data stays cached and marked modified, and the tick stays on to retry.
bool supervisor_flash_flush(void);
// Writes everything back and frees the RAM cache (kept when the write-back failed).
bool supervisor_flash_release_cache(void);
bool supervisor_flash_is_dirty(void);

// The drive as the file system and USB see it: block 0 is the boot record, block b > 0 is
// flash block b - 1. 0 on success, 1 on failure.
uint32_t flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count);
uint32_t flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count);
// Control operations 1 initialise, 2 release, 3 sync, 4 block count, 5 block size. Returns
// true when handled; the answer (for 4 and 5; 0 or 1 for sync) goes to *out.
bool flash_ioctl(uint32_t op, int32_t *out);
// Fills one 512-byte block with the boot record for a drive of n flash blocks.
void flash_make_boot_record(uint8_t *block, uint32_t n);

// Forgets the cache and all state without writing anything, as a power loss does; the next
// supervisor_flash_init starts afresh (and finishes an interrupted page write-back).
void supervisor_flash_power_loss(void);
// Test hook: while set, the RAM cache cannot be allocated (the scratch page takes its place).
void supervisor_flash_fail_cache_allocation(bool fail);

// ---- Port side (ports/zephyr/flash_partition.cpp) --------------------------------------------
enum port_flash_area_t { PORT_FLASH_DRIVE, PORT_FLASH_JOURNAL };
struct port_flash_geometry_t {
    uint32_t size;             // bytes in the area
    uint32_t first_page_size;  // erase page at the area's start
    uint32_t last_page_size;   // erase page holding the area's last 512 bytes
    uint8_t erase_value;
};
// 0, or a negative error number: -19 when the board has no such partition.
int port_flash_open(port_flash_area_t area, port_flash_geometry_t *geometry);
int port_flash_read(port_flash_area_t area, uint32_t offset, void *dst, size_t len);
int port_flash_write(port_flash_area_t area, uint32_t offset, const void *src, size_t len);
int port_flash_erase(port_flash_area_t area, uint32_t offset, size_t len);
