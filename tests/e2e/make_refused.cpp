// e2e_refused: writes the programs of the refusal card, each as an ELF file and as a DOL file
// of the same sections, and renames directory entries of a card image to names that hold
// control characters.
//
//   e2e_refused program NAME OUT     the program NAME.ELF or NAME.DOL of the table below: an
//                                    ELF executable (sections .text, .data, .bss) or a DOL
//                                    image (text and data slots, the zero-filled region)
//   e2e_refused rename IMAGE OLD HEX the directory entry stored as the 8.3 name OLD in IMAGE
//                                    gets the 11 bytes given by the 22 hex digits HEX as its
//                                    stored name (no 8.3 name may hold them; mtools refuses them)
//
// Exit status 0 when OUT or IMAGE was written, 1 otherwise.
#include "tests/common/images/image_builder.h"
#include "tests/support/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using images_test::Bytes;

enum class Kind { Code, Data, Zero };

struct Part {
    Kind kind;
    u32 addr;
    u32 size;
};

// A program as sections: the ELF file names them .text, .data and .bss (then .text2 ...); the
// DOL file puts code into text slots, data into data slots (each in order) and the one zero-
// filled part into the region.
struct Program {
    std::vector<Part> parts;
    u32 entry = 0x80004000;
};

// Code at 0x80004000, its data and its zero-filled part above it.
constexpr Part kCode = {Kind::Code, 0x80004000, 0x40};
constexpr Part kData = {Kind::Data, 0x80005000, 0x20};
constexpr Part kZero = {Kind::Zero, 0x80006000, 0x100};

Program sound_with_entry(u32 entry) {
    return {{kCode, kData, kZero}, entry};
}
Program sound_with(Part p) {
    Program program = {{kCode, kData, kZero}};
    for (Part& q : program.parts) {
        if (q.kind == p.kind) {
            q = p;
        }
    }
    return program;
}

// By name without the extension.
const std::map<std::string, Program> kPrograms = {
    {"ENTRY0", sound_with_entry(0)},
    {"ENTRYLDR", sound_with_entry(0x80A00000)},
    {"ENTRYOUT", sound_with_entry(0x80500000)},
    {"ENTRYDAT", sound_with_entry(0x80005000)},
    {"ENTRYBSS", sound_with_entry(0x80006000)},
    {"ENTRYTOP", sound_with_entry(0xFFFFFFFC)},
    {"MISALIGN", sound_with_entry(0x80004002)},
    {"NOTHING", {{}, 0x80004000}},
    {"VECTORS", {{{Kind::Code, 0x80000000, 0x3000}}, 0x80000000}},
    {"BSSVEC", sound_with({Kind::Zero, 0x80000000, 0x3000})},
    {"MEM2TOP", sound_with({Kind::Data, 0x93F00000, 0x20})},
    {"BSSTOP", sound_with({Kind::Zero, 0x933E0000, 0x100})},
    {"BSSOVER", sound_with({Kind::Zero, 0x80004000, 0x100})},
    {"OVERLAP", sound_with({Kind::Data, 0x80004020, 0x20})},
    {"VIEWS", sound_with({Kind::Data, 0xC0004000, 0x20})},
    // Accepted: code that ends one byte below the loader.
    {"ENDLDR", {{{Kind::Code, 0x809FFFC0, 0x40}}, 0x809FFFC0}},
};

Bytes elf_of(const Program& p) {
    using namespace elf;
    images_test::ElfImage e;
    e.entry = p.entry;
    u32 seed = 1;
    std::map<Kind, int> count;
    for (const Part& part : p.parts) {
        const int n = ++count[part.kind];
        const std::string suffix = n == 1 ? "" : std::to_string(n);
        switch (part.kind) {
        case Kind::Code:
            e.sections.push_back({".text" + suffix, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                                  part.addr, support::random_bytes(part.size, seed++)});
            break;
        case Kind::Data:
            e.sections.push_back({".data" + suffix, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, part.addr,
                                  support::random_bytes(part.size, seed++)});
            break;
        case Kind::Zero:
            e.sections.push_back(
                {".bss" + suffix, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, part.addr, {}, part.size});
            break;
        }
    }
    return e.build();
}

Bytes dol_of(const Program& p) {
    images_test::DolImage d;
    d.entry = p.entry;
    u32 seed = 1;
    u32 text = 0;
    u32 data = 0;
    for (const Part& part : p.parts) {
        if (part.kind == Kind::Zero) {
            d.bss_addr = part.addr;
            d.bss_size = part.size;
        } else {
            const bool code = part.kind == Kind::Code;
            d.sections.push_back({code, code ? text++ : data++, part.addr,
                                  support::random_bytes(part.size, seed++)});
        }
    }
    return d.build();
}

bool write(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "e2e_refused: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int program(const std::string& name, const std::string& out) {
    const size_t dot = name.find('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    const auto p = kPrograms.find(name.substr(0, dot));
    if (p == kPrograms.end() || (ext != "ELF" && ext != "DOL")) {
        std::fprintf(stderr, "e2e_refused: no program %s\n", name.c_str());
        return 1;
    }
    return write(out, ext == "ELF" ? elf_of(p->second) : dol_of(p->second)) ? 0 : 1;
}

// The 8.3 name as a directory entry stores it: 8 bytes of name, 3 of extension, blank-padded.
std::string stored_name(const std::string& name) {
    const size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

int rename_entry(const std::string& image_path, const std::string& old_name,
                 const std::string& hex) {
    std::fstream image(image_path, std::ios::binary | std::ios::in | std::ios::out);
    Bytes bytes{std::istreambuf_iterator<char>(image), {}};
    const std::string old_stored = stored_name(old_name);
    if (!image || hex.size() != 22 || old_stored.size() != 11) {
        std::fprintf(stderr, "e2e_refused: cannot rename %s in %s\n", old_name.c_str(),
                     image_path.c_str());
        return 1;
    }
    std::vector<size_t> found;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        if (std::memcmp(bytes.data() + at, old_stored.data(), 11) == 0) {
            found.push_back(at);
        }
    }
    if (found.size() != 1) {
        std::fprintf(stderr, "e2e_refused: %zu entries named %s in %s\n", found.size(),
                     old_name.c_str(), image_path.c_str());
        return 1;
    }
    char stored[11];
    for (size_t i = 0; i < 11; ++i) {
        stored[i] = static_cast<char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    image.clear();
    image.seekp(static_cast<std::streamoff>(found[0]));
    image.write(stored, sizeof stored);
    image.close();
    return image ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "program") {
        return program(a[1], a[2]);
    }
    if (a.size() == 4 && a[0] == "rename") {
        return rename_entry(a[1], a[2], a[3]);
    }
    std::fputs("usage: e2e_refused program NAME OUT | rename IMAGE OLD HEX\n", stderr);
    return 1;
}
