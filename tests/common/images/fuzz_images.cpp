// libFuzzer target: the image checks on any bytes in the load buffer, as the drivers call them
// (the ELF check for what valid_elf_image accepts, the DOL check for the rest), and the load of
// every accepted image into a fresh machine. The load must not fault, and must leave the running
// loader's memory and the file's own bytes as they were (but for the ELF loader's rewritten
// section addresses).
#include "common/dol.h"
#include "common/elf.h"
#include "sim/machine.h"
#include "tests/common/images/load_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace images_test;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_images: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    sim::MachineConfig config;
    config.echo_stdio = false;
    sim::Machine machine(config);
    sim::MachineScope scope(machine);

    const Bytes file(data, data + size);
    const u32 len = static_cast<u32>(size);
    if (len != 0) {
        std::memcpy(mem_ptr(LOAD_BUFFER, len), data, size);
    }
    Bytes expected = file;
    if (valid_elf_image(LOAD_BUFFER) == 1) {
        if (check_elf_image(LOAD_BUFFER, len) != nullptr) {
            return 0;
        }
        load_elf_image(LOAD_BUFFER);
        expected = after_elf_load(file);
    } else {
        if (check_dol_image(LOAD_BUFFER, len) != nullptr) {
            return 0;
        }
        load_dol_image(LOAD_BUFFER);
    }
    require(!first_nonzero(LOADER_BASE, LOADER_TOP), "the load wrote into the loader's memory");
    require(len == 0 || std::memcmp(mem_ptr(LOAD_BUFFER, len), expected.data(), len) == 0,
            "the load changed the file it loaded");
    return 0;
}
