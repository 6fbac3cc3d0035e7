// sdcard: what the loaders see on a card image. The image goes into the simulated console's SD
// slot and is read through the loaders' own chain: the FAT kit, the disk glue, the SD driver and
// the simulated SD host device.
//
//   sdcard ls IMAGE [DIR]    the entries of DIR (the root by default), in directory order
//   sdcard stat IMAGE PATH   the entry at PATH
//   sdcard cat IMAGE PATH    the bytes of the file at PATH, to standard output
//
// An entry line: the 8.3 name (blank on exFAT, which has none), the size, the attributes
// (D directory, R read-only, H hidden, S system, A archive; '-' when clear), the time of the
// last write and, where the entry has one, its long name as the loaders' menus show it (in the
// console font's set: '?' for what the font lacks), in UTF-8. PATH and DIR take long or short
// names, in UTF-8, without regard to case.
//
// A failure is one line on standard error naming the kit's result; the exit status is then 1
// (2 when the image cannot be used or the command line is wrong). What the SD driver prints goes
// to the simulated console, not to the tool's streams.
#include "common/names.h"
#include "fat/fat.h"
#include "sim/latin1.h"
#include "sim/machine.h"
#include "sim/runtime/usage.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>

namespace {

const char* result_name(FRESULT res) {
    switch (res) {
    case FR_OK:
        return "FR_OK, done";
    case FR_NOT_READY:
        return "FR_NOT_READY, the card is not ready";
    case FR_NO_FILE:
        return "FR_NO_FILE, no such file";
    case FR_NO_PATH:
        return "FR_NO_PATH, no such directory on the way";
    case FR_INVALID_NAME:
        return "FR_INVALID_NAME, not a valid 8.3 path";
    case FR_INVALID_DRIVE:
        return "FR_INVALID_DRIVE, no such drive";
    case FR_NOT_OPENED:
        return "FR_NOT_OPENED, the file is not open for reading";
    case FR_READ_ERROR:
        return "FR_READ_ERROR, a sector cannot be read or the volume is damaged";
    case FR_NO_WORK_AREA:
        return "FR_NO_WORK_AREA, no work area registered";
    case FR_NO_FAT_VOLUME:
        return "FR_NO_FAT_VOLUME, no FAT volume with 512-byte sectors on the card";
    case FR_INVALID_OBJECT:
        return "FR_INVALID_OBJECT, the object is not open";
    }
    return "unknown result";
}

// The host's standard output, kept apart from the process's stdout, which the machine routes
// into its console while it is on.
std::FILE* out = nullptr;
std::string error; // the failure line, shown after what the console showed

// Sets the failure line of a kit call; returns the tool's exit status for it.
int fail(const char* call, const std::string& path, FRESULT res) {
    error = "sdcard: " + std::string(call) + "(\"" + path + "\") failed with " +
            std::to_string(res) + ": " + result_name(res) + "\n";
    return 1;
}

void print_entry(const FILINFO& info) {
    const auto flag = [&](u8 bit, char letter) { return (info.fattrib & bit) != 0 ? letter : '-'; };
    // The 8.3 name as the loaders show it (control bytes as '?'), padded to its 12 columns.
    char short_name[sizeof info.fname];
    font_name(info.fname, short_name, sizeof short_name);
    std::string shown_short = sim::latin1_to_utf8(short_name);
    shown_short.append(12 - std::strlen(short_name), ' ');
    std::fprintf(out, "%s %10u %c%c%c%c%c %04u-%02u-%02u %02u:%02u:%02u", shown_short.c_str(),
                 static_cast<unsigned>(info.fsize), flag(AM_DIR, 'D'), flag(AM_RDO, 'R'),
                 flag(AM_HID, 'H'), flag(AM_SYS, 'S'), flag(AM_ARC, 'A'), 1980u + (info.fdate >> 9),
                 (info.fdate >> 5) & 15u, info.fdate & 31u, info.ftime >> 11,
                 (info.ftime >> 5) & 63u, (info.ftime & 31u) * 2);
    if (info.lfname[0] != u'\0') {
        char shown[LFN_MAX + 1];
        font_name(info.lfname, shown, sizeof shown);
        std::fprintf(out, "  %s", sim::latin1_to_utf8(shown).c_str());
    }
    std::fputc('\n', out);
}

// Whether path names an entry whose directory bit is is_dir: what a failed open of it was.
bool is_entry(const std::string& path, bool is_dir) {
    FILINFO info;
    return f_stat(path.c_str(), &info) == FR_OK && ((info.fattrib & AM_DIR) != 0) == is_dir;
}

int list(const std::string& path) {
    FATDIR dir;
    if (const FRESULT res = f_opendir(&dir, path.c_str()); res != FR_OK) {
        if (res == FR_NO_FILE && is_entry(path, false)) {
            error = "sdcard: ls: " + path + " is a file, not a directory (stat shows it)\n";
            return 1;
        }
        return fail("f_opendir", path, res);
    }
    for (;;) {
        FILINFO info;
        if (const FRESULT res = f_readdir(&dir, &info); res != FR_OK) {
            return fail("f_readdir", path, res);
        }
        if (!filinfo_has_entry(info)) {
            return 0;
        }
        print_entry(info);
    }
}

int stat(const std::string& path) {
    FILINFO info;
    if (const FRESULT res = f_stat(path.c_str(), &info); res != FR_OK) {
        return fail("f_stat", path, res);
    }
    print_entry(info);
    return 0;
}

// Reads the file in 512-byte pieces, as the loaders do.
int cat(const std::string& path) {
    FIL file;
    if (const FRESULT res = f_open(&file, path.c_str(), FA_READ); res != FR_OK) {
        if (res == FR_NO_FILE && is_entry(path, true)) {
            error = "sdcard: cat: " + path + " is a directory, not a file (ls lists it)\n";
            return 1;
        }
        return fail("f_open", path, res);
    }
    u32 total = 0;
    for (;;) {
        u8 piece[512];
        u16 got = 0;
        if (const FRESULT res = f_read(&file, piece, sizeof piece, &got); res != FR_OK) {
            return fail("f_read", path, res);
        }
        if (got == 0) {
            break;
        }
        std::fwrite(piece, 1, got, out);
        total += got;
    }
    f_close(&file);
    if (total != file.fsize) {
        error = "sdcard: read " + std::to_string(total) + " of " + std::to_string(file.fsize) +
                " bytes of \"" + path + "\"\n";
        return 1;
    }
    return 0;
}

// Runs one command on the card image.
int run(const std::string& image, const std::string& command, const std::string& path) {
    sim::MachineConfig config;
    config.sd.image = image;
    config.echo_stdio = false;
    config.keep_trace = false;
    sim::Machine machine(config);
    sim::MachineScope scope(machine);
    machine.ios().open_platform_services();
    FATFS fs;
    f_mount(0, &fs);
    if (command == "ls") {
        return list(path);
    }
    if (command == "stat") {
        return stat(path);
    }
    return cat(path);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Shows a card image as the loaders see it, through their FAT kit and SD driver."};
    app.name("sdcard");
    app.set_version_flag("--version", "sdcard (Pellowin) " PELLOWIN_VERSION);
    app.footer("Exit status: 0 done, 1 the card has no such entry or cannot be read there, 2 a "
               "wrong command line or an image that cannot be used.");
    // At most one command; none is said after the parse, so that an unknown one is named.
    app.require_subcommand(0, 1);
    std::string image;
    std::string path;
    CLI::App* ls = app.add_subcommand("ls", "list a directory (the root by default)");
    ls->add_option("IMAGE", image, "card image")->required();
    ls->add_option("DIR", path, "directory, e.g. elf");
    CLI::App* st = app.add_subcommand("stat", "show one entry");
    st->add_option("IMAGE", image, "card image")->required();
    st->add_option("PATH", path, "path, e.g. elf/BOOT.ELF")->required();
    CLI::App* ca = app.add_subcommand("cat", "write a file's bytes to standard output");
    ca->add_option("IMAGE", image, "card image")->required();
    ca->add_option("PATH", path, "path, e.g. elf/BOOT.ELF")->required();
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return sim::runtime::usage_message("sdcard", e, "command", "the commands and options");
    });
    try {
        app.parse(argc, argv);
        if (app.get_subcommands().empty()) {
            throw CLI::RequiredError("A command (ls, stat or cat)");
        }
    } catch (const CLI::ParseError& e) {
        // A wrong command line is a usage error: status 2, as for an image that cannot be used.
        return app.exit(e) == 0 ? 0 : 2;
    }

    out = fdopen(dup(STDOUT_FILENO), "wb");
    if (out == nullptr) {
        std::perror("sdcard: standard output");
        return 2;
    }
    try {
        const std::string command = app.get_subcommands().front()->get_name();
        const int status = run(image, command, path);
        std::fclose(out);
        std::fputs(error.c_str(), stderr);
        return status;
    } catch (const std::exception& e) {
        std::fclose(out);
        std::fprintf(stderr, "sdcard: %s\n", e.what());
        return 2;
    }
}
