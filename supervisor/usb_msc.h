// The internal drive as a USB mass-storage disk: host reads and writes go through the flash
// cache; a write suspends auto-reload until the host synchronises, then triggers it.
#pragma once

// Registers the drive with the USB device stack's disk access (the USB workflow start).
void usb_msc_init(void);
// True once the host changed the drive since the last call (main thread: remount before use).
bool usb_msc_take_host_changed(void);
