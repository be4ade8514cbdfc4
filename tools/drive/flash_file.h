// The simulated board's flash file (tarnwick-sim --flash FILE): the drive's FAT volume lies at
// a fixed offset in it, followed by the scratch page that is not part of the volume.
#pragma once
#include <cstdint>
#include <string>

constexpr uint64_t FLASH_FILE_SIZE = 0x400000;
constexpr uint64_t FLASH_DRIVE_OFFSET = 0x100000;
constexpr uint64_t FLASH_VOLUME_SECTORS = 6136;

// Recognises --flash: the volume starts at the drive's offset and has the drive's size.
bool drive_flash_option(const std::string &arg, uint64_t *offset);
bool drive_flash_mode(void);
// Creates the flash file erased (all 0xFF), or extends a short one with erased bytes.
void drive_flash_prepare(const std::string &path);
