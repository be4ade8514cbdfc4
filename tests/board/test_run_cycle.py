"""The run cycle end to end: boot texts, the code and boot files, the post-run wait and its
LED pattern, the prompt hand-over, reloads, warm reboot and safe mode."""
import os
import subprocess
import sys
import time
import unittest

from simboard import SIM, TITLE, SimBoard

VERSION = "Quirkwood Tarnwick 11.0.0-alpha.1 on 2026-09-24; Raspberry Pi Pico 2 with rp2350a"
PRESS_ANY_KEY = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
AUTO_RELOAD_ON = "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
DEFAULT_UID = "".join("%02X" % ((0x5A + 37 * i) & 0xFF) for i in range(32))


class RunCycle(unittest.TestCase):
    def test_empty_drive_texts_in_order_and_green_blink(self):
        with SimBoard(time_scale=4).boot() as b:
            b.expect_text(VERSION + "\r\nBoard ID:raspberrypi_rpi_pico2_zephyr\r\nUID:" + DEFAULT_UID + "\r\n")
            b.expect_text("\r\nCode done running.\r\n")
            b.expect_text(AUTO_RELOAD_ON)
            b.expect_text("\r\n" + PRESS_ANY_KEY)
            # After the one-second reset window (yellow, 125 ms of every 250 ms), one green
            # 100 ms blink every 5.4 s.
            b.wait_for(lambda: len(b.led_pulses()) >= 7, timeout=30)
            pulses = b.led_pulses()
            window, post = pulses[:4], pulses[4:]
            for start, width in window:
                self.assertAlmostEqual(width, 0.125, delta=0.06)
            for start, width in post:
                self.assertAlmostEqual(width, 0.1, delta=0.06)
            for (s1, _), (s2, _) in zip(post, post[1:]):
                self.assertAlmostEqual(s2 - s1, 5.4, delta=0.3)

    def test_uncaught_exception_prints_traceback_and_blinks_red_twice(self):
        code = "print('hello')\nraise ValueError('bad value')\nprint('never')\n"
        with SimBoard({"code.py": code}, time_scale=4).boot() as b:
            b.expect_text("code.py output:\r\nhello\r\n")
            b.expect_text('Traceback (most recent call last):\r\n  File "code.py", line 2, in <module>\r\n'
                          "ValueError: bad value\r\n\r\nCode done running.\r\n")
            b.expect_text(PRESS_ANY_KEY)
            b.wait_for(lambda: len(b.led_pulses()) >= 4 + 4, timeout=30)
            post = b.led_pulses()[4:]
            self.assertAlmostEqual(post[1][0] - post[0][0], 0.4, delta=0.1)
            self.assertAlmostEqual(post[2][0] - post[0][0], 5.8, delta=0.3)
            self.assertAlmostEqual(post[3][0] - post[2][0], 0.4, delta=0.1)

    def test_code_file_search_order_and_double_extension_warning(self):
        with SimBoard({"main.py": "print('main')\n", "code.py": "print('code')\n"}, time_scale=10).boot() as b:
            b.expect_text("code.py output:\r\ncode\r\n")
        with SimBoard({"code.py.txt": "print('doubled')\n"}, time_scale=10).boot() as b:
            b.expect_text("code.py.txt output:\r\ndoubled\r\nWARNING: Your code filename has two extensions\r\n"
                          "\r\nCode done running.\r\n")

    def test_sys_exit_goes_straight_to_the_prompt(self):
        with SimBoard({"code.py": "import sys\nsys.exit()\n"}, time_scale=10).boot() as b:
            before = b.expect_text(">>> ")
            self.assertIn(b"\r\nCode done running.\r\n\r\n" + VERSION.encode() + b"\r\n", before)
            self.assertNotIn(b"Press any key", before)

    def test_keys_in_the_wait_and_at_the_prompt(self):
        with SimBoard({"code.py": "print('run')\n"}, time_scale=10).boot() as b:
            b.expect_text(PRESS_ANY_KEY)
            b.send(b"\x04")  # CTRL-D: run code.py again
            b.expect_text("soft reboot\r\n")
            b.expect_text("code.py output:\r\nrun\r\n")
            b.expect_text(PRESS_ANY_KEY)
            b.send(b"x")  # any other key: the prompt
            b.expect_text("\r\n" + VERSION + "\r\n>>> ")
            b.send(b"print('typed')\r")
            b.expect_text("print('typed')\r\ntyped\r\n>>> ")
            b.send(b"\x04")  # CTRL-D on an empty line: soft reboot
            b.expect_text("\r\nsoft reboot\r\n\x1b[2K\x1b[0Gcode.py output:\r\nrun\r\n")

    def test_ctrl_c_interrupts_a_running_program(self):
        with SimBoard({"code.py": "print('looping')\nwhile True: pass\n"}, time_scale=10).boot() as b:
            b.expect_text("looping\r\n")
            b.send(b"\x03")
            b.expect_text('Traceback (most recent call last):\r\n  File "code.py", line 2, in <module>\r\n'
                          "KeyboardInterrupt: \r\n\r\nCode done running.\r\n")

    def test_ctrl_c_interrupts_a_sleeping_program_and_the_prompt_stays_usable(self):
        code = "import time\nprint('sleeping')\nwhile True:\n    time.sleep(100)\n"
        with SimBoard({"code.py": code}, time_scale=1).boot() as b:
            b.expect_text("sleeping\r\n")
            b.send(b"\x03")
            b.expect_text('Traceback (most recent call last):\r\n  File "code.py", line 4, in <module>\r\n'
                          "KeyboardInterrupt: \r\n\r\nCode done running.\r\n")
            b.expect_text(PRESS_ANY_KEY)
            b.send(b"x")
            b.expect_text(">>> ")
            b.send(b"6 * 7\r")
            b.expect_text("6 * 7\r\n42\r\n>>> ")

    def test_boot_report_written_once_and_truncated(self):
        b = SimBoard({"boot.py": "print('booting')\n"}, time_scale=10)
        try:
            b.boot()
            b.expect_text(PRESS_ANY_KEY)
            report = b.read("boot_out.txt", "rb")
            self.assertEqual(report, (VERSION + "\r\nBoard ID:raspberrypi_rpi_pico2_zephyr\r\nUID:" + DEFAULT_UID +
                                      "\r\nboot.py output:\r\nbooting\r\n").encode())
            # An unchanged report is not written again: the flash is left exactly as it was.
            first = b.flash_bytes()
            b.reset()
            b.expect_text(PRESS_ANY_KEY)
            self.assertEqual(b.flash_bytes(), first)
            b.write("boot.py", "".join("print('line %03d of a long boot report')\n" % i for i in range(40)))
            b.reset()
            b.expect_text(PRESS_ANY_KEY)
            report = b.read("boot_out.txt", "rb")
            self.assertEqual(len(report), 512)
            self.assertTrue(report.endswith(b"[truncated due to length]\n"))
        finally:
            b.close()


class ResetAndSafeMode(unittest.TestCase):
    def test_reset_during_the_boot_window_survives_in_the_saved_word(self):
        with SimBoard({"code.py": "print('user code')\n"}, time_scale=1).boot() as b:
            # The yellow window blink is on: the USER request is in the saved word now.
            b.wait_for(lambda: b.led_changes(), timeout=10)
            b.reset()
            b.expect_text("Auto-reload is off.\r\nRunning in safe mode! Not running saved code.\r\n"
                          "\r\nYou are in safe mode because:\r\nYou pressed the reset button during boot.\r\n")
            before = b.expect_text("\r\nPress reset to exit safe mode.\r\n\r\n" + PRESS_ANY_KEY)
            self.assertNotIn(b"user code", before)
            # Everything else started afresh; the next reset starts the board normally.
            b.reset()
            b.expect_text("code.py output:\r\nuser code\r\n")

    def test_safe_mode_request_in_the_saved_word(self):
        with SimBoard({"code.py": "print('user code')\n"}, args=["--saved-word", "0xad0009af"],
                      time_scale=10).boot() as b:
            before = b.expect_text("Running in safe mode! Not running saved code.\r\n\r\n"
                                   "You are in safe mode because:\r\nTarnwick core code crashed hard. Whoops!\r\n"
                                   "There was not enough memory to start the interpreter.\r\n"
                                   "\r\nPlease file an issue with your program at ")
            self.assertNotIn(b"user code", before)
            b.expect_text(PRESS_ANY_KEY)
            b.wait_for(lambda: len(b.led_pulses()) >= 3, timeout=10)
            pulses = b.led_pulses()  # no reset window: the request decided at once
            self.assertAlmostEqual(pulses[1][0] - pulses[0][0], 0.4, delta=0.1)
            self.assertAlmostEqual(pulses[2][0] - pulses[1][0], 0.4, delta=0.1)

    def test_each_requested_reason_explains_itself(self):
        crash = "Tarnwick core code crashed hard. Whoops!\r\n"
        cases = [  # (reason, crash report?, the explanation's first line)
            (1, False, "The power dipped."),
            (5, True, "Interrupt error."),
            (7, True, "An error was raised with no handler left to catch it."),
            (10, False, "The program asked for safe mode with microcontroller.on_next_reset()."),
            (13, False, "Stack overflow. Increase the stack size."),
            (18, False, "The watchdog timer expired."),
            (0x30, True, "Unknown reason."),
        ]
        for reason, is_crash, text in cases:
            with self.subTest(reason=reason):
                word = "0x%08x" % (0xAD0000AF | reason << 8)
                with SimBoard({"code.py": "print('user code')\n"}, args=["--saved-word", word],
                              time_scale=10).boot() as b:
                    before = b.expect_text("You are in safe mode because:\r\n" + (crash if is_crash else "") + text)
                    self.assertNotIn(b"user code", before)
                    tail = b.expect_text("Press reset to exit safe mode.\r\n")
                    self.assertEqual(b"Please file an issue" in tail, is_crash)

    def test_drive_that_cannot_be_mounted(self):
        with SimBoard(drive=False, time_scale=10).boot() as b:
            b.expect_text("You are in safe mode because:\r\nThe TARNWICK drive could be neither mounted nor created.\r\n")


class CommandLine(unittest.TestCase):
    def test_help_and_bad_options(self):
        out = subprocess.run([SIM, "--help"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0)
        for option in ("--flash", "--pty", "--log", "--time-scale", "--seed", "--hwid", "--gpio-trace", "CTRL-] q"):
            self.assertIn(option, out.stdout)
        bad = subprocess.run([SIM, "--time-scale", "0"], capture_output=True, text=True)
        self.assertEqual(bad.returncode, 2)
        self.assertIn("bad --time-scale", bad.stderr)

    def test_end_of_piped_input_quits(self):
        b = SimBoard({"code.py": "print('piped')\n"}, time_scale=10)
        try:
            out = subprocess.run([SIM, *b.args], input=b"", capture_output=True, timeout=20)
            self.assertEqual(out.returncode, 0)
        finally:
            b.close()

    def test_console_on_a_pseudo_terminal(self):
        b = SimBoard({"code.py": "print('on the pty')\n"}, args=["--pty"], time_scale=10)
        proc = subprocess.Popen([SIM, *b.args], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            line = proc.stdout.readline().decode()
            self.assertTrue(line.startswith("tarnwick-sim: console on /dev/pts/"), line)
            fd = os.open(line.split()[-1], os.O_RDWR | os.O_NOCTTY)
            got = b""
            end = time.monotonic() + 20
            while b"Press any key" not in got and time.monotonic() < end:
                got += os.read(fd, 4096)
            self.assertIn(b"code.py output:\r\non the pty\r\n", TITLE.sub(b"", got))
            os.write(fd, b"x")
            while b">>> " not in got and time.monotonic() < end:
                got += os.read(fd, 4096)
            self.assertIn(VERSION.encode() + b"\r\n>>> ", got)
            os.close(fd)
        finally:
            proc.kill()
            proc.wait()
            b.close()


if __name__ == "__main__":
    unittest.main()
