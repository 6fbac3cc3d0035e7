// Card images made at test time with dosfstools and mtools, and what mtools says about them:
// the reference the FAT kit and the sdcard tool are compared with.
#pragma once

#include "platform/gctypes.h"

#include <map>
#include <string>
#include <vector>

namespace mtools_test {

// The text a shell command wrote to standard output. A command that fails fails the test.
std::string run(const std::string& command);
// s in single quotes for the shell.
std::string quote(const std::string& s);

// A directory of the running test's own, removed with it.
class WorkDir {
  public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }
    // Writes bytes to the file at relative path name (directories made as needed); returns its
    // full path.
    std::string write(const std::string& name, const std::vector<u8>& bytes) const;

  private:
    std::string path_;
};

// A card image formatted by mkfs.fat, with a partition table made by sfdisk when partitioned
// (the volume then starts at 1 MiB, in the first entry), labelled CARD.
class McImage {
  public:
    McImage(const std::string& path, int fat_bits, bool partitioned, u32 mib,
            const std::string& mkfs_options = "");
    const std::string& path() const { return path_; }
    // The image as mtools names it ("-i file" or "-i file@@1M").
    std::string drive() const;
    // Runs an mtools command with this image: mtool("mcopy", "a b ::/X/").
    std::string mtool(const std::string& command, const std::string& args) const;
    // Bytes per cluster, and the bytes free, as minfo and mdir give them.
    u32 cluster_bytes() const;
    u64 free_bytes() const;

  private:
    std::string path_;
    bool partitioned_;
};

// Text converted from one character set to another by the C library (iconv names: "UTF-8",
// "UTF-16LE", "CP850"). A conversion that fails fails the test.
std::string convert(const std::string& text, const char* from, const char* to);
// The UTF-16 units of UTF-8 text, and the UTF-8 of short-name bytes in code page 850, as mtools
// shows them.
std::u16string utf16_of(const std::string& utf8);
std::string utf8_of_oem(const std::string& cp850);

// One entry as mdir lists it.
struct MdirEntry {
    std::string short_name; // the 8.3 name as stored (upper case), "NAME.EXT" or "NAME", in
                            // UTF-8 from code page 850
    std::string long_name;  // UTF-8; empty without a long-name entry
    std::string shown;      // the name mtools uses in paths: the long one, else the short one
                            // in the case mdir shows it
    bool dir = false;
    u32 size = 0;
    std::string date; // YYYY-MM-DD
    std::string time; // HH:MM
};

// The listing of `mdir -a -/`: each directory by its path as mdir names it ("::/", "::/SUB",
// "::/Long Dir") with its entries in directory order.
std::map<std::string, std::vector<MdirEntry>> parse_mdir(const std::string& text);
// mtools' path of entry shown in the directory at dir ("::/" or "::/SUB").
std::string child_path(const std::string& dir, const std::string& shown);

// Attribute bits (read-only 0x01, hidden 0x02, system 0x04, archive 0x20) of the entries that
// `mattrib` lists, by their mtools path.
std::map<std::string, u8> parse_mattrib(const std::string& text);

} // namespace mtools_test
