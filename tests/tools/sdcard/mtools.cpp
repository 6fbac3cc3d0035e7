/*
 * Builds FAT card images by running shell commands, and turns the text mtools prints about them
 * into values that tests can compare. McImage formats its image on construction, so its query
 * methods can then pass the drive argument to run and read the answer. Text from mdir goes through
 * parse_mdir and text from mattrib through parse_mattrib, and child_path joins a directory and an
 * entry into the key that links the two results. Failures here are recorded with EXPECT, so a
 * caller goes on with an empty or zero value.
 */
#include "mtools.h"

#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace mtools_test {

namespace {

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    // A blank column, such as the extension of a name without one, ends here; substr would throw
    // on a start of npos.
    if (b == std::string::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Byte offset of character n (UTF-8) in s, or s.size() when it has fewer.
size_t char_offset(const std::string& s, size_t n) {
    size_t at = 0;
    for (; at < s.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character, so only the others use up n. For "éa"
        // and n = 1, byte 0 lowers n to 0, byte 1 is skipped and byte 2 stops the loop.
        if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80 && n-- == 0) {
            break;
        }
    }
    return at;
}

// Characters from first to first + count - 1 of UTF-8 line s.
std::string columns(const std::string& s, size_t first, size_t count) {
    const size_t begin = char_offset(s, first);
    return s.substr(begin, char_offset(s, first + count) - begin);
}

} // namespace

std::string convert(const std::string& text, const char* from, const char* to) {
    // iconv_open takes the target set first, the reverse of this function's parameters.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "no conversion from " << from << " to " << to;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    std::string in = text;
    // A CP850 byte grows to at most three bytes of UTF-8, and a UTF-8 byte to at most two of
    // UTF-16LE, so four times the input is enough for both.
    std::string out(text.size() * 4 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t in_left = in.size();
    size_t out_left = out.size();
    const size_t done = iconv(cd, &src, &in_left, &dst, &out_left);
    iconv_close(cd);
    EXPECT_NE(done, static_cast<size_t>(-1)) << "cannot convert " << text << " to " << to;
    out.resize(out.size() - out_left);
    return out;
}

std::u16string utf16_of(const std::string& utf8) {
    const std::string bytes = convert(utf8, "UTF-8", "UTF-16LE");
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Low byte first: 0xE5 0x65 gives 0x65E5. Without the unsigned casts, a byte above 0x7F
        // would sign-extend over the other half.
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return units;
}

std::string utf8_of_oem(const std::string& cp850) {
    return convert(cp850, "CP850", "UTF-8");
}

std::string run(const std::string& command) {
    std::optional<std::string> out = support::run_mtools(command);
    EXPECT_TRUE(out) << "failed: " << command;
    return out.value_or("");
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

WorkDir::WorkDir() {
    // This is null when no test is running, so a WorkDir must be created during a test.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    // Names of parameterized tests contain slashes, which would add directory levels to the path.
    for (char& c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            c = '_';
        }
    }
    path_ = testing::TempDir() + "sdcard-" + name + "-" + std::to_string(getpid());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

WorkDir::~WorkDir() {
    std::error_code ec;
    // The error_code overload does not throw on a file system error, which would end the program
    // from a destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string WorkDir::write(const std::string& name, const std::vector<u8>& bytes) const {
    const std::filesystem::path p = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

McImage::McImage(const std::string& path, int fat_bits, bool partitioned, u32 mib,
                 const std::string& mkfs_options)
    : path_(path), partitioned_(partitioned) {
    const std::string fat = " -F " + std::to_string(fat_bits) + " -n CARD " + mkfs_options + " ";
    if (partitioned) {
        const char* type = fat_bits == 12 ? "1" : fat_bits == 16 ? "6" : "c";
        // The extra MiB holds the partition table and the gap before sector 2048. With mib = 20
        // the file is 21 MiB and mkfs.fat below gets 20480 blocks of 1 KiB.
        run("truncate -s " + std::to_string(mib + 1) + "M " + quote(path));
        run("printf 'label: dos\\nstart=2048, type=" + std::string(type) + "\\n' | sfdisk -q " +
            quote(path));
        run("mkfs.fat" + fat + "-h 2048 --offset=2048 " + quote(path) + " " +
            std::to_string(mib * 1024));
    } else {
        run("truncate -s " + std::to_string(mib) + "M " + quote(path));
        run("mkfs.fat" + fat + quote(path));
    }
}

std::string McImage::drive() const {
    return "-i " + quote(partitioned_ ? path_ + "@@1M" : path_);
}

std::string McImage::mtool(const std::string& command, const std::string& args) const {
    return run(command + " " + drive() + " " + args);
}

u32 McImage::cluster_bytes() const {
    const std::string info = mtool("minfo", "");
    const std::string key = "cluster size: ";
    const size_t at = info.find(key);
    EXPECT_NE(at, std::string::npos) << info;
    // minfo counts in sectors of 512 bytes, and stoul stops at the first non-digit: "4 sectors"
    // gives 2048.
    return at == std::string::npos
               ? 0
               : 512 * static_cast<u32>(std::stoul(info.substr(at + key.size())));
}

u64 McImage::free_bytes() const {
    // The last line: "   33 460 224 bytes free", digits grouped by spaces.
    const std::string text = mtool("mdir", "::/");
    const size_t end = text.rfind(" bytes free");
    // With no line break before it, rfind gives npos and adding 1 wraps to 0, the start of the
    // text.
    const size_t begin = text.rfind('\n', end) + 1;
    std::string digits;
    for (size_t i = begin; i < end; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            digits += text[i];
        }
    }
    EXPECT_FALSE(digits.empty()) << text;
    return digits.empty() ? 0 : std::stoull(digits);
}

std::string child_path(const std::string& dir, const std::string& shown) {
    return dir == "::/" ? dir + shown : dir + "/" + shown;
}

std::map<std::string, std::vector<MdirEntry>> parse_mdir(const std::string& text) {
    std::map<std::string, std::vector<MdirEntry>> dirs;
    std::vector<MdirEntry>* current = nullptr;
    const std::string heading = "Directory for ";
    for (const std::string& line : support::split_lines(text)) {
        if (line.rfind(heading, 0) == 0) {
            // The heading alone creates the key, so an empty directory is still present. Map
            // elements stay in place as others are added, which keeps the pointer valid.
            current = &dirs[line.substr(heading.size())];
            continue;
        }
        // Entry lines: name in columns 0-7, extension in 9-11 (columns of characters, which
        // may take several bytes), then size (or <DIR>), date, time, and the long name two
        // columns after the time. The directory's summary, which
        // begins with spaces, ends them.
        if (!line.empty() && line[0] == ' ') {
            current = nullptr;
        }
        if (current == nullptr || line.size() < 13) {
            continue;
        }
        MdirEntry e;
        const std::string base = trim(columns(line, 0, 8));
        const std::string ext = trim(columns(line, 9, 3));
        e.shown = ext.empty() ? base : base + "." + ext;
        e.short_name = upper(e.shown);
        const std::string rest = line.substr(char_offset(line, 12));
        std::istringstream fields(rest);
        std::string size;
        std::string time;
        fields >> size >> e.date >> time;
        e.dir = size == "<DIR>";
        e.size = e.dir ? 0 : static_cast<u32>(std::stoul(size));
        // Pads the hour: "9:05" becomes "09:05".
        e.time = time.size() == 4 ? "0" + time : time;
        // Searches for time as printed, not the padded e.time, and only after the date, so nothing
        // earlier in the line can match.
        const size_t end = rest.find(time, rest.find(e.date) + e.date.size()) + time.size();
        if (rest.size() > end + 2) {
            e.long_name = rest.substr(end + 2);
            e.shown = e.long_name;
        }
        current->push_back(e);
    }
    return dirs;
}

std::map<std::string, u8> parse_mattrib(const std::string& text) {
    std::map<std::string, u8> attrs;
    for (const std::string& line : support::split_lines(text)) {
        const size_t at = line.find("::/");
        if (at == std::string::npos) {
            continue;
        }
        u8 bits = 0;
        for (const char c : line.substr(0, at)) {
            // Only the text before the path is scanned, so letters in a name set no bits. A, S, H
            // and R together give 0x27.
            bits |= c == 'R' ? 0x01 : c == 'H' ? 0x02 : c == 'S' ? 0x04 : c == 'A' ? 0x20 : 0;
        }
        attrs[line.substr(at)] = bits;
    }
    return attrs;
}

} // namespace mtools_test
