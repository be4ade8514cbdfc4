"""A simulated board for end-to-end tests: boots build/tarnwick-sim on a pseudo-terminal
(so it sees a real terminal, as a user's would) with its own flash file, log and GPIO trace.
Files are put on the drive inside the flash file with build/tarnwick-drive, as a host would
over USB; the drive's FAT volume starts at byte DRIVE_OFFSET of the flash file."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import pexpect

BUILD = os.environ.get("TW_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SIM = os.path.join(BUILD, "tarnwick-sim")
DRIVE_TOOL = os.path.join(BUILD, "tarnwick-drive")
DRIVE_OFFSET = 0x100000
VOLUME_BLOCKS = 6136
LED_PIN = 25
# The status bar is a window-title sequence: a terminal shows it in the title, not the text.
TITLE = re.compile(rb"\x1b\]0;.*?\x1b\\", re.S)


class SimBoard:
    def __init__(self, files=None, args=(), time_scale=1.0, drive=True):
        self.dir = tempfile.mkdtemp(prefix="tw-board-")
        # Without a drive the flash file cannot even be created: the board finds no flash.
        self.flash = os.path.join(self.dir, "flash.bin" if drive else "missing/flash.bin")
        if files:
            self.drive_tool("format")
        for name, text in (files or {}).items():
            self.write(name, text)
        self.trace = os.path.join(self.dir, "gpio.txt")
        self.log = os.path.join(self.dir, "log.txt")
        self.args = ["--flash", self.flash, "--gpio-trace", self.trace, "--log", self.log,
                     "--time-scale", str(time_scale), *args]
        self.child = None
        self.raw = b""    # everything the console printed
        self.seen = 0     # how far expect_text has consumed the visible text

    def drive_tool(self, *args):
        out = subprocess.run([DRIVE_TOOL, "--flash", args[0], self.flash, *args[1:]],
                             capture_output=True, check=True)
        return out.stdout

    def write(self, name, text):
        """Puts a file on the drive (text or bytes), creating its folders."""
        data = text.encode() if isinstance(text, str) else text
        parts = name.strip("/").split("/")
        for i in range(1, len(parts)):
            folder = "/" + "/".join(parts[:i])
            if os.path.basename(folder) + "/" not in self.ls(os.path.dirname(folder)):
                self.drive_tool("mkdir", folder)
        host = os.path.join(self.dir, "upload")
        with open(host, "wb") as f:
            f.write(data)
        self.drive_tool("put", host, "/" + "/".join(parts))

    def read(self, name, mode="r"):
        data = self.drive_tool("cat", "/" + name.lstrip("/"))
        return data if "b" in mode else data.decode()

    def ls(self, path="/"):
        return [line for line in self.drive_tool("ls", path).decode().splitlines()]

    def volume(self):
        """The drive's FAT volume bytes, as fsck.fat or a host would see the partition."""
        with open(self.flash, "rb") as f:
            f.seek(DRIVE_OFFSET)
            return f.read(VOLUME_BLOCKS * 512)

    def flash_bytes(self):
        with open(self.flash, "rb") as f:
            return f.read()

    def boot(self, timeout=20):
        self.child = pexpect.spawn(SIM, self.args, timeout=timeout, encoding=None)
        return self

    def visible(self):
        """The console output without the status-bar title sequences."""
        return TITLE.sub(b"", self.raw)

    def titles(self):
        return [m.group(0)[4:-2].decode() for m in TITLE.finditer(self.raw)]

    def expect_text(self, text, timeout=20.0):
        """Waits for text (matched exactly, title sequences removed) after the last match;
        returns the visible output between the last match and this one."""
        want = text.encode() if isinstance(text, str) else text
        end = time.monotonic() + timeout
        while True:
            shown = self.visible()
            at = shown.find(want, self.seen)
            if at >= 0:
                before = shown[self.seen:at]
                self.seen = at + len(want)
                return before
            left = end - time.monotonic()
            if left <= 0 or not self.child.isalive():
                raise AssertionError("console never showed %r; it showed %r" % (want, shown[self.seen:]))
            try:
                self.raw += self.child.read_nonblocking(4096, timeout=min(left, 0.2))
            except pexpect.TIMEOUT:
                pass
            except pexpect.EOF:
                pass

    def read_more(self, timeout=0.2):
        """Collects whatever the console printed within timeout."""
        try:
            self.raw += self.child.read_nonblocking(4096, timeout=timeout)
        except (pexpect.TIMEOUT, pexpect.EOF):
            pass

    def to_prompt(self, banner=b"\r\n>>> "):
        """From the post-run wait, presses a key and waits for the friendly prompt."""
        self.expect_text("Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        self.send(b"\r")
        self.expect_text(banner)
        return self

    def send(self, data):
        self.child.send(data if isinstance(data, bytes) else data.encode())

    def reset(self):
        """Presses the reset button (warm reboot)."""
        self.child.kill(signal.SIGUSR1)

    def led_changes(self):
        """[(seconds, level)] of every status-LED level change so far."""
        out = []
        if os.path.exists(self.trace):
            with open(self.trace) as f:
                for line in f:
                    t, pin, level = line.split()
                    if int(pin) == LED_PIN:
                        out.append((float(t), int(level)))
        return out

    def led_pulses(self, min_width=0.005):
        """[(start, width)] of LED-on periods, ignoring glitches shorter than min_width."""
        pulses, on_at = [], None
        for t, level in self.led_changes():
            if level and on_at is None:
                on_at = t
            elif not level and on_at is not None:
                if t - on_at >= min_width:
                    pulses.append((on_at, t - on_at))
                on_at = None
        return pulses

    def wait_for(self, predicate, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = predicate()
            if value:
                return value
            time.sleep(0.02)
        raise AssertionError("condition not met in %.1f s" % timeout)

    def close(self):
        if self.child is not None and self.child.isalive():
            self.child.send(b"\x1dq")
            try:
                self.child.expect(pexpect.EOF, timeout=5)
            except pexpect.TIMEOUT:
                self.child.terminate(force=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
