// The FAT file-system kit: volume recognition, FAT chains, directory listing and path lookup,
// file reads. Written from the FAT standard's on-disk layout; every field is read through
// the little-endian loaders at its named offset.
#include "fat/fat.h"

#include "fat/diskio.h"
#include "fat/exfat.h"
#include "fat/unicode.h"
#include "platform/memory.h"

#include <bit>
#include <cstring>

namespace {

// Boot sector and BIOS parameter block (offsets in sector 0 of the volume).
constexpr u32 BS_jmpBoot = 0;
constexpr u32 BPB_BytsPerSec = 11;
constexpr u32 BPB_SecPerClus = 13;
constexpr u32 BPB_RsvdSecCnt = 14;
constexpr u32 BPB_NumFATs = 16;
constexpr u32 BPB_RootEntCnt = 17;
constexpr u32 BPB_TotSec16 = 19;
constexpr u32 BPB_FATSz16 = 22;
constexpr u32 BPB_TotSec32 = 32;
constexpr u32 BPB_FATSz32 = 36; // FAT32 only, as the three below
constexpr u32 BPB_ExtFlags = 40;
constexpr u32 BPB_FSVer = 42;
constexpr u32 BPB_RootClus = 44;
constexpr u32 BS_Signature = 510; // 0x55, 0xAA; also ends a partition table

// Partition table of a master boot record: four 16-byte entries.
constexpr u32 MBR_Partition1 = 446;
constexpr u32 PT_Type = 4;
constexpr u32 PT_StartLBA = 8;

// Directory entry (32 bytes).
constexpr u32 DIR_Name = 0; // 11 bytes: name and extension, space padded
constexpr u32 DIR_Attr = 11;
constexpr u32 DIR_FstClusHI = 20; // FAT32 only
constexpr u32 DIR_WrtTime = 22;
constexpr u32 DIR_WrtDate = 24;
constexpr u32 DIR_FstClusLO = 26;
constexpr u32 DIR_FileSize = 28;
constexpr u32 DIR_Size = 32;

// Long-name entry (32 bytes): 13 UTF-16 units of the name, in three pieces, before the short
// entry it belongs to. A set is stored last piece first: its first entry carries the sequence
// number of the last piece with LAST_LONG_ENTRY, and the numbers descend to 1, next to the
// short entry.
constexpr u32 LDIR_Ord = 0;
constexpr u32 LDIR_Attr = 11; // AM_LFN
constexpr u32 LDIR_Type = 12; // 0
constexpr u32 LDIR_Chksum = 13;
constexpr u32 LDIR_FstClusLO = 26; // 0
constexpr u8 AM_LFN = AM_RDO | AM_HID | AM_SYS | AM_VOL;
constexpr u8 LAST_LONG_ENTRY = 0x40;
constexpr u32 LFN_UNITS_PER_ENTRY = 13;
constexpr u32 LFN_MAX_ENTRIES = 20; // 260 units hold the longest name and its NUL
// Byte offsets of the 13 units in a long-name entry.
constexpr u8 LDIR_Units[LFN_UNITS_PER_ENTRY] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

constexpr u32 ENTRIES_PER_SECTOR = SECTOR_SIZE / DIR_Size;
// A directory holds at most 65536 entries; one that goes on is damaged (a looping chain).
constexpr u32 MAX_DIR_ENTRIES = 65536;

// DIR_Name[0] values.
constexpr u8 NAME_END = 0x00;       // this and every later entry are free
constexpr u8 NAME_DELETED = 0xE5;   // a deleted entry
constexpr u8 NAME_E5_ESCAPE = 0x05; // stands for a first character 0xE5

// Cluster counts that tell the FAT types apart.
constexpr u32 MAX_FAT12_CLUSTERS = 4084;
constexpr u32 MAX_FAT16_CLUSTERS = 65524;
// First value of a FAT entry that marks a bad cluster (then the end of chain above it).
constexpr u32 FAT12_BAD = 0xFF7;
constexpr u32 FAT16_BAD = 0xFFF7;
constexpr u32 FAT32_BAD = 0x0FFFFFF7;
constexpr u32 FAT32_MASK = 0x0FFFFFFF; // the upper 4 bits of a FAT32 entry are reserved

// The registered work area, and the generation of the latest mount.
FATFS* registered = nullptr;
u16 mount_count = 0;

} // namespace

// Shared with the exFAT code (fat/exfat.h).
bool move_window(FATFS* fs, u32 sector) {
    if (fs->win_valid && fs->winsect == sector) {
        return true;
    }
    fs->win_valid = false;
    if (disk_read(0, fs->win, sector, 1) != RES_OK) {
        return false;
    }
    fs->winsect = sector;
    fs->win_valid = true;
    return true;
}

namespace {

// Puts the FAT sector holding byte offset of the FAT in the window; with window_only, reads
// nothing and only says whether it is there already.
bool fat_window(FATFS* fs, u32 offset, bool window_only) {
    const u32 sector = fs->fatbase + offset / SECTOR_SIZE;
    if (window_only) {
        return fs->win_valid && fs->winsect == sector;
    }
    return move_window(fs, sector);
}

// Reads the FAT entry of clust, a valid cluster number; with window_only, from the sector in the
// window alone (LINK_UNKNOWN when the entry is not in it).
Link next_cluster(FATFS* fs, u32 clust, u32* next, bool window_only = false) {
    const Link missing = window_only ? LINK_UNKNOWN : LINK_BROKEN;
    u32 value = 0;
    u32 bad = 0;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // 12-bit entries, packed: entry n starts at byte n * 1.5 and may straddle two sectors.
        const u32 offset = clust + clust / 2;
        if (!fat_window(fs, offset, window_only)) {
            return missing;
        }
        const u32 lo = fs->win[offset % SECTOR_SIZE];
        if (!fat_window(fs, offset + 1, window_only)) {
            return missing;
        }
        const u32 pair = lo | u32{fs->win[(offset + 1) % SECTOR_SIZE]} << 8;
        value = (clust & 1) != 0 ? pair >> 4 : pair & 0xFFF;
        bad = FAT12_BAD;
        break;
    }
    case FS_FAT16: {
        const u32 offset = clust * 2;
        if (!fat_window(fs, offset, window_only)) {
            return missing;
        }
        value = load_le16(fs->win + offset % SECTOR_SIZE);
        bad = FAT16_BAD;
        break;
    }
    default: {
        const u32 offset = clust * 4;
        if (!fat_window(fs, offset, window_only)) {
            return missing;
        }
        value = load_le32(fs->win + offset % SECTOR_SIZE) & FAT32_MASK;
        bad = FAT32_BAD;
        break;
    }
    }
    if (value > bad) {
        return LINK_END;
    }
    if (!valid_cluster(fs, value)) {
        return LINK_BROKEN;
    }
    *next = value;
    return LINK_NEXT;
}

} // namespace

// Shared with the exFAT code (fat/exfat.h), as move_window.
void loop_start(FATLOOP* loop, u32 first) {
    *loop = {first, 0, 1};
}

// Takes the next cluster of the watched chain; true when the chain has come back to the mark.
bool loop_seen(FATLOOP* loop, u32 clust) {
    if (clust == loop->mark) {
        return true;
    }
    if (++loop->steps == loop->span) {
        loop->mark = clust;
        loop->steps = 0;
        loop->span *= 2;
    }
    return false;
}

namespace {

// True when sector (in the window) begins a FAT volume this kit can read: the boot signature,
// a jump instruction and a BIOS parameter block with 512-byte sectors.
bool is_boot_sector(const u8* b) {
    if (b[BS_Signature] != 0x55 || b[BS_Signature + 1] != 0xAA) {
        return false;
    }
    const bool jump = b[BS_jmpBoot] == 0xE9 || (b[BS_jmpBoot] == 0xEB && b[BS_jmpBoot + 2] == 0x90);
    return jump && load_le16(b + BPB_BytsPerSec) == SECTOR_SIZE;
}

// Takes the volume whose boot sector is in the window and begins at sector base: checks its
// parameter block and sets fs's layout. FR_OK or FR_NO_FAT_VOLUME.
FRESULT read_parameters(FATFS* fs, u32 base) {
    const u8* b = fs->win;
    const u32 spc = b[BPB_SecPerClus];
    const u32 reserved = load_le16(b + BPB_RsvdSecCnt);
    const u32 n_fats = b[BPB_NumFATs];
    const u32 root_entries = load_le16(b + BPB_RootEntCnt);
    const u32 fat16_size = load_le16(b + BPB_FATSz16);
    const u32 fat_size = fat16_size != 0 ? fat16_size : load_le32(b + BPB_FATSz32);
    const u32 tot16 = load_le16(b + BPB_TotSec16);
    const u32 total = tot16 != 0 ? tot16 : load_le32(b + BPB_TotSec32);
    // A byte that is a power of two is at most 128: csize_shift holds it.
    if (spc == 0 || (spc & (spc - 1)) != 0 || reserved == 0 || n_fats == 0 || fat_size == 0) {
        return FR_NO_FAT_VOLUME;
    }
    const u32 root_sectors = (root_entries * DIR_Size + SECTOR_SIZE - 1) / SECTOR_SIZE;
    const u64 meta = u64{reserved} + u64{n_fats} * fat_size + root_sectors;
    if (meta >= total) {
        return FR_NO_FAT_VOLUME;
    }
    const u32 n_clusters = static_cast<u32>((total - meta) / spc);
    // Every sector of the volume needs a 32-bit number, and every cluster a number below the
    // FAT32 bad-cluster mark.
    if (n_clusters == 0 || n_clusters > FAT32_BAD - 2 || u64{base} + total > 0xFFFFFFFFu) {
        return FR_NO_FAT_VOLUME;
    }

    // The cluster count alone decides the type.
    u8 type = FS_FAT32;
    if (n_clusters <= MAX_FAT12_CLUSTERS) {
        type = FS_FAT12;
    } else if (n_clusters <= MAX_FAT16_CLUSTERS) {
        type = FS_FAT16;
    }
    // Bytes the FAT needs to hold an entry for every cluster number up to the highest.
    const u64 top = u64{n_clusters} + 1;
    u64 fat_bytes = (top + 1) * 4;
    u32 fat_index = 0;
    if (type == FS_FAT32) {
        if (root_entries != 0 || fat16_size != 0 || load_le16(b + BPB_FSVer) != 0) {
            return FR_NO_FAT_VOLUME;
        }
        // With mirroring off (bit 7), the low four bits name the one FAT in use.
        const u32 flags = load_le16(b + BPB_ExtFlags);
        if ((flags & 0x80) != 0) {
            fat_index = flags & 0x0F;
            if (fat_index >= n_fats) {
                return FR_NO_FAT_VOLUME;
            }
        }
    } else {
        if (root_entries == 0) {
            return FR_NO_FAT_VOLUME;
        }
        fat_bytes = type == FS_FAT12 ? top * 3 / 2 + 2 : (top + 1) * 2;
    }
    if (fat_bytes > u64{fat_size} * SECTOR_SIZE) {
        return FR_NO_FAT_VOLUME;
    }

    fs->csize_shift = static_cast<u8>(std::countr_zero(spc));
    fs->n_clusters = n_clusters;
    fs->fatbase = base + reserved + fat_index * fat_size;
    fs->database = static_cast<u32>(base + meta);
    if (type == FS_FAT32) {
        fs->dirbase = load_le32(b + BPB_RootClus);
        if (!valid_cluster(fs, fs->dirbase)) {
            return FR_NO_FAT_VOLUME;
        }
    } else {
        fs->dirbase = static_cast<u32>(base + reserved + u64{n_fats} * fat_size);
        fs->n_rootdir = static_cast<u16>(root_entries);
    }
    fs->fs_type = type;
    return FR_OK;
}

// Mounts the registered volume unless it is mounted and the drive still initialised.
// FR_OK; FR_NO_WORK_AREA, FR_NOT_READY, FR_NO_FAT_VOLUME, FR_READ_ERROR.
FRESULT mount_volume() {
    FATFS* fs = registered;
    if (fs == nullptr) {
        return FR_NO_WORK_AREA;
    }
    if (fs->fs_type != 0 && (disk_status(0) & STA_NOINIT) == 0) {
        return FR_OK;
    }
    fs->fs_type = 0;
    fs->win_valid = false;
    if ((disk_initialize(0) & STA_NOINIT) != 0) {
        return FR_NOT_READY;
    }
    // The boot sector is sector 0 (a card without a partition table), or the first sector of
    // the first partition.
    if (!move_window(fs, 0)) {
        return FR_READ_ERROR;
    }
    u32 base = 0;
    bool exfat = exfat_boot_sector(fs->win);
    if (!exfat && !is_boot_sector(fs->win)) {
        const u8* entry = fs->win + MBR_Partition1;
        base = load_le32(entry + PT_StartLBA);
        const u8 type = entry[PT_Type];
        if (fs->win[BS_Signature] != 0x55 || fs->win[BS_Signature + 1] != 0xAA || type == 0 ||
            base == 0) {
            return FR_NO_FAT_VOLUME;
        }
        if (!move_window(fs, base)) {
            return FR_READ_ERROR;
        }
        exfat = type == EXFAT_PARTITION_TYPE && exfat_boot_sector(fs->win);
        if (!exfat && !is_boot_sector(fs->win)) {
            return FR_NO_FAT_VOLUME;
        }
    }
    const FRESULT res = exfat ? exfat_mount(fs, base) : read_parameters(fs, base);
    if (res == FR_OK) {
        mount_count = static_cast<u16>(mount_count == 0xFFFF ? 1 : mount_count + 1);
        fs->id = mount_count;
    }
    return res;
}

// True when an object was opened on the current mount of the registered work area.
bool opened(const FATFS* fs, u16 id) {
    return fs != nullptr && fs == registered && fs->fs_type != 0 && fs->id == id;
}

// Checks an object before it is used. FR_OK; FR_INVALID_OBJECT; failed, the failure the object
// keeps from an earlier call; or FR_NOT_READY when the drive lost its initialisation (a read
// failed since, or the card was changed).
FRESULT validate(const FATFS* fs, u16 id, FRESULT failed) {
    if (!opened(fs, id)) {
        return FR_INVALID_OBJECT;
    }
    if (failed != FR_OK) {
        return failed;
    }
    if ((disk_status(0) & STA_NOINIT) != 0) {
        return FR_NOT_READY;
    }
    return FR_OK;
}

// First cluster of the entry e.
u32 entry_cluster(const FATFS* fs, const u8* e) {
    const u32 hi = fs->fs_type == FS_FAT32 ? load_le16(e + DIR_FstClusHI) : 0;
    return hi << 16 | load_le16(e + DIR_FstClusLO);
}

// The cluster after dj's in the directory's chain. Clusters that the FAT was last seen to link
// one after the other are taken without reading it again; when it is read, the window's sector
// also gives the run of such clusters after the next one, and whether the chain ends there, so a
// listing reads each FAT sector of a contiguous directory once.
Link dir_link(FATDIR* dj, u32* next) {
    if (dj->clust < dj->run_last) {
        *next = dj->clust + 1;
        return LINK_NEXT;
    }
    if (dj->clust == dj->run_last && dj->run_ends) {
        return LINK_END;
    }
    const Link link = next_cluster(dj->fs, dj->clust, next);
    if (link == LINK_NEXT) {
        dj->run_last = *next;
        u32 after = 0;
        Link ahead = LINK_UNKNOWN;
        while ((ahead = next_cluster(dj->fs, dj->run_last, &after, true)) == LINK_NEXT &&
               after == dj->run_last + 1) {
            dj->run_last = after;
        }
        dj->run_ends = ahead == LINK_END;
    }
    return link;
}

// Positions dj at the first entry of the directory whose first cluster is clust; 0 is the
// root (as the ".." entry of a directory below the root says). FR_OK, or FR_READ_ERROR for a
// cluster out of range.
FRESULT dir_rewind(FATDIR* dj, FATFS* fs, u32 clust) {
    dir_start(dj, fs);
    if (clust == 0 && fs->fs_type != FS_FAT32) {
        dj->sclust = dj->clust = 0;
        dj->sect = fs->dirbase;
        return FR_OK;
    }
    if (clust == 0) {
        clust = fs->dirbase;
    }
    if (!valid_cluster(fs, clust)) {
        dj->sect = 0;
        return FR_READ_ERROR;
    }
    dj->sclust = dj->clust = clust;
    dj->sect = cluster_sector(fs, clust);
    loop_start(&dj->loop, clust);
    return FR_OK;
}

// Moves dj to the next entry, following the chain at a cluster's end. FR_OK (dj->sect 0 at
// the end of the directory), or FR_READ_ERROR for a damaged chain, which dj then keeps.
FRESULT dir_next(FATDIR* dj) {
    FATFS* fs = dj->fs;
    const u32 i = dj->index + 1;
    if (dj->clust == 0) {
        dj->sect = i >= fs->n_rootdir ? 0 : fs->dirbase + i / ENTRIES_PER_SECTOR;
    } else if (i % ENTRIES_PER_SECTOR != 0) {
        // Same sector.
    } else if ((i / ENTRIES_PER_SECTOR & ((1u << fs->csize_shift) - 1)) != 0) {
        ++dj->sect;
    } else {
        u32 next = 0;
        Link link = i >= MAX_DIR_ENTRIES ? LINK_BROKEN : dir_link(dj, &next);
        if (link == LINK_NEXT && loop_seen(&dj->loop, next)) {
            link = LINK_BROKEN;
        }
        if (dir_follow(dj, link, next, cluster_sector(fs, next)) != FR_OK) {
            return FR_READ_ERROR;
        }
    }
    dj->index = i;
    return FR_OK;
}

// A long-name set as it is read, entry by entry, in directory order.
struct LongName {
    u8 ord;   // sequence number of the entry taken last; 0 while no set is being read
    u8 count; // entries of the set
    u8 sum;   // the checksum that each of its entries carries
    char16_t units[LFN_MAX_ENTRIES * LFN_UNITS_PER_ENTRY];
};

// The checksum of a short entry's stored name, which its long-name entries carry.
u8 short_name_sum(const u8* name) {
    u8 sum = 0;
    for (u32 i = 0; i < 11; ++i) {
        sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// Takes long-name entry e into ln: an entry with LAST_LONG_ENTRY begins a set (any set before
// it, which no short entry followed, names nothing); any other continues the set being read
// with the next lower number and the same checksum, or breaks the set off.
void take_long_entry(LongName* ln, const u8* e) {
    const bool first = (e[LDIR_Ord] & LAST_LONG_ENTRY) != 0;
    const u32 seq = e[LDIR_Ord] & ~LAST_LONG_ENTRY & 0xFF;
    const bool sound = seq >= 1 && seq <= LFN_MAX_ENTRIES && e[LDIR_Type] == 0 &&
                       load_le16(e + LDIR_FstClusLO) == 0;
    const bool follows = ln->ord != 0 && seq + 1 == ln->ord && e[LDIR_Chksum] == ln->sum;
    if (!sound || (!first && !follows)) {
        ln->ord = 0;
        return;
    }
    if (first) {
        ln->count = static_cast<u8>(seq);
        ln->sum = e[LDIR_Chksum];
    }
    ln->ord = static_cast<u8>(seq);
    char16_t* out = ln->units + (seq - 1) * LFN_UNITS_PER_ENTRY;
    for (u32 i = 0; i < LFN_UNITS_PER_ENTRY; ++i) {
        out[i] = load_le16(e + LDIR_Units[i]);
    }
}

} // namespace

// Shared with the exFAT code (fat/exfat.h), as move_window.
bool forbidden_long_char(char16_t c) {
    return c < 0x20 || (c < 0x80 && std::strchr("\"*/:<>?\\|", c) != nullptr);
}

namespace {

// Gives short entry e the long name of the set read before it, in out (LFN_MAX + 1 units,
// NUL-terminated): the set must have come down to sequence number 1 with e's checksum, and hold
// 1 to LFN_MAX units, ending (at a NUL, when shorter) in its last entry, none of them a
// character a long name may not hold. Otherwise out is empty: the short name stands alone.
void finish_long_name(const LongName& ln, const u8* e, char16_t* out) {
    out[0] = u'\0';
    if (ln.ord != 1 || ln.sum != short_name_sum(e + DIR_Name)) {
        return;
    }
    const u32 slots = u32{ln.count} * LFN_UNITS_PER_ENTRY;
    u32 len = 0;
    for (; len < slots && ln.units[len] != u'\0'; ++len) {
        if (forbidden_long_char(ln.units[len])) {
            return;
        }
    }
    if (len > LFN_MAX || len <= slots - LFN_UNITS_PER_ENTRY) {
        return;
    }
    std::memcpy(out, ln.units, len * sizeof *out);
    out[len] = u'\0';
}

// Finds the next entry to list from dj's position (not deleted, no label or long-name entry)
// and copies it to entry, and its long name to lfname (LFN_MAX + 1 units; empty where it has
// none). The long-name entries are taken as they are passed, so a set that runs over sectors
// and clusters costs no read more. FR_OK with *found false at the end of the directory;
// FR_READ_ERROR.
FRESULT dir_find_next(FATDIR* dj, u8* entry, char16_t* lfname, bool* found) {
    *found = false;
    LongName ln;
    ln.ord = 0;
    while (dj->err == FR_OK && dj->sect != 0) {
        if (!move_window(dj->fs, dj->sect)) {
            dj->err = FR_READ_ERROR;
            return FR_READ_ERROR;
        }
        const u8* e = dj->fs->win + dj->index % ENTRIES_PER_SECTOR * DIR_Size;
        if (e[DIR_Name] == NAME_END) {
            dj->sect = 0;
            break;
        }
        if (e[DIR_Name] == NAME_DELETED) {
            ln.ord = 0;
        } else if ((e[LDIR_Attr] & 0x3F) == AM_LFN) {
            take_long_entry(&ln, e);
        } else if ((e[DIR_Attr] & AM_VOL) != 0) {
            ln.ord = 0;
        } else {
            std::memcpy(entry, e, DIR_Size);
            finish_long_name(ln, e, lfname);
            *found = true;
            return FR_OK;
        }
        if (const FRESULT res = dir_next(dj); res != FR_OK) {
            return res;
        }
    }
    return static_cast<FRESULT>(dj->err);
}

// Characters a short name may not hold (besides those below 0x20), as the FAT standard
// lists them; '.' and '/' are the path's own separators.
bool forbidden_char(u8 c) {
    return c < 0x20 || std::strchr("\"*+,:;<=>?[\\]|", c) != nullptr;
}

// Puts the path element from p to end into its stored 8.3 form (11 bytes, upper case, space
// padded). False when it is no valid 8.3 name.
bool make_name(const char* p, const char* end, u8* name) {
    std::memset(name, ' ', 11);
    if (end - p == 1 && p[0] == '.') {
        name[0] = '.';
        return true;
    }
    if (end - p == 2 && p[0] == '.' && p[1] == '.') {
        name[0] = name[1] = '.';
        return true;
    }
    u32 i = 0;
    u32 limit = 8;
    for (; p != end; ++p) {
        u8 c = static_cast<u8>(*p);
        if (c == '.') {
            if (limit == 11 || i == 0) {
                return false;
            }
            limit = 11; // the extension follows, stored from byte 8
            i = 8;
            continue;
        }
        if (forbidden_char(c) || i == limit) {
            return false;
        }
        if (c >= 'a' && c <= 'z') {
            c = static_cast<u8>(c - 'a' + 'A');
        }
        name[i++] = c;
    }
    // Empty element, leading space, or a dot without an extension.
    if (i == 0 || name[0] == ' ' || (limit == 11 && i == 8)) {
        return false;
    }
    if (name[0] == NAME_DELETED) {
        name[0] = NAME_E5_ESCAPE;
    }
    return true;
}

// A path element in the forms it is compared in.
struct PathName {
    bool has_short;    // it is a valid 8.3 name (or "." or ".."), stored as short:
    u8 short_name[11]; // 11 bytes, upper case, space padded
    u32 len;           // UTF-16 units of its long form, folded to upper case; 0: it has none
    char16_t units[LFN_MAX];
};

// Decodes the path element from p to end, UTF-8, into the long form of pn. False when it is
// malformed, longer than LFN_MAX units, or holds a character no long name holds.
bool make_long_name(const char* p, const char* end, PathName* pn) {
    pn->len = 0;
    while (p != end) {
        // A sequence never takes in the '/' or NUL at end: it is no continuation byte.
        const s32 cp = utf8_next(&p);
        char16_t units[2];
        const u32 n = cp < 0 ? 0 : utf16_put(cp, units);
        if (n == 0 || pn->len + n > LFN_MAX || forbidden_long_char(units[0])) {
            pn->len = 0;
            return false;
        }
        for (u32 i = 0; i < n; ++i) {
            pn->units[pn->len++] = fat_upcase(units[i]);
        }
    }
    return true;
}

// Parses the path element at *path into pn and moves *path to the '/' or NUL after it. An
// element is taken if it is a valid 8.3 name (matched against short names, as listed; "." and
// "..", only so), or a valid long name (matched against long names), or both. FR_OK or
// FR_INVALID_NAME.
FRESULT parse_element(const char** path, PathName* pn) {
    const char* p = *path;
    const char* end = p;
    while (*end != '/' && *end != '\0') {
        ++end;
    }
    pn->has_short = make_name(p, end, pn->short_name);
    pn->len = 0;
    const bool dots = pn->has_short && pn->short_name[0] == '.';
    const bool has_long = !dots && end != p && make_long_name(p, end, pn);
    if (!pn->has_short && !has_long) {
        return FR_INVALID_NAME;
    }
    *path = end;
    return FR_OK;
}

// True when entry, with long name lfname (empty where it has none), is the one pn names.
bool name_matches(const PathName& pn, const u8* entry, const char16_t* lfname) {
    if (pn.has_short && std::memcmp(entry + DIR_Name, pn.short_name, 11) == 0) {
        return true;
    }
    u32 i = 0;
    while (i < pn.len && lfname[i] != u'\0' && fat_upcase(lfname[i]) == pn.units[i]) {
        ++i;
    }
    return pn.len != 0 && i == pn.len && lfname[i] == u'\0';
}

// Finds the entry of path from the root with dj. FR_OK with entry holding it and lfname
// (LFN_MAX + 1 units) its long name, or with *root true when path names the root; FR_NO_FILE,
// FR_NO_PATH, FR_INVALID_NAME, FR_READ_ERROR.
FRESULT follow_path(FATDIR* dj, FATFS* fs, const char* path, u8* entry, char16_t* lfname,
                    bool* root) {
    lfname[0] = u'\0';
    if (path == nullptr) {
        return FR_INVALID_NAME;
    }
    if (*path == '/') {
        ++path;
    }
    *root = *path == '\0';
    if (FRESULT res = dir_rewind(dj, fs, 0); res != FR_OK || *root) {
        return res;
    }
    for (;;) {
        PathName name;
        if (const FRESULT res = parse_element(&path, &name); res != FR_OK) {
            return res;
        }
        bool found = false;
        for (;;) {
            if (const FRESULT res = dir_find_next(dj, entry, lfname, &found); res != FR_OK) {
                return res;
            }
            if (!found || name_matches(name, entry, lfname)) {
                break;
            }
            if (const FRESULT res = dir_next(dj); res != FR_OK) {
                return res;
            }
        }
        if (!found) {
            return *path == '\0' ? FR_NO_FILE : FR_NO_PATH;
        }
        if (*path == '\0') {
            return FR_OK;
        }
        // A '/' follows: this element must be a directory, which the rest is looked up in.
        if ((entry[DIR_Attr] & AM_DIR) == 0) {
            return FR_NO_PATH;
        }
        if (const FRESULT res = dir_rewind(dj, fs, entry_cluster(fs, entry)); res != FR_OK) {
            return res;
        }
        if (*++path == '\0') {
            return FR_OK;
        }
    }
}

// Fills info from directory entry e: the name as stored, trailing spaces dropped, with a dot
// and the extension if it has one.
void get_fileinfo(const u8* e, FILINFO* info) {
    u32 n = 0;
    u32 end = 8;
    while (end > 0 && e[DIR_Name + end - 1] == ' ') {
        --end;
    }
    for (u32 i = 0; i < end; ++i) {
        info->fname[n++] = static_cast<char>(e[DIR_Name + i]);
    }
    if (n > 0 && static_cast<u8>(info->fname[0]) == NAME_E5_ESCAPE) {
        info->fname[0] = static_cast<char>(NAME_DELETED);
    }
    end = 11;
    while (end > 8 && e[DIR_Name + end - 1] == ' ') {
        --end;
    }
    if (end > 8) {
        info->fname[n++] = '.';
        for (u32 i = 8; i < end; ++i) {
            info->fname[n++] = static_cast<char>(e[DIR_Name + i]);
        }
    }
    info->fname[n] = '\0';
    info->fsize = load_le32(e + DIR_FileSize);
    info->fdate = load_le16(e + DIR_WrtDate);
    info->ftime = load_le16(e + DIR_WrtTime);
    info->fattrib = e[DIR_Attr] & 0x3F;
    // "." and ".." always lead to directories.
    if (e[DIR_Name] == '.') {
        info->fattrib |= AM_DIR;
    }
}

// Finds the entry of path on the mounted volume and its long name (lfname, LFN_MAX + 1 units):
// follow_path's results.
FRESULT find_entry(const char* path, u8* entry, char16_t* lfname, bool* root) {
    lfname[0] = u'\0';
    FATDIR dj;
    return follow_path(&dj, registered, path, entry, lfname, root);
}

} // namespace

FRESULT f_mount(u8 drive, FATFS* fs) {
    if (drive != 0) {
        return FR_INVALID_DRIVE;
    }
    if (fs != nullptr) {
        std::memset(fs, 0, sizeof *fs);
    }
    registered = fs;
    return FR_OK;
}

FRESULT f_opendir(FATDIR* dir, const char* path) {
    if (dir == nullptr) {
        return FR_INVALID_OBJECT;
    }
    dir->fs = nullptr;
    if (const FRESULT res = mount_volume(); res != FR_OK) {
        return res;
    }
    if (registered->fs_type == FS_EXFAT) {
        return exfat_opendir(registered, dir, path);
    }
    u8 entry[DIR_Size];
    char16_t lfname[LFN_MAX + 1];
    bool root = false;
    if (const FRESULT res = find_entry(path, entry, lfname, &root); res != FR_OK) {
        return res;
    }
    if (root) {
        return dir_rewind(dir, registered, 0);
    }
    if ((entry[DIR_Attr] & AM_DIR) == 0) {
        return FR_NO_FILE;
    }
    const FRESULT res = dir_rewind(dir, registered, entry_cluster(registered, entry));
    if (res != FR_OK) {
        dir->fs = nullptr;
    }
    return res;
}

FRESULT f_readdir(FATDIR* dir, FILINFO* info) {
    if (dir == nullptr || info == nullptr) {
        return FR_INVALID_OBJECT;
    }
    info->fname[0] = '\0';
    info->lfname[0] = u'\0';
    if (const FRESULT res = validate(dir->fs, dir->id, static_cast<FRESULT>(dir->err));
        res != FR_OK) {
        return res;
    }
    if (dir->fs->fs_type == FS_EXFAT) {
        return exfat_readdir(dir, info);
    }
    u8 entry[DIR_Size];
    bool found = false;
    if (const FRESULT res = dir_find_next(dir, entry, info->lfname, &found);
        res != FR_OK || !found) {
        return res;
    }
    get_fileinfo(entry, info);
    // A damaged chain after this entry ends the next call; this entry stands.
    dir_next(dir);
    return FR_OK;
}

FRESULT f_stat(const char* path, FILINFO* info) {
    if (info == nullptr) {
        return FR_INVALID_OBJECT;
    }
    info->fname[0] = '\0';
    info->lfname[0] = u'\0';
    if (const FRESULT res = mount_volume(); res != FR_OK) {
        return res;
    }
    if (registered->fs_type == FS_EXFAT) {
        return exfat_stat(registered, path, info);
    }
    u8 entry[DIR_Size];
    bool root = false;
    FRESULT res = find_entry(path, entry, info->lfname, &root);
    // The root directory has no entry to describe it.
    if (res == FR_OK && root) {
        res = FR_INVALID_NAME;
    }
    if (res != FR_OK) {
        info->lfname[0] = u'\0';
        return res;
    }
    get_fileinfo(entry, info);
    return FR_OK;
}

FRESULT f_open(FIL* file, const char* path, u8 mode) {
    if (file == nullptr) {
        return FR_INVALID_OBJECT;
    }
    file->fs = nullptr;
    if (const FRESULT res = mount_volume(); res != FR_OK) {
        return res;
    }
    if (registered->fs_type == FS_EXFAT) {
        return exfat_open(registered, file, path, mode);
    }
    u8 entry[DIR_Size];
    char16_t lfname[LFN_MAX + 1];
    bool root = false;
    if (const FRESULT res = find_entry(path, entry, lfname, &root); res != FR_OK) {
        return res;
    }
    FATFS* fs = registered;
    if (root || (entry[DIR_Attr] & AM_DIR) != 0) {
        return FR_NO_FILE;
    }
    const u32 size = load_le32(entry + DIR_FileSize);
    file_start(file, fs, mode, size, size, entry_cluster(fs, entry));
    return FR_OK;
}

bool chain_enter(FIL* file, u32 index, u32 last, Link (*link)(FATFS*, u32, u32*, bool)) {
    FATFS* fs = file->fs;
    u32 clust = file->sclust;
    if (index == 0) {
        // A size that needs more clusters than the volume has cannot be the file's.
        if (last >= fs->n_clusters || !valid_cluster(fs, clust)) {
            return false;
        }
        loop_start(&file->loop, clust);
    } else if (link(fs, file->clust, &clust, false) != LINK_NEXT || loop_seen(&file->loop, clust)) {
        return false;
    }
    if (index == last) {
        u32 after = 0;
        if (link(fs, clust, &after, false) != LINK_END) {
            return false;
        }
    }
    file->clust = clust;
    return true;
}

namespace {

// Makes file->clust the cluster that holds byte file->fptr, which begins a cluster (see
// chain_enter and exfat_enter_cluster). False when the chain is damaged.
bool enter_cluster(FIL* file) {
    const u32 bytes = cluster_bytes(file->fs);
    const u32 index = file->fptr / bytes;
    const u32 last = (file->fsize - 1) / bytes;
    if (file->fs->fs_type == FS_EXFAT) {
        return exfat_enter_cluster(file, index, last);
    }
    return chain_enter(file, index, last, next_cluster);
}

} // namespace

FRESULT f_read(FIL* file, void* buffer, u16 btr, u16* br) {
    if (file == nullptr || br == nullptr) {
        return FR_INVALID_OBJECT;
    }
    *br = 0;
    if (const FRESULT res = validate(file->fs, file->id, file->err != 0 ? FR_READ_ERROR : FR_OK);
        res != FR_OK) {
        return res;
    }
    if ((file->flag & FA_READ) == 0) {
        return FR_NOT_OPENED;
    }
    FATFS* fs = file->fs;
    const u32 bytes = cluster_bytes(fs);
    u32 left = file->fsize - file->fptr;
    if (left > btr) {
        left = btr;
    }
    u8* out = static_cast<u8*>(buffer);
    while (left > 0) {
        const u32 in_cluster = file->fptr & (bytes - 1);
        if (in_cluster == 0 && !enter_cluster(file)) {
            file->err = 1;
            return FR_READ_ERROR;
        }
        const u32 sector = cluster_sector(fs, file->clust) + in_cluster / SECTOR_SIZE;
        const u32 offset = file->fptr % SECTOR_SIZE;
        // Bytes from the position on up to the valid data length; those past it read as zeros.
        const u32 valid = file->fptr < file->valid ? file->valid - file->fptr : 0;
        u32 len = 0;
        if (offset == 0 && left >= SECTOR_SIZE) {
            // Whole sectors, as many as the cluster still holds, straight into the buffer; those
            // past the valid data length are not read.
            u32 count = left / SECTOR_SIZE;
            if (count > (bytes - in_cluster) / SECTOR_SIZE) {
                count = (bytes - in_cluster) / SECTOR_SIZE;
            }
            len = count * SECTOR_SIZE;
            const u32 reads = valid >= len ? count : (valid + SECTOR_SIZE - 1) / SECTOR_SIZE;
            if (reads != 0 && disk_read(0, out, sector, static_cast<u8>(reads)) != RES_OK) {
                file->err = 1;
                return FR_READ_ERROR;
            }
        } else {
            len = SECTOR_SIZE - offset;
            if (len > left) {
                len = left;
            }
            if (valid != 0) {
                if (!move_window(fs, sector)) {
                    file->err = 1;
                    return FR_READ_ERROR;
                }
                std::memcpy(out, fs->win + offset, len);
            }
        }
        if (valid < len) {
            std::memset(out + valid, 0, len - valid);
        }
        out += len;
        file->fptr += len;
        left -= len;
        *br = static_cast<u16>(*br + len);
    }
    return FR_OK;
}

FRESULT f_close(FIL* file) {
    if (file == nullptr) {
        return FR_INVALID_OBJECT;
    }
    const bool was_open = opened(file->fs, file->id);
    file->fs = nullptr;
    return was_open ? FR_OK : FR_INVALID_OBJECT;
}

void fat_test_reset() {
    registered = nullptr;
    mount_count = 0;
}
