"""The drive flow end to end: programs put on the drive by the host run on the board, use the
time and supervisor modules, choose the next program, reload, see the last traceback, write
files the host reads back and import modules from /lib."""
import unittest

from simboard import SimBoard

PRESS_ANY_KEY = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


class Headline(unittest.TestCase):
    def test_program_prints_sleeps_and_sees_why_it_runs(self):
        code = ("import time, supervisor\n"
                "print('reason', supervisor.runtime.run_reason)\n"
                "t0 = time.monotonic()\n"
                "time.sleep(0.5)\n"
                "dt = time.monotonic() - t0\n"
                "print('slept', 0.45 <= dt < 5)\n")
        with SimBoard({"code.py": code}).boot() as b:
            b.expect_text("code.py output:\r\nreason supervisor.RunReason.STARTUP\r\nslept True\r\n")
            b.expect_text(PRESS_ANY_KEY)
            b.send(b"\x04")  # CTRL-D in the wait runs the program again
            b.expect_text("soft reboot\r\n")
            b.expect_text("code.py output:\r\nreason supervisor.RunReason.REPL_RELOAD\r\nslept True\r\n")

    def test_next_code_file_runs_at_once_then_the_standard_file_again(self):
        # code.py chooses other.py only on its first run (a marker file tells the runs apart).
        boot = "import storage\nstorage.remount('/', readonly=False)\n"
        code = ("import os, io, supervisor\n"
                "first = 'marker' not in os.listdir('/')\n"
                "print('in code', first)\n"
                "if first:\n"
                "    io.open('/marker', 'w').close()\n"
                "    supervisor.set_next_code_file('other.py', reload_on_success=True)\n")
        files = {"boot.py": boot, "code.py": code, "other.py": "print('in other')\n"}
        with SimBoard(files, time_scale=4).boot() as b:
            b.expect_text("code.py output:\r\nin code True\r\n\r\nCode done running.\r\n")
            between = b.expect_text("other.py output:\r\nin other\r\n\r\nCode done running.\r\n")
            self.assertIn(b"soft reboot\r\n", between)
            self.assertNotIn(b"Press any key", between)
            # The record was not sticky: the next run uses code.py again.
            between = b.expect_text("code.py output:\r\nin code False\r\n\r\nCode done running.\r\n")
            self.assertNotIn(b"other.py", between)
            b.expect_text(PRESS_ANY_KEY)

    def test_sticky_next_code_file_keeps_running(self):
        code = ("import supervisor\n"
                "supervisor.set_next_code_file('other.py', reload_on_success=True, sticky_on_success=True)\n")
        with SimBoard({"code.py": code, "other.py": "print('other run')\n"}, time_scale=4).boot() as b:
            b.expect_text("code.py output:\r\n")
            for _ in range(3):
                between = b.expect_text("other.py output:\r\nother run\r\n")
                self.assertNotIn(b"Press any key", between)

    def test_reload_restarts_without_the_wait(self):
        code = ("import supervisor\n"
                "reason = str(supervisor.runtime.run_reason)\n"
                "print('run', reason)\n"
                "if reason == 'supervisor.RunReason.STARTUP':\n"
                "    supervisor.reload()\n"
                "    print('not reached')\n")
        with SimBoard({"code.py": code}, time_scale=4).boot() as b:
            b.expect_text("code.py output:\r\nrun supervisor.RunReason.STARTUP\r\n")
            between = b.expect_text("code.py output:\r\nrun supervisor.RunReason.SUPERVISOR_RELOAD\r\n")
            self.assertIn(b"soft reboot\r\n", between)
            self.assertNotIn(b"not reached", between)
            self.assertNotIn(b"Press any key", between)
            b.expect_text("\r\nCode done running.\r\n")
            b.expect_text(PRESS_ANY_KEY)

    def test_previous_traceback_after_an_error(self):
        code = ("import supervisor\n"
                "tb = supervisor.get_previous_traceback()\n"
                "print('previous', repr(tb))\n"
                "if tb is None:\n"
                "    raise ValueError('boom')\n")
        with SimBoard({"code.py": code}, time_scale=4).boot() as b:
            b.expect_text("code.py output:\r\nprevious None\r\n")
            b.expect_text("ValueError: boom\r\n")
            b.expect_text(PRESS_ANY_KEY)
            b.send(b"\x04")
            b.expect_text("code.py output:\r\nprevious 'Traceback (most recent call last):\\n"
                          "  File \"code.py\", line 5, in <module>\\nValueError: boom\\n'\r\n")
            # That run ended normally: the one after it has no traceback to show.
            b.expect_text(PRESS_ANY_KEY)
            b.send(b"\x04")
            b.expect_text("code.py output:\r\nprevious None\r\n")

    def test_program_writes_a_file_the_host_reads(self):
        boot = "import storage\nstorage.remount('/', readonly=False)\n"
        code = ("import io\n"
                "with io.open('/result.txt', 'w') as f:\n"
                "    f.write('written on the board\\n')\n"
                "print('saved')\n")
        with SimBoard({"boot.py": boot, "code.py": code}, time_scale=4).boot() as b:
            b.expect_text("code.py output:\r\nsaved\r\n\r\nCode done running.\r\n")
            b.expect_text(PRESS_ANY_KEY)
            self.assertEqual(b.read("result.txt"), "written on the board\n")

    def test_import_from_lib(self):
        files = {"lib/helper.py": "def greet(who):\n    return 'hello ' + who\n",
                 "code.py": "import helper\nprint(helper.greet('lib'))\n"}
        with SimBoard(files, time_scale=4).boot() as b:
            b.expect_text("code.py output:\r\nhello lib\r\n\r\nCode done running.\r\n")

    def test_ticks_ms_wraps_65536_ms_after_boot(self):
        code = ("import supervisor, time\n"
                "a = supervisor.ticks_ms()\n"
                "time.sleep(70)\n"
                "b = supervisor.ticks_ms()\n"
                "print('before', a - 0x1FFF0000, 'after', b)\n")
        with SimBoard({"code.py": code}, time_scale=100).boot() as b:
            out = b.expect_text("\r\nCode done running.\r\n", timeout=30).decode()
            words = out.split()
            before, after = int(words[words.index("before") + 1]), int(words[words.index("after") + 1])
            # The first reading lies in the 65.536 s before the wrap, the second just past it.
            self.assertTrue(0 <= before < 65536, out)
            self.assertTrue(70000 - 65536 <= after < 60000, out)


if __name__ == "__main__":
    unittest.main()
