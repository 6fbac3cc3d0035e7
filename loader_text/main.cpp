// loader_text: the text-menu loader's driver.
#include "loader_text/main.h"

#include "platform/audio.h"
#include "platform/memory.h"
#include "platform/pad.h"
#include "platform/video.h"

#include <cstdio>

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

} // namespace

void wait_for_a(const char* prompt) {
    puts(prompt);
    while (true) {
        VIDEO_WaitVSync();
        PAD_ScanPads();
        if (PAD_ButtonsDown(0) & PAD_BUTTON_A) {
            return;
        }
        if (buttonA.load(std::memory_order_relaxed) != 0) {
            return;
        }
    }
}

int main() {
    platform_start_up();
    video_and_console();
    title_screen();
    wait_for_a("Press A to continue");
    while (true) {
        VIDEO_WaitVSync();
    }
}
