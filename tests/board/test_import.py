"""Imports on the board: modules and packages from the drive's root and /lib, found along
sys.path, with the source file preferred and failed loads reported with their traceback."""
import unittest

from simboard import SimBoard


class DriveImports(unittest.TestCase):
    def test_modules_and_packages_from_the_drive(self):
        files = {
            "code.py": "import sys\nprint(sys.path)\nimport helper\nimport tools.shapes\n"
                       "from tools import shapes\nprint(helper.v, tools.shapes.area(3), shapes is tools.shapes)\n"
                       "import broken\n",
            "helper.py": "v = 'root helper'\n",
            "lib/tools/__init__.py": "print('tools init')\n",
            "lib/tools/shapes.py": "def area(n):\n    return n * n\n",
            "broken.py": "x = 1\nraise KeyError('inside broken')\n",
        }
        with SimBoard(files, time_scale=10).boot() as b:
            b.expect_text("code.py output:\r\n['', '/', '/lib']\r\ntools init\r\nroot helper 9 True\r\n")
            b.expect_text('Traceback (most recent call last):\r\n  File "code.py", line 7, in <module>\r\n'
                          '  File "broken.py", line 2, in <module>\r\nKeyError: inside broken\r\n')

    def test_missing_module_at_the_prompt(self):
        with SimBoard(time_scale=10).boot() as b:
            b.to_prompt()
            b.send(b"import nothing_here\r")
            b.expect_text(b"ImportError: no module named 'nothing_here'\r\n>>> ")


if __name__ == "__main__":
    unittest.main()
