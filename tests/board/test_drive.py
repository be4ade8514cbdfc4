"""The internal flash drive end to end: the drive a blank board creates (read back with mtools
and checked with fsck.fat), files a host puts on it running, the boot report kept across
boots, and settings from /settings.toml reaching the supervisor."""
import os
import subprocess
import tempfile
import unittest

from simboard import DRIVE_OFFSET, SimBoard

PRESS_ANY_KEY = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


def mtools(tool, flash, *args):
    out = subprocess.run([tool, "-i", "%s@@%d" % (flash, DRIVE_OFFSET), *args], capture_output=True, check=True,
                         env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return out.stdout


class FirstBoot(unittest.TestCase):
    def test_blank_flash_gets_the_default_drive(self):
        with SimBoard(time_scale=10).boot() as b:
            b.expect_text("code.py output:\r\nHello World!\r\n")
            b.expect_text(PRESS_ANY_KEY)
            listing = mtools("mdir", b.flash, "-a", "::").decode()
            self.assertIn("Volume in drive : is TARNWICK", listing)
            expected = {
                "/code.py": b'print("Hello World!")\n',
                "/settings.toml": b"",
                "/sd/placeholder.txt": b"SD cards mounted at /sd will hide this file from Python.\n",
                "/.fseventsd/no_log": b"",
                "/.metadata_never_index": b"",
                "/.Trashes": b"",
                "/.Trash-1000": b"",
            }
            for path, data in expected.items():
                self.assertEqual(mtools("mtype", b.flash, "::" + path), data, path)
            # The hidden marker entries are files; the rest are folders.
            entries = mtools("mdir", b.flash, "-a", "-b", "::").decode().split()
            self.assertEqual(sorted(entries), sorted([
                "::/.fseventsd/", "::/.metadata_never_index", "::/.Trashes", "::/.Trash-1000", "::/sd/",
                "::/settings.toml", "::/code.py", "::/lib/", "::/boot_out.txt"]))
            self.assertEqual(mtools("mdir", b.flash, "-a", "-b", "::/lib").decode().split(), [])

            with tempfile.NamedTemporaryFile(suffix=".img") as vol:
                vol.write(b.volume())
                vol.flush()
                check = subprocess.run(["fsck.fat", "-n", vol.name], capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_files_survive_and_are_not_recreated(self):
        b = SimBoard(time_scale=10)
        try:
            b.boot()
            b.expect_text(PRESS_ANY_KEY)
            b.write("code.py", "print('edited')\n")
            b.reset()
            b.expect_text("code.py output:\r\nedited\r\n")
            self.assertEqual(b.read("code.py"), "print('edited')\n")
        finally:
            b.close()


class BootAndCode(unittest.TestCase):
    def test_host_files_run_and_the_report_is_kept(self):
        files = {"boot.py": "print('from boot')\n", "code.py": "print('from code')\n",
                 "lib/helper.py": "x = 1\n"}
        with SimBoard(files, time_scale=10).boot() as b:
            b.expect_text("boot.py output:\r\nfrom boot\r\n")
            b.expect_text("code.py output:\r\nfrom code\r\n")
            b.expect_text(PRESS_ANY_KEY)
            report = mtools("mtype", b.flash, "::/boot_out.txt")
            self.assertTrue(report.endswith(b"\r\nboot.py output:\r\nfrom boot\r\n"), report)
            self.assertEqual(b.read("lib/helper.py"), "x = 1\n")
            before = b.flash_bytes()
            b.reset()
            b.expect_text("code.py output:\r\nfrom code\r\n")
            b.expect_text(PRESS_ANY_KEY)
            self.assertEqual(b.flash_bytes(), before)


class Settings(unittest.TestCase):
    def test_settings_reach_the_supervisor(self):
        settings = ("# sizes\nTARNWICK_HEAP_START_SIZE = 2000000000\nTARNWICK_PYSTACK_SIZE = \"4096\"\n"
                    "TARNWICK_SAFE_MODE_DELAY = 2.0\n")
        with SimBoard({"settings.toml": settings, "code.py": "print('still runs')\n"}, time_scale=10).boot() as b:
            # The bad stack size is reported and the default used; the huge heap cannot be had,
            # so the default heap is used: the program runs.
            out = b.expect_text("code.py output:\r\nstill runs\r\n")
            self.assertIn(b"An error occurred while retrieving 'TARNWICK_PYSTACK_SIZE':\r\nInvalid format\r\n", out)
            b.expect_text(PRESS_ANY_KEY)
            # A two-second reset window: eight yellow blinks, one every 250 ms, before the green
            # one (the default one-second window has four).
            b.wait_for(lambda: len(b.led_pulses()) >= 9, timeout=10)
            starts = [t for t, _ in b.led_pulses()]
            window = [t for t in starts if t - starts[0] < 1.9]
            self.assertEqual(len(window), 8, starts)
            self.assertGreater(starts[8] - starts[0], 1.95, starts)

if __name__ == "__main__":
    unittest.main()
