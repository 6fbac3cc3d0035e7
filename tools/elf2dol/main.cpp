// elf2dol: converts a PowerPC ELF executable into a DOL executable.
//
//   elf2dol INPUT.elf OUTPUT.dol
//
// Exit status 0 when OUTPUT was written, 1 when INPUT cannot be read or converted or OUTPUT
// cannot be written (a one-line reason on standard error), 2 for a wrong command line.
#include "tools/elf2dol/convert.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int fail(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "elf2dol: %s: %s\n", file.c_str(), why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: elf2dol INPUT.elf OUTPUT.dol\n", stderr);
        return 2;
    }
    const std::string input = argv[1];
    const std::string output = argv[2];

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        return fail(input, "cannot be opened");
    }
    const std::vector<u8> elf((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (in.bad()) {
        return fail(input, "cannot be read");
    }
    std::vector<u8> dol;
    try {
        dol = elf2dol::convert(elf);
    } catch (const elf2dol::ConversionError& e) {
        return fail(input, e.what());
    }

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(dol.data()), static_cast<std::streamsize>(dol.size()));
    out.close();
    if (!out) {
        return fail(output, "cannot be written");
    }
    return 0;
}
