"""A host saving code.py over USB while the board runs: the program stops with the auto-reload
text, the board waits for the quiet period, reboots softly and runs the new file; the drive
stays a clean FAT volume."""
import os
import shutil
import struct
import subprocess
import time
import unittest

from simboard import DRIVE_OFFSET, DRIVE_TOOL, SimBoard

SECTOR = 512


def host_save(board, name, text):
    """Writes what a host's save changes on the drive: the changed sectors, as the host sends
    them over mass storage, then signals the board's USB host model."""
    before = os.path.join(board.dir, "before.bin")
    after = os.path.join(board.dir, "after.bin")
    shutil.copy(board.flash, before)
    shutil.copy(board.flash, after)
    src = os.path.join(board.dir, "host-file")
    with open(src, "w") as f:
        f.write(text)
    subprocess.run([DRIVE_TOOL, "--flash", "put", after, src, name], check=True, capture_output=True)
    with open(before, "rb") as f:
        old = f.read()[DRIVE_OFFSET:]
    with open(after, "rb") as f:
        new = f.read()[DRIVE_OFFSET:]
    records = b""
    for off in range(0, min(len(old), len(new)), SECTOR):
        if old[off:off + SECTOR] != new[off:off + SECTOR]:
            # Sector 0 of the disk is its boot record; the drive partition follows it.
            records += struct.pack("<I", off // SECTOR + 1) + new[off:off + SECTOR]
    assert records, "the save changed nothing"
    with open(board.flash + ".usb", "wb") as f:
        f.write(records)
    board.child.kill(__import__("signal").SIGUSR2)


class HostWritesOverUsb(unittest.TestCase):
    def test_save_stops_the_program_and_runs_the_new_file(self):
        code = "import time\nprint('old program')\nwhile True:\n    time.sleep(0.05)\n"
        with SimBoard({"code.py": code}, time_scale=1).boot() as b:
            b.expect_text("old program\r\n")
            time.sleep(1.5)  # the boot report's write has been flushed to flash
            host_save(b, "/code.py", "print('new program')\n")
            b.expect_text("\r\nCode stopped by auto-reload. Reloading soon.\r\n")
            b.expect_text("soft reboot\r\n")
            b.expect_text("code.py output:\r\nnew program\r\n\r\nCode done running.\r\n")
            b.expect_text("Press any key")
            time.sleep(1.5)  # the board's own flush of the cache
            self.assertEqual(b.read("code.py"), "print('new program')\n")
            image = os.path.join(b.dir, "volume.img")
            with open(image, "wb") as f:
                f.write(b.volume())
            fsck = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
            self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)

    def test_no_reload_while_auto_reload_is_off(self):
        code = ("import supervisor, time\nsupervisor.runtime.autoreload = False\nprint('running')\n"
                "while True:\n    time.sleep(0.05)\n")
        with SimBoard({"code.py": code}, time_scale=1).boot() as b:
            b.expect_text("running\r\n")
            time.sleep(1.5)
            host_save(b, "/code.py", "print('never run')\n")
            time.sleep(2)
            b.send(b"\x03")
            before = b.expect_text("KeyboardInterrupt: \r\n")
            self.assertNotIn(b"auto-reload", before)
            self.assertNotIn(b"never run", before)


if __name__ == "__main__":
    unittest.main()
