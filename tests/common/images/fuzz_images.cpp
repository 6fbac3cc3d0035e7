// libFuzzer target: the image checks on any bytes, as the drivers call them (the ELF check for
// what valid_elf_image accepts, the DOL check for the rest), and the load of every image that a
// check accepts.
//
// The file lies at the very top of the second bank, so that reading one byte past it is a
// machine fault, in the check as in the load. The load must not fault, and must leave the
// running loader's memory and the file's own bytes as they were (but for the ELF loader's
// rewritten section addresses).
//
// One machine serves every input: its memory starts zeroed, and after each input the file and
// every range its load wrote are zeroed again, so each input meets the memory of a fresh machine
// at a fraction of the cost (a fresh one maps, faults in and frees the pages it touches).
#include "common/dol.h"
#include "common/elf.h"
#include "sim/machine.h"
#include "tests/common/images/load_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace images_test;

// Bytes valid_elf_image reads, whatever the file's length: the drivers' load buffer always has
// them; the top of the bank has them only for files as long.
constexpr u32 ELF_IDENTIFICATION = 0x14;

sim::MachineConfig quiet() {
    sim::MachineConfig config;
    config.echo_stdio = false;
    config.keep_trace = false;
    return config;
}

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_images: %s\n", what);
        std::abort();
    }
}

void put(u32 at, const u8* data, u32 len) {
    if (len != 0) {
        std::memcpy(mem_ptr(at, len), data, len);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > MEM2_SIZE / 2) {
        return 0;
    }
    const u32 len = static_cast<u32>(size);
    const u32 image = MEM2_BASE + MEM2_SIZE - len;

    static sim::Machine machine(quiet());
    sim::MachineScope scope(machine);
    put(image, data, len);
    const bool elf = len >= ELF_IDENTIFICATION && valid_elf_image(image) == 1;
    const char* refused = elf ? check_elf_image(image, len) : check_dol_image(image, len);
    if (refused == nullptr) {
        const Bytes file(data, data + size);
        Bytes expected = file;
        if (elf) {
            load_elf_image(image);
            expected = after_elf_load(file);
        } else {
            load_dol_image(image);
        }
        require(!first_nonzero(LOADER_BASE, LOADER_TOP), "the load wrote into the loader's memory");
        require(len == 0 || std::memcmp(mem_ptr(image, len), expected.data(), len) == 0,
                "the load changed the file it loaded");
        for (const Range& r : load_destinations(file, elf)) {
            std::memset(mem_ptr(r.addr, r.size), 0, r.size);
        }
    }
    if (len != 0) {
        std::memset(mem_ptr(image, len), 0, len);
    }
    return 0;
}
