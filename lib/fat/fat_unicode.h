// Character conversions for the FAT engine: OEM code page 437 and UTF-8 <-> UTF-16.
#pragma once
#include <stdint.h>

// The Unicode character of a code page 437 byte.
uint16_t fat_oem_to_uni(uint8_t c);
// The code page 437 byte of a Unicode character, or 0 when it has none.
uint8_t fat_uni_to_oem(uint16_t u);
// Decodes one UTF-8 character at *p (advancing *p); 0xFFFFFFFF for a malformed sequence.
uint32_t fat_utf8_next(const char **p);
// Encodes u (a BMP character or a code point above it) as UTF-8; returns the bytes written.
unsigned fat_utf8_put(char *out, uint32_t u);
