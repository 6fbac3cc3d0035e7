// The steps that both loaders' drivers take alike: platform start-up, the video mode with the
// frame buffer and the text console, the program list, the read of the chosen file into the
// load buffer and the placement of its image. Each driver passes its own messages (loader_gfx
// speaks Spanish).
#pragma once

#include "common/image_check.h"
#include "fat/fat.h"
#include "platform/gctypes.h"
#include "platform/video.h"

// The chosen file is read whole to here, and the image loaders read it in place.
constexpr u32 LOAD_BUFFER = 0x92000000;
// Slots of the program table, each an 8.3 name with its NUL.
constexpr u32 MAX_PROGRAMS = 999;
constexpr u32 NAME_SIZE = 13;

struct ProgramTable {
    char names[MAX_PROGRAMS][NAME_SIZE];
    u32 count;
    // Files beyond the table's slots: not stored, only counted.
    u32 omitted;
};

// What a driver prints on the way from the list to the hand-over, with the printf arguments
// each takes.
struct DriverMessages {
    const char* mount_failed;   // puts
    const char* opendir_failed; // the kit's result
    const char* loading_list;   // puts
    const char* adding;         // name
    const char* readdir_failed; // the kit's result
    const char* stat_failed;    // puts
    const char* empty;          // path
    const char* too_large;      // path, size, room
    const char* open_failed;    // puts
    const char* reading;        // size
    const char* read_failed;    // puts
    const char* read_short;     // bytes read, size
    const char* elf_found;      // puts
    const char* assume_dol;     // puts
    // After the load: the lowest address placed, one past the highest; then, when the image was
    // linked at another view of that memory, placed_linked with the address it was linked at.
    const char* placed;           // low, high
    const char* placed_linked;    // linked low
    const ImageCheckText* checks; // the words of the image checks' reasons
};

// VIDEO_Init, PAD_Init, and the audio silenced.
void platform_start_up();

// Chooses the video mode for the console's TV mode (PAL: 528 lines; MPAL; anything else NTSC),
// sets up the one frame buffer and the text console over it, shows it and waits for one
// retrace (two for a non-interlaced mode). Sets *rmode and returns the frame buffer's uncached
// address.
u32 video_and_console(const GXRModeObj** rmode);

// One attempt to mount the volume: registers the work area fs afresh, then opens elf/ into dir
// (the kit mounts the volume on the way). True when the directory is open; false after printing
// which step failed, with the kit's result for the directory.
bool mount_volume(FATFS* fs, FATDIR* dir, const DriverMessages& m);

// Reads the names of the files of dir into table, emptied first, in directory order, printing
// each. Names beyond the table's slots are counted in table->omitted. True at the directory's
// end; false after printing the kit's result of a read that failed, the list then incomplete.
bool read_program_list(FATDIR* dir, FILINFO* info, ProgramTable* table, const DriverMessages& m);

// The longest text a driver shows that holds a file's name: the path "elf/ZOV/reset.elf".
constexpr u32 SHOWN_SIZE = 18;
struct ShownName {
    char text[SHOWN_SIZE];
};

// A file's name or path as the screen shows it: bytes below 0x20 and 0x7F, which the console
// would take as control characters, become '?'; longer text is cut to fit. The file is still
// opened by its real name.
ShownName shown_name(const char* name);

// Reads the file at path whole into the load buffer, in 512-byte requests, and sets *size_out
// to its size; the menu's network line is blanked first. False after printing why it could not be
// read; an empty file and one larger than the room above the load buffer are refused before
// anything is read.
bool read_image(const char* path, FILINFO* info, FIL* file, u32* size_out, const DriverMessages& m);

// Starts the loaded program: the network receiver closed, external interrupts off (the machine
// state saved), the exception
// vectors closed, each step said, then the call of entry. Should the program return, the saved
// machine state is written back whole and the return is said; the caller then waits for ever.
void start_program(u32 entry);

// Recognises the image of size bytes in the load buffer, checks it (its reasons in m.checks'
// words), places it, says where in one line, and sets *entry to its entry point. False after
// printing why it may not be placed: then nothing was placed.
bool load_image(u32 size, u32* entry, const DriverMessages& m);
