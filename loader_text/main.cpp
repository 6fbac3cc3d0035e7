// loader_text: the text-menu loader's driver.
#include "loader_text/main.h"

#include "bluetooth/bte.h"
#include "common/driver.h"
#include "common/netload.h"
#include "fat/fat.h"
#include "platform/pad.h"
#include "platform/processor.h"
#include "platform/video.h"
#include "storage/sdio.h"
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
    "Its own console platform, FAT reader, Bluetooth stack and Wii Remote library.",
    "Thanks to everyone who documented the console's hardware and firmware.",
    "Free software: share it, study it and improve it.",
};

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

// Names the menu shows at a time.
constexpr u32 WINDOW = 24;

// The program list: a static of the loader's own memory, too large for the main stack.
ProgramTable programs;

constexpr DriverMessages kMessages = {
    .mount_failed = "f_mount() failed. No FAT filesystem on the SD card?",
    .opendir_failed = "f_opendir() failed with %d. Does elf/ exist?\n",
    .loading_list = "Loading filelist...",
    .adding = "Adding %s\n",
    .readdir_failed = "f_readdir() failed with %d while reading elf/.\n",
    .stat_failed = "error: f_stat() failed :/",
    .empty = "error: %s is empty.\n",
    .too_large = "error: %s is %u bytes; the room to load it holds %u.\n",
    .open_failed = "error: f_open() failed",
    .reading = "Reading %u bytes\n",
    .read_failed = "error: f_read failed.",
    .read_short = "error: read %u of %u bytes.\n",
    .elf_found = "ELF image found.",
    .assume_dol = "Assuming that this is a DOL file. Your Wii will crash if it isn't...",
    .placed = "program placed at 0x%08x to 0x%08x",
    .placed_linked = " (linked at 0x%08x, the same memory)",
    .checks = &IMAGE_CHECK_ENGLISH,
};

constexpr NetloadMessages kNetMessages = {
    .listening = "Send programs over the network to %u.%u.%u.%u, port %u.",
    .receiving = "Receiving a program: %u%% from %u.%u.%u.%u.",
    .not_started = "The network did not start (%d): no programs over the network.",
    .bad_magic = "Refused: the transfer does not start with HAXX (from %u.%u.%u.%u).",
    .bad_version = "Refused: protocol %u.%u; this loader takes 0.5 (from %u.%u.%u.%u).",
    .empty = "Refused: the program is empty (from %u.%u.%u.%u).",
    .too_large = "Refused: %u bytes; the room to load them holds %u (from %u.%u.%u.%u).",
    .stalled = "Dropped: nothing came for %u seconds (from %u.%u.%u.%u).",
    .cut_off = "The transfer ended after %u of %u bytes (from %u.%u.%u.%u).",
    .broken = "Refused: the compressed program is broken (from %u.%u.%u.%u).",
    .inflates_past = "Refused: the program inflates past %u bytes (from %u.%u.%u.%u).",
    .inflates_short = "Refused: %u of the %u bytes stated inflated (from %u.%u.%u.%u).",
};

void redraw(const ProgramTable& table, u32 window, u32 cursor) {
    puts("\x1b[2J");
    for (u32 j = window; j < window + WINDOW && j < table.count; ++j) {
        const CutName name = cut_name(program_shown_name(table, j), NAME_ROOM);
        if (j == cursor) {
            printf(">>%s\n", name.text);
        } else {
            puts(name.text);
        }
    }
    if (table.omitted != 0) {
        printf("%u more files are not listed: the list holds %u.\n", table.omitted, table.count);
    }
    puts("\n");
    // The last row, below the names, the note and the line feeds.
    netload_show(kNetMessages, rmode->xfbHeight / 16 - 1, 0, 79);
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
// empty list A chooses nothing and the menu stays. A program received over the network meanwhile
// is chosen too: NETLOAD_CHOICE, its size in *received.
u32 menu(const ProgramTable& table, u32* received) {
    u32 window = 0;
    u32 cursor = 0;
    redraw(table, window, cursor);
    while (true) {
        if (netload_frame(received)) {
            return NETLOAD_CHOICE;
        }
        PAD_ScanPads();
        const u16 b = PAD_ButtonsDown(0);
        if (key_acts(b, PAD_BUTTON_A, buttonA)) {
            if (table.count != 0) {
                return cursor;
            }
            VIDEO_WaitVSync();
        } else if (key_acts(b, PAD_BUTTON_DOWN, buttonDOWN)) {
            menu_down(&cursor, &window, table.count, WINDOW);
            redraw(table, window, cursor);
        } else if (key_acts(b, PAD_BUTTON_UP, buttonUP)) {
            menu_up(&cursor, &window, WINDOW);
            redraw(table, window, cursor);
        } else {
            VIDEO_WaitVSync();
        }
    }
}

[[noreturn]] void hand_over(FIL* file, u32 entry) {
    f_close(file);
    sd_deinit();
    printf("entry point: 0x%X\n", entry);
    VIDEO_WaitVSync();
    start_program(entry);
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

void loader_text_test_reset() {
    wiimote_session_end();
    netload_test_reset();
    buttonA.store(0, std::memory_order_relaxed);
    buttonUP.store(0, std::memory_order_relaxed);
    buttonDOWN.store(0, std::memory_order_relaxed);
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
    xfb = video_and_console(&rmode);
    title_screen();
    wiimote_session_start();

    FATFS fs;
    FATDIR dir;
    FILINFO info;
    FIL file{};
    // Each attempt waits for A.
    mount_and_list(&fs, &dir, &info, &programs, kMessages,
                   [] { wait_for_a("Press A to continue"); });

    char path[PROGRAM_PATH_SIZE];
    while (true) {
        u32 size = 0;
        const u32 chosen = menu(programs, &size);
        // The menu has cleared buttonA.
        wiimote_session_end();
        const bool received = chosen == NETLOAD_CHOICE;
        if (!received) {
            snprintf(path, sizeof path, "elf/%s", program_open_name(programs, chosen));
        }
        u32 entry = 0;
        if (ready_program(received ? nullptr : path, &info, &file, size, &entry, kMessages)) {
            hand_over(&file, entry);
        }
        wait_for_a("Press A..");
    }
}
