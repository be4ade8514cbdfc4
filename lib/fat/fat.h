// The FAT engine: FAT12, FAT16, FAT32 and exFAT volumes on 512-byte-sector block devices.
//
// The caller owns every record (volume, file, directory); the engine keeps its working
// buffers inside them and never allocates. A volume record carries an opaque drive pointer
// that is handed back to every disk callback, so any number of volumes on different block
// devices can be mounted at once. exFAT: f_getlabel gives ASCII labels ('?' for other
// characters); f_getcwd gives the path f_chdir resolved. A file open for writing cannot be
// deleted, renamed or opened for writing again (FR_LOCKED) until it is closed or the volume
// remounted; bytes between the written part of a file and a seek past its end read as zeros.
// Paths are UTF-8, relative to the volume ("/" or "\" separate components; a path not
// starting with one is relative to the volume's current directory).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Result of every f_* operation.
typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,              // a disk callback failed
    FR_INT_ERR,               // inconsistent volume structure (broken chain, bad entry)
    FR_NOT_READY,             // the device reports itself not initialised
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,                // no room (disk or directory full), not empty, wrong kind
    FR_EXIST,
    FR_INVALID_OBJECT,        // record not open, or its volume was remounted
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,           // volume record not mounted
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,          // the requested format does not fit the volume
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,       // caller-supplied buffer too small (cluster map, work area)
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER,
} FRESULT;

// Disk callback results and device status bits.
enum { DISK_OK = 0, DISK_ERROR = 1, DISK_WRPRT = 2, DISK_NOTRDY = 3, DISK_PARERR = 4 };
enum { DISK_STA_NOINIT = 0x01, DISK_STA_NODISK = 0x02, DISK_STA_PROTECT = 0x04 };
// disk_ioctl commands. Sector count answers a uint32_t, sector and block size a uint16_t /
// uint32_t; trim takes two uint32_t (first, last sector); initialise and status answer the
// status bits in a uint8_t.
enum {
    DISK_CTRL_SYNC = 0,
    DISK_GET_SECTOR_COUNT = 1,
    DISK_GET_SECTOR_SIZE = 2,
    DISK_GET_BLOCK_SIZE = 3,
    DISK_CTRL_TRIM = 4,
    DISK_IOCTL_INIT = 5,
    DISK_IOCTL_STATUS = 6,
};

#define FAT_SECTOR_SIZE 512u

// Disk callbacks. The engine passes the volume's drive pointer. The firmware's file system
// layer defines these; a volume whose `ops` is set calls those functions instead, which is
// how host tools and tests attach their own block devices.
int disk_read(void *drive, uint8_t *buffer, uint32_t sector, unsigned count);
int disk_write(void *drive, const uint8_t *buffer, uint32_t sector, unsigned count);
int disk_ioctl(void *drive, uint8_t command, void *buffer);

typedef struct {
    int (*read)(void *drive, uint8_t *buffer, uint32_t sector, unsigned count);
    int (*write)(void *drive, const uint8_t *buffer, uint32_t sector, unsigned count);
    int (*ioctl)(void *drive, uint8_t command, void *buffer);
} fat_disk_ops_t;

// Time stamp for created and modified entries: the value given to override_fattime when not 0,
// else 2016-09-01 16:43:34. Packed as FAT date << 16 | FAT time.
uint32_t get_fattime(void);
void override_fattime(uint32_t fattime);
#define FAT_DEFAULT_TIME 0x49218571u

// Serial number for a newly formatted volume. The firmware supplies 4 random bytes; the
// engine's fallback derives one from the time stamp.
uint32_t fat_volume_serial(void *drive);

// Attribute bits.
enum {
    FAT_ATTR_RDO = 0x01, FAT_ATTR_HID = 0x02, FAT_ATTR_SYS = 0x04, FAT_ATTR_VOL = 0x08,
    FAT_ATTR_DIR = 0x10, FAT_ATTR_ARC = 0x20,
};

// Volume types.
enum { FAT_FS_NONE = 0, FAT_FS_FAT12 = 1, FAT_FS_FAT16 = 2, FAT_FS_FAT32 = 3, FAT_FS_EXFAT = 4 };

// File sizes and offsets: 64 bits, as exFAT needs; FAT files stay below 4 GiB.
typedef uint64_t fat_size_t;

#define FAT_MAX_LFN 255

// Volume state. Set `drv` (and optionally `ops`, `part`) before f_mount; the rest is the
// engine's. `csize` (sectors per cluster) and `n_fatent` (clusters + 2) are valid once mounted.
typedef struct {
    void *drv;                      // handed to every disk callback
    const fat_disk_ops_t *ops;      // null: the global disk_* callbacks
    uint8_t part;                   // 0: whole device or first FAT partition; n: MBR entry n
    uint8_t fs_type;                // FAT_FS_*; 0 while not mounted
    uint8_t n_fats;
    uint8_t wflag;                  // window holds unwritten data
    uint8_t fsi_flag;               // FSInfo needs rewriting (FAT32)
    uint8_t fsi_ok;                 // the volume has a valid FSInfo sector
    uint16_t id;                    // mount generation, checked by open records
    uint16_t csize;
    uint16_t n_rootdir;             // root entries (FAT12/16)
    uint32_t n_fatent;
    uint32_t fsize;                 // sectors per FAT
    uint32_t volbase;               // first sector of the volume
    uint32_t fatbase;
    uint32_t dirbase;               // root: sector (FAT12/16) or cluster (FAT32)
    uint32_t database;
    uint32_t volsize;               // sectors in the volume
    uint32_t free_clst;             // 0xFFFFFFFF: unknown
    uint32_t last_clst;             // allocation hint
    uint32_t cdir;                  // current directory cluster, 0 = root
    uint32_t winsect;               // sector held in win, 0xFFFFFFFF: none
    uint8_t win[FAT_SECTOR_SIZE];   // sector window shared by FAT, directory and partial data
    uint16_t lfn[FAT_MAX_LFN + 1];  // name being looked up or created (UTF-16)
    uint16_t lfn_rd[FAT_MAX_LFN + 1]; // name read from a directory (UTF-16)
    // exFAT only: allocation bitmap, up-case table, and the file and stream entries of the
    // entry set last read.
    uint32_t bitbase;               // first sector of the (contiguous) allocation bitmap
    uint32_t upclst;                // up-case table: first cluster and size in bytes
    uint32_t upsize;
    uint8_t probe_hit;              // set when a path walk passes through probe_clst
    uint32_t probe_clst;
    uint8_t xdir[64];
    char cwd[FAT_MAX_LFN + 1];      // exFAT: current directory as an absolute path
} fat_volume_t;

// Open file state.
typedef struct {
    fat_volume_t *fs;
    uint16_t id;
    uint8_t flag;                   // open mode bits and internal state
    uint8_t err;                    // sticky error: the record refuses further I/O
    uint8_t nofat;                  // exFAT: clusters are contiguous, the FAT is not used
    uint32_t sclust;                // first cluster, 0 for an empty file
    uint32_t clust;                 // cluster at fptr (valid when fptr > 0)
    uint32_t ncl;                   // clusters allocated (exFAT contiguous files)
    fat_size_t fptr;
    fat_size_t fsize;
    fat_size_t vdl;                 // bytes written: reads past it give zeros, writes fill up to it
    uint32_t dir_sect;              // FAT: sector and byte offset of the short entry
    uint16_t dir_ofs;
    uint8_t dir_nofat;              // exFAT: the parent directory and the entry set's index
    uint32_t dir_sclust;
    uint32_t dir_size;
    uint32_t dir_index;
    uint32_t *cltbl;                // fast-seek map (see f_lseek), or null
} fat_file_t;

// Open directory state.
typedef struct {
    fat_volume_t *fs;
    uint16_t id;
    uint32_t sclust;                // 0: root
    uint32_t clust;
    uint32_t sect;
    uint32_t index;                 // entry index in the directory
    uint32_t lfn_index;             // first entry of the object's long-name run, or 0xFFFFFFFF
    uint8_t sfn[12];                // short name (11 bytes) + status flags
    uint8_t nofat;                  // exFAT: this directory is contiguous, of dsize bytes
    uint32_t dsize;
    uint8_t p_nofat;                // exFAT: where this directory's own entry set is
    uint32_t p_sclust;
    uint32_t p_size;
    uint32_t p_index;
} fat_dir_t;

// What f_stat and f_readdir report.
typedef struct {
    fat_size_t fsize;
    uint16_t fdate;                 // modification date and time (FAT packing)
    uint16_t ftime;
    uint8_t fattrib;
    char altname[13];               // short name, "NAME.EXT"
    char fname[FAT_MAX_LFN * 3 + 1]; // long name in UTF-8 (the short name if there is none)
} fat_fileinfo_t;

// f_open mode bits.
enum {
    FAT_READ = 0x01,
    FAT_WRITE = 0x02,
    FAT_OPEN_EXISTING = 0x00,
    FAT_CREATE_NEW = 0x04,
    FAT_CREATE_ALWAYS = 0x08,
    FAT_OPEN_ALWAYS = 0x10,
    FAT_OPEN_APPEND = 0x30,
};

// f_mkfs options: which types may be chosen, and whether to write no partition table.
enum { FAT_FM_FAT = 0x01, FAT_FM_FAT32 = 0x02, FAT_FM_EXFAT = 0x04, FAT_FM_ANY = 0x07, FAT_FM_SFD = 0x08 };

// f_lseek with this offset builds the fast-seek map in fp->cltbl: cltbl[0] holds the map's
// size in words on entry; on return it holds the words needed. FR_NOT_ENOUGH_CORE means the
// map did not fit. Map layout: cltbl[0] size, then (run length, first cluster) pairs, then 0.
#define FAT_CREATE_LINKMAP ((fat_size_t)-1)

FRESULT f_mount(fat_volume_t *fs);
FRESULT f_umount(fat_volume_t *fs);
// Formats the volume. opt: FAT_FM_* bits; au: cluster size in bytes (0 automatic); work: at
// least 512 bytes. Without FAT_FM_SFD and with part 0 a partition table is written first.
// The new volume is left mounted.
FRESULT f_mkfs(fat_volume_t *fs, uint8_t opt, uint32_t au, void *work, size_t len);
// The type and sectors per cluster f_mkfs would choose for a volume of `sectors` sectors.
FRESULT fat_mkfs_plan(uint32_t sectors, uint8_t opt, uint32_t au, uint8_t *type, uint32_t *spc);

FRESULT f_open(fat_volume_t *fs, fat_file_t *fp, const char *path, uint8_t mode);
FRESULT f_close(fat_file_t *fp);
FRESULT f_read(fat_file_t *fp, void *buff, unsigned btr, unsigned *br);
FRESULT f_write(fat_file_t *fp, const void *buff, unsigned btw, unsigned *bw);
FRESULT f_lseek(fat_file_t *fp, fat_size_t ofs);   // FAT: offsets stop at 4 GiB - 1
FRESULT f_truncate(fat_file_t *fp);
FRESULT f_sync(fat_file_t *fp);
static inline fat_size_t f_tell(const fat_file_t *fp) { return fp->fptr; }
static inline fat_size_t f_size(const fat_file_t *fp) { return fp->fsize; }

// f_readdir skips "." and ".."; fno->fname[0] == 0 marks the end; fno == null rewinds.
FRESULT f_opendir(fat_volume_t *fs, fat_dir_t *dp, const char *path);
FRESULT f_closedir(fat_dir_t *dp);
FRESULT f_readdir(fat_dir_t *dp, fat_fileinfo_t *fno);

FRESULT f_stat(fat_volume_t *fs, const char *path, fat_fileinfo_t *fno);
FRESULT f_mkdir(fat_volume_t *fs, const char *path);
FRESULT f_unlink(fat_volume_t *fs, const char *path);      // files and empty directories
FRESULT f_rename(fat_volume_t *fs, const char *path_old, const char *path_new); // FR_EXIST if the target exists
FRESULT f_chdir(fat_volume_t *fs, const char *path);
FRESULT f_getcwd(fat_volume_t *fs, char *buff, unsigned len);
FRESULT f_utime(fat_volume_t *fs, const char *path, const fat_fileinfo_t *fno); // sets fdate/ftime
FRESULT f_getlabel(fat_volume_t *fs, char *label, uint32_t *vsn); // label: 12 bytes
FRESULT f_setlabel(fat_volume_t *fs, const char *label);
FRESULT f_getfree(fat_volume_t *fs, uint32_t *nclst);
