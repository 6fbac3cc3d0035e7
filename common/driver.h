// The steps that both loaders' drivers take alike: platform start-up, the video mode with the
// frame buffer and the text console, the program list, the read of the chosen file into the
// load buffer and the placement of its image. Each driver passes its own messages (loader_gfx
// speaks Spanish).
#pragma once

#include "common/image_check.h"
#include "common/names.h"
#include "fat/fat.h"
#include "platform/gctypes.h"
#include "platform/video.h"

// The chosen file is read whole to here, and the image loaders read it in place.
constexpr u32 LOAD_BUFFER = 0x92000000;
// Entries of the program table.
constexpr u32 MAX_PROGRAMS = 999;
// The widest room a menu gives a name: loader_text's 80 columns after its cursor mark ">>".
constexpr u32 NAME_ROOM = 78;
// Longest name that opens an entry: an exFAT name of LFN_MAX units, each up to 3 bytes of UTF-8
// (a surrogate pair, two units, is 4).
constexpr u32 OPEN_NAME_SIZE = LFN_MAX * 3 + 1;
// "elf/" and the longest name that opens an entry.
constexpr u32 PROGRAM_PATH_SIZE = 4 + OPEN_NAME_SIZE;
// Bytes of the table's text: every entry of a FAT directory fits (8.3 name and shown name, each
// with its NUL, 93 bytes at most), and 999 exFAT names of 170 characters.
constexpr u32 TABLE_TEXT = MAX_PROGRAMS * 256;
static_assert(MAX_PROGRAMS * (sizeof FILINFO::fname + NAME_ROOM + 2) <= TABLE_TEXT);
static_assert(MAX_PROGRAMS * (170 + 1 + NAME_ROOM + 2) <= TABLE_TEXT);

// The files of elf/, in directory order. Entry i keeps, from text + at[i], the name that opens
// it (the 8.3 name on FAT, its bytes as stored, which is unambiguous even where long names
// differ only in case; the UTF-8 of the name on exFAT, which has no other) and then the name
// shown: the long name where there is one, in the console font's set, its first NAME_ROOM + 1
// characters (one more than any menu shows, so that a cut can be told), each NUL-terminated.
struct ProgramTable {
    u32 count;
    // Files not stored, only counted: beyond the entries, or beyond the room of the text.
    u32 omitted;
    // The most characters a stored shown name has.
    u32 longest;
    u32 used; // bytes of text filled
    u32 at[MAX_PROGRAMS];
    char text[TABLE_TEXT];
};

// The name that opens entry i, and the name it is shown by.
const char* program_open_name(const ProgramTable& table, u32 i);
const char* program_shown_name(const ProgramTable& table, u32 i);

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
// each as shown (cut to NAME_ROOM). Files beyond the table's entries or its text, and exFAT files
// whose name no path can spell (a lone surrogate), are counted in table->omitted. True at the
// directory's end; false after printing the kit's result of a read that failed, the list then
// incomplete.
bool read_program_list(FATDIR* dir, FILINFO* info, ProgramTable* table, const DriverMessages& m);

// Until the whole list is read: before() (the driver's wait for its user, and what it does before
// each attempt), mount_volume, then read_program_list into table.
void mount_and_list(FATFS* fs, FATDIR* dir, FILINFO* info, ProgramTable* table,
                    const DriverMessages& m, void (*before)());

// Moves a menu's cursor one name down, or up, in a list of count names shown rows at a time
// from name *window: the window goes a page on when the cursor leaves it. False, nothing moved,
// at the list's last name, or its first.
bool menu_down(u32* cursor, u32* window, u32 count, u32 rows);
bool menu_up(u32* cursor, u32* window, u32 rows);

// path, in the console font's set, cut to NAME_ROOM: how a message names a file. The path is
// taken as UTF-8 where it is valid UTF-8 (exFAT names), byte by byte otherwise (8.3 names).
CutName shown_path(const char* path);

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

// The program the menu chose, made ready to start: the file at path read into the load buffer
// (read_image), or with path null the size bytes received there over the network; then its image
// loaded (load_image), *entry its entry point. False after printing why it cannot start.
bool ready_program(const char* path, FILINFO* info, FIL* file, u32 size, u32* entry,
                   const DriverMessages& m);
