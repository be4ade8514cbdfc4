"""tarnwick-drive on exFAT against exfatprogs (mkfs.exfat, fsck.exfat). No host tool writes
files into an exFAT image without mounting it, so files go in with our tool and fsck.exfat
and our reader check the result; images made by mkfs.exfat are read and then filled."""
import os
import random
import subprocess
import tempfile
import unittest

from test_drive import DRIVE, drive, make_tree, run, same_trees


def fsck(img):
    r = run("fsck.exfat", "-n", img, check=False)
    return r.returncode, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


class ExfatDrive(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.img = os.path.join(self.dir, "x.img")

    def tearDown(self):
        self.tmp.cleanup()

    def assertClean(self, img):
        rc, out = fsck(img)
        self.assertEqual(rc, 0, out)
        self.assertIn("clean", out)
        r = drive("check", img, check=False)
        self.assertEqual(r.returncode, 0, r.stdout.decode())

    def test_format_sizes_and_clusters_pass_fsck(self):
        for size, cluster, bytes_per_cluster in [("1M", None, 4096), ("3M", "512", 512), ("64M", None, 4096),
                                                 ("300M", None, 32768), ("40M", "64K", 65536),
                                                 ("200M", "1M", 1 << 20)]:
            with self.subTest(size=size, cluster=cluster):
                args = ["format", self.img, size, "--type", "exfat", "--label", "Tarnwick ÄB"]
                if cluster:
                    args += ["--cluster", cluster]
                if os.path.exists(self.img):
                    os.remove(self.img)
                drive(*args)
                self.assertClean(self.img)
                info = drive("info", self.img).stdout.decode()
                self.assertIn("type: exFAT", info)
                self.assertIn(f"cluster size: {bytes_per_cluster}\n", info)
                self.assertIn("label: Tarnwick ?B", info)

    def test_tree_round_trip_and_edits(self):
        rng = random.Random(7)
        src = os.path.join(self.dir, "src")
        make_tree(src, rng)
        drive("format", self.img, "32M", "--type", "exfat")
        drive("put", self.img, src, "/")
        self.assertClean(self.img)
        out = os.path.join(self.dir, "out")
        drive("get", self.img, "/src", out)
        self.assertTrue(same_trees(src, out))
        drive("mv", self.img, "/src/code.py", "/src/lib/main.py")
        drive("rm", self.img, "-r", "/src/lib/Deeper Folder")
        drive("mkdir", self.img, "/new", "/new/inner")
        drive("mv", self.img, "/new", "/src/moved")
        self.assertNotEqual(drive("mv", self.img, "/src", "/src/moved/inner", check=False).returncode, 0)
        self.assertClean(self.img)
        self.assertEqual(drive("cat", self.img, "/src/lib/main.py").stdout, b'print("Hello World!")\n')
        listing = drive("ls", self.img, "/src/moved").stdout.decode().split()
        self.assertEqual(listing, ["inner/"])

    def test_mkfs_exfat_images_are_read_and_filled(self):
        for cluster in ["4K", "32K", "512"]:
            with self.subTest(cluster=cluster):
                if os.path.exists(self.img):
                    os.remove(self.img)
                with open(self.img, "wb") as f:
                    f.truncate(48 << 20)
                run("mkfs.exfat", "-c", cluster, "-L", "HOSTLABEL", self.img)
                info = drive("info", self.img).stdout.decode()
                self.assertIn("label: HOSTLABEL", info)
                self.assertEqual(drive("ls", self.img).stdout, b"")
                data = random.Random(cluster).randbytes(300_000)
                p = os.path.join(self.dir, "data.bin")
                with open(p, "wb") as f:
                    f.write(data)
                drive("put", self.img, p, "/Data File.bin")
                drive("mkdir", self.img, "/d")
                self.assertClean(self.img)
                self.assertEqual(drive("cat", self.img, "/Data File.bin").stdout, data)

    def test_random_operations_against_a_model(self):
        rng = random.Random(2024)
        drive("format", self.img, "8M", "--type", "exfat")
        model = {}          # drive path -> bytes
        dirs = {"/"}
        host = os.path.join(self.dir, "h.bin")
        for step in range(160):
            op = rng.choice(["put", "put", "put", "rm", "mv", "mkdir"])
            parent = rng.choice(sorted(dirs))
            name = rng.choice(["a", "b", "Long name number %d" % rng.randrange(30), "ü%d.txt" % rng.randrange(9)])
            path = (parent.rstrip("/") + "/" + name)
            if op == "put" and path not in dirs:
                data = rng.randbytes(rng.choice([0, 1, 100, 4096, 5000, 70000]))
                with open(host, "wb") as f:
                    f.write(data)
                drive("put", self.img, host, path)
                model[path] = data
            elif op == "rm" and model:
                victim = rng.choice(sorted(model))
                drive("rm", self.img, victim)
                del model[victim]
            elif op == "mv" and model:
                old = rng.choice(sorted(model))
                if path in model or path in dirs:
                    continue
                drive("mv", self.img, old, path)
                model[path] = model.pop(old)
            elif op == "mkdir" and path not in model and path not in dirs and len(dirs) < 8:
                drive("mkdir", self.img, path)
                dirs.add(path)
        self.assertClean(self.img)
        for path, data in model.items():
            self.assertEqual(drive("cat", self.img, path).stdout, data, path)


if __name__ == "__main__":
    unittest.main()
