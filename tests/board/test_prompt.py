"""The console prompts end to end: the friendly prompt's editing, history, indentation, paste
mode and interrupts as exact screen output; the raw prompt and raw paste byte for byte."""
import time
import unittest

from simboard import SimBoard

VERSION = "Quirkwood Tarnwick 11.0.0-alpha.1 on 2026-09-24; Raspberry Pi Pico 2 with rp2350a"
RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"
TRACEBACK_STDIN = b'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\n'


class FriendlyPrompt(unittest.TestCase):
    def test_key_sequences_give_exact_screen_output(self):
        cases = [
            ("a line runs", b"print('hi')\r", b"print('hi')\r\nhi\r\n>>> "),
            ("backspace in the middle", b"print('ab')\x1b[D\x1b[D\x1b[D\x7f\r",
             b"print('ab')\b\b\b\b\x1b[Kb')\b\b\b\r\nb\r\n>>> "),
            ("history recall", b"\x1b[A\r", b"print('b')\r\nb\r\n>>> "),
            ("CR LF counts once", b"print('c')\r\nprint('d')\r\n", b"print('c')\r\nc\r\n>>> print('d')\r\nd\r\n>>> "),
            ("empty line", b"\r", b"\r\n>>> "),
            ("auto-indent, CTRL-C abandons", b"if 1:\r", b"if 1:\r\n...     "),
            ("", b"\x03", b"\r\n>>> "),
            ("a space after auto-indent", b"for x in y:\r ", b"for x in y:\r\n...     \b\b\b\x1b[K"),
            ("", b"\x03", b"\r\n>>> "),
            ("tab completes import", b"impo\t\x03", b"import \r\n>>> "),
            ("exception", b"raise ValueError('no')\r",
             b"raise ValueError('no')\r\n" + TRACEBACK_STDIN + b"ValueError: no\r\n>>> "),
            ("paste mode", b"\x05", b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "),
            ("", b"print('p1')\rprint('p2')\r\x04", b"print('p1')\r\n=== print('p2')\r\n=== \r\np1\r\np2\r\n>>> "),
            ("paste mode cancelled", b"\x05print('no')\x03",
             b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== print('no')\r\n>>> "),
            ("CTRL-B prints the banner", b"\x02", b"\r\n\r\n" + VERSION.encode() + b"\r\n>>> "),
        ]
        with SimBoard(time_scale=10).boot() as b:
            b.to_prompt()
            for name, keys, screen in cases:
                b.send(keys)
                before = b.expect_text(screen, timeout=10)
                self.assertEqual(before, b"", name)

    def test_ctrl_c_interrupts_a_loop_and_drops_typed_ahead_input(self):
        with SimBoard(time_scale=10).boot() as b:
            b.to_prompt()
            b.send(b"while True: pass\r\r")
            b.expect_text(b"while True: pass\r\n... \r\n")
            time.sleep(0.3)
            b.send(b"print('typed ahead')")
            time.sleep(0.3)
            b.send(b"\x03")
            b.expect_text(TRACEBACK_STDIN + b"KeyboardInterrupt: \r\n>>> ")
            b.send(b"\r")  # the typed-ahead text was discarded: this line is empty
            self.assertEqual(b.expect_text(b">>> "), b"\r\n")
            # The interrupt instance starts clean each time: one traceback entry again.
            b.send(b"while True: pass\r\r")
            b.expect_text(b"while True: pass\r\n... \r\n")
            time.sleep(0.3)
            b.send(b"\x03")
            self.assertEqual(b.expect_text(b"KeyboardInterrupt: \r\n>>> "), TRACEBACK_STDIN)

    def test_ctrl_d_soft_reboots_and_runs_code_again(self):
        with SimBoard({"code.py": "print('code ran')\n"}, time_scale=10).boot() as b:
            b.expect_text("code ran\r\n")
            b.to_prompt()
            b.send(b"\x04")
            b.expect_text(b"\r\nsoft reboot\r\n\x1b[2K\x1b[0Gcode.py output:\r\ncode ran\r\n")
            # History does not outlive the run.
            b.to_prompt()
            b.send(b"\x1b[A\r")
            self.assertEqual(b.expect_text(b">>> "), b"\r\n")

    def test_sys_exit_at_the_prompt_is_a_soft_reboot(self):
        with SimBoard(time_scale=10).boot() as b:
            b.to_prompt()
            b.send(b"import sys\r")
            b.expect_text(b"import sys\r\n>>> ")
            b.send(b"sys.exit()\r")
            b.expect_text(b"sys.exit()\r\nsoft reboot\r\n")


class RawPrompt(unittest.TestCase):
    def enter_raw(self, b):
        b.to_prompt()
        b.send(b"\x01")
        b.expect_text(b"\r\n" + RAW_BANNER)

    def test_transcripts_byte_for_byte(self):
        cases = [
            (b"print('1')\x04", b"OK1\r\n\x04\x04>"),
            (b"raise ValueError('x')\x04", b"OK\x04" + TRACEBACK_STDIN + b"ValueError: x\r\n\x04>"),
            (b"junk\x03print('2')\x04", b"OK2\r\n\x04\x04>"),  # CTRL-C empties the buffer
            (b"\x05B\x01", b"R\x00>"),  # not a raw-paste request
            (b"abc\x01", RAW_BANNER),
        ]
        with SimBoard({"code.py": "print('code ran')\n"}, time_scale=10).boot() as b:
            b.expect_text("code ran\r\n")
            self.enter_raw(b)
            for keys, reply in cases:
                b.send(keys)
                self.assertEqual(b.expect_text(reply, timeout=10), b"", keys)
            # CTRL-D on an empty command: soft reboot, and the raw prompt comes back without
            # running code.py.
            b.send(b"\x04")
            b.expect_text(b"OK\r\nsoft reboot\r\n")
            self.assertNotIn(b"code ran", b.expect_text(RAW_BANNER))
            b.send(b"\x02")
            b.expect_text(b"\r\n\r\n" + VERSION.encode() + b"\r\n>>> ")

    def test_raw_paste_honours_the_window(self):
        script = b"".join(b"print('line %02d of a long pasted script')\n" % i for i in range(60))
        with SimBoard(time_scale=10).boot() as b:
            self.enter_raw(b)
            b.send(b"\x05A\x01")
            b.expect_text(b"R\x01\x80\x00\x01")
            credit, sent, acks = 128, 0, 0
            deadline = time.monotonic() + 30
            while sent < len(script):
                self.assertLess(time.monotonic(), deadline, "board stopped granting windows")
                if credit > 0:
                    n = min(credit, len(script) - sent)
                    b.send(script[sent:sent + n])
                    sent += n
                    credit -= n
                b.read_more(0.05)
                new = b.visible()[b.seen:].count(b"\x01")
                b.seen = len(b.visible())
                acks += new
                credit += 128 * new
            b.send(b"\x04")
            b.expect_text(b"\x04")
            output = b"".join(b"line %02d of a long pasted script\r\n" % i for i in range(60))
            self.assertEqual(b.expect_text(b"\x04\x04>"), output)
            self.assertEqual(acks, len(script) // 128)

    def test_ctrl_c_during_raw_paste(self):
        with SimBoard(time_scale=10).boot() as b:
            self.enter_raw(b)
            b.send(b"\x05A\x01")
            b.expect_text(b"R\x01\x80\x00\x01")
            b.send(b"print('never')\n\x03")
            b.expect_text(b"\x04\x04KeyboardInterrupt: \r\n\x04>")


if __name__ == "__main__":
    unittest.main()
