// elf2dol: converts a PowerPC ELF executable into a DOL executable.
//
//   elf2dol INPUT.elf OUTPUT.dol      elf2dol --help      elf2dol --version
//
// Exit status 0 when OUTPUT was written, 1 when INPUT cannot be read or converted or OUTPUT
// cannot be written (a one-line reason on standard error), 2 for a wrong command line.
#include "tools/command_line.h"
#include "tools/elf2dol/convert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace {

int fail(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "elf2dol: %s: %s\n", file.c_str(), why.c_str());
    return 1;
}

// A file the C library could not open, read or write: the reason is errno's, which the failed
// call set.
int fail_file(const char* what, const std::string& file) {
    std::fprintf(stderr, "elf2dol: cannot %s %s: %s\n", what, file.c_str(), std::strerror(errno));
    return 1;
}

constexpr const char* kHelp =
    "Converts a PowerPC ELF executable into a DOL executable: its allocated sections as the\n"
    "DOL's text (code) and data sections and zero-filled region, its entry point.\n\n"
    "Usage: elf2dol INPUT.elf OUTPUT.dol\n"
    "       elf2dol --help | --version\n\n"
    "Exit status: 0 written, 1 INPUT cannot be read or converted or OUTPUT cannot be written,\n"
    "2 a wrong command line.\n";

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> done =
            tools::common_options(argc, argv, "elf2dol", PELLOWIN_VERSION, kHelp)) {
        return *done;
    }
    if (argc != 3) {
        return tools::usage_error("elf2dol", "expected two files: INPUT.elf OUTPUT.dol");
    }
    const std::string input = argv[1];
    const std::string output = argv[2];

    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(input.c_str(), "rb"),
                                                             std::fclose);
    if (!in) {
        return fail_file("read", input);
    }
    // Read whole, piece by piece: a directory opens, and its first read fails.
    std::vector<u8> elf;
    u8 piece[65536];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, in.get())) > 0) {
        elf.insert(elf.end(), piece, piece + got);
    }
    if (std::ferror(in.get()) != 0) {
        return fail_file("read", input);
    }
    std::vector<u8> dol;
    try {
        dol = elf2dol::convert(elf);
    } catch (const elf2dol::ConversionError& e) {
        return fail(input, e.what());
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out) {
        return fail_file("write", output);
    }
    out.write(reinterpret_cast<const char*>(dol.data()), static_cast<std::streamsize>(dol.size()));
    out.close();
    if (!out) {
        return fail_file("write", output);
    }
    return 0;
}
