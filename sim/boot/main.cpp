// console_sim PROGRAM.elf|.dol: starts a program built for the console itself on the simulated
// console, as the console's loader would: the program placed by the project's image loaders,
// the processor at its entry in the state the console starts programs in, nothing of a loader
// left running. The program reaches the machine only through the hardware registers (sim/hardware):
// IOS through the IPC registers, the display through the video interface, the controllers
// through the serial interface. Its screen is read from the picture it shows; its calls of
// OSReport, when its ELF file names the function, are its text channel in the trace, where
// script waits look too (the last lines before it starts another program, whose picture covers
// them at once, reach no screen).
#include "common/dol.h"
#include "common/elf.h"
#include "common/image_check.h"
#include "platform/memory.h"
#include "sim/boot/report.h"
#include "sim/boot/screen_reader.h"
#include "sim/cpu/cpu.h"
#include "sim/fault.h"
#include "sim/latin1.h"
#include "sim/machine.h"
#include "sim/runtime/options.h"
#include "sim/runtime/run.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Where the file is read to before its sections are placed: the second bank, well above
// what programs for the console are linked at, up to the bank's end.
constexpr u32 kFileBuffer = 0x92000000;
constexpr u32 kFileRoom = MEM2_BASE + MEM2_SIZE - kFileBuffer;
// The machine state word at a program's entry on the console: floating point, address
// translation on, recoverable; external interrupts off.
constexpr u32 kEntryMsr = 0x2032;

sim::runtime::Options options;
std::vector<char> file;
sim::boot::ScreenReader reader;

// A refusal of the program's file: said on the host's stderr (the C library's streams are the
// console's while the machine is on), and the run ends with the bad-options status.
[[noreturn]] void refuse(const std::string& why) {
    dprintf(STDERR_FILENO, "%s: %s: %s\n", options.program.c_str(), options.image.c_str(),
            why.c_str());
    throw sim::RunEnd{sim::script::kBadOptions};
}

// Reads the file at path into file: 0, or the system's reason (errno) why it cannot be read.
int read_program(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    char buffer[65536];
    ssize_t n = 0;
    while (error == 0 && (n = read(fd, buffer, sizeof buffer)) > 0) {
        file.insert(file.end(), buffer, buffer + n);
    }
    error = error != 0 ? error : n < 0 ? errno : 0;
    close(fd);
    return error;
}

int direct_boot() {
    sim::Machine& m = sim::machine();
    m.set_text_source([&m] { return reader.read(m); });
    if (file.size() > kFileRoom) {
        refuse("too large: " + std::to_string(file.size()) + " bytes, at most " +
               std::to_string(kFileRoom) + " fit the console's memory");
    }
    const u32 len = static_cast<u32>(file.size());
    if (len != 0) {
        std::memcpy(mem_ptr(kFileBuffer, len), file.data(), len);
    }
    // Nothing of a loader is in console memory to protect: the simulator starts the program
    // from outside.
    image_set_loader_memory(0, 0);
    const s32 elf = valid_elf_image(kFileBuffer);
    if (elf < 0) {
        refuse("an ELF file, but not a PowerPC executable");
    }
    if (const char* why =
            elf == 1 ? check_elf_image(kFileBuffer, len) : check_dol_image(kFileBuffer, len)) {
        refuse(why);
    }
    const u32 entry = elf == 1 ? load_elf_image(kFileBuffer) : load_dol_image(kFileBuffer);
    m.trace().add({{"ev", "boot"}, {"image", options.image}, {"entry", entry}, {"elf", elf == 1}});
    sim::cpu::Start start{entry, kEntryMsr, sim::cpu::kDirectReturnAddress};
    // The program's text channel, when its ELF file names OSReport: each call a line of the
    // trace, and one that script waits look for.
    if (const auto report = sim::boot::elf_function({file.data(), file.size()}, "OSReport")) {
        start.watched_call = *report;
        start.on_call = [&m](const std::array<u32, 8>& args, const sim::cpu::Seen& seen, u64 us) {
            std::string text = sim::boot::unmirror(sim::boot::format_call(seen, args));
            if (text.ends_with('\n')) {
                text.pop_back();
            }
            text = sim::latin1_to_utf8(text);
            m.trace().add({{"ev", "report"}, {"text", text}}, us);
            m.reports.push_back(std::move(text));
        };
    }
    sim::cpu::run(m, start, options.cpu_budget);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status =
            sim::runtime::parse_options(argc, argv, options, sim::runtime::Runs::DirectBoot)) {
        return *status;
    }
    if (const int error = read_program(options.image); error != 0) {
        dprintf(STDERR_FILENO, "%s: cannot read %s: %s\n", options.program.c_str(),
                options.image.c_str(), std::strerror(error));
        return sim::script::kBadOptions;
    }
    return sim::runtime::run(options, direct_boot);
}
