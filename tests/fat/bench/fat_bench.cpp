// Benchmark of the FAT kit (run by hand: fat_bench [WORK_DIR]). On card images made by mkfs.fat
// and mcopy, through the loaders' chain (kit, disk glue, SD driver, simulated SD slot):
//  - reading a 16 MiB file in 512-byte pieces into the load buffer, as the loaders do;
//  - listing a directory of 1000 files with 8.3 names, and one of 1000 with long names (each a
//    set of four long-name entries before its short entry);
// and on the exFAT card of 512-byte clusters that the build makes with exfatprogs and exfat-fuse
// (tests/fat/make_exfat_cards.sh), its mount and the listing of its directory of 1000 files.
// For each: the sectors the kit asks of the disk glue against the least a reader needs (the
// data sectors, the FAT sectors that hold the chain, the directory sectors up to the entry or
// the end), the host time against mtools doing the same on the same image, and the time the
// simulated console's SD slot takes for the requests.
#include "../disk_spy.h"
#include "fat/fat.h"
#include "platform/memory.h"
#include "tests/support/card_machine.h"
#include "tests/support/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using fat_test::disk_spy;

namespace {

constexpr u32 kBigBytes = 16u << 20;
constexpr u32 kFiles = 1000;
constexpr u32 kLoadBuffer = 0x92000000;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Output of a shell command; exits the benchmark when it fails.
std::string run(const std::string& command) {
    std::optional<std::string> out = support::run_mtools(command);
    if (!out) {
        std::fprintf(stderr, "fat_bench: failed: %s\n", command.c_str());
        std::exit(1);
    }
    return *out;
}

// Wall time of a shell command, in milliseconds.
double timed(const std::string& command) {
    const auto start = Clock::now();
    run(command);
    return ms_since(start);
}

// The clusters of a file's chain, from mshowfat's ranges "<2-5> <9>".
std::vector<u32> chain_of(const std::string& image, const std::string& path) {
    std::vector<u32> clusters;
    std::istringstream in(run("mshowfat -i " + image + " " + path));
    std::string word;
    while (in >> word) {
        if (word.front() != '<') {
            continue;
        }
        const u32 first = static_cast<u32>(std::stoul(word.substr(1)));
        const size_t dash = word.find('-');
        const u32 last =
            dash == std::string::npos ? first : static_cast<u32>(std::stoul(word.substr(dash + 1)));
        for (u32 c = first; c <= last; ++c) {
            clusters.push_back(c);
        }
    }
    return clusters;
}

// FAT sectors that hold the entries of clusters (bits per entry: 16 or 32).
u64 fat_sectors(const std::vector<u32>& clusters, u32 bits) {
    std::set<u32> sectors;
    for (const u32 c : clusters) {
        sectors.insert(c * (bits / 8) / 512);
    }
    return sectors.size();
}

// A card image in a simulated console's slot and the kit mounted on it, its root opened; mounted
// false when the kit cannot mount it.
struct MountedCard {
    explicit MountedCard(const std::string& image) : m(card_config(image), false) {
        f_mount(0, &fs);
        FATDIR root;
        mounted = f_opendir(&root, "") == FR_OK;
        mount_sectors = disk_spy.sectors();
    }
    static sim::ios::SdConfig card_config(const std::string& image) {
        sim::ios::SdConfig sd;
        sd.image = image;
        return sd;
    }
    support::CardMachine m;
    FATFS fs;
    bool mounted = false;
    u64 mount_sectors = 0;
};

// What the kit did from a start on: the sectors it asked of the disk glue (cleared at the start),
// the host time, its part outside the glue, and the simulated SD slot's time.
struct Took {
    u64 sectors = 0;
    double ms = 0;
    double kit_ms = 0;
    double sim_ms = 0;
};
class Span {
  public:
    explicit Span(sim::Machine& m) : m_(m) { disk_spy = {}; }
    Took took() const {
        const double ms = ms_since(at_);
        return {disk_spy.sectors(), ms, ms - disk_spy.glue_ms,
                static_cast<double>(m_.clock().now_us() - sim_at_) / 1000};
    }

  private:
    sim::Machine& m_;
    u64 sim_at_ = m_.clock().now_us();
    Clock::time_point at_ = Clock::now();
};

// Entries of the open directory d to its end, and those of them with a long name.
std::pair<u32, u32> count_entries(FATDIR* d) {
    u32 entries = 0;
    u32 long_names = 0;
    FILINFO info;
    while (f_readdir(d, &info) == FR_OK && filinfo_has_entry(info)) {
        ++entries;
        long_names += info.lfname[0] != u'\0';
    }
    return {entries, long_names};
}

struct Card {
    const char* name;
    u32 fat_bits;
    u32 mib;
    const char* mkfs_options;
};

// The report lines for card. The machine routes the process's standard output into its console
// while it is on, so nothing is printed here.
std::string bench(const Card& card, const std::string& dir) {
    const std::string image = dir + "/" + card.name + ".img";
    run("truncate -s " + std::to_string(card.mib) + "M " + image);
    run("mkfs.fat -F " + std::to_string(card.fat_bits) + " " + card.mkfs_options + " " + image);
    std::vector<u8> bytes(kBigBytes);
    u32 x = 1;
    for (u8& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<u8>(x >> 16);
    }
    std::ofstream(dir + "/big.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), kBigBytes);
    std::filesystem::create_directories(dir + "/many");
    std::filesystem::create_directories(dir + "/long");
    for (u32 i = 0; i < kFiles; ++i) {
        char name[128];
        std::snprintf(name, sizeof name, "%s/many/F%04u.BIN", dir.c_str(), i);
        std::ofstream(name) << "file " << i << "\n";
        // 44 characters: four long-name entries.
        std::snprintf(name, sizeof name, "%s/long/Long file name number %04u of a thousand.bin",
                      dir.c_str(), i);
        std::ofstream(name) << "file " << i << "\n";
    }
    run("mcopy -i " + image + " " + dir + "/big.bin ::/BIG.BIN");
    run("mmd -i " + image + " ::/MANY ::/LONG");
    run("mcopy -i " + image + " " + dir + "/many/* ::/MANY/");
    run("mcopy -i " + image + " " + dir + "/long/* ::/LONG/");

    // Root entries: BIG.BIN, MANY, LONG (no label, no long names), in the root's first sector.
    const u32 bytes_per_cluster =
        512 * static_cast<u32>(std::stoul(
                  run("minfo -i " + image + " | sed -n 's/^cluster size: \\([0-9]*\\).*/\\1/p'")));
    const std::vector<u32> big_chain = chain_of(image, "::/BIG.BIN");
    const u64 read_min = kBigBytes / 512 + fat_sectors(big_chain, card.fat_bits) + 1;

    MountedCard card_in(image);
    if (!card_in.mounted) {
        return "fat_bench: the kit cannot mount " + image + "\n";
    }

    const Span reading(card_in.m);
    FIL file;
    u32 offset = 0;
    if (f_open(&file, "BIG.BIN", FA_READ) == FR_OK) {
        for (u16 got = 1; got != 0 && offset < kBigBytes;) {
            if (f_read(&file, mem_ptr(kLoadBuffer + offset, 512), 512, &got) != FR_OK) {
                break;
            }
            offset += got;
        }
        f_close(&file);
    }
    const Took read = reading.took();
    const bool same = offset == kBigBytes &&
                      std::equal(bytes.begin(), bytes.end(), mem_ptr(kLoadBuffer, kBigBytes));

    // Lists directory path, whose files have slots entries each, through the kit; the least
    // sectors: the root's first, the directory's own up to its end mark (after "." and ".."
    // and the files), and the FAT sectors of its chain.
    struct Listed {
        std::pair<u32, u32> counted; // entries, long names
        Took took;
        u64 least = 0;
        double mdir_ms = 0;
    };
    const auto list = [&](const char* path, u32 slots) {
        Listed l;
        const std::vector<u32> chain = chain_of(image, std::string("::/") + path);
        l.least = 1 + (2 + u64{kFiles} * slots) * 32 / 512 + 1 + fat_sectors(chain, card.fat_bits);
        const Span listing(card_in.m);
        FATDIR d;
        if (f_opendir(&d, path) == FR_OK) {
            l.counted = count_entries(&d);
        }
        l.took = listing.took();
        l.mdir_ms = timed("mdir -a -i " + image + " ::/" + path);
        return l;
    };
    const Listed short_names = list("MANY", 1);
    const Listed long_names = list("LONG", 5);

    const double mcopy_ms = timed("mcopy -n -i " + image + " ::/BIG.BIN " + dir + "/out.bin");

    std::string report;
    const auto add = [&report](const char* format, auto... args) {
        char line[256];
        std::snprintf(line, sizeof line, format, args...);
        report += line;
    };
    using ull = unsigned long long;
    add("%s, %u-byte clusters; mount: %llu sector\n", card.name, bytes_per_cluster,
        static_cast<ull>(card_in.mount_sectors));
    add("  read 16 MiB%s: %llu sectors, least %llu; host %.0f ms (kit alone %.1f ms), mcopy "
        "%.0f ms; SD slot %.0f ms\n",
        same ? "" : " (WRONG BYTES)", static_cast<ull>(read.sectors), static_cast<ull>(read_min),
        read.ms, read.kit_ms, mcopy_ms, read.sim_ms);
    for (const Listed* l : {&short_names, &long_names}) {
        add("  list %u entries (%u long names): %llu sectors, least %llu; host %.1f ms (kit alone "
            "%.2f ms), mdir %.1f ms; SD slot %.1f ms\n",
            l->counted.first, l->counted.second, static_cast<ull>(l->took.sectors),
            static_cast<ull>(l->least), l->took.ms, l->took.kit_ms, l->mdir_ms, l->took.sim_ms);
    }
    return report;
}

// The exFAT card's directory many/: the FAT sectors that hold the links a listing follows (all
// but the last cluster's; none for a contiguous directory) and its data sectors, from the image.
struct ExfatDir {
    u64 data_sectors = 0;
    u64 fat_sectors = 0;
};

ExfatDir exfat_many(const std::vector<u8>& img) {
    const u8* boot = img.data();
    const u32 fat = load_le32(boot + 80);
    const u32 heap = load_le32(boot + 88);
    const u32 shift = boot[109];
    const auto link = [&](u32 c) { return load_le32(img.data() + size_t{fat} * 512 + c * 4); };
    const auto cluster = [&](u32 c) {
        return img.data() + (size_t{heap} + ((c - 2) << shift)) * 512;
    };
    ExfatDir out;
    // The root's entries, cluster by cluster along its chain, to the set named "many".
    for (u32 c = load_le32(boot + 96); c != 0xFFFFFFFF; c = link(c)) {
        for (u32 i = 0; i + 64 < (512u << shift); i += 32) {
            const u8* e = cluster(c) + i;
            const u8* stream = e + 32;
            const u8* name = e + 64;
            if (e[0] != 0x85 || stream[3] != 4 || load_le16(name + 2) != 'm' ||
                load_le16(name + 4) != 'a' || load_le16(name + 6) != 'n' ||
                load_le16(name + 8) != 'y') {
                continue;
            }
            const u32 first = load_le32(stream + 20);
            const u64 bytes = load_le32(stream + 24);
            out.data_sectors = bytes / 512;
            std::set<u32> sectors;
            if ((stream[1] & 2) == 0) {
                u32 k = first;
                for (u64 n = 1; n < (bytes >> (shift + 9)); ++n, k = link(k)) {
                    sectors.insert(k / 128);
                }
            }
            out.fat_sectors = sectors.size();
            return out;
        }
    }
    return out;
}

// The report lines for the exFAT card.
std::string bench_exfat() {
    const std::string cards = EXFAT_CARDS;
    if (std::ifstream skipped(cards + "/SKIPPED"); skipped) {
        std::string reason;
        std::getline(skipped, reason);
        return "exFAT: no card (" + reason + ")\n";
    }
    const std::string image = cards + "/small.img";
    std::ifstream in(image, std::ios::binary);
    const std::vector<u8> img{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const ExfatDir many = exfat_many(img);

    MountedCard card_in(image);
    if (!card_in.mounted) {
        return "fat_bench: the kit cannot mount " + image + "\n";
    }
    FATDIR dir;
    if (f_opendir(&dir, "many") != FR_OK) {
        return "fat_bench: no directory many on " + image + "\n";
    }
    const Span listing(card_in.m);
    const u32 listed = count_entries(&dir).first;
    const Took list = listing.took();
    char report[512];
    std::snprintf(report, sizeof report,
                  "exFAT, 512-byte clusters; mount: %llu sectors\n"
                  "  list %u entries: %llu sectors, least %llu (%llu directory, %llu FAT); host "
                  "%.1f ms (kit alone %.2f ms); SD slot %.1f ms\n",
                  static_cast<unsigned long long>(card_in.mount_sectors), listed,
                  static_cast<unsigned long long>(list.sectors),
                  static_cast<unsigned long long>(many.data_sectors + many.fat_sectors),
                  static_cast<unsigned long long>(many.data_sectors),
                  static_cast<unsigned long long>(many.fat_sectors), list.ms, list.kit_ms,
                  list.sim_ms);
    return report;
}

} // namespace

int main(int argc, char** argv) {
    const std::string dir =
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "fat_bench").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const Card cards[] = {
        {"FAT16", 16, 64, "-s 4"},
        {"FAT32", 32, 512, "-s 8"},
    };
    // One process per card: the SD driver keeps the card it brought up for the process's life,
    // as on the console.
    int status = 0;
    for (const Card* card = cards; card <= std::end(cards); ++card) {
        const pid_t child = fork();
        if (child == 0) {
            const std::string report = card == std::end(cards) ? bench_exfat() : bench(*card, dir);
            std::fputs(report.c_str(), stdout);
            std::exit(report.rfind("fat_bench:", 0) == 0 ? 1 : 0);
        }
        int child_status = 1;
        if (child < 0 || waitpid(child, &child_status, 0) != child || child_status != 0) {
            status = 1;
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
