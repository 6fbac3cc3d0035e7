#include "loader_gfx/sprites.h"

#include "loader_gfx/main.h"
#include "platform/memory.h"

#include <algorithm>
#include <cstddef>

SpriteInfo logo;
SpriteInfo menu_1;
SpriteInfo menu_2;

void Load_Info_Sprites() {
    logo = {
        .x = 0,
        .y = 0,
        .width = LOGO_WIDTH,
        .height = LOGO_HEIGHT,
        .frame = 0,
        .frame_count = 1,
    };
    menu_1 = {
        .x = 0,
        .y = 0,
        .width = PANEL_WIDTH,
        .height = PANEL_HEIGHT,
        .frame = 0,
        .frame_count = 1,
    };
    menu_2 = {
        .x = 200,
        .y = 0,
        .width = PANEL_WIDTH,
        .height = PANEL_HEIGHT,
        .frame = 0,
        .frame_count = 1,
    };
}

void blit_sprite(const SpriteInfo& p, const u32* data, u32 fb, u32 height) {
    const s32 rows = p.height / p.frame_count;
    const s32 words = p.width / 2;
    // The frame buffer ends at its last row: the picture's rows below it stay undrawn (the
    // 480-line modes are shorter than the logo and the panels).
    const s32 row_end = static_cast<s32>(std::min<s64>(s64{p.y} + rows, height));
    const s32 col_end = std::min(p.x + words, FB_PITCH_WORDS);
    if (row_end <= p.y || col_end <= p.x) {
        return;
    }
    u8* const f = mem_ptr(fb, static_cast<u32>(row_end) * FB_PITCH_WORDS * 4);
    const s32 frame_start = words * rows * p.frame;
    const s32 n = col_end - p.x;
    for (s32 r = p.y; r < row_end; ++r) {
        const u32* src = data + (p.width * (r - p.y)) / 2 + frame_start;
        u8* dst = f + (size_t(r) * FB_PITCH_WORDS + size_t(p.x)) * 4;
        for (s32 i = 0; i < n; ++i) {
            const u32 w = src[i];
            if (w != COLOUR_KEY) {
                store_word(dst + size_t(i) * 4, w);
            }
        }
    }
}

void BlitScreen() {
    blit_sprite(logo, logo_Bitmap, xfb, rmode->xfbHeight);
}

void BlitScreen_ELF_Selection() {
    // xfb is read once, at the start: both panels go into the same frame buffer.
    const u32 fb = xfb;
    blit_sprite(menu_1, b1_Bitmap, fb, rmode->xfbHeight);
    blit_sprite(menu_2, b2_Bitmap, fb, rmode->xfbHeight);
}

void sprites_test_reset() {
    logo = {};
    menu_1 = {};
    menu_2 = {};
}
