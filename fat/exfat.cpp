// exFAT volumes in the FAT kit: the boot region, the FAT, directory entry sets, names through
// the volume's up-case table, a file's clusters for the kit's read loop (which reads up to the
// valid data length). Written from exFAT's published on-disk layout; every field is read through
// the little-endian loaders at its named offset.
#include "fat/exfat.h"

#include "fat/unicode.h"
#include "platform/memory.h"

#include <cstring>

namespace {

// Main boot sector (offsets in sector 0 of the volume).
constexpr u32 BS_FileSystemName = 3; // "EXFAT   "
constexpr u32 BS_MustBeZero = 11;    // 53 bytes
constexpr u32 BS_MustBeZeroEnd = 64;
constexpr u32 BS_VolumeLength = 72; // 64-bit, in sectors
constexpr u32 BS_FatOffset = 80;
constexpr u32 BS_FatLength = 84;
constexpr u32 BS_ClusterHeapOffset = 88;
constexpr u32 BS_ClusterCount = 92;
constexpr u32 BS_FirstClusterOfRootDirectory = 96;
constexpr u32 BS_FileSystemRevision = 104; // minor, major
constexpr u32 BS_VolumeFlags = 106;        // bit 0: the second FAT is the active one
constexpr u32 BS_BytesPerSectorShift = 108;
constexpr u32 BS_SectorsPerClusterShift = 109;
constexpr u32 BS_NumberOfFats = 110;
constexpr u32 BS_PercentInUse = 112;
constexpr u32 BS_BootSignature = 510; // 0x55, 0xAA

// The boot region: sectors 0-10 are checksummed, sector 11 repeats the checksum; the FAT
// begins after the main and backup regions.
constexpr u32 BOOT_CHECKSUMMED_SECTORS = 11;
constexpr u32 BOOT_REGION_SECTORS = 24;

// Directory entries (32 bytes); byte 0 is the entry type.
constexpr u32 DIR_Size = 32;
constexpr u8 TYPE_END = 0x00;       // this and every later entry are unused
constexpr u8 TYPE_UPCASE = 0x82;    // the up-case table, in the root directory
constexpr u8 TYPE_FILE = 0x85;      // begins a file's or directory's entry set
constexpr u8 TYPE_STREAM = 0xC0;    // the set's first secondary entry: where the data is
constexpr u8 TYPE_NAME = 0xC1;      // 15 units of the name each
constexpr u8 TYPE_IN_USE = 0x80;    // type bits: the entry is in use,
constexpr u8 TYPE_SECONDARY = 0x40; // belongs to the set of the primary entry before it,
constexpr u8 TYPE_BENIGN = 0x20;    // and may be ignored by a reader that does not know it
constexpr u32 UP_TableChecksum = 4; // up-case table entry
constexpr u32 UP_FirstCluster = 20;
constexpr u32 UP_DataLength = 24;    // 64-bit
constexpr u32 FE_SecondaryCount = 1; // file entry
constexpr u32 FE_SetChecksum = 2;
constexpr u32 FE_FileAttributes = 4;
constexpr u32 FE_LastModifiedTimestamp = 12;
constexpr u32 SE_GeneralSecondaryFlags = 1; // stream extension entry
constexpr u32 SE_NameLength = 3;
constexpr u32 SE_NameHash = 4;
constexpr u32 SE_ValidDataLength = 8; // 64-bit
constexpr u32 SE_FirstCluster = 20;
constexpr u32 SE_DataLength = 24; // 64-bit
constexpr u32 FN_FileName = 2;    // file name entry
constexpr u8 FLAG_NO_FAT_CHAIN = 0x02;
constexpr u32 NAME_UNITS_PER_ENTRY = 15;
// A set holds a stream extension and the name entries of up to 255 units, at most 18
// secondary entries.
constexpr u32 MIN_SECONDARIES = 2;
constexpr u32 MAX_SECONDARIES = 18;
constexpr u32 NAME_MAX = 255;

constexpr u32 SECTOR_SHIFT = 9;
constexpr u32 ENTRIES_PER_SECTOR = SECTOR_SIZE / DIR_Size;
constexpr u32 MAX_CLUSTER_SHIFT = 25 - SECTOR_SHIFT; // clusters of up to 32 MiB
constexpr u32 MAX_DIR_BYTES = 256u << 20;            // the most a directory holds
constexpr u32 MAX_UPCASE_BYTES = 128u << 10;         // a whole table of 65536 units
constexpr u32 MAX_CLUSTER_COUNT = 0xFFFFFFF5;
// FAT entry values besides cluster numbers.
constexpr u32 FAT_END = 0xFFFFFFFF;

u64 load_le64(const u8* p) {
    return u64{load_le32(p)} | u64{load_le32(p + 4)} << 32;
}

// One byte added to the 32-bit and 16-bit checksums of the boot region, the up-case table and
// entry sets: rotated right by one, then the byte added.
u32 sum32(u32 sum, u8 byte) {
    return ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + byte;
}

u16 sum16(u16 sum, u8 byte) {
    return static_cast<u16>(((sum & 1) != 0 ? 0x8000 : 0) + (sum >> 1) + byte);
}

// Reads the FAT entry of clust, a valid cluster number; with window_only, from the sector in the
// window alone.
Link fat_link(FATFS* fs, u32 clust, u32* next, bool window_only = false) {
    const u32 sector = fs->fatbase + clust / (SECTOR_SIZE / 4);
    if (window_only && !(fs->win_valid && fs->winsect == sector)) {
        return LINK_UNKNOWN;
    }
    if (!move_window(fs, sector)) {
        return LINK_BROKEN;
    }
    const u32 value = load_le32(fs->win + clust % (SECTOR_SIZE / 4) * 4);
    if (value == FAT_END) {
        return LINK_END;
    }
    if (!valid_cluster(fs, value)) {
        return LINK_BROKEN;
    }
    *next = value;
    return LINK_NEXT;
}

// --- Chains of directories and the up-case table -------------------------------------------
// A FATDIR walks them: its cluster, sector and entry index, and for a FAT chain the loop watch
// and the run of clusters the FAT was last seen to link one after the other.

// The cluster after dj's. Contiguous ones follow without the FAT. For a chain, clusters the FAT
// was last seen to link one after the other are taken without reading it again; when it is
// read, the window's sector also gives the run after the next one, and whether the chain ends
// there, so a walk reads each FAT sector of a contiguous chain once.
Link chain_next(FATDIR* dj, u32* next) {
    FATFS* fs = dj->fs;
    if (dj->nofat) {
        if (!valid_cluster(fs, dj->clust + 1)) {
            return LINK_BROKEN;
        }
        *next = dj->clust + 1;
        return LINK_NEXT;
    }
    Link link = LINK_NEXT;
    if (dj->clust < dj->run_last) {
        *next = dj->clust + 1;
    } else if (dj->clust == dj->run_last && dj->run_ends) {
        return LINK_END;
    } else {
        link = fat_link(fs, dj->clust, next);
        if (link != LINK_NEXT) {
            return link;
        }
        dj->run_last = *next;
        u32 after = 0;
        Link ahead = LINK_UNKNOWN;
        while ((ahead = fat_link(fs, dj->run_last, &after, true)) == LINK_NEXT &&
               after == dj->run_last + 1) {
            dj->run_last = after;
        }
        dj->run_ends = ahead == LINK_END;
    }
    return loop_seen(&dj->loop, *next) ? LINK_BROKEN : LINK_NEXT;
}

// Positions dj at the start of the data that begins at cluster first and holds size bytes.
// FR_OK (dj->sect 0 when it holds none), or FR_READ_ERROR for a first cluster out of range.
FRESULT chain_rewind(FATDIR* dj, FATFS* fs, u32 first, u32 size, bool nofat) {
    dir_start(dj, fs);
    dj->dsize = size;
    dj->nofat = nofat;
    dj->sclust = dj->clust = first;
    dj->sect = 0;
    if (size == 0) {
        return FR_OK;
    }
    if (!valid_cluster(fs, first)) {
        return FR_READ_ERROR;
    }
    dj->sect = cluster_sector(fs, first);
    loop_start(&dj->loop, first);
    return FR_OK;
}

// Moves dj on by one entry, or by a whole sector (step ENTRIES_PER_SECTOR from a sector's
// start), following the chain at a cluster's end. FR_OK (dj->sect 0 past the end of the data or
// of its chain), or FR_READ_ERROR for a damaged chain, which dj then keeps.
FRESULT chain_step(FATDIR* dj, u32 step) {
    FATFS* fs = dj->fs;
    const u32 i = dj->index + step;
    dj->index = i;
    if (u64{i} * DIR_Size >= dj->dsize) {
        dj->sect = 0;
    } else if (i % ENTRIES_PER_SECTOR != 0) {
        // Same sector.
    } else if ((i / ENTRIES_PER_SECTOR & ((1u << fs->csize_shift) - 1)) != 0) {
        ++dj->sect;
    } else {
        u32 next = 0;
        const Link link = chain_next(dj, &next);
        return dir_follow(dj, link, next, cluster_sector(fs, next));
    }
    return FR_OK;
}

// The entry at dj's position, in the window; null when its sector cannot be read (dj keeps
// FR_READ_ERROR).
const u8* chain_entry(FATDIR* dj) {
    if (!move_window(dj->fs, dj->sect)) {
        dj->err = FR_READ_ERROR;
        return nullptr;
    }
    return dj->fs->win + dj->index % ENTRIES_PER_SECTOR * DIR_Size;
}

// Positions dj at the root directory, which the FAT chains to its end.
void root_rewind(FATDIR* dj, FATFS* fs) {
    chain_rewind(dj, fs, fs->dirbase, MAX_DIR_BYTES, false);
}

// --- The up-case table ---------------------------------------------------------------------
// A list of 16-bit units, the upper case of code point 0, 1, 2 ... in turn; in its compressed
// form a unit 0xFFFF and the count after it stand for that many code points that are their own
// upper case. Code points after the table's end are their own.

// Decodes the table's units as they come, telling visit(code point, upper case) for each code
// point the table lists one by one, and run(first, count) for each run of code points that are
// their own.
template <typename Visit, typename Run> struct UpcaseDecoder {
    Visit visit;
    Run run;
    u32 cp = 0;
    bool counting = false; // the last unit was 0xFFFF: a count follows

    void unit(u16 u) {
        if (counting) {
            run(cp, u);
            cp += u;
            counting = false;
        } else if (u == 0xFFFF) {
            counting = true;
        } else {
            visit(cp, u);
            ++cp;
        }
    }
};

template <typename Visit, typename Run>
UpcaseDecoder<Visit, Run> upcase_decoder(Visit visit, Run run) {
    return {visit, run};
}

// Reads the up-case table sector by sector through the window, giving each sector's bytes to
// take(bytes, count), until take gives false or the table ends. FR_OK; FR_READ_ERROR when a sector
// cannot be read; FR_NO_FAT_VOLUME when its chain is damaged.
template <typename Take> FRESULT upcase_sectors(FATFS* fs, Take take) {
    FATDIR dj;
    chain_rewind(&dj, fs, fs->upcase_clust, fs->upcase_size, false);
    while (dj.sect != 0) {
        if (!move_window(fs, dj.sect)) {
            return FR_READ_ERROR;
        }
        const u32 at = dj.index * DIR_Size;
        const u32 n = fs->upcase_size - at < SECTOR_SIZE ? fs->upcase_size - at : SECTOR_SIZE;
        if (!take(fs->win, n)) {
            break;
        }
        if (chain_step(&dj, ENTRIES_PER_SECTOR) != FR_OK) {
            return FR_NO_FAT_VOLUME;
        }
    }
    return FR_OK;
}

// Checks the up-case table against the checksum of its entry, and whether it maps ASCII as
// ASCII's own letters (so that names in ASCII need not read it again). FR_OK,
// FR_NO_FAT_VOLUME (a wrong checksum, a damaged chain), FR_READ_ERROR.
FRESULT check_upcase(FATFS* fs, u32 checksum) {
    u32 sum = 0;
    bool ascii = true;
    const auto ascii_upper = [](u32 cp) { return cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp; };
    auto decoder = upcase_decoder(
        [&](u32 cp, u16 upper) { ascii = ascii && (cp >= 0x80 || upper == ascii_upper(cp)); },
        [&](u32 first, u32 count) { ascii = ascii && (first > 'z' || first + count <= 'a'); });
    bool odd = false;
    u8 low = 0;
    const FRESULT res = upcase_sectors(fs, [&](const u8* bytes, u32 n) {
        for (u32 i = 0; i < n; ++i) {
            sum = sum32(sum, bytes[i]);
            if (odd) {
                decoder.unit(static_cast<u16>(low | bytes[i] << 8));
            }
            low = bytes[i];
            odd = !odd;
        }
        return true;
    });
    if (res != FR_OK) {
        return res;
    }
    if (sum != checksum) {
        return FR_NO_FAT_VOLUME;
    }
    // Lower-case letters after the table's end are their own upper case.
    fs->upcase_ascii = ascii && decoder.cp > 'z';
    return FR_OK;
}

// Puts units[0 .. n), n at most NAME_MAX, into upper case through the volume's up-case table.
// FR_OK, or the failure of reading the table.
FRESULT upcase(FATFS* fs, char16_t* units, u32 n) {
    u32 low = 0xFFFF;
    u32 high = 0;
    for (u32 i = 0; i < n; ++i) {
        low = units[i] < low ? units[i] : low;
        high = units[i] > high ? units[i] : high;
    }
    if (high < 0x80 && fs->upcase_ascii) {
        for (u32 i = 0; i < n; ++i) {
            if (units[i] >= u'a' && units[i] <= u'z') {
                units[i] = static_cast<char16_t>(units[i] - u'a' + u'A');
            }
        }
        return FR_OK;
    }
    // Each unit takes the upper case of the code point it was: a unit changed once is not
    // changed again when the table comes to the code point it became.
    u32 changed[(NAME_MAX + 31) / 32] = {};
    auto decoder = upcase_decoder(
        [&](u32 cp, u16 upper) {
            if (cp < low || cp > high || upper == cp) {
                return;
            }
            for (u32 i = 0; i < n; ++i) {
                if (units[i] == cp && (changed[i / 32] >> i % 32 & 1) == 0) {
                    units[i] = upper;
                    changed[i / 32] |= 1u << i % 32;
                }
            }
        },
        [](u32, u32) {});
    bool odd = false;
    u8 lo = 0;
    return upcase_sectors(fs, [&](const u8* bytes, u32 count) {
        for (u32 i = 0; i < count; ++i) {
            if (odd) {
                decoder.unit(static_cast<u16>(lo | bytes[i] << 8));
            }
            lo = bytes[i];
            odd = !odd;
        }
        return decoder.cp <= high; // the code points after the name's are not needed
    });
}

// The name hash of an entry set: the 16-bit checksum of the up-cased name's bytes, each unit
// low byte first.
u16 name_hash(const char16_t* units, u32 n) {
    u16 hash = 0;
    for (u32 i = 0; i < n; ++i) {
        hash = sum16(hash, static_cast<u8>(units[i] & 0xFF));
        hash = sum16(hash, static_cast<u8>(units[i] >> 8));
    }
    return hash;
}

// --- Entry sets ----------------------------------------------------------------------------

// What an entry set says of its file or directory.
struct SetInfo {
    u16 attributes;
    u32 modified; // timestamp: date << 16 | time, as FAT's fields, in local time
    u32 name_length;
    u16 name_hash;
    u32 first_cluster;
    bool nofat;
    u64 valid_length;
    u64 data_length;
};

bool is_directory(const SetInfo& set) {
    return (set.attributes & AM_DIR) != 0;
}

// Finds the next sound entry set from dj's position, leaving dj after it, with its facts in
// set and its name, NUL-terminated, in name (room for NAME_MAX + 1 units). Entries that begin
// no set, and sets that are not sound (a wrong set checksum, a secondary count out of bounds or
// past the directory's end, a missing stream extension or name entry, a name of no units or one
// holding a character names may not hold, a critical secondary entry this reader does not
// know), are skipped: the listing goes on with the entry after what was read of them. FR_OK
// with *found false at the end of the directory; FR_READ_ERROR.
FRESULT next_set(FATDIR* dj, SetInfo* set, char16_t* name, bool* found) {
    *found = false;
    while (dj->err == FR_OK && dj->sect != 0) {
        const u8* e = chain_entry(dj);
        if (e == nullptr) {
            break;
        }
        if (e[0] == TYPE_END) {
            dj->sect = 0;
            break;
        }
        if (e[0] != TYPE_FILE) {
            chain_step(dj, 1);
            continue;
        }
        const u32 secondaries = e[FE_SecondaryCount];
        const u16 stored_sum = load_le16(e + FE_SetChecksum);
        set->attributes = load_le16(e + FE_FileAttributes);
        set->modified = load_le32(e + FE_LastModifiedTimestamp);
        u16 sum = 0;
        for (u32 i = 0; i < DIR_Size; ++i) {
            if (i != FE_SetChecksum && i != FE_SetChecksum + 1) {
                sum = sum16(sum, e[i]);
            }
        }
        if (secondaries < MIN_SECONDARIES || secondaries > MAX_SECONDARIES) {
            chain_step(dj, 1);
            continue;
        }
        bool sound = true;
        u32 name_entries = 0;
        for (u32 k = 1; k <= secondaries && sound; ++k) {
            if (chain_step(dj, 1) != FR_OK || dj->sect == 0 || (e = chain_entry(dj)) == nullptr) {
                return static_cast<FRESULT>(dj->err); // the set runs past the directory's end
            }
            const u8 type = e[0];
            if ((type & (TYPE_IN_USE | TYPE_SECONDARY)) != (TYPE_IN_USE | TYPE_SECONDARY)) {
                sound = false; // this entry is no part of the set: the listing goes on from it
                break;
            }
            if (k == 1) {
                set->name_length = e[SE_NameLength];
                set->name_hash = load_le16(e + SE_NameHash);
                set->nofat = (e[SE_GeneralSecondaryFlags] & FLAG_NO_FAT_CHAIN) != 0;
                set->valid_length = load_le64(e + SE_ValidDataLength);
                set->first_cluster = load_le32(e + SE_FirstCluster);
                set->data_length = load_le64(e + SE_DataLength);
                name_entries = (set->name_length + NAME_UNITS_PER_ENTRY - 1) / NAME_UNITS_PER_ENTRY;
                sound =
                    type == TYPE_STREAM && set->name_length != 0 && name_entries <= secondaries - 1;
            } else if (k <= 1 + name_entries) {
                sound = type == TYPE_NAME;
                for (u32 j = 0; j < NAME_UNITS_PER_ENTRY && sound; ++j) {
                    const u32 at = (k - 2) * NAME_UNITS_PER_ENTRY + j;
                    if (at < set->name_length) {
                        name[at] = static_cast<char16_t>(load_le16(e + FN_FileName + 2 * j));
                        sound = !forbidden_long_char(name[at]);
                    }
                }
            } else {
                sound = (type & TYPE_BENIGN) != 0;
            }
            for (u32 i = 0; i < DIR_Size; ++i) {
                sum = sum16(sum, e[i]);
            }
        }
        if (!sound) {
            continue;
        }
        if (chain_step(dj, 1) != FR_OK) {
            return FR_READ_ERROR;
        }
        if (sum == stored_sum) {
            name[set->name_length] = u'\0';
            *found = true;
            return FR_OK;
        }
    }
    return static_cast<FRESULT>(dj->err);
}

// Fills info from set and its name.
void set_fileinfo(const SetInfo& set, const char16_t* name, FILINFO* info) {
    info->fsize = set.data_length > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<u32>(set.data_length);
    info->fdate = static_cast<u16>(set.modified >> 16);
    info->ftime = static_cast<u16>(set.modified);
    info->fattrib = static_cast<u8>(set.attributes & (AM_RDO | AM_HID | AM_SYS | AM_DIR | AM_ARC));
    info->fname[0] = '\0';
    if (name != info->lfname) {
        std::memcpy(info->lfname, name, (set.name_length + 1) * sizeof(char16_t));
    }
}

// Positions dj at the first entry of the directory of set. FR_OK; FR_READ_ERROR for damage: a
// valid data length above the data length, a size above the most a directory holds, a first
// cluster out of range.
FRESULT dir_rewind(FATDIR* dj, FATFS* fs, const SetInfo& set) {
    if (set.valid_length > set.data_length || set.data_length > MAX_DIR_BYTES) {
        return FR_READ_ERROR;
    }
    return chain_rewind(dj, fs, set.first_cluster, static_cast<u32>(set.valid_length), set.nofat);
}

// --- Paths ---------------------------------------------------------------------------------
// The elements "." and ".." are taken by the path's own text, as exFAT directories hold no
// entries for them: "." stays, ".." undoes the element before it (which is then not looked up),
// and ".." at the root names nothing, as the root of a FAT volume has no ".." entry.

// The end of the path element at p: the '/' or NUL after it.
const char* element_end(const char* p) {
    while (*p != '/' && *p != '\0') {
        ++p;
    }
    return p;
}

bool is_dot(const char* p, const char* end, u32 dots) {
    return end - p == static_cast<std::ptrdiff_t>(dots) && p[0] == '.' && p[dots - 1] == '.';
}

// True when a later ".." of the path undoes the element that ends at end.
bool undone(const char* end) {
    u32 depth = 0;
    for (const char* p = end; *p == '/' && p[1] != '\0';) {
        const char* q = element_end(++p);
        if (is_dot(p, q, 2)) {
            if (depth == 0) {
                return true;
            }
            --depth;
        } else if (!is_dot(p, q, 1)) {
            ++depth;
        }
        p = q;
    }
    return false;
}

// Finds in dj's directory the entry set named as the path element [p, end), compared through
// the up-case table: the name hash first, then the names. FR_OK with *found and the set's facts
// and stored name; FR_INVALID_NAME for an element that is no UTF-8, longer than NAME_MAX units
// or holding a character names may not hold; FR_READ_ERROR.
FRESULT find_name(FATDIR* dj, const char* p, const char* end, SetInfo* set, char16_t* name,
                  bool* found) {
    *found = false;
    char16_t wanted[NAME_MAX + 1] = {};
    u32 n = 0;
    while (p < end) {
        const s32 cp = utf8_next(&p);
        if (cp < 0 || n + (cp >= 0x10000 ? 2 : 1) > NAME_MAX) {
            return FR_INVALID_NAME;
        }
        n += utf16_put(cp, wanted + n);
        if (forbidden_long_char(wanted[n - 1])) {
            return FR_INVALID_NAME;
        }
    }
    char16_t upper[NAME_MAX + 1];
    std::memcpy(upper, wanted, n * sizeof(char16_t));
    if (const FRESULT res = upcase(dj->fs, upper, n); res != FR_OK) {
        return res;
    }
    const u16 hash = name_hash(upper, n);
    for (;;) {
        if (const FRESULT res = next_set(dj, set, name, found); res != FR_OK || !*found) {
            return res;
        }
        if (set->name_length != n || set->name_hash != hash) {
            continue;
        }
        if (std::memcmp(name, wanted, n * sizeof(char16_t)) == 0) {
            return FR_OK;
        }
        char16_t other[NAME_MAX + 1];
        std::memcpy(other, name, n * sizeof(char16_t));
        if (const FRESULT res = upcase(dj->fs, other, n); res != FR_OK) {
            return res;
        }
        if (std::memcmp(other, upper, n * sizeof(char16_t)) == 0) {
            return FR_OK;
        }
    }
}

// Finds the entry of path from the root. FR_OK with set and name (room for NAME_MAX + 1 units)
// holding it, or with *root true when path names the root; FR_NO_FILE, FR_NO_PATH,
// FR_INVALID_NAME, FR_READ_ERROR.
FRESULT follow_path(FATFS* fs, const char* path, SetInfo* set, char16_t* name, bool* root) {
    if (path == nullptr) {
        return FR_INVALID_NAME;
    }
    if (*path == '/') {
        ++path;
    }
    *root = true;
    FATDIR dj;
    root_rewind(&dj, fs);
    u32 pending = 0; // elements skipped, each undone by a ".." still to come
    while (*path != '\0') {
        const char* end = element_end(path);
        if (end == path) {
            return FR_INVALID_NAME;
        }
        if (is_dot(path, end, 2)) {
            if (pending == 0) {
                return *end == '\0' ? FR_NO_FILE : FR_NO_PATH;
            }
            --pending;
        } else if (undone(end)) {
            ++pending;
        } else if (!is_dot(path, end, 1)) {
            if (!*root) {
                if (const FRESULT res = dir_rewind(&dj, fs, *set); res != FR_OK) {
                    return res;
                }
            }
            bool found = false;
            if (const FRESULT res = find_name(&dj, path, end, set, name, &found); res != FR_OK) {
                return res;
            }
            if (!found) {
                return *end == '\0' ? FR_NO_FILE : FR_NO_PATH;
            }
            *root = false;
        }
        path = end;
        if (*path == '/') {
            ++path;
            // Whatever follows, even nothing, is looked up in this element: a directory.
            if (!*root && !is_directory(*set)) {
                return FR_NO_PATH;
            }
        }
    }
    return FR_OK;
}

} // namespace

bool exfat_boot_sector(const u8* b) {
    return std::memcmp(b + BS_FileSystemName, "EXFAT   ", 8) == 0 && b[BS_BootSignature] == 0x55 &&
           b[BS_BootSignature + 1] == 0xAA;
}

FRESULT exfat_mount(FATFS* fs, u32 base) {
    const u8* b = fs->win;
    for (u32 i = BS_MustBeZero; i < BS_MustBeZeroEnd; ++i) {
        if (b[i] != 0) {
            return FR_NO_FAT_VOLUME;
        }
    }
    const u64 volume_length = load_le64(b + BS_VolumeLength);
    const u32 fat_offset = load_le32(b + BS_FatOffset);
    const u32 fat_length = load_le32(b + BS_FatLength);
    const u32 heap = load_le32(b + BS_ClusterHeapOffset);
    const u32 count = load_le32(b + BS_ClusterCount);
    const u32 root = load_le32(b + BS_FirstClusterOfRootDirectory);
    const u32 shift = b[BS_SectorsPerClusterShift];
    const u32 fats = b[BS_NumberOfFats];
    const u32 active = load_le16(b + BS_VolumeFlags) & 1;
    // Sectors of 512 bytes only, as on FAT; revision 1.x; one or two FATs, the active one of
    // them; the FAT after the boot regions with an entry for every cluster; the heap after the
    // FATs and within the volume; every sector numbered in 32 bits.
    if (b[BS_BytesPerSectorShift] != SECTOR_SHIFT || shift > MAX_CLUSTER_SHIFT ||
        b[BS_FileSystemRevision + 1] != 1 || fats < 1 || fats > 2 || active >= fats ||
        fat_offset < BOOT_REGION_SECTORS || count == 0 || count > MAX_CLUSTER_COUNT ||
        (u64{count} + 2) * 4 > u64{fat_length} * SECTOR_SIZE ||
        u64{fat_offset} + u64{fat_length} * fats > heap ||
        u64{heap} + (u64{count} << shift) > volume_length ||
        u64{base} + volume_length > 0x100000000u) {
        return FR_NO_FAT_VOLUME;
    }

    // The boot checksum of sectors 0-10, without the volume flags and the percentage in use
    // (which change while the volume is in use), repeated over sector 11.
    u32 sum = 0;
    for (u32 s = 0; s < BOOT_CHECKSUMMED_SECTORS; ++s) {
        if (!move_window(fs, base + s)) {
            return FR_READ_ERROR;
        }
        for (u32 i = 0; i < SECTOR_SIZE; ++i) {
            if (s != 0 ||
                (i != BS_VolumeFlags && i != BS_VolumeFlags + 1 && i != BS_PercentInUse)) {
                sum = sum32(sum, fs->win[i]);
            }
        }
    }
    if (!move_window(fs, base + BOOT_CHECKSUMMED_SECTORS)) {
        return FR_READ_ERROR;
    }
    for (u32 i = 0; i < SECTOR_SIZE; i += 4) {
        if (load_le32(fs->win + i) != sum) {
            return FR_NO_FAT_VOLUME;
        }
    }

    fs->csize_shift = static_cast<u8>(shift);
    fs->n_clusters = count;
    fs->fatbase = base + fat_offset + active * fat_length;
    fs->database = base + heap;
    fs->dirbase = root;
    if (!valid_cluster(fs, root)) {
        return FR_NO_FAT_VOLUME;
    }

    // The up-case table's entry, among the first of the root directory.
    FATDIR dj;
    root_rewind(&dj, fs);
    const u8* e = nullptr;
    while (dj.sect != 0) {
        if ((e = chain_entry(&dj)) == nullptr) {
            return FR_READ_ERROR;
        }
        if (e[0] == TYPE_UPCASE || e[0] == TYPE_END) {
            break;
        }
        if (chain_step(&dj, 1) != FR_OK) {
            return FR_NO_FAT_VOLUME;
        }
    }
    if (dj.sect == 0 || e[0] != TYPE_UPCASE) {
        return FR_NO_FAT_VOLUME;
    }
    const u64 table_size = load_le64(e + UP_DataLength);
    fs->upcase_clust = load_le32(e + UP_FirstCluster);
    fs->upcase_size = static_cast<u32>(table_size);
    if (table_size == 0 || table_size > MAX_UPCASE_BYTES || !valid_cluster(fs, fs->upcase_clust)) {
        return FR_NO_FAT_VOLUME;
    }
    if (const FRESULT res = check_upcase(fs, load_le32(e + UP_TableChecksum)); res != FR_OK) {
        return res;
    }
    fs->fs_type = FS_EXFAT;
    return FR_OK;
}

FRESULT exfat_opendir(FATFS* fs, FATDIR* dir, const char* path) {
    SetInfo set;
    char16_t name[NAME_MAX + 1];
    bool root = false;
    FRESULT res = follow_path(fs, path, &set, name, &root);
    if (res != FR_OK) {
        return res;
    }
    if (root) {
        root_rewind(dir, fs);
        return FR_OK;
    }
    if (!is_directory(set)) {
        return FR_NO_FILE;
    }
    res = dir_rewind(dir, fs, set);
    if (res != FR_OK) {
        dir->fs = nullptr;
    }
    return res;
}

FRESULT exfat_readdir(FATDIR* dir, FILINFO* info) {
    SetInfo set;
    bool found = false;
    const FRESULT res = next_set(dir, &set, info->lfname, &found);
    if (res != FR_OK || !found) {
        info->lfname[0] = u'\0';
        return res;
    }
    set_fileinfo(set, info->lfname, info);
    return FR_OK;
}

FRESULT exfat_stat(FATFS* fs, const char* path, FILINFO* info) {
    SetInfo set;
    char16_t name[NAME_MAX + 1];
    bool root = false;
    if (const FRESULT res = follow_path(fs, path, &set, name, &root); res != FR_OK) {
        return res;
    }
    // The root directory has no entry to describe it.
    if (root) {
        return FR_INVALID_NAME;
    }
    set_fileinfo(set, name, info);
    return FR_OK;
}

FRESULT exfat_open(FATFS* fs, FIL* file, const char* path, u8 mode) {
    SetInfo set;
    char16_t name[NAME_MAX + 1];
    bool root = false;
    if (const FRESULT res = follow_path(fs, path, &set, name, &root); res != FR_OK) {
        return res;
    }
    if (root || is_directory(set)) {
        return FR_NO_FILE;
    }
    // The file object's size is 32-bit: a larger file is listed, not opened.
    if (set.data_length > 0xFFFFFFFF) {
        return FR_NOT_OPENED;
    }
    if (set.valid_length > set.data_length) {
        return FR_READ_ERROR;
    }
    file_start(file, fs, mode, static_cast<u32>(set.data_length),
               static_cast<u32>(set.valid_length), set.first_cluster);
    file->nofat = set.nofat;
    return FR_OK;
}

bool exfat_enter_cluster(FIL* file, u32 index, u32 last) {
    FATFS* fs = file->fs;
    const u32 clust = file->sclust;
    if (file->nofat) {
        if (!valid_cluster(fs, clust) || index > fs->n_clusters + 1 - clust) {
            return false;
        }
        file->clust = clust + index;
        return true;
    }
    return chain_enter(file, index, last, fat_link);
}
