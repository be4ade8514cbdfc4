"""Values in /settings.toml reach programs through os.getenv, typed as the file writes them."""
import unittest

from simboard import SimBoard

SETTINGS = 'GREETING = "hello \\u00e9"\nCOUNT = 42\nHEX = 0x10\n# a comment\n'
CODE = ("import os\n"
        "print(repr(os.getenv('GREETING')))\n"
        "print(os.getenv('COUNT') + 1, os.getenv('HEX'))\n"
        "print(os.getenv('MISSING'), os.getenv('MISSING', 'fallback'))\n")


class SettingsReachPrograms(unittest.TestCase):
    def test_getenv_returns_typed_values_and_defaults(self):
        with SimBoard({"settings.toml": SETTINGS, "code.py": CODE}, time_scale=10).boot() as b:
            b.expect_text("code.py output:\r\n'hello \u00e9'\r\n43 16\r\nNone fallback\r\n")


if __name__ == "__main__":
    unittest.main()
