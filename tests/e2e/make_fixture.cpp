// e2e_fixture: writes the files that the end-to-end card images carry besides the sample
// programs: DOL images of given sizes, DOL images that the image checks refuse, sample ELF
// files changed so that they are refused, and filler.
//
//   e2e_fixture dol SIZE OUT              a DOL of SIZE bytes, the bytes after its header a
//                                         pseudo-random stream seeded by SIZE, so that every
//                                         512-byte block of every such file differs from all
//                                         others; its one text section, the stream's first 32
//                                         bytes, is placed at its entry point 0x80003100
//   e2e_fixture bench OUT                 a DOL whose one text section of 16 MiB is placed at
//                                         0x90100000, its entry point there
//   e2e_fixture refused-dol KIND OUT      a DOL that the DOL checks refuse (KIND below)
//   e2e_fixture elf-moved IN SECTION ADDR OUT
//                                         IN with the named section's address set to ADDR
//   e2e_fixture cut IN LEN OUT            the first LEN bytes of IN
//   e2e_fixture fill SIZE BYTE OUT        SIZE bytes of BYTE
//
// Numbers may be given in hex with 0x. Exit status 0 when OUT was written, 1 otherwise.
#include "host/numbers.h"
#include "tests/common/images/image_builder.h"
#include "tests/support/text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using images_test::Bytes;
using images_test::DolImage;
using images_test::DolSection;

// Entry point and text section of the DOL files of a given size: low memory that no other test
// loads.
constexpr u32 kBareEntry = 0x80003100;
constexpr u32 kBareText = 0x20;
constexpr u32 kBenchAddress = 0x90100000;
constexpr u32 kBenchSize = 16u << 20;

// A DOL of size bytes: the header of DolImage without sections, then the stream, the text
// section's first bytes.
Bytes bare_dol(u32 size) {
    using namespace ::dol;
    DolImage dol;
    dol.entry = kBareEntry;
    Bytes b = dol.build();
    b.resize(HEADER_SIZE);
    images_test::put32(b, TEXT_OFFSETS, HEADER_SIZE);
    images_test::put32(b, TEXT_ADDRESSES, kBareEntry);
    images_test::put32(b, TEXT_SIZES, kBareText);
    const Bytes rest =
        support::random_bytes(size > b.size() ? size - static_cast<u32>(b.size()) : 0, size);
    b.insert(b.end(), rest.begin(), rest.end());
    b.resize(size);
    return b;
}

Bytes bench_dol() {
    DolImage dol;
    dol.entry = kBenchAddress;
    dol.sections.push_back({true, 0, kBenchAddress, support::random_bytes(kBenchSize, 0xBE4C)});
    return dol.build();
}

// DOL images refused by the checks, each with a valid text section 0 in the first bank first,
// so that a loader placing sections before it has checked them all leaves a trace there.
const std::map<std::string, DolImage> kRefusedDols = {
    // Data section 0 on the load buffer, where the file itself lies.
    {"over-buffer",
     {{{true, 0, 0x80004000, support::random_bytes(0x40, 1)},
       {false, 0, 0x92000000, support::random_bytes(0x100, 2)}},
      0,
      0,
      0x80004000}},
    // Text section 1 just above the first bank's 24 MiB.
    {"outside-ram",
     {{{true, 0, 0x80004000, support::random_bytes(0x40, 3)},
       {true, 1, 0x81800000, support::random_bytes(0x20, 4)}},
      0,
      0,
      0x80004000}},
    // The zero-filled region on the running loader.
    {"bss-on-loader",
     {{{true, 0, 0x80004000, support::random_bytes(0x40, 5)}}, 0x80A00000, 0x100, 0x80004000}},
};

// The number in s, decimal or hex with 0x; exits on anything else.
u32 number(const std::string& s) {
    const std::optional<u32> v = s.starts_with("0x") || s.starts_with("0X")
                                     ? host::hex_number<u32>(s)
                                     : host::number<u32>(s);
    if (!v) {
        std::fprintf(stderr, "e2e_fixture: '%s' is not a 32-bit number\n", s.c_str());
        std::exit(1);
    }
    return *v;
}

Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "e2e_fixture: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

// elf with the address of the section called name set to addr.
Bytes move_section(Bytes elf, const std::string& name, u32 addr) {
    using namespace elf;
    const u32 shnum = load_be16(elf.data() + e_shnum);
    const u32 names = images_test::get32(
        elf, images_test::section_header(elf, load_be16(elf.data() + e_shstrndx)) + sh_offset);
    for (u32 i = 0; i < shnum; ++i) {
        const u32 sh = images_test::section_header(elf, i);
        const char* n = reinterpret_cast<const char*>(elf.data() + names +
                                                      images_test::get32(elf, sh + sh_name));
        if (n == name) {
            images_test::put32(elf, sh + sh_addr, addr);
            return elf;
        }
    }
    std::fprintf(stderr, "e2e_fixture: no section %s\n", name.c_str());
    std::exit(1);
}

int usage() {
    std::fputs("usage: e2e_fixture dol SIZE OUT | bench OUT | refused-dol KIND OUT |\n"
               "       elf-moved IN SECTION ADDR OUT | cut IN LEN OUT | fill SIZE BYTE OUT\n",
               stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) {
        return usage();
    }
    const std::string& kind = a[0];
    Bytes out;
    if (kind == "dol" && a.size() == 3) {
        out = bare_dol(number(a[1]));
    } else if (kind == "bench" && a.size() == 2) {
        out = bench_dol();
    } else if (kind == "refused-dol" && a.size() == 3 && kRefusedDols.count(a[1]) != 0) {
        out = kRefusedDols.at(a[1]).build();
    } else if (kind == "elf-moved" && a.size() == 5) {
        out = move_section(read(a[1]), a[2], number(a[3]));
    } else if (kind == "cut" && a.size() == 4) {
        out = read(a[1]);
        out.resize(std::min<size_t>(out.size(), number(a[2])));
    } else if (kind == "fill" && a.size() == 4) {
        out.assign(number(a[1]), static_cast<u8>(number(a[2])));
    } else {
        return usage();
    }
    std::ofstream file(a.back(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "e2e_fixture: cannot write %s\n", a.back().c_str());
        return 1;
    }
    return 0;
}
