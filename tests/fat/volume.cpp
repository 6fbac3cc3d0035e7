/*
 * Builds a FAT card image in one byte vector and runs a simulated machine on a saved copy of it.
 * The Volume constructor must settle the geometry before it sizes the vector, and size the vector
 * before it writes the boot sector and the FATs. After that, add_file and add_dir take clusters
 * from alloc, link them through the FAT setters and record them with add_entry. The pointers
 * handed out point into the vector, so they hold until it is resized. Card saves the volume once,
 * so later changes to the Volume do not reach the machine.
 */
#include "volume.h"

#include "platform/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fat_test {

namespace {

// Data clusters of each type's test volume: well inside the type's range of cluster counts.
u32 cluster_count(FatType type) {
    switch (type) {
    case FatType::Fat12:
        return 2000;
    case FatType::Fat16:
        return 8000;
    case FatType::Fat32:
        return 66000;
    }
    return 0;
}

} // namespace

Volume::Volume(FatType type, u32 start, u8 sectors_per_cluster, u32 clusters)
    : type_(type), start_(start), spc_(sectors_per_cluster),
      clusters_(clusters != 0 ? clusters : cluster_count(type)) {
    const bool fat32 = type == FatType::Fat32;
    reserved_ = fat32 ? 32 : 1;
    root_entries_ = type == FatType::Fat12 ? 64 : type == FatType::Fat16 ? 512 : 0;
    const u32 top = clusters_ + 1;
    // Room for entries 0 to top. With 2000 FAT12 clusters top is 2001, whose entry starts at byte
    // 3001 and ends at 3002: 3003 bytes, rounded up to 6 sectors.
    const u32 fat_bytes = type == FatType::Fat12 ? top * 3 / 2 + 2 : (top + 1) * (fat32 ? 4 : 2);
    fat_size_ = (fat_bytes + 511) / 512;
    data_start_ = reserved_ + 2 * fat_size_ + root_entries_ * 32 / 512;
    const u32 total = data_start_ + clusters_ * spc_;
    card_.assign(u64{start_ + total} * 512, 0);
    // On FAT32 cluster 2 is already the root directory, so handing out starts at 3.
    next_free_ = fat32 ? 3 : 2;

    u8* b = sector(0);
    const u8 jump[] = {0xEB, static_cast<u8>(fat32 ? 0x58 : 0x3C), 0x90};
    std::memcpy(b, jump, 3);
    std::memcpy(b + 3, "TESTFAT ", 8);
    store_le16(b + 11, 512);
    b[13] = static_cast<u8>(spc_);
    store_le16(b + 14, static_cast<u16>(reserved_));
    b[16] = 2;
    store_le16(b + 17, static_cast<u16>(root_entries_));
    // The total goes into one of two fields and the other stays 0: the 16-bit one when it fits,
    // the 32-bit one for larger volumes and for FAT32.
    if (total < 0x10000 && !fat32) {
        store_le16(b + 19, static_cast<u16>(total));
    } else {
        store_le32(b + 32, total);
    }
    b[21] = 0xF8;
    if (fat32) {
        store_le32(b + 36, fat_size_);
        store_le32(b + 44, 2); // root cluster
        store_le16(b + 48, 1); // FSInfo sector
    } else {
        store_le16(b + 22, static_cast<u16>(fat_size_));
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    // Entry 0 repeats the media byte 0xF8 in its low bits; the setter cuts the value to the width,
    // so FAT12 stores 0xFF8 and FAT16 0xFFF8.
    set_fat(0, 0x0FFFFFF8);
    set_fat(1, end_mark());
    if (fat32) {
        set_fat(2, end_mark());
    }

    // With start 0 the card's first sector is the boot sector itself, so there is no place for a
    // partition table.
    if (start_ != 0) {
        u8* mbr = card_sector(0);
        u8* entry = mbr + 446;
        entry[4] = type == FatType::Fat12 ? 0x01 : type == FatType::Fat16 ? 0x06 : 0x0C;
        store_le32(entry + 8, start_);
        store_le32(entry + 12, total);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
    }
}

u8* Volume::card_sector(u32 n) {
    if (u64{n} * 512 + 512 > card_.size()) {
        throw std::out_of_range("sector " + std::to_string(n) + " is beyond the test card");
    }
    return card_.data() + u64{n} * 512;
}

u8* Volume::sector(u32 n) {
    return card_sector(start_ + n);
}

u32 Volume::end_mark() const {
    switch (type_) {
    case FatType::Fat12:
        return 0xFFF;
    case FatType::Fat16:
        return 0xFFFF;
    case FatType::Fat32:
        return 0x0FFFFFFF;
    }
    return 0;
}

u32 Volume::bad_mark() const {
    return end_mark() - 8;
}

// Finds where an entry begins. FAT12 packs two entries into three bytes: cluster 2 starts at byte
// 3, cluster 3 at byte 4, sharing that byte. The offset is added after the sector lookup, so c
// must not exceed max_cluster().
u8* Volume::fat_entry(u32 copy, u32 c, u32* width) {
    const u32 offset = type_ == FatType::Fat12   ? c + c / 2
                       : type_ == FatType::Fat16 ? c * 2
                                                 : c * 4;
    *width = type_ == FatType::Fat12 ? 12 : type_ == FatType::Fat16 ? 16 : 32;
    // Whole FAT copies lie one after the other, so an entry may run into the next sector.
    return sector(fat_sector(copy)) + offset;
}

// Reads copy 0 alone, so a value put only into copy 1 does not show here. An odd FAT12 cluster has
// the upper 12 bits of its two bytes, an even one the lower 12.
u32 Volume::fat(u32 c) const {
    u32 width = 0;
    const u8* p = const_cast<Volume*>(this)->fat_entry(0, c, &width);
    switch (width) {
    case 12:
        return (c & 1) != 0 ? load_le16(p) >> 4 : load_le16(p) & 0xFFF;
    case 16:
        return load_le16(p);
    default:
        return load_le32(p) & 0x0FFFFFFF;
    }
}

void Volume::set_fat_in_copy(u32 copy, u32 c, u32 value) {
    u32 width = 0;
    u8* p = fat_entry(copy, c, &width);
    switch (width) {
    case 12: {
        // The four bits that belong to the neighbouring entry are kept; writing all 16 would
        // damage that cluster's link.
        const u16 old = load_le16(p);
        const u16 v = static_cast<u16>(value & 0xFFF);
        store_le16(p, (c & 1) != 0 ? static_cast<u16>((old & 0x000F) | v << 4)
                                   : static_cast<u16>((old & 0xF000) | v));
        break;
    }
    case 16:
        store_le16(p, static_cast<u16>(value));
        break;
    default:
        // A FAT32 entry has 28 bits of value; the top four stay as they were.
        store_le32(p, (load_le32(p) & 0xF0000000) | (value & 0x0FFFFFFF));
        break;
    }
}

void Volume::set_fat(u32 c, u32 value) {
    set_fat_in_copy(0, c, value);
    set_fat_in_copy(1, c, value);
}

void Volume::chain(const std::vector<u32>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i) {
        set_fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : end_mark());
        // Keeps alloc clear of clusters chosen by hand: after chain({5, 9}) it hands out 10 or
        // higher, and unused ones below are passed over.
        next_free_ = std::max(next_free_, clusters[i] + 1);
    }
}

u32 Volume::alloc() {
    const u32 c = next_free_++;
    if (c > max_cluster()) {
        throw std::out_of_range("the test volume is full");
    }
    set_fat(c, end_mark());
    // add_entry takes a zero first byte for a free slot, so a cluster that grows a directory must
    // start out zeroed.
    std::memset(cluster(c), 0, cluster_bytes());
    return c;
}

u8* Volume::add_entry(u32 dir, const char* name11, u8 attr, u32 first_cluster, u32 size) {
    u8* e = nullptr;
    if (dir == 0 && type_ != FatType::Fat32) {
        u8* root = sector(root_sector());
        for (u32 i = 0; i < root_entries_ && e == nullptr; ++i) {
            if (root[i * 32] == 0) {
                e = root + i * 32;
            }
        }
        if (e == nullptr) {
            throw std::out_of_range("the root directory is full");
        }
    } else {
        u32 c = dir == 0 ? 2 : dir;
        for (;;) {
            u8* bytes = cluster(c);
            for (u32 i = 0; i < cluster_bytes() && e == nullptr; i += 32) {
                if (bytes[i] == 0) {
                    e = bytes + i;
                }
            }
            if (e != nullptr) {
                break;
            }
            // A bad mark ends the chain here just as an end mark does, and the new cluster is
            // linked in its place.
            if (fat(c) >= bad_mark()) {
                const u32 more = alloc();
                set_fat(c, more);
                c = more;
            } else {
                c = fat(c);
            }
        }
    }
    std::memcpy(e, name11, 11);
    e[11] = attr;
    // The cluster number is split in two halves: 66001 (0x101D1) stores 1 here and 0x01D1 at byte
    // 26.
    store_le16(e + 20, static_cast<u16>(first_cluster >> 16));
    store_le16(e + 22, kTime);
    store_le16(e + 24, kDate);
    store_le16(e + 26, static_cast<u16>(first_cluster));
    store_le32(e + 28, size);
    return e;
}

// A name of 20 units takes two entries: first number 2, marked 0x42, with units 13 to 19, a NUL
// and five 0xFFFF, then number 1 with units 0 to 12. A name of exactly 13 units fills its entry
// and gets no NUL; an empty name adds nothing.
std::vector<u8*> Volume::add_long_name(u32 dir, const std::u16string& name, const char* name11) {
    u8 sum = 0;
    for (int i = 0; i < 11; ++i) {
        // Rotates the sum right by one bit, then adds the next name byte, modulo 256.
        sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + static_cast<u8>(name11[i]));
    }
    static constexpr u8 kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const u32 count = static_cast<u32>(name.size() + 12) / 13;
    std::vector<u8*> entries;
    for (u32 seq = count; seq >= 1; --seq) {
        // The blank name only claims the slot. The entry is then cleared of the date and time, and
        // its non-zero number keeps the slot taken for the next call.
        u8* e = add_entry(dir, "           ", 0x0F, 0, 0);
        std::memset(e, 0, 32);
        e[0] = static_cast<u8>(seq | (seq == count ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        for (u32 k = 0; k < 13; ++k) {
            const size_t i = (seq - 1) * 13 + k;
            store_le16(e + kUnitOffsets[k], i < name.size()    ? name[i]
                                            : i == name.size() ? u'\0'
                                                               : u'\xFFFF');
        }
        entries.push_back(e);
    }
    return entries;
}

u32 Volume::add_dir(u32 parent, const char* name11) {
    const u32 c = alloc();
    add_entry(parent, name11, 0x10, c, 0);
    add_entry(c, ".          ", 0x10, c, 0);
    // A parent of 0 is stored as it is, so on FAT32 too ".." of a first-level directory says 0,
    // not cluster 2.
    add_entry(c, "..         ", 0x10, parent, 0);
    return c;
}

// With 512-byte clusters, 1200 bytes take three, the last holding 176. Empty data with no clusters
// given leaves first cluster 0. Given clusters are all chained, even past the data; if they are
// too few, the rest of the data is not stored, but the entry still has the full size.
u8* Volume::add_file(u32 dir, const char* name11, const std::vector<u8>& data,
                     std::vector<u32> clusters) {
    const u32 bytes = cluster_bytes();
    if (clusters.empty()) {
        for (u32 i = 0; i < (data.size() + bytes - 1) / bytes; ++i) {
            clusters.push_back(alloc());
        }
    }
    chain(clusters);
    for (size_t i = 0; i < clusters.size(); ++i) {
        const size_t from = i * bytes;
        if (from < data.size()) {
            std::memcpy(cluster(clusters[i]), data.data() + from,
                        std::min<size_t>(bytes, data.size() - from));
        }
    }
    const u32 first = clusters.empty() ? 0 : clusters.front();
    return add_entry(dir, name11, 0x20, first, static_cast<u32>(data.size()));
}

void Volume::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Goes by whole sectors, so the size of the image must stay a multiple of 512.
    for (size_t at = 0; at < card_.size(); at += 512) {
        const u8* s = card_.data() + at;
        if (std::any_of(s, s + 512, [](u8 b) { return b != 0; })) {
            out.seekp(static_cast<std::streamoff>(at));
            out.write(reinterpret_cast<const char*>(s), 512);
        }
    }
    out.close();
    // Zero sectors at the end were never written, so the file is stretched to the card's size,
    // after the close has flushed it.
    std::filesystem::resize_file(path, card_.size());
}

Card::Card(const Volume& volume, sim::ios::SdConfig config) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    path_ = testing::TempDir() + "fat-" + test->test_suite_name() + "-" + test->name() + "-" +
            std::to_string(getpid()) + ".img";
    // Names of parameterized tests contain slashes, which would name directories that do not
    // exist; those of the temporary directory itself stay.
    std::replace(path_.begin() + static_cast<std::ptrdiff_t>(testing::TempDir().size()),
                 path_.end(), '/', '_');
    volume.save(path_);
    config.image = path_;
    power_on(std::move(config));
}

Card::Card() {
    power_on({});
}

void Card::power_on(sim::ios::SdConfig config) {
    machine_ = std::make_unique<support::CardMachine>(std::move(config));
}

Card::~Card() {
    // The machine goes first, so that the image is no longer in use when its file is removed.
    machine_.reset();
    if (!path_.empty()) {
        // With an error code the removal does not throw on failure, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

} // namespace fat_test
