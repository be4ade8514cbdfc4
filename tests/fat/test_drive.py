"""tarnwick-drive against the real host tools: dosfstools (mkfs.fat, fsck.fat) and mtools."""
import filecmp
import os
import random
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("TW_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DRIVE = os.path.join(BUILD, "tarnwick-drive")
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")


def run(*args, check=True, **kw):
    r = subprocess.run(list(args), capture_output=True, env=MTOOLS_ENV, **kw)
    if check and r.returncode != 0:
        raise AssertionError(f"{args} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return r


def drive(*args, **kw):
    return run(DRIVE, *args, **kw)


def make_tree(root, rng):
    """Long and Unicode names, nesting, many files, a large and an empty file."""
    os.makedirs(os.path.join(root, "lib", "Deeper Folder", "third level"))
    files = {
        "code.py": b'print("Hello World!")\n',
        "empty.txt": b"",
        "A rather long file name with spaces.data": rng.randbytes(70000),
        "lib/Deeper Folder/Ünïcödé näme.txt": "grüße\n".encode(),
        "lib/Deeper Folder/third level/big.bin": rng.randbytes(1_300_000),
        "MiXeD.CaSe": b"mixed",
        "x.tar.gz": b"two dots",
    }
    for i in range(120):
        files[f"lib/module_number_{i:03d}.py"] = f"value = {i}\n".encode()
    for rel, data in files.items():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
    return files


def same_trees(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_trees(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def fsck(img):
    return run("fsck.fat", "-n", img, check=False)


class DriveTool(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="twdrive")
        self.rng = random.Random(1234)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def path(self, *p):
        return os.path.join(self.tmp, *p)

    def test_formats_pass_fsck(self):
        cases = [  # size, --type, expected type
            ("64K", None, "FAT12"),
            ("3M", None, "FAT12"),
            ("2100K", "fat16", "FAT16"),
            ("64M", None, "FAT16"),
            ("34M", "fat32", "FAT32"),
            ("600M", None, "FAT32"),
            ("32G", None, "FAT32"),
        ]
        for size, typ, want in cases:
            with self.subTest(size=size, type=typ):
                img = self.path(f"f{size}.img")
                args = ["format", img, size, "--label", "Tarnwick"]
                if typ:
                    args += ["--type", typ]
                drive(*args)
                info = drive("info", img).stdout.decode()
                self.assertIn(f"type: {want}", info)
                self.assertIn("label: TARNWICK", info)
                r = fsck(img)
                self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
                self.assertEqual(drive("check", img).returncode, 0)
                os.remove(img)

    def test_put_is_read_by_mtools(self):
        src = self.path("src")
        os.mkdir(src)
        make_tree(src, self.rng)
        for typ, size in (("fat12", "4M"), ("fat16", "32M"), ("fat32", "40M")):
            with self.subTest(type=typ):
                img = self.path(f"{typ}.img")
                drive("format", img, size, "--type", typ)
                drive("put", img, src, "/src")
                self.assertEqual(fsck(img).returncode, 0, fsck(img).stdout.decode())
                listing = run("mdir", "-i", img, "::/src/lib/Deeper Folder").stdout.decode()
                self.assertIn("Ünïcödé näme.txt", listing)
                out = self.path(f"out-{typ}")
                run("mcopy", "-s", "-i", img, "::/src", out)
                self.assertTrue(same_trees(src, out))
                names = drive("ls", img, "/src").stdout.decode().splitlines()
                self.assertIn("lib/", names)
                self.assertIn("A rather long file name with spaces.data", names)

    def test_mtools_images_are_read_by_get(self):
        src = self.path("src")
        os.mkdir(src)
        files = make_tree(src, self.rng)
        for bits, size_k in (("12", 4096), ("16", 32768), ("32", 65536)):
            with self.subTest(fat=bits):
                img = self.path(f"m{bits}.img")
                run("mkfs.fat", "-F", bits, "-C", img, str(size_k))
                run("mcopy", "-s", "-i", img, src, "::/src")
                # Deleted entries in the middle of the directories.
                run("mdel", "-i", img, "::/src/lib/module_number_007.py", "::/src/MiXeD.CaSe")
                expect = self.path(f"expect{bits}")
                shutil.copytree(src, expect)
                os.remove(os.path.join(expect, "lib", "module_number_007.py"))
                os.remove(os.path.join(expect, "MiXeD.CaSe"))
                out = self.path(f"got{bits}")
                drive("get", img, "/src", out)
                self.assertTrue(same_trees(expect, out))
                self.assertEqual(drive("check", img).returncode, 0, drive("check", img, check=False).stdout)
                cat = drive("cat", img, "/src/code.py").stdout
                self.assertEqual(cat, files["code.py"])

    def test_partition_offset(self):
        img = self.path("disk.img")
        drive("--offset", "1M", "format", img, "8M")
        payload = self.path("p.txt")
        with open(payload, "wb") as f:
            f.write(b"in a partition\n")
        drive("--offset", "1M", "put", img, payload, "/Partition file.txt")
        listing = run("mdir", "-b", "-i", img + "@@1M", "::/").stdout.decode()
        self.assertIn("Partition file.txt", listing)
        self.assertEqual(drive("--offset", "1M", "cat", img, "/partition FILE.txt").stdout, b"in a partition\n")
        self.assertNotEqual(drive("ls", img, check=False).returncode, 0)   # nothing at offset 0

    def test_errors_and_help(self):
        helptext = drive("--help").stdout.decode()
        for word in ("format", "ls", "put", "get", "mkdir", "rm", "mv", "cat", "info", "check", "--offset"):
            self.assertIn(word, helptext)
        img = self.path("e.img")
        drive("format", img, "1M")
        for args in (("cat", img, "/missing"), ("ls", img, "/missing"), ("mkdir", img, "/bad*name"),
                     ("get", self.path("nope.img"), "/x"), ("format", img, "1M", "--type", "fat32"),
                     ("frobnicate", img)):
            with self.subTest(args=args):
                r = drive(*args, check=False)
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(len(r.stderr.decode().strip().splitlines()), 1, r.stderr)

    def test_check_finds_damage(self):
        img = self.path("c.img")
        drive("format", img, "2M", "--type", "fat12")
        data = self.path("d.bin")
        with open(data, "wb") as f:
            f.write(self.rng.randbytes(5000))
        drive("put", img, data, "/one.bin")
        drive("put", img, data, "/two.bin")
        self.assertEqual(drive("check", img).returncode, 0)
        with open(img, "r+b") as f:
            boot = f.read(512)
            rsv = int.from_bytes(boot[14:16], "little")
            fat_sectors = int.from_bytes(boot[22:24], "little")
            # Point the end of /one.bin's chain at /two.bin's chain, in both FATs.
            for copy in range(2):
                base = (rsv + copy * fat_sectors) * 512
                f.seek(base)
                fat = bytearray(f.read(fat_sectors * 512))
                # FAT12, clusters 2.. : find the end of the first chain (cluster with 0xFFF).
                def get(c):
                    v = fat[c + c // 2] | fat[c + c // 2 + 1] << 8
                    return v >> 4 if c & 1 else v & 0xFFF

                def put(c, val):
                    i = c + c // 2
                    if c & 1:
                        fat[i] = (fat[i] & 0x0F) | (val << 4 & 0xF0)
                        fat[i + 1] = val >> 4
                    else:
                        fat[i] = val & 0xFF
                        fat[i + 1] = (fat[i + 1] & 0xF0) | (val >> 8)
                c = 2
                while get(c) < 0xFF8:
                    c = get(c)
                second_start = c + 1
                put(c, second_start)
                f.seek(base)
                f.write(fat)
        r = drive("check", img, check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cross-linked", r.stdout.decode())

    def test_random_operations_match_model(self):
        img = self.path("r.img")
        drive("format", img, "16M")
        model = self.path("model")
        os.mkdir(model)
        rng = self.rng
        dirs = [""]
        files = []
        for step in range(120):
            op = rng.choice(["put", "put", "put", "mkdir", "rm", "mv", "overwrite"])
            if op == "mkdir" or (op in ("put",) and not files and rng.random() < 0.2):
                d = os.path.join(rng.choice(dirs), f"Folder {step}")
                drive("mkdir", img, "/" + d)
                os.mkdir(os.path.join(model, d))
                dirs.append(d)
            elif op in ("put", "overwrite") or not files:
                if op == "overwrite" and files:
                    rel = rng.choice(files)
                else:
                    rel = os.path.join(rng.choice(dirs), f"file {step} with a longer name.txt"
                                       if rng.random() < 0.5 else f"f{step}.TXT")
                    files.append(rel)
                data = rng.randbytes(rng.choice([0, 1, 511, 512, 513, 4096, 20000, 150000]))
                host = self.path("payload")
                with open(host, "wb") as f:
                    f.write(data)
                drive("put", img, host, "/" + rel)
                with open(os.path.join(model, rel), "wb") as f:
                    f.write(data)
            elif op == "rm":
                rel = files.pop(rng.randrange(len(files)))
                drive("rm", img, "/" + rel)
                os.remove(os.path.join(model, rel))
            elif op == "mv":
                rel = files.pop(rng.randrange(len(files)))
                new = os.path.join(rng.choice(dirs), f"renamed {step}.bin")
                drive("mv", img, "/" + rel, "/" + new)
                os.rename(os.path.join(model, rel), os.path.join(model, new))
                files.append(new)
        self.assertEqual(drive("check", img).returncode, 0)
        r = fsck(img)
        self.assertEqual(r.returncode, 0, r.stdout.decode())
        out = self.path("out")
        drive("get", img, "/", out)
        self.assertTrue(same_trees(model, out))
        out2 = self.path("out2")
        run("mcopy", "-s", "-i", img, "::/", out2)
        self.assertTrue(same_trees(model, out2))


if __name__ == "__main__":
    unittest.main()
