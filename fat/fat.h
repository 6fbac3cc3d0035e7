// The FAT file-system kit: read-only access to the FAT12, FAT16, FAT32 or exFAT volume of drive 0
// (the SD card), with 8.3 and long names, 512-byte sectors, one sector window in the volume work
// area.
// It reaches the card only through the disk seam (fat/diskio.h).
//
// The caller owns the work area and the directory and file objects and keeps them alive while
// they are in use; the kit keeps a pointer to the registered work area. Every operation returns
// FR_OK (0) on success and one of the results below otherwise.
#pragma once

#include "platform/gctypes.h"

#include <cstddef>

// Results of the kit's operations.
enum FRESULT : s32 {
    FR_OK = 0,
    FR_NOT_READY = 1,       // the drive could not be brought up
    FR_NO_FILE = 2,         // no such file (or directory)
    FR_NO_PATH = 3,         // a directory on the way does not exist or is a file
    FR_INVALID_NAME = 4,    // a path element is no valid name (see the paths below)
    FR_INVALID_DRIVE = 5,   // a drive other than 0
    FR_NOT_OPENED = 6,      // the file was not opened for reading
    FR_READ_ERROR = 8,      // a sector could not be read, or the volume's chains are damaged
    FR_NO_WORK_AREA = 10,   // no work area is registered
    FR_NO_FAT_VOLUME = 11,  // no FAT or exFAT volume with 512-byte sectors on the drive
    FR_INVALID_OBJECT = 12, // the directory or file object is not open on the mounted volume
};

// Mode bit of f_open.
constexpr u8 FA_READ = 0x01;

// Attribute bits of a directory entry.
constexpr u8 AM_RDO = 0x01; // read-only
constexpr u8 AM_HID = 0x02; // hidden
constexpr u8 AM_SYS = 0x04; // system
constexpr u8 AM_VOL = 0x08; // volume label (also part of every long-name entry)
constexpr u8 AM_DIR = 0x10; // directory
constexpr u8 AM_ARC = 0x20; // archive

// Volume work area: the mounted volume's layout and the sector window.
struct FATFS {
    u8 fs_type;        // 0 until mounted, then FS_FAT12, FS_FAT16, FS_FAT32 or FS_EXFAT
    u8 csize_shift;    // sectors per cluster as a power of two: 0 .. 7 on FAT, 0 .. 16 on exFAT
    u16 id;            // mount generation; objects opened on this mount carry it
    u16 n_rootdir;     // FAT12/16: entries of the root directory region
    bool win_valid;    // the window holds sector winsect
    u32 n_clusters;    // number of data clusters; valid numbers are 2 .. n_clusters + 1
    u32 fatbase;       // first sector of the FAT in use
    u32 dirbase;       // FAT12/16: first sector of the root region; FAT32: root cluster
    u32 database;      // first sector of cluster 2
    u32 winsect;       // sector in the window
    u8 win[512];       // the sector window
    bool upcase_ascii; // exFAT: the up-case table maps a-z to A-Z and the rest of ASCII to itself
    u32 upcase_clust;  // exFAT: first cluster of the up-case table
    u32 upcase_size;   // exFAT: its size in bytes
};

// Watch for a loop in a cluster chain being followed (Brent's method): the cluster at a mark
// that moves ever further ahead; a chain that comes back to it loops, and is found within two
// turns of the loop.
struct FATLOOP {
    u32 mark;  // the cluster watched
    u32 steps; // links followed since the mark was set
    u32 span;  // links after which the mark moves on: 1, 2, 4, ...
};

// Directory object, positioned at the next entry to examine.
struct FATDIR {
    FATFS* fs;  // the work area it was opened on
    u16 id;     // the mount it was opened on
    u8 err;     // a damaged chain or a failed read ended the listing: every later read gives it
    u32 sclust; // first cluster; 0 for the root region of FAT12/16
    u32 clust;  // cluster of the entry at index (0 in the root region of FAT12/16)
    u32 sect;   // sector of the entry at index; 0 when the directory is read to its end
    u32 index;  // entry number within the directory
    FATLOOP loop;
    u32 run_last;  // the chain goes on cluster by cluster up to this one, as the FAT last said
    bool run_ends; // and ends there
    u32 dsize;     // exFAT: bytes of the directory that hold entries (its valid data length)
    bool nofat;    // exFAT: the directory's clusters follow one another; the FAT is not read
};

// File object.
struct FIL {
    FATFS* fs;  // the work area it was opened on
    u16 id;     // the mount it was opened on
    u8 flag;    // FA_READ when opened for reading
    u8 err;     // a read failed: the file refuses every later read
    u32 fsize;  // size in bytes
    u32 fptr;   // read position
    u32 sclust; // first cluster (0 for an empty file)
    u32 clust;  // cluster of the latest byte read (0 before the first read)
    FATLOOP loop;
    u32 valid;  // bytes up to the valid data length, those after it read as zeros (FAT: the size)
    bool nofat; // exFAT: the file's clusters follow one another; the FAT is not read
};

// Longest long name, in UTF-16 units.
constexpr u32 LFN_MAX = 255;

// File information record.
struct FILINFO {
    u32 fsize;      // size in bytes
    u16 fdate;      // date of the last write: years since 1980 << 9 | month << 5 | day
    u16 ftime;      // time of the last write: hours << 11 | minutes << 5 | seconds / 2
    u8 fattrib;     // attribute bits (AM_...)
    char fname[13]; // the 8.3 name as stored, NUL-terminated: "NAME.EXT", or "NAME"; exFAT
                    // entries have none, and it is empty
    char16_t lfname[LFN_MAX + 1]; // the long name, UTF-16, NUL-terminated; empty where the
                                  // entry has none
};
static_assert(sizeof(FILINFO) == 536);
static_assert(offsetof(FILINFO, fsize) == 0);
static_assert(offsetof(FILINFO, fdate) == 4);
static_assert(offsetof(FILINFO, ftime) == 6);
static_assert(offsetof(FILINFO, fattrib) == 8);
static_assert(offsetof(FILINFO, fname) == 9);
static_assert(offsetof(FILINFO, lfname) == 22);

// True when info holds an entry: f_readdir empties both names at the directory's end.
inline bool filinfo_has_entry(const FILINFO& info) {
    return info.fname[0] != '\0' || info.lfname[0] != u'\0';
}

// File-system types of FATFS::fs_type.
constexpr u8 FS_FAT12 = 1;
constexpr u8 FS_FAT16 = 2;
constexpr u8 FS_FAT32 = 3;
constexpr u8 FS_EXFAT = 4;

// Paths name an entry from the root directory: elements separated by '/', one leading '/'
// optional; "" or "/" is the root. An element, in UTF-8, is an entry's long name or its 8.3
// name as f_readdir gives it, compared without regard to case (FAT: letters folded by
// fat_upcase of fat/unicode.h, the 8.3 name's by ASCII alone, as stored; exFAT: through the
// volume's up-case table), or "." or "..". An element that is a valid 8.3 name (its bytes as
// listed, whatever their encoding) is matched against short names; one that is valid UTF-8 of
// at most LFN_MAX UTF-16 units, with no character below 0x20 nor any of " * : < > ? \ |,
// against long names; the first entry in directory order that either matches is taken. An
// element that is neither (empty, too long, malformed UTF-8, such a character) gives
// FR_INVALID_NAME. A trailing '/' requires the last element to be a directory.
//
// Long names on FAT are read as the FAT standard stores them: a set of long-name entries just
// before its short entry, last piece first, its sequence numbers descending to 1, each entry
// carrying the checksum of the short entry's name. A set that is broken off (a gap or a number
// out of order, another checksum, a deleted entry or a label within it), that begins without
// the last-entry flag, that no short entry follows, whose checksum is not its short entry's, or
// whose name is empty, longer than LFN_MAX units, ends before its last entry or holds a
// character above, names nothing: the short name stands alone.
//
// exFAT directories hold no "." and ".." entries: there the path's text decides, "." staying and
// ".." undoing the element before it, which is then not looked up ("a/.." is the root, whatever a
// is). An exFAT element holding a character that names may not hold (as for long names above)
// gives FR_INVALID_NAME, and an entry set whose name holds one is damaged and skipped.
//
// exFAT volumes (fs_type FS_EXFAT): unpartitioned, or in the first partition when it is of type
// 0x07; 512-byte sectors and clusters of up to 32 MiB. Their entries have no 8.3 name (fname is
// empty) and their long name in lfname. Bytes past a file's valid data length read as zeros. A
// file of 4 GiB or more lists with fsize 0xFFFFFFFF, the largest size there is, never a wrapped
// one, and f_open refuses it with FR_NOT_OPENED; a directory's fsize is its size on the volume.

// Registers work area fs for drive 0 (null: none) and clears it; the next path operation
// mounts the volume. Objects opened before are no longer valid. FR_OK, or FR_INVALID_DRIVE
// for another drive.
FRESULT f_mount(u8 drive, FATFS* fs);

// Opens directory path for listing. Mounts the volume first when needed. FR_OK; FR_NO_FILE if
// the directory is missing or a file; FR_NO_PATH, FR_INVALID_NAME; mount failures
// (FR_NO_WORK_AREA, FR_NOT_READY, FR_NO_FAT_VOLUME); FR_READ_ERROR.
FRESULT f_opendir(FATDIR* dir, const char* path);

// Reads the next entry of dir in directory order into info, skipping deleted entries, volume
// labels and long-name entries (whose name it gives in lfname); "." and ".." come as
// directories. The name fields are emptied first: at the end of the directory, and after any
// failure, info->fname[0] and info->lfname[0] are 0 (filinfo_has_entry is false). FR_OK (also
// at the end); FR_INVALID_OBJECT, FR_NOT_READY; FR_READ_ERROR, after which every later read of
// dir gives it.
FRESULT f_readdir(FATDIR* dir, FILINFO* info);

// Fills info for the entry at path, its long name included; after a failure both names are
// empty. FR_OK; FR_NO_FILE, FR_NO_PATH, FR_INVALID_NAME (also for
// the root, which has no entry); mount failures; FR_READ_ERROR.
FRESULT f_stat(const char* path, FILINFO* info);

// Opens the file at path; mode FA_READ to read it. FR_OK; FR_NO_FILE if it is missing or a
// directory; FR_NO_PATH, FR_INVALID_NAME, FR_INVALID_OBJECT (no file object); FR_NOT_OPENED for
// an exFAT file of 4 GiB or more; mount failures; FR_READ_ERROR (also for an exFAT file whose
// valid data length is above its size).
FRESULT f_open(FIL* file, const char* path, u8 mode);

// Reads up to btr bytes from the read position into buffer and sets *br to the bytes
// delivered: fewer at the end of the file, 0 after it. Whole sectors go straight into buffer.
// FR_OK; FR_INVALID_OBJECT, FR_NOT_READY, FR_NOT_OPENED; FR_READ_ERROR when a sector cannot be
// read or the file's chain is damaged (out-of-range cluster, shorter or longer than the size),
// after which the file refuses every read.
FRESULT f_read(FIL* file, void* buffer, u16 btr, u16* br);

// Closes file: FR_OK, or FR_INVALID_OBJECT if it is not open.
FRESULT f_close(FIL* file);

// Tests only: no work area registered and no mount made, as at power-on.
void fat_test_reset();
