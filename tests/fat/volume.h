// FAT volumes that the tests write field by field, so that they can damage any of them, and the
// card that holds one in the simulated console's SD slot.
#pragma once

#include "platform/gctypes.h"
#include "tests/support/card_machine.h"
#include "tests/support/text.h"

#include <memory>
#include <string>
#include <vector>

namespace fat_test {

enum class FatType { Fat12, Fat16, Fat32 };

// The time of the last write that every entry carries: 2024-05-17 13:45:30.
constexpr u16 kDate = (2024 - 1980) << 9 | 5 << 5 | 17;
constexpr u16 kTime = 13 << 11 | 45 << 5 | 30 / 2;

// A freshly formatted volume, small but of the size its type needs (FAT12 1 MiB, FAT16 4 MiB,
// FAT32 35 MiB, mostly unwritten), with two FATs and one sector per cluster unless asked.
class Volume {
  public:
    // With start, the card begins with a partition table whose first entry holds the volume
    // from sector start on. clusters: the data clusters, when not the type's own size (the
    // count that decides the type: up to 4084 FAT12, up to 65524 FAT16, FAT32 above).
    explicit Volume(FatType type, u32 start = 0, u8 sectors_per_cluster = 1, u32 clusters = 0);

    FatType type() const { return type_; }
    // The whole card image.
    std::vector<u8>& card() { return card_; }
    // Sector n of the volume (0 is its boot sector).
    u8* sector(u32 n);
    // Volume sector of a cluster's first sector, and its bytes.
    u32 cluster_sector(u32 c) const { return data_start_ + (c - 2) * spc_; }
    u8* cluster(u32 c) { return sector(cluster_sector(c)); }
    u32 cluster_bytes() const { return spc_ * 512u; }
    // Highest valid cluster number.
    u32 max_cluster() const { return clusters_ + 1; }
    // First sector of the FAT copy i, and of the FAT12/16 root region.
    u32 fat_sector(u32 i) const { return reserved_ + i * fat_size_; }
    u32 root_sector() const { return fat_sector(2); }

    // The value that ends a chain, and the one that marks a bad cluster, in this FAT's width.
    u32 end_mark() const;
    u32 bad_mark() const;
    // FAT entry of cluster c, read from and written to every copy (copy alone: that one only).
    u32 fat(u32 c) const;
    void set_fat(u32 c, u32 value);
    void set_fat_in_copy(u32 copy, u32 c, u32 value);
    // Links the clusters in order and ends the chain at the last.
    void chain(const std::vector<u32>& clusters);
    // A cluster not used yet (the lowest above every one handed out), its chain ended.
    u32 alloc();

    // Directories are named by their first cluster, 0 for the root of every type.
    // Adds an entry with an 11-byte stored name (such as "BOOT    ELF") in the first free slot
    // of dir, growing a subdirectory by a cluster when it is full. Returns the entry's bytes.
    u8* add_entry(u32 dir, const char* name11, u8 attr, u32 first_cluster, u32 size);
    // Adds the long-name set of name for short entry name11, to be added next, in the first free
    // slots of dir, as a writer stores it: last piece first, the name ended by a NUL and padded
    // with 0xFFFF, each entry with name11's checksum. Returns the entries in directory order.
    std::vector<u8*> add_long_name(u32 dir, const std::u16string& name, const char* name11);
    // A subdirectory with its "." and ".." entries; returns its cluster.
    u32 add_dir(u32 parent, const char* name11);
    // A file holding data, in the given clusters (new ones in order when empty). Returns its
    // entry.
    u8* add_file(u32 dir, const char* name11, const std::vector<u8>& data,
                 std::vector<u32> clusters = {});

    // Writes the card image to path, leaving unwritten sectors as holes.
    void save(const std::string& path) const;

  private:
    u8* card_sector(u32 n);
    u8* fat_entry(u32 copy, u32 c, u32* width);

    FatType type_;
    u32 start_;
    u32 spc_;
    u32 reserved_;
    u32 fat_size_;
    u32 root_entries_;
    u32 data_start_;
    u32 clusters_;
    u32 next_free_;
    std::vector<u8> card_;
};

// A card in the SD slot of a fresh simulated console that is current until it is gone: the
// image saved to a file of this test's own, removed with the card.
class Card {
  public:
    explicit Card(const Volume& volume, sim::ios::SdConfig config = {});
    // An empty slot.
    Card();
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    sim::Machine& machine() { return *machine_; }
    const std::string& path() const { return path_; }

  private:
    void power_on(sim::ios::SdConfig config);

    std::string path_;
    std::unique_ptr<support::CardMachine> machine_;
};

} // namespace fat_test
