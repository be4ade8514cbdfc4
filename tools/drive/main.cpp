// tarnwick-drive: works on FAT drive images (or a partition inside one) with the firmware's
// own FAT engine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tools/drive/flash_file.h"
#include "tools/drive/image.h"

namespace {

// Runs one command per process against a FAT or exFAT volume held in an ordinary file. Options are
// pulled out of the arguments first; the command then opens a session, which joins the image file
// to the FAT engine through the img_ callbacks, and mounts it, except for format, which has no
// volume to mount yet. Tree commands recurse by building paths on both sides and calling the
// engine for each entry. Errors go through fail(), which exits with status 2 at once, so only a
// command that succeeds reaches the session's unmount. The engine's timestamp override is global
// and is set only around the calls that create something.
const char *const usage_text =
    "usage: tarnwick-drive [--offset BYTES] COMMAND IMAGE ...\n"
    "\n"
    "commands:\n"
    "  format IMAGE SIZE [--type fat12|fat16|fat32|exfat] [--label NAME] [--cluster BYTES]\n"
    "                         create a FAT or exFAT volume of SIZE bytes (suffix K, M or G)\n"
    "  ls IMAGE [PATH] [-l]   list a directory: one entry per line, directories end in '/';\n"
    "                         -l adds size and modification time\n"
    "  put IMAGE HOSTPATH [DRIVEPATH]   copy a file or folder (recursively) onto the drive\n"
    "  get IMAGE DRIVEPATH [HOSTPATH]   copy a file or folder (recursively) off the drive\n"
    "  mkdir IMAGE PATH...    create directories\n"
    "  rm IMAGE [-r] PATH...  remove files and empty directories (-r: whole trees)\n"
    "  mv IMAGE OLD NEW       rename or move\n"
    "  cat IMAGE PATH...      write files to standard output\n"
    "  info IMAGE             type, cluster size, free space, label, serial number\n"
    "  check IMAGE            consistency check; exit status 1 when a problem is found\n"
    "\n"
    "options:\n"
    "  --offset BYTES         the volume starts BYTES into the image (a multiple of 512)\n"
    "  --flash                IMAGE is a tarnwick-sim flash file: the drive at offset 0x100000\n"
    "                         (format needs no SIZE and creates the file erased)\n"
    "  --help                 this text\n";

// The table is indexed by the numeric FRESULT, so its order must follow the enum. The unsigned
// cast turns a negative code into a huge one, which falls through to "unknown error".
const char *result_text(FRESULT r) {
    static const char *const texts[] = {
        "ok", "disk error", "internal error (damaged volume)", "not ready", "no such file",
        "no such path", "invalid name", "denied (full, not empty or wrong kind)", "already exists",
        "invalid object", "write protected", "invalid drive", "not enabled", "no FAT file system",
        "format aborted (size does not suit the type)", "timeout", "locked", "not enough memory",
        "too many open files", "invalid parameter",
    };
    return (unsigned)r < sizeof texts / sizeof texts[0] ? texts[r] : "unknown error";
}

// Ends the process without unwinding the callers, so no session::close() runs after it. Status 2
// keeps tool errors apart from the status 1 that check returns for a damaged volume.
[[noreturn]] void fail(const std::string &msg) {
    fprintf(stderr, "tarnwick-drive: %s\n", msg.c_str());
    exit(2);
}

void check(FRESULT r, const std::string &what) {
    if (r != FR_OK) {
        fail(what + ": " + result_text(r));
    }
}

int img_read(void *drv, uint8_t *buf, uint32_t sector, unsigned count) {
    auto *img = static_cast<drive_image *>(drv);
    // The sum is taken in 64 bits because sector 0xFFFFFFFF plus a count of 2 would wrap to 1 in
    // 32 bits and pass the test.
    if ((uint64_t)sector + count > img->sectors) {
        return DISK_ERROR;
    }
    size_t n = (size_t)count * FAT_SECTOR_SIZE;
    ssize_t got = pread(img->fd, buf, n, (off_t)(img->offset + (uint64_t)sector * FAT_SECTOR_SIZE));
    if (got < 0) {
        return DISK_ERROR;
    }
    if ((size_t)got < n) {
        memset(buf + got, 0, n - (size_t)got);   // a sparse tail reads as zeros
    }
    return DISK_OK;
}

// Refuses before touching the file when the session is read-only or the range leaves the volume. A
// short write counts as an error, since the engine has no way to resume a partly written request.
int img_write(void *drv, const uint8_t *buf, uint32_t sector, unsigned count) {
    auto *img = static_cast<drive_image *>(drv);
    if (img->read_only) {
        return DISK_WRPRT;
    }
    if ((uint64_t)sector + count > img->sectors) {
        return DISK_ERROR;
    }
    size_t n = (size_t)count * FAT_SECTOR_SIZE;
    ssize_t put = pwrite(img->fd, buf, n, (off_t)(img->offset + (uint64_t)sector * FAT_SECTOR_SIZE));
    return put == (ssize_t)n ? DISK_OK : DISK_ERROR;
}

int img_ioctl(void *drv, uint8_t cmd, void *buf) {
    auto *img = static_cast<drive_image *>(drv);
    switch (cmd) {
        // Nothing is buffered in this layer: each img_write has already handed its data to the
        // system with pwrite, so there is nothing left to flush here.
        case DISK_CTRL_SYNC:
            return DISK_OK;
        // The engine takes a 32-bit count, so a larger region is clamped to 0xFFFFFFFF sectors
        // instead of being cut to its low bits.
        case DISK_GET_SECTOR_COUNT:
            *(uint32_t *)buf = img->sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)img->sectors;
            return DISK_OK;
        case DISK_GET_SECTOR_SIZE:
            *(uint16_t *)buf = FAT_SECTOR_SIZE;
            return DISK_OK;
        case DISK_GET_BLOCK_SIZE:
            *(uint32_t *)buf = 1;
            return DISK_OK;
        // Both commands report the same state byte; the protect bit tells the engine up front what
        // img_write would enforce later.
        case DISK_IOCTL_INIT:
        case DISK_IOCTL_STATUS:
            *(uint8_t *)buf = img->read_only ? DISK_STA_PROTECT : 0;
            return DISK_OK;
        default:
            return DISK_PARERR;
    }
}

// Accepts decimal digits with an optional binary suffix, so "64K" gives 65536 and "3M" gives
// 3145728. strtoull leaves end on the first unread character: no digits at all is an error, and so
// is a tail outside the listed suffixes, such as "10KB".
uint64_t parse_size(const std::string &s) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s.c_str(), &end, 10);
    if (errno || end == s.c_str()) {
        fail("bad size: " + s);
    }
    std::string suffix(end);
    if (suffix == "K" || suffix == "k" || suffix == "KiB") {
        v <<= 10;
    } else if (suffix == "M" || suffix == "m" || suffix == "MiB") {
        v <<= 20;
    } else if (suffix == "G" || suffix == "g" || suffix == "GiB") {
        v <<= 30;
    } else if (!suffix.empty()) {
        fail("bad size: " + s);
    }
    return v;
}

// Packs local time into the FAT layout, with the date in the upper 16 bits and the time in the
// lower. Years count from 1980 and seconds are halved, so 14:30:11 is stored as 14:30:10. Times
// before 1980 cannot be expressed and become the default.
uint32_t fat_time_of(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        return FAT_DEFAULT_TIME;
    }
    return (uint32_t)(tm.tm_year - 80) << 25 | (uint32_t)(tm.tm_mon + 1) << 21 | (uint32_t)tm.tm_mday << 16 |
           (uint32_t)tm.tm_hour << 11 | (uint32_t)tm.tm_min << 5 | (uint32_t)(tm.tm_sec / 2);
}

// Ties an open image to the engine's volume object. fs.drv points at the img member of the same
// object, so a session must stay where it was created: a copy would still refer to the first one's
// img.
struct session {
    drive_image img;
    fat_volume_t fs{};

    void open_image(const std::string &path, uint64_t offset, bool writable) {
        img.fd = open(path.c_str(), writable ? O_RDWR : O_RDONLY);
        if (img.fd < 0) {
            fail(path + ": " + strerror(errno));
        }
        struct stat st;
        fstat(img.fd, &st);
        // At least one whole sector must exist past the offset. This also keeps the subtraction
        // below from going under zero.
        if ((uint64_t)st.st_size < offset + FAT_SECTOR_SIZE) {
            fail(path + ": image too small for the offset");
        }
        img.offset = offset;
        img.sectors = ((uint64_t)st.st_size - offset) / FAT_SECTOR_SIZE;
        // The flash file runs on past the volume. From offset 0x100000 to the end of a 0x400000
        // file there are 6144 sectors; the cap of 6136 keeps the engine out of the last 8, which
        // hold the scratch page.
        if (drive_flash_mode() && img.sectors > FLASH_VOLUME_SECTORS) {
            img.sectors = FLASH_VOLUME_SECTORS;
        }
        img.read_only = !writable;
        fs.drv = &img;
        fs.ops = &drive_image_ops;
    }

    void mount(const std::string &path, uint64_t offset, bool writable) {
        open_image(path, offset, writable);
        check(f_mount(&fs), path);
    }

    // A nonzero fs_type marks a mounted volume, so a session that was only opened skips the
    // unmount. The unmount comes before the descriptor is closed because the engine may still need
    // to reach the image.
    void close() {
        if (fs.fs_type) {
            check(f_umount(&fs), "unmount");
        }
        if (img.fd >= 0) {
            ::close(img.fd);
        }
    }
};

// An empty dir yields the bare name, and a trailing slash is not doubled: "/" with "a" gives "/a",
// "x" with "a" gives "x/a".
std::string join(const std::string &dir, const std::string &name) {
    if (dir.empty() || dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

// Trailing slashes are dropped first, so "photos/2024/" gives "2024" and not an empty string. The
// root "/" is kept by the loop and then gives an empty name.
std::string base_name(std::string p) {
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    size_t k = p.rfind('/');
    return k == std::string::npos ? p : p.substr(k + 1);
}

// The root is answered here without asking f_stat for it. False covers a file, a missing path and
// a failed lookup alike, so callers that go on rely on the next engine call to report the real
// error.
bool drive_is_dir(fat_volume_t *fs, const std::string &path) {
    if (path.empty() || path == "/") {
        return true;
    }
    fat_fileinfo_t fi;
    return f_stat(fs, path.c_str(), &fi) == FR_OK && (fi.fattrib & FAT_ATTR_DIR);
}

void put_file(fat_volume_t *fs, const std::string &host, const std::string &drive) {
    FILE *in = fopen(host.c_str(), "rb");
    if (!in) {
        fail(host + ": " + strerror(errno));
    }
    struct stat st;
    fstat(fileno(in), &st);
    // The override is held from before f_open until after f_close, so whichever step stamps the
    // entry uses the host file's modification time. Passing 0 at the end lifts it for later
    // entries.
    override_fattime(fat_time_of(st.st_mtime));
    fat_file_t fp;
    check(f_open(fs, &fp, drive.c_str(), FAT_WRITE | FAT_CREATE_ALWAYS), drive);
    std::vector<uint8_t> buf(64 * 1024);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), in)) > 0) {
        unsigned bw = 0;
        check(f_write(&fp, buf.data(), (unsigned)n, &bw), drive);
        // A full drive shows up as FR_OK with fewer bytes written than asked, so the count has to
        // be compared as well as the result.
        if (bw < n) {
            f_close(&fp);
            fail(drive + ": drive full");
        }
    }
    fclose(in);
    // The close is checked too, as it can fail even when each write has succeeded.
    check(f_close(&fp), drive);
    override_fattime(0);
}

void put_tree(fat_volume_t *fs, const std::string &host, const std::string &drive) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        fail(host + ": " + strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        put_file(fs, host, drive);
        return;
    }
    // An existing drive directory is reused, so putting a tree twice merges into it instead of
    // failing on f_mkdir.
    if (!drive_is_dir(fs, drive)) {
        override_fattime(fat_time_of(st.st_mtime));
        check(f_mkdir(fs, drive.c_str()), drive);
        override_fattime(0);
    }
    // Names are gathered and the host directory closed before recursing, so deep trees don't hold
    // one handle per level. Sorting makes the order in which entries are created independent of
    // the order readdir happens to return.
    std::vector<std::string> names;
    if (DIR *d = opendir(host.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    } else {
        fail(host + ": " + strerror(errno));
    }
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        put_tree(fs, join(host, n), join(drive, n));
    }
}

struct entry {
    std::string name;
    fat_fileinfo_t info;
};

// Reads the whole directory and closes it before returning, so callers may recurse into the
// entries or delete them without disturbing an open listing. The engine marks the end with an
// empty name.
std::vector<entry> list_dir(fat_volume_t *fs, const std::string &path) {
    fat_dir_t dp;
    check(f_opendir(fs, &dp, path.c_str()), path.empty() ? "/" : path);
    std::vector<entry> out;
    for (;;) {
        entry e;
        check(f_readdir(&dp, &e.info), path);
        if (!e.info.fname[0]) {
            break;
        }
        e.name = e.info.fname;
        out.push_back(e);
    }
    f_closedir(&dp);
    return out;
}

void get_tree(fat_volume_t *fs, const std::string &drive, const std::string &host) {
    if (drive_is_dir(fs, drive)) {
        // An existing host directory is accepted, so a tree can be copied over an earlier copy.
        // Files in it that the drive does not have are left alone.
        if (mkdir(host.c_str(), 0777) != 0 && errno != EEXIST) {
            fail(host + ": " + strerror(errno));
        }
        for (const auto &e : list_dir(fs, drive)) {
            get_tree(fs, join(drive, e.name), join(host, e.name));
        }
        return;
    }
    fat_file_t fp;
    // The drive file is opened before the host file, so a mistyped DRIVEPATH fails without
    // creating or truncating anything on the host.
    check(f_open(fs, &fp, drive.c_str(), FAT_READ), drive);
    FILE *out = fopen(host.c_str(), "wb");
    if (!out) {
        fail(host + ": " + strerror(errno));
    }
    std::vector<uint8_t> buf(64 * 1024);
    for (;;) {
        unsigned br = 0;
        check(f_read(&fp, buf.data(), (unsigned)buf.size(), &br), drive);
        if (br == 0) {
            break;
        }
        fwrite(buf.data(), 1, br, out);
    }
    if (fclose(out) != 0) {
        fail(host + ": write failed");
    }
    f_close(&fp);
}

// Works from the leaves up, because f_unlink takes only empty directories. The children come from
// a finished listing, so removing them does not affect the loop.
void remove_tree(fat_volume_t *fs, const std::string &path) {
    if (drive_is_dir(fs, path)) {
        for (const auto &e : list_dir(fs, path)) {
            remove_tree(fs, join(path, e.name));
        }
    }
    check(f_unlink(fs, path.c_str()), path);
}

const char *type_name(uint8_t t) {
    switch (t) {
        case FAT_FS_FAT12: return "FAT12";
        case FAT_FS_FAT16: return "FAT16";
        case FAT_FS_FAT32: return "FAT32";
        case FAT_FS_EXFAT: return "exFAT";
        default: return "none";
    }
}

int cmd_format(uint64_t offset, std::vector<std::string> &args) {
    std::string type, label;
    uint64_t cluster = 0;
    std::vector<std::string> pos;
    for (size_t i = 0; i < args.size(); i++) {
        // An option given last without its value falls through to the positionals, so "format
        // a.img 1M --type" ends with three of them and is refused below.
        if (args[i] == "--type" && i + 1 < args.size()) {
            type = args[++i];
        } else if (args[i] == "--label" && i + 1 < args.size()) {
            label = args[++i];
        } else if (args[i] == "--cluster" && i + 1 < args.size()) {
            cluster = parse_size(args[++i]);
        } else {
            pos.push_back(args[i]);
        }
    }
    // With --flash the size is fixed: 6136 sectors of 512 bytes, or 3141632. It is passed on as
    // text so that the ordinary path below handles it, after the file has been brought to full
    // length.
    if (drive_flash_mode() && pos.size() == 1) {
        drive_flash_prepare(pos[0]);
        pos.push_back(std::to_string(FLASH_VOLUME_SECTORS * FAT_SECTOR_SIZE));
    }
    if (pos.size() != 2) {
        fail("format needs IMAGE and SIZE");
    }
    uint64_t size = parse_size(pos[1]);
    if (size % FAT_SECTOR_SIZE || size / FAT_SECTOR_SIZE > 0xFFFFFFFFu || size == 0) {
        fail("size must be a positive multiple of 512 below 2 TiB");
    }
    uint32_t sectors = (uint32_t)(size / FAT_SECTOR_SIZE);
    uint8_t opt = FAT_FM_ANY | FAT_FM_SFD;
    uint32_t au = 0;
    if (type == "fat12" || type == "fat16") {
        // Pick the cluster size that gives the asked type, if one does.
        uint8_t want = type == "fat12" ? FAT_FS_FAT12 : FAT_FS_FAT16;
        // One format flag serves both FAT12 and FAT16, and the cluster count decides between them.
        // The plan is first asked with a cluster size of 0; if that already gives the wanted type,
        // au stays 0 and f_mkfs gets the same request.
        opt = FAT_FM_FAT | FAT_FM_SFD;
        uint8_t t = 0;
        uint32_t spc = 0;
        if (fat_mkfs_plan(sectors, opt, 0, &t, &spc) != FR_OK || t != want) {
            au = 0;
            // Doubles from 512 to 65536 bytes and stops at the first fit, so the smallest cluster
            // size that gives the wanted type wins.
            for (uint32_t a = 512; a <= 65536; a <<= 1) {
                if (fat_mkfs_plan(sectors, opt, a, &t, &spc) == FR_OK && t == want) {
                    au = a;
                    break;
                }
            }
            if (!au) {
                fail("a volume of this size cannot be " + type);
            }
        }
    } else if (type == "fat32") {
        opt = FAT_FM_FAT32 | FAT_FM_SFD;
    } else if (type == "exfat") {
        opt = FAT_FM_EXFAT | FAT_FM_SFD;
    } else if (!type.empty()) {
        fail("unknown type: " + type);
    }
    // An explicit size replaces the one found above. The range test comes first in the condition
    // so that a truncated au is never planned: 0x100000200 would otherwise be tried as 512.
    if (cluster) {
        au = (uint32_t)cluster;
        uint8_t t_chk = 0;
        uint32_t spc_chk = 0;
        if (cluster > 0xFFFFFFFFu || fat_mkfs_plan(sectors, opt, au, &t_chk, &spc_chk) != FR_OK) {
            fail("no volume of this size and type has clusters of " + std::to_string(cluster) + " bytes");
        }
    }
    int fd = open(pos[0].c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        fail(pos[0] + ": " + strerror(errno));
    }
    struct stat st;
    fstat(fd, &st);
    // The file is only ever grown. Formatting a region inside a larger image leaves the bytes
    // after the region in place.
    if ((uint64_t)st.st_size < offset + size && ftruncate(fd, (off_t)(offset + size)) != 0) {
        fail(pos[0] + ": " + strerror(errno));
    }
    close(fd);
    session s;
    s.open_image(pos[0], offset, true);
    // open_image counted sectors up to the end of the file, which may lie far beyond the new
    // volume. A 1 MiB volume at the start of a 4 MiB file must be cut from 8192 sectors to 2048.
    s.img.sectors = sectors;
    std::vector<uint8_t> work(32 * 1024);
    check(f_mkfs(&s.fs, opt, au, work.data(), work.size()), "format");
    if (!label.empty()) {
        check(f_setlabel(&s.fs, label.c_str()), "label");
    }
    s.close();
    return 0;
}

}  // namespace

// The initialisers are positional, so they must keep the member order of fat_disk_ops_t. The
// extern declaration in image.h gives this const object external linkage, which it would otherwise
// lack.
const fat_disk_ops_t drive_image_ops = {img_read, img_write, img_ioctl};

// A random serial number for every volume the tool formats.
uint32_t fat_volume_serial(void *) {
    std::random_device rd;
    return rd();
}

int main(int argc, char **argv) {
    std::vector<std::string> args;
    uint64_t offset = 0;
    bool longform = false, recursive = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-l") {
            longform = true;
        } else if (a == "-r") {
            recursive = true;
        } else if (a == "--help" || a == "-h") {
            fputs(usage_text, stdout);
            // --flash and --offset write the same variable, so the last one given sets the offset,
            // while flash mode stays on once seen. Options are accepted anywhere on the line, even
            // after the command.
            return 0;
        } else if (drive_flash_option(a, &offset)) {
            continue;
        } else if (a == "--offset") {
            if (i + 1 >= argc) {
                fail("--offset needs a value");
            }
            offset = parse_size(argv[++i]);
            if (offset % FAT_SECTOR_SIZE) {
                fail("--offset must be a multiple of 512");
            }
        } else if (a.rfind("--offset=", 0) == 0) {
            offset = parse_size(a.substr(9));
            if (offset % FAT_SECTOR_SIZE) {
                fail("--offset must be a multiple of 512");
            }
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) {
        fputs(usage_text, stderr);
        return 2;
    }
    std::string cmd = args[0];
    args.erase(args.begin());
    // format goes its own way before IMAGE is taken off, as it sorts its options from its
    // positionals itself and may have to create the file.
    if (cmd == "format") {
        return cmd_format(offset, args);
    }
    if (args.empty()) {
        fail(cmd + " needs IMAGE");
    }
    std::string image = args[0];
    args.erase(args.begin());
    // Decides how the image is opened. Commands not listed here get a read-only descriptor and a
    // write-protected disk, so a new command that modifies the volume must be added.
    bool writes = cmd == "put" || cmd == "mkdir" || cmd == "rm" || cmd == "mv";
    session s;
    if (cmd == "check") {
        s.mount(image, offset, false);
        unsigned problems = drive_check(&s.fs, &s.img, stdout);
        s.close();
        if (problems) {
            printf("%u problem%s found\n", problems, problems == 1 ? "" : "s");
            return 1;
        }
        printf("no problems found\n");
        return 0;
    }
    // Tested before mounting, so a misspelt command is reported as such and not as a problem with
    // the image.
    if (cmd != "ls" && cmd != "get" && cmd != "cat" && cmd != "info" && !writes) {
        fail("unknown command: " + cmd + " (see --help)");
    }
    s.mount(image, offset, writes);
    fat_volume_t *fs = &s.fs;
    if (cmd == "ls") {
        std::string path = args.empty() ? "/" : args[0];
        for (const auto &e : list_dir(fs, path)) {
            bool dir = e.info.fattrib & FAT_ATTR_DIR;
            if (longform) {
                unsigned d = e.info.fdate, t = e.info.ftime;
                // Undoes the packing of fat_time_of: a date word of 22629 has 44 in its top bits,
                // 3 in the middle four and 5 in the low five, giving 2024-03-05.
                printf("%10llu %04u-%02u-%02u %02u:%02u:%02u %s%s\n", (unsigned long long)e.info.fsize, 1980 + (d >> 9), d >> 5 & 15,
                       d & 31, t >> 11, t >> 5 & 63, (t & 31) * 2, e.name.c_str(), dir ? "/" : "");
            } else {
                printf("%s%s\n", e.name.c_str(), dir ? "/" : "");
            }
        }
    } else if (cmd == "put") {
        if (args.empty() || args.size() > 2) {
            fail("put needs HOSTPATH [DRIVEPATH]");
        }
        std::string dst = "/";
        if (args.size() == 2) {
            dst = args[1];
        } else {
            dst.append(base_name(args[0]));
        }
        // A file goes inside an existing directory. A folder does so only when DRIVEPATH was
        // given: "put IMG photos /backup" fills /backup/photos, whereas "put IMG photos" already
        // aims at /photos and merges there.
        if (drive_is_dir(fs, dst)) {
            struct stat st;
            if (stat(args[0].c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || args.size() == 2)) {
                dst = join(dst, base_name(args[0]));
            }
        }
        put_tree(fs, args[0], dst);
    } else if (cmd == "get") {
        if (args.empty() || args.size() > 2) {
            fail("get needs DRIVEPATH [HOSTPATH]");
        }
        std::string dst = args.size() == 2 ? args[1] : base_name(args[0]);
        struct stat st;
        // Only a file is moved inside an existing host directory. A drive folder is copied onto
        // dst itself, so its entries land directly in that directory.
        if (stat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !drive_is_dir(fs, args[0])) {
            dst = join(dst, base_name(args[0]));
        }
        get_tree(fs, args[0], dst);
    } else if (cmd == "mkdir") {
        for (auto &p : args) {
            check(f_mkdir(fs, p.c_str()), p);
        }
    } else if (cmd == "rm") {
        for (auto &p : args) {
            if (recursive) {
                remove_tree(fs, p);
            } else {
                check(f_unlink(fs, p.c_str()), p);
            }
        }
    } else if (cmd == "mv") {
        if (args.size() != 2) {
            fail("mv needs OLD and NEW");
        }
        std::string dst = args[1];
        // Moving onto an existing directory keeps the old name inside it: /a.txt moved to /docs
        // becomes /docs/a.txt.
        if (drive_is_dir(fs, dst)) {
            dst = join(dst, base_name(args[0]));
        }
        check(f_rename(fs, args[0].c_str(), dst.c_str()), args[0]);
    } else if (cmd == "cat") {
        for (auto &p : args) {
            fat_file_t fp;
            check(f_open(fs, &fp, p.c_str(), FAT_READ), p);
            std::vector<uint8_t> buf(64 * 1024);
            unsigned br;
            do {
                check(f_read(&fp, buf.data(), (unsigned)buf.size(), &br), p);
                fwrite(buf.data(), 1, br, stdout);
            } while (br > 0);
            f_close(&fp);
        }
    } else if (cmd == "info") {
        uint32_t nfree = 0, vsn = 0;
        char label[12];
        check(f_getfree(fs, &nfree), "free space");
        check(f_getlabel(fs, label, &vsn), "label");
        uint32_t bcs = fs->csize * FAT_SECTOR_SIZE;
        printf("type: %s\n", type_name(fs->fs_type));
        printf("cluster size: %u\n", bcs);
        // The first two FAT entries are reserved and stand for no cluster, hence the 2 taken off.
        printf("clusters: %u\n", fs->n_fatent - 2);
        // The product needs 64 bits: 200000 free clusters of 32768 bytes are 6553600000 bytes,
        // more than 32 bits can hold.
        printf("free: %llu bytes (%u clusters)\n", (unsigned long long)nfree * bcs, nfree);
        printf("label: %s\n", label);
        printf("serial: %04X-%04X\n", vsn >> 16, vsn & 0xFFFF);
    }
    // Unmounting is part of the command's success: if it fails, the process exits with 2 even
    // though the steps above went through.
    s.close();
    return 0;
}
