// exFAT volumes in the FAT kit, internal to it: fat/fat.cpp recognises the volume and sends
// every operation on a mounted exFAT volume (fs_type FS_EXFAT) here; a file's reads share its
// loop, which comes here for the file's clusters. Read-only, 512-byte sectors, clusters of up to
// 32 MiB, through the same disk seam and sector window.
#pragma once

#include "fat/fat.h"

// The sector size of every volume the kit reads.
constexpr u32 SECTOR_SIZE = 512;

// Kit functions of fat/fat.cpp that the exFAT code shares.
// Loads sector into the window unless it is there. False when it cannot be read.
bool move_window(FATFS* fs, u32 sector);
// Starts watching a chain at its first cluster; takes the next cluster of the watched chain,
// true when the chain has come back to the mark.
void loop_start(FATLOOP* loop, u32 first);
bool loop_seen(FATLOOP* loop, u32 clust);
// True when clust names a cluster of fs's data region.
inline bool valid_cluster(const FATFS* fs, u32 clust) {
    return clust >= 2 && clust - 2 < fs->n_clusters;
}
// First sector of clust, a valid cluster number, and the bytes of every cluster of fs.
inline u32 cluster_sector(const FATFS* fs, u32 clust) {
    return fs->database + ((clust - 2) << fs->csize_shift);
}
inline u32 cluster_bytes(const FATFS* fs) {
    return SECTOR_SIZE << fs->csize_shift;
}
// Starts a walk of dj on fs's current mount: no failure, at the first entry, no run of the chain
// known yet.
inline void dir_start(FATDIR* dj, FATFS* fs) {
    dj->fs = fs;
    dj->id = fs->id;
    dj->err = FR_OK;
    dj->index = 0;
    dj->run_last = 0;
    dj->run_ends = false;
}
// Opens file on fs's current mount in mode, at its start: size bytes, the first valid of them
// holding data, its chain from cluster first.
inline void file_start(FIL* file, FATFS* fs, u8 mode, u32 size, u32 valid, u32 first) {
    file->fs = fs;
    file->id = fs->id;
    file->flag = mode & FA_READ;
    file->err = 0;
    file->fsize = size;
    file->valid = valid;
    file->fptr = 0;
    file->sclust = first;
    file->clust = 0;
    file->nofat = false;
}
// What follows a cluster in its chain.
enum Link {
    LINK_NEXT,    // *next is the following cluster, a valid one
    LINK_END,     // the chain ends here
    LINK_BROKEN,  // the FAT cannot be read, or holds a free, reserved, bad or out-of-range value
    LINK_UNKNOWN, // (window only) the entry lies outside the sector in the window
};
// Takes dj across a cluster's end as link says: on to cluster next, whose first sector is
// next_sector, or to the end (dj->sect 0). FR_OK, or FR_READ_ERROR for a broken chain, which dj
// then keeps (dj->sect 0).
inline FRESULT dir_follow(FATDIR* dj, Link link, u32 next, u32 next_sector) {
    if (link == LINK_BROKEN) {
        dj->sect = 0;
        dj->err = FR_READ_ERROR;
        return FR_READ_ERROR;
    }
    if (link == LINK_END) {
        dj->sect = 0;
    } else {
        dj->clust = next;
        dj->sect = next_sector;
    }
    return FR_OK;
}
// Makes file->clust the cluster of the file's chain at index (counted from its first), when
// file->clust is the one before it, or the first for index 0, whose chain link reads from the
// FAT; last is the index of the file's last cluster. There it also checks that the chain ends:
// a longer chain does not belong to a file of this size, and a loop too short to be seen yet is
// found here. False when the chain is damaged.
bool chain_enter(FIL* file, u32 index, u32 last, Link (*link)(FATFS*, u32, u32*, bool));
// Characters a long name may not hold, as the FAT standard lists them, and an exFAT name alike
// (with '/', the path's separator; NUL among those below 0x20).
bool forbidden_long_char(char16_t c);

// Partition type of an exFAT volume in a partition table.
constexpr u8 EXFAT_PARTITION_TYPE = 0x07;

// True when sector begins an exFAT volume: its file-system name and the boot signature.
bool exfat_boot_sector(const u8* sector);

// Takes the exFAT volume whose main boot sector is in the window and begins at sector base:
// checks its boot region (the checksum of sectors 0-10 against sector 11) and its layout, finds
// and checks its up-case table, and sets fs's layout. FR_OK; FR_NO_FAT_VOLUME for a volume this
// kit does not read (sectors other than 512 bytes, clusters above 32 MiB) or a damaged one;
// FR_READ_ERROR when a sector cannot be read.
FRESULT exfat_mount(FATFS* fs, u32 base);

// The operations of fat/fat.h on the mounted exFAT volume fs, with their results there. For
// exFAT entries FILINFO::fname is empty and lfname holds the name. A file of 4 GiB or more has
// fsize 0xFFFFFFFF, the largest size there is, and f_open refuses it with FR_NOT_OPENED.
FRESULT exfat_opendir(FATFS* fs, FATDIR* dir, const char* path);
FRESULT exfat_readdir(FATDIR* dir, FILINFO* info);
FRESULT exfat_stat(FATFS* fs, const char* path, FILINFO* info);
FRESULT exfat_open(FATFS* fs, FIL* file, const char* path, u8 mode);
// Makes file->clust, for f_read on an exFAT file, the cluster at index (counted from its first)
// that holds byte file->fptr, which begins it; last is the index of the file's last cluster. A
// contiguous file's clusters must lie in the heap; a chain is entered as chain_enter does. False
// when the clusters are damaged.
bool exfat_enter_cluster(FIL* file, u32 index, u32 last);
