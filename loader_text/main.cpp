// loader_text: the text-menu loader's driver.
#include "loader_text/main.h"

#include "bluetooth/bte.h"
#include "common/dol.h"
#include "common/elf.h"
#include "common/sdio.h"
#include "fat/fat.h"
#include "platform/audio.h"
#include "platform/memory.h"
#include "platform/pad.h"
#include "platform/processor.h"
#include "platform/video.h"
#include "wiiuse/wiiuse.h"

#include <cstdio>
#include <cstring>

std::atomic<s32> buttonA{0};
std::atomic<s32> buttonUP{0};
std::atomic<s32> buttonDOWN{0};

namespace {

const GXRModeObj* rmode = nullptr;
// The frame buffer, through its uncached view.
u32 xfb = 0;

constexpr const char* kCredits[] = {
    "A program loader for the Wii: it starts programs from the SD card.",
    "Built on the console's homebrew system library and an open FAT reader.",
    "Thanks to everyone who documented the console's hardware and firmware.",
    "Free software: share it, study it and improve it.",
};

void platform_start_up() {
    VIDEO_Init();
    PAD_Init();
    AUDIO_Init(nullptr);
    DSP_Init();
    AUDIO_StopDMA();
    AUDIO_RegisterDMACallback(nullptr);
}

void video_and_console() {
    switch (VIDEO_GetCurrentTvMode()) {
    case VI_PAL:
        rmode = &TVPal528IntDf;
        break;
    case VI_MPAL:
        rmode = &TVMpal480IntDf;
        break;
    default:
        rmode = &TVNtsc480IntDf;
        break;
    }
    xfb = SYS_AllocateFramebuffer(rmode) + UNCACHED_OFFSET;
    CON_Init(xfb, 20, 20, rmode->fbWidth, rmode->xfbHeight, rmode->fbWidth * 2);
    VIDEO_Configure(rmode);
    VIDEO_SetNextFramebuffer(xfb);
    VIDEO_SetBlack(false);
    VIDEO_Flush();
    VIDEO_WaitVSync();
    if (rmode->viTVMode & VI_NON_INTERLACE) {
        VIDEO_WaitVSync();
    }
}

void title_screen() {
    // puts adds a line feed to this one: the title stands on the third line.
    puts("\n");
    puts("Pellowin");
    for (const char* line : kCredits) {
        puts(line);
    }
    puts("Press 1 and 2 to sync wiimote");
}

// Wii Remotes the session looks for.
constexpr s32 WIIMOTES = 4;
// How long the first Wii Remote rumbles when it is connected.
constexpr u32 RUMBLE_US = 500000;

// The session's Wii Remote records, from its start to its end; null before and after. Kept here
// for the whole run, where the records stay reachable while the session starts.
wiimote_record** wiimotes = nullptr;

// Starts the Wii Remote session: the sensor bar on, the Bluetooth stack up, then the Wii Remotes
// in sync mode found and connected; the first one lights LED 1 and rumbles. Nothing is checked:
// with fewer Wii Remotes, or none, the GameCube controller drives the program alone.
void wiimote_session_start() {
    hw_write32(HW_GPIO_OUT, hw_read32(HW_GPIO_OUT) | GPIO_SENSOR_BAR);
    bte_init();
    bte_start();
    wiimotes = wiiuse_init(WIIMOTES, wiimote_event);
    if (wiimotes == nullptr) {
        puts("No memory for the Wii Remotes: the GameCube controller alone drives the menu.");
        return;
    }
    wiiuse_find(wiimotes, WIIMOTES, 5);
    wiiuse_connect(wiimotes, WIIMOTES);
    wiiuse_set_leds(wiimotes[0], WIIMOTE_LED_1);
    wiiuse_rumble(wiimotes[0], 1);
    usleep(RUMBLE_US);
    wiiuse_rumble(wiimotes[0], 0);
}

// Ends the Wii Remote session, once: the records are released, and no Wii Remote event reaches
// the program from then on.
void wiimote_session_end() {
    if (wiimotes != nullptr) {
        wiiuse_cleanup(wiimotes, WIIMOTES);
        wiimotes = nullptr;
    }
}

// The chosen file is read whole to here, and the image loaders read it in place.
constexpr u32 LOAD_BUFFER = 0x92000000;
// Names the menu shows at a time.
constexpr u32 WINDOW = 24;
// Slots of the program table, each an 8.3 name with its NUL.
constexpr u32 MAX_PROGRAMS = 999;
constexpr u32 NAME_SIZE = 13;
// "elf/" + the longest 8.3 name + NUL.
constexpr u32 PATH_SIZE = 17;

struct ProgramTable {
    char names[MAX_PROGRAMS][NAME_SIZE];
    u32 count;
    // Files beyond the table's slots: not stored, only counted.
    u32 omitted;
};

// Waits for A, then mounts the volume and opens elf/, until the directory opens.
void mount(FATFS* fs, FATDIR* dir) {
    while (true) {
        wait_for_a("Press A to continue");
        if (f_mount(0, fs) != FR_OK) {
            puts("f_mount() failed. No FAT filesystem on the SD card?");
            continue;
        }
        const FRESULT r = f_opendir(dir, "elf");
        if (r == FR_OK) {
            return;
        }
        printf("f_opendir() failed with %d. Does elf/ exist?\n", r);
    }
}

// Reads the names of the files of dir into table, in directory order. A read error ends the
// listing like the directory's end: the kit empties the name field before every read.
void read_program_list(FATDIR* dir, FILINFO* info, ProgramTable* table) {
    puts("Loading filelist...");
    memset(info, 0, sizeof *info);
    f_readdir(dir, info);
    while (info->fname[0] != '\0') {
        if (!(info->fattrib & AM_DIR)) {
            if (table->count < MAX_PROGRAMS) {
                printf("Adding %s\n", info->fname);
                memcpy(table->names[table->count], info->fname, NAME_SIZE);
                ++table->count;
            } else {
                ++table->omitted;
            }
        }
        f_readdir(dir, info);
    }
}

void redraw(const ProgramTable& table, u32 window, u32 cursor) {
    puts("\x1b[2J");
    for (u32 j = window; j < window + WINDOW && j < table.count; ++j) {
        if (j == cursor) {
            printf(">>%s\n", table.names[j]);
        } else {
            puts(table.names[j]);
        }
    }
    if (table.omitted != 0) {
        printf("%u more files are not listed: the list holds %u.\n", table.omitted, MAX_PROGRAMS);
    }
    puts("\n");
}

// Whether a key acts at this poll: its controller bit is newly down or its Wii Remote flag is
// set. The flag is cleared when the key acts, whichever side pressed it.
bool key_acts(u16 down, u16 bit, std::atomic<s32>& flag) {
    if (!(down & bit) && flag.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    flag.store(0, std::memory_order_relaxed);
    return true;
}

// Shows the menu from its first name until A chooses one; returns the chosen slot. With an
// empty list A chooses nothing and the menu stays.
u32 menu(const ProgramTable& table) {
    u32 window = 0;
    u32 cursor = 0;
    redraw(table, window, cursor);
    while (true) {
        PAD_ScanPads();
        const u16 b = PAD_ButtonsDown(0);
        if (key_acts(b, PAD_BUTTON_A, buttonA)) {
            if (table.count != 0) {
                return cursor;
            }
            VIDEO_WaitVSync();
        } else if (key_acts(b, PAD_BUTTON_DOWN, buttonDOWN)) {
            if (cursor + 1 < table.count) {
                ++cursor;
            }
            if (cursor >= window + WINDOW) {
                window += WINDOW;
            }
            redraw(table, window, cursor);
        } else if (key_acts(b, PAD_BUTTON_UP, buttonUP)) {
            if (cursor != 0) {
                --cursor;
            }
            if (cursor < window) {
                window = window > WINDOW - 1 ? window - WINDOW : 0;
            }
            redraw(table, window, cursor);
        } else {
            VIDEO_WaitVSync();
        }
    }
}

// Reads the file at path whole into the load buffer, in 512-byte requests, and sets size to
// its size. False after printing why it could not be read.
bool read_image(const char* path, FILINFO* info, FIL* file, u32* size_out) {
    if (f_stat(path, info) != FR_OK) {
        puts("error: f_stat() failed :/");
        return false;
    }
    const u32 size = info->fsize;
    // Refused before anything is read: an empty file leaves no image in the buffer, and a file
    // larger than the room above the load buffer would be written past it.
    const u32 top = SYS_GetArena2Hi();
    const u32 room = top > LOAD_BUFFER ? top - LOAD_BUFFER : 0;
    if (size == 0) {
        printf("error: %s is empty.\n", path);
        return false;
    }
    if (size > room) {
        printf("error: %s is %u bytes; the room to load it holds %u.\n", path, size, room);
        return false;
    }
    if (f_open(file, path, FA_READ) != FR_OK) {
        puts("error: f_open() failed");
        return false;
    }
    printf("Reading %u bytes\n", size);
    u16 bytes_read = 0;
    u32 offset = 0;
    while (offset < size) {
        if (f_read(file, mem_ptr(LOAD_BUFFER + offset, 512), 512, &bytes_read) != FR_OK) {
            puts("error: f_read failed.");
            return false;
        }
        if (bytes_read == 0) {
            break;
        }
        offset += bytes_read;
    }
    if (offset < size) {
        printf("error: read %u of %u bytes.\n", offset, size);
        return false;
    }
    *size_out = size;
    return true;
}

// Recognises the image of size bytes in the load buffer, checks it, places it and sets entry to
// its entry point. False after printing why it may not be placed: then nothing was placed.
bool load_image(u32 size, u32* entry) {
    const bool elf = valid_elf_image(LOAD_BUFFER) == 1;
    puts(elf ? "ELF image found."
             : "Assuming that this is a DOL file. Your Wii will crash if it isn't...");
    if (const char* reason =
            elf ? check_elf_image(LOAD_BUFFER, size) : check_dol_image(LOAD_BUFFER, size)) {
        puts(reason);
        return false;
    }
    *entry = elf ? load_elf_image(LOAD_BUFFER) : load_dol_image(LOAD_BUFFER);
    return true;
}

[[noreturn]] void hand_over(FIL* file, u32 entry) {
    f_close(file);
    sd_deinit();
    printf("entry point: 0x%X\n", entry);
    VIDEO_WaitVSync();
    const u32 msr = cpu_isr_disable();
    puts("_CPU_ISR_Disable() done");
    __exception_closeall();
    puts("__exception_closeall() done. Jumping to ep now...");
    call_entry(entry);
    cpu_isr_restore(msr);
    puts("binaries really shouldn't return here...");
    while (true) {
        VIDEO_WaitVSync();
    }
}

} // namespace

void wiimote_event(wiimote_record* record, s32 event_code) {
    if (event_code != WIIUSE_EVENT) {
        return;
    }
    buttonDOWN.store(0, std::memory_order_relaxed);
    buttonUP.store(0, std::memory_order_relaxed);
    buttonA.store(0, std::memory_order_relaxed);
    const u16 now = record->current_buttons;
    const u16 held = record->held_buttons;
    if ((now & WIIMOTE_BUTTON_A) && !(held & WIIMOTE_BUTTON_A)) {
        buttonA.store(1, std::memory_order_relaxed);
    }
    if ((now & WIIMOTE_BUTTON_UP) && !(held & WIIMOTE_BUTTON_UP)) {
        buttonUP.store(1, std::memory_order_relaxed);
    }
    if ((now & WIIMOTE_BUTTON_DOWN) && !(held & WIIMOTE_BUTTON_DOWN)) {
        buttonDOWN.store(1, std::memory_order_relaxed);
    }
}

void wait_for_a(const char* prompt) {
    puts(prompt);
    while (true) {
        VIDEO_WaitVSync();
        PAD_ScanPads();
        // The Wii Remote's flag is taken as the menu takes it: cleared when it acts, so the
        // press that ends this wait does not also pick a name in the menu that follows.
        if (key_acts(PAD_ButtonsDown(0), PAD_BUTTON_A, buttonA)) {
            return;
        }
    }
}

int main() {
    platform_start_up();
    video_and_console();
    title_screen();
    wiimote_session_start();

    FATFS fs;
    FATDIR dir;
    FILINFO info;
    FIL file;
    mount(&fs, &dir);

    ProgramTable table{};
    read_program_list(&dir, &info, &table);

    char path[PATH_SIZE];
    while (true) {
        const u32 chosen = menu(table);
        // The menu has cleared buttonA.
        wiimote_session_end();
        snprintf(path, sizeof path, "elf/%s", table.names[chosen]);
        u32 size = 0;
        u32 entry = 0;
        if (read_image(path, &info, &file, &size) && load_image(size, &entry)) {
            hand_over(&file, entry);
        }
        wait_for_a("Press A..");
    }
}
