// The internal flash drive's block layer: block I/O over the drive partition, the RAM cache of
// one erase page, the scratch-page fallback when RAM is short, and journaled page write-back.
//
// Invariants, all under _mutex: a row (block of the current page) marked held has its current
// content in its RAM buffer, or in the scratch page at the same position when there is no RAM
// cache; a row marked modified differs from flash and is never forgotten until it is written
// back. Flash is only erased once the page's full new content is safe in the scratch page and
// a journal record names the page, so a power cut never loses a page.
#include "supervisor/flash.h"

#include <cstring>

#include "os/drivers.h"
#include "os/kernel.h"
#include "supervisor/port.h"
#include "supervisor/tick.h"

namespace {

constexpr uint8_t ROW_HELD = 0x01;
constexpr uint8_t ROW_MODIFIED = 0x02;
constexpr uint8_t ROW_ERASED = 0x04;

bool _initialised = false;
bool _available = false;
uint32_t _page_size = 0;
uint32_t _blocks_per_page = 0;
uint32_t _page_mask = 0;
uint32_t _scratch_page_address = 0;
uint32_t _block_count = 0;
uint8_t _erase_value = 0xFF;
uint8_t **flash_cache_table = nullptr;
int32_t _current_page_address = -1;
uint8_t *_row_flags = nullptr;
k_mutex _mutex;
bool _mutex_ready = false;
volatile bool filesystem_dirty = false;
bool _fail_cache_alloc = false;
uint8_t _row_buffer[FLASH_BLOCK_SIZE];  // one block in transit between flash positions

// Journal: 16-byte slots appended in the journal partition's page. A slot whose done word is
// still erased names a page whose write-back from the scratch page did not finish.
constexpr uint32_t JOURNAL_MAGIC = 0x4A4B5754;  // "TWKJ"
struct journal_slot_t {
    uint32_t magic;
    uint32_t page;
    uint32_t crc;
    uint32_t done;
};
bool _journal_ok = false;
uint32_t _journal_slots = 0;
uint32_t _journal_next = 0;
uint32_t _journal_current = 0;

uint32_t crc32_update(uint32_t crc, const uint8_t *p, size_t n) {
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; k++) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

bool is_erased(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (p[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

bool flash_read(uint32_t address, void *dst, size_t len) {
    int err = port_flash_read(PORT_FLASH_DRIVE, address, dst, len);
    if (err) {
        printk("flash read failed: %d\n", err);
        printk("  address %x length %d\n", unsigned(address), int(len));
    }
    return err == 0;
}

bool flash_write(uint32_t address, const void *src, size_t len) {
    int err = port_flash_write(PORT_FLASH_DRIVE, address, src, len);
    if (err) {
        printk("flash write failed: %d\n", err);
        printk("  address %x length %d\n", unsigned(address), int(len));
    }
    return err == 0;
}

bool flash_erase_page(uint32_t address) {
    int err = port_flash_erase(PORT_FLASH_DRIVE, address, _page_size);
    if (err) {
        printk("Erase of %d failed: %d\n", int(address), err);
    }
    return err == 0;
}

// CRC of the scratch page's content; false when it cannot be read.
bool scratch_crc(uint32_t *crc) {
    uint32_t c = 0;
    for (uint32_t row = 0; row < _blocks_per_page; row++) {
        if (!flash_read(_scratch_page_address + row * FLASH_BLOCK_SIZE, _row_buffer, FLASH_BLOCK_SIZE)) {
            return false;
        }
        c = crc32_update(c, _row_buffer, FLASH_BLOCK_SIZE);
    }
    *crc = c;
    return true;
}

// Copies the scratch page over the (erased) page at address.
bool copy_scratch_to(uint32_t address) {
    for (uint32_t row = 0; row < _blocks_per_page; row++) {
        uint32_t off = row * FLASH_BLOCK_SIZE;
        if (!flash_read(_scratch_page_address + off, _row_buffer, FLASH_BLOCK_SIZE)) {
            return false;
        }
        if (!is_erased(_row_buffer, FLASH_BLOCK_SIZE) && !flash_write(address + off, _row_buffer, FLASH_BLOCK_SIZE)) {
            return false;
        }
    }
    return true;
}

void journal_mark_done(uint32_t slot) {
    uint32_t zero = 0;
    port_flash_write(PORT_FLASH_JOURNAL, slot * sizeof(journal_slot_t) + offsetof(journal_slot_t, done), &zero,
                     sizeof(zero));
}

bool journal_begin(uint32_t page, uint32_t crc) {
    if (!_journal_ok) {
        return true;  // no journal partition: plain write-back
    }
    if (_journal_next >= _journal_slots) {
        if (port_flash_erase(PORT_FLASH_JOURNAL, 0, _journal_slots * sizeof(journal_slot_t)) != 0) {
            return false;
        }
        _journal_next = 0;
    }
    journal_slot_t s = {JOURNAL_MAGIC, page, crc, 0};
    // The done word stays erased: it is cleared when the write-back has finished.
    if (port_flash_write(PORT_FLASH_JOURNAL, _journal_next * sizeof(s), &s, offsetof(journal_slot_t, done)) != 0) {
        _journal_next = _journal_slots;  // the page is in an unknown state: start a fresh one
        return false;
    }
    _journal_current = _journal_next++;
    return true;
}

void journal_end(void) {
    if (_journal_ok) {
        journal_mark_done(_journal_current);
    }
}

// Finds the first free slot and finishes a write-back that a power cut interrupted.
void journal_open(void) {
    port_flash_geometry_t g;
    int err = port_flash_open(PORT_FLASH_JOURNAL, &g);
    if (err) {
        printk("flash: no journal partition (%d); page write-back is not power-safe\n", err);
        return;
    }
    _journal_slots = g.size / sizeof(journal_slot_t);
    _journal_next = _journal_slots;
    int32_t pending = -1;
    journal_slot_t pending_slot = {};
    for (uint32_t i = 0; i < _journal_slots; i++) {
        journal_slot_t s;
        if (port_flash_read(PORT_FLASH_JOURNAL, i * sizeof(s), &s, sizeof(s)) != 0) {
            return;
        }
        if (s.magic == 0xFFFFFFFFu && s.page == 0xFFFFFFFFu && s.crc == 0xFFFFFFFFu && s.done == 0xFFFFFFFFu) {
            _journal_next = i;
            break;
        }
        pending = -1;
        if (s.magic == JOURNAL_MAGIC && s.done == 0xFFFFFFFFu) {
            pending = int32_t(i);
            pending_slot = s;
        }
    }
    _journal_ok = true;
    if (pending < 0) {
        return;
    }
    uint32_t page = pending_slot.page;
    uint32_t crc;
    if (page % _page_size == 0 && page < _scratch_page_address && scratch_crc(&crc) && crc == pending_slot.crc) {
        printk("flash: finishing the interrupted write-back of page %x\n", unsigned(page));
        if (!flash_erase_page(page) || !copy_scratch_to(page)) {
            return;  // stays pending for the next start
        }
    }
    journal_mark_done(uint32_t(pending));
}

// Writes the scratch page's content over the page at address, journaled.
bool commit_from_scratch(uint32_t address) {
    uint32_t crc;
    if (!scratch_crc(&crc) || !journal_begin(address, crc)) {
        return false;
    }
    if (!flash_erase_page(address) || !copy_scratch_to(address)) {
        // The data is still cached and marked modified; the caller retries later.
        journal_end();
        return false;
    }
    journal_end();
    return true;
}

bool any_modified(void) {
    for (uint32_t row = 0; row < _blocks_per_page; row++) {
        if (_row_flags[row] & ROW_MODIFIED) {
            return true;
        }
    }
    return false;
}

void clear_row_flags(void) { memset(_row_flags, 0, _blocks_per_page); }

bool flush_ram_cache(void) {
    uint32_t page = uint32_t(_current_page_address);
    for (uint32_t row = 0; row < _blocks_per_page; row++) {
        if (!(_row_flags[row] & ROW_HELD)) {
            if (!flash_read(page + row * FLASH_BLOCK_SIZE, flash_cache_table[row], FLASH_BLOCK_SIZE)) {
                return false;
            }
            _row_flags[row] |= ROW_HELD;
        }
        if (is_erased(flash_cache_table[row], FLASH_BLOCK_SIZE)) {
            _row_flags[row] |= ROW_ERASED;
        } else {
            _row_flags[row] &= uint8_t(~ROW_ERASED);
        }
    }
    if (!flash_erase_page(_scratch_page_address)) {
        return false;
    }
    for (uint32_t row = 0; row < _blocks_per_page; row++) {
        if (!(_row_flags[row] & ROW_ERASED) &&
            !flash_write(_scratch_page_address + row * FLASH_BLOCK_SIZE, flash_cache_table[row], FLASH_BLOCK_SIZE)) {
            return false;
        }
    }
    if (!commit_from_scratch(page)) {
        return false;
    }
    for (uint32_t row = 0; row < _blocks_per_page; row++) {
        _row_flags[row] &= uint8_t(~ROW_MODIFIED);
    }
    return true;
}

// Without RAM cache the modified rows are already in the scratch page: complete it with the
// page's other rows, then write it back. The page is forgotten afterwards, since its scratch
// copy cannot take another write to the same rows.
bool flush_scratch_cache(void) {
    uint32_t page = uint32_t(_current_page_address);
    for (uint32_t row = 0; row < _blocks_per_page; row++) {
        if (_row_flags[row] & ROW_MODIFIED) {
            continue;
        }
        uint32_t off = row * FLASH_BLOCK_SIZE;
        if (!flash_read(page + off, _row_buffer, FLASH_BLOCK_SIZE)) {
            return false;
        }
        if (!is_erased(_row_buffer, FLASH_BLOCK_SIZE) &&
            !flash_write(_scratch_page_address + off, _row_buffer, FLASH_BLOCK_SIZE)) {
            return false;
        }
    }
    if (!commit_from_scratch(page)) {
        return false;
    }
    clear_row_flags();
    _current_page_address = -1;
    return true;
}

bool flush_locked(void) {
    if (_current_page_address < 0 || !any_modified()) {
        return true;
    }
    return flash_cache_table ? flush_ram_cache() : flush_scratch_cache();
}

void free_ram_cache(void) {
    if (!flash_cache_table) {
        return;
    }
    for (uint32_t row = 0; row < _blocks_per_page; row++) {
        port_free(flash_cache_table[row]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

// Tries to get the RAM cache; without it the scratch page takes the rows.
bool allocate_ram_cache(void) {
    if (_fail_cache_alloc) {
        printk("Unable to allocate ram cache table\n");
        return false;
    }
    flash_cache_table = static_cast<uint8_t **>(port_malloc(_blocks_per_page * sizeof(uint8_t *), false));
    if (!flash_cache_table) {
        printk("Unable to allocate ram cache table\n");
        return false;
    }
    memset(flash_cache_table, 0, _blocks_per_page * sizeof(uint8_t *));
    for (uint32_t row = 0; row < _blocks_per_page; row++) {
        flash_cache_table[row] = static_cast<uint8_t *>(port_malloc(FLASH_BLOCK_SIZE, false));
        if (!flash_cache_table[row]) {
            printk("Unable to allocate ram cache pages\n");
            free_ram_cache();
            return false;
        }
    }
    return true;
}

// Makes page the current page with no rows held.
bool start_page(uint32_t page) {
    if (!flash_cache_table && !allocate_ram_cache() && !flash_erase_page(_scratch_page_address)) {
        return false;
    }
    _current_page_address = int32_t(page);
    clear_row_flags();
    return true;
}

bool write_block_locked(const uint8_t *src, uint32_t block) {
    uint32_t address = block * FLASH_BLOCK_SIZE;
    uint32_t page = address & _page_mask;
    if (int32_t(page) != _current_page_address) {
        // An erased block needs no erase: write it straight to flash.
        uint8_t head[4];
        if (!flash_read(address, head, sizeof(head))) {
            return false;
        }
        if (is_erased(head, sizeof(head))) {
            if (!flash_read(address, _row_buffer, FLASH_BLOCK_SIZE)) {
                return false;
            }
            if (is_erased(_row_buffer, FLASH_BLOCK_SIZE)) {
                return flash_write(address, src, FLASH_BLOCK_SIZE);
            }
        }
        if (!flush_locked()) {
            return false;  // the current page keeps its data; nothing of it is dropped
        }
        if (!start_page(page)) {
            return false;
        }
    }
    uint32_t row = (address - page) / FLASH_BLOCK_SIZE;
    if (!flash_cache_table && (_row_flags[row] & ROW_HELD)) {
        // The scratch copy of this row cannot be programmed again: write the page back first.
        if (!flush_locked() || !start_page(page)) {
            return false;
        }
    }
    if (flash_cache_table) {
        memcpy(flash_cache_table[row], src, FLASH_BLOCK_SIZE);
    } else if (!flash_write(_scratch_page_address + row * FLASH_BLOCK_SIZE, src, FLASH_BLOCK_SIZE)) {
        return false;
    }
    _row_flags[row] = ROW_HELD | ROW_MODIFIED;
    return true;
}

void lock(void) { k_mutex_lock(&_mutex, K_FOREVER); }
void unlock(void) { k_mutex_unlock(&_mutex); }

void after_flush(bool ok) {
    if (ok && filesystem_dirty) {
        filesystem_dirty = false;
        supervisor_disable_tick();
    }
}

}  // namespace

void supervisor_flash_init(void) {
    if (!_mutex_ready) {
        k_mutex_init(&_mutex);
        _mutex_ready = true;
    }
    if (_initialised) {
        return;
    }
    _initialised = true;
    port_flash_geometry_t g;
    int err = port_flash_open(PORT_FLASH_DRIVE, &g);
    if (err == -OS_ENODEV) {
        printk("no flash found for filesystem\n");
        return;
    }
    if (err) {
        printk("Unable to open TARNWICK flash area: %d\n", err);
        return;
    }
    _erase_value = g.erase_value;
    _page_size = g.first_page_size < FLASH_BLOCK_SIZE ? FLASH_BLOCK_SIZE : g.first_page_size;
    _blocks_per_page = _page_size / FLASH_BLOCK_SIZE;
    _page_mask = 0u - _page_size;
    printk("  erase page size %d\n", int(_page_size));
    printk("  blocks per page %d\n", int(_blocks_per_page));
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (!_row_flags) {
        printk("Unable to allocate row flags (%d bytes)\n", int(_blocks_per_page));
        return;
    }
    clear_row_flags();
    uint32_t last_page = g.last_page_size < FLASH_BLOCK_SIZE ? FLASH_BLOCK_SIZE : g.last_page_size;
    _scratch_page_address = (g.size - last_page) & _page_mask;
    _block_count = _scratch_page_address / FLASH_BLOCK_SIZE;
    _current_page_address = -1;
    journal_open();
    _available = true;
}

bool supervisor_flash_available(void) { return _available; }
uint32_t supervisor_flash_get_block_size(void) { return FLASH_BLOCK_SIZE; }
uint32_t supervisor_flash_get_block_count(void) { return _available ? _block_count : 0; }
bool supervisor_flash_is_dirty(void) { return filesystem_dirty; }

uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    if (!_available) {
        return 1;
    }
    lock();
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; i++, dest += FLASH_BLOCK_SIZE) {
        uint32_t b = block + i;
        if (b >= _block_count || b < block) {
            printk("error reading block %04d\n", int(b));
            result = 1;
            break;
        }
        uint32_t address = b * FLASH_BLOCK_SIZE;
        uint32_t page = address & _page_mask;
        uint32_t row = (address - page) / FLASH_BLOCK_SIZE;
        bool ok;
        if (int32_t(page) == _current_page_address && (_row_flags[row] & ROW_HELD)) {
            if (flash_cache_table) {
                memcpy(dest, flash_cache_table[row], FLASH_BLOCK_SIZE);
                ok = true;
            } else {
                ok = flash_read(_scratch_page_address + row * FLASH_BLOCK_SIZE, dest, FLASH_BLOCK_SIZE);
            }
        } else {
            ok = flash_read(address, dest, FLASH_BLOCK_SIZE);
        }
        if (!ok) {
            result = 1;
            break;
        }
    }
    unlock();
    return result;
}

uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    if (!_available) {
        return 1;
    }
    lock();
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; i++, src += FLASH_BLOCK_SIZE) {
        uint32_t b = block + i;
        if (b >= _block_count || b < block) {
            printk("error writing block %04d\n", int(b));
            result = 1;
            break;
        }
        if (!write_block_locked(src, b)) {
            result = 1;
            break;
        }
    }
    unlock();
    return result;
}

void supervisor_flash_mark_dirty(void) {
    lock();
    if (!filesystem_dirty) {
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    unlock();
}

bool supervisor_flash_flush(void) {
    if (!_available) {
        return true;
    }
    lock();
    bool ok = flush_locked();
    after_flush(ok);
    unlock();
    return ok;
}

bool supervisor_flash_release_cache(void) {
    if (!_available) {
        return true;
    }
    lock();
    bool ok = flush_locked();
    if (ok) {
        free_ram_cache();
        _current_page_address = -1;
        clear_row_flags();
    }
    after_flush(ok);
    unlock();
    return ok;
}

void supervisor_flash_power_loss(void) {
    if (_mutex_ready) {
        lock();
    }
    free_ram_cache();
    port_free(_row_flags);
    _row_flags = nullptr;
    if (filesystem_dirty) {
        filesystem_dirty = false;
        supervisor_disable_tick();
    }
    _current_page_address = -1;
    _initialised = false;
    _available = false;
    _journal_ok = false;
    _block_count = 0;
    if (_mutex_ready) {
        unlock();
    }
}

void supervisor_flash_fail_cache_allocation(bool fail) { _fail_cache_alloc = fail; }

// ---- The drive: boot record + flash blocks -----------------------------------------------------

void flash_make_boot_record(uint8_t *block, uint32_t n) {
    memset(block, 0, FLASH_BLOCK_SIZE);
    uint8_t *pe = block + 446;
    pe[0] = 0x00;  // not bootable
    uint8_t chs = n ? 0xFF : 0x00;
    pe[1] = pe[2] = pe[3] = chs;  // no CHS addresses
    pe[4] = 0x06;                 // FAT16
    pe[5] = pe[6] = pe[7] = chs;
    const uint32_t first = 1;
    for (int i = 0; i < 4; i++) {
        pe[8 + i] = uint8_t(first >> (8 * i));
        pe[12 + i] = uint8_t(n >> (8 * i));
    }
    block[510] = 0x55;
    block[511] = 0xAA;
}

uint32_t flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (block == 0) {
        flash_make_boot_record(dest, supervisor_flash_get_block_count());
        return count > 1 ? supervisor_flash_read_blocks(dest + FLASH_BLOCK_SIZE, 0, count - 1) : 0;
    }
    return supervisor_flash_read_blocks(dest, block - 1, count);
}

uint32_t flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    if (block == 0) {
        // The boot record is synthetic: writing it changes nothing.
        return count > 1 ? 1 : 0;
    }
    supervisor_flash_mark_dirty();
    return supervisor_flash_write_blocks(src, block - 1, count);
}

bool flash_ioctl(uint32_t op, int32_t *out) {
    switch (op) {
        case 1:
            supervisor_flash_init();
            *out = 0;
            return true;
        case 2:
            *out = supervisor_flash_release_cache() ? 0 : 1;
            return true;
        case 3:
            *out = supervisor_flash_flush() ? 0 : 1;
            return true;
        case 4:
            *out = int32_t(supervisor_flash_get_block_count() + 1);
            return true;
        case 5:
            *out = int32_t(supervisor_flash_get_block_size());
            return true;
        default:
            return false;
    }
}
