#include "common/driver.h"

#include "common/dol.h"
#include "common/elf.h"
#include "common/netload.h"
#include "fat/unicode.h"
#include "platform/audio.h"
#include "platform/memory.h"
#include "platform/pad.h"
#include "platform/processor.h"

#include <cstdio>
#include <cstring>

void platform_start_up() {
    VIDEO_Init();
    PAD_Init();
    AUDIO_Init(nullptr);
    DSP_Init();
    AUDIO_StopDMA();
    AUDIO_RegisterDMACallback(nullptr);
}

u32 video_and_console(const GXRModeObj** rmode_out) {
    const GXRModeObj* rmode = nullptr;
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
    // The uncached view lets text drawn by the processor reach memory at once, where the video
    // hardware reads it, with no cache flush.
    const u32 xfb = SYS_AllocateFramebuffer(rmode) + UNCACHED_OFFSET;
    // The last argument is the bytes per line, at two bytes a pixel: a width of 640 gives 1280.
    CON_Init(xfb, 20, 20, rmode->fbWidth, rmode->xfbHeight, rmode->fbWidth * 2);
    VIDEO_Configure(rmode);
    VIDEO_SetNextFramebuffer(xfb);
    VIDEO_SetBlack(false);
    // The settings above take effect only once flushed, at a following retrace, hence the wait.
    VIDEO_Flush();
    VIDEO_WaitVSync();
    if (rmode->viTVMode & VI_NON_INTERLACE) {
        VIDEO_WaitVSync();
    }
    *rmode_out = rmode;
    return xfb;
}

bool mount_volume(FATFS* fs, FATDIR* dir, const DriverMessages& m) {
    if (f_mount(0, fs) != FR_OK) {
        puts(m.mount_failed);
        return false;
    }
    const FRESULT r = f_opendir(dir, "elf");
    if (r != FR_OK) {
        printf(m.opendir_failed, r);
        return false;
    }
    return true;
}

const char* program_open_name(const ProgramTable& table, u32 i) {
    return table.text + table.at[i];
}

const char* program_shown_name(const ProgramTable& table, u32 i) {
    const char* open = program_open_name(table, i);
    return open + strlen(open) + 1;
}

namespace {

// Stores the file of info as the table's next entry: true, or false when no path can spell its
// name (an exFAT name holding a lone surrogate) or the text has no room left for it.
bool add_program(ProgramTable* table, const FILINFO& info) {
    char open[OPEN_NAME_SIZE];
    if (info.fname[0] != '\0') {
        memcpy(open, info.fname, sizeof info.fname);
    } else if (!utf16_to_utf8(info.lfname, open, sizeof open)) {
        return false;
    }
    char shown[NAME_ROOM + 2];
    const u32 chars = info.lfname[0] != u'\0' ? font_name(info.lfname, shown, sizeof shown)
                                              : font_name(info.fname, shown, sizeof shown);
    const u32 open_size = strlen(open) + 1;
    const u32 shown_size = strlen(shown) + 1;
    if (TABLE_TEXT - table->used < open_size + shown_size) {
        return false;
    }
    char* at = table->text + table->used;
    memcpy(at, open, open_size);
    memcpy(at + open_size, shown, shown_size);
    table->at[table->count] = table->used;
    table->used += open_size + shown_size;
    table->longest = chars > table->longest ? chars : table->longest;
    ++table->count;
    return true;
}

} // namespace

bool read_program_list(FATDIR* dir, FILINFO* info, ProgramTable* table, const DriverMessages& m) {
    table->count = 0;
    table->omitted = 0;
    table->longest = 0;
    table->used = 0;
    puts(m.loading_list);
    memset(info, 0, sizeof *info);
    FRESULT r = f_readdir(dir, info);
    while (r == FR_OK && filinfo_has_entry(*info)) {
        if (!(info->fattrib & AM_DIR)) {
            if (table->count < MAX_PROGRAMS && add_program(table, *info)) {
                printf(m.adding,
                       cut_name(program_shown_name(*table, table->count - 1), NAME_ROOM).text);
            } else {
                ++table->omitted;
            }
        }
        r = f_readdir(dir, info);
    }
    if (r != FR_OK) {
        printf(m.readdir_failed, r);
        return false;
    }
    return true;
}

void mount_and_list(FATFS* fs, FATDIR* dir, FILINFO* info, ProgramTable* table,
                    const DriverMessages& m, void (*before)()) {
    while (true) {
        before();
        if (mount_volume(fs, dir, m) && read_program_list(dir, info, table, m)) {
            return;
        }
    }
}

bool menu_down(u32* cursor, u32* window, u32 count, u32 rows) {
    if (*cursor + 1 >= count) {
        return false;
    }
    ++*cursor;
    if (*cursor >= *window + rows) {
        *window += rows;
    }
    return true;
}

bool menu_up(u32* cursor, u32* window, u32 rows) {
    if (*cursor == 0) {
        return false;
    }
    --*cursor;
    if (*cursor < *window) {
        *window = *window > rows - 1 ? *window - rows : 0;
    }
    return true;
}

CutName shown_path(const char* path) {
    char16_t units[PROGRAM_PATH_SIZE + 1];
    u32 n = 0;
    const char* p = path;
    while (*p != '\0' && n + 2 < sizeof units / sizeof units[0]) {
        const s32 cp = utf8_next(&p);
        if (cp < 0) {
            break;
        }
        n += utf16_put(cp, units + n);
    }
    units[n] = u'\0';
    char shown[NAME_ROOM + 2];
    if (*p == '\0') {
        font_name(units, shown, sizeof shown);
    } else {
        font_name(path, shown, sizeof shown);
    }
    return cut_name(shown, NAME_ROOM);
}

bool read_image(const char* path, FILINFO* info, FIL* file, u32* size_out,
                const DriverMessages& m) {
    netload_leave();
    if (f_stat(path, info) != FR_OK) {
        puts(m.stat_failed);
        return false;
    }
    const u32 size = info->fsize;
    // Refused before anything is read: an empty file leaves no image in the buffer, and a file
    // larger than the room above the load buffer would be written past it.
    const u32 top = SYS_GetArena2Hi();
    const u32 room = top > LOAD_BUFFER ? top - LOAD_BUFFER : 0;
    if (size == 0) {
        printf(m.empty, shown_path(path).text);
        return false;
    }
    if (size > room) {
        printf(m.too_large, shown_path(path).text, size, room);
        return false;
    }
    if (f_open(file, path, FA_READ) != FR_OK) {
        puts(m.open_failed);
        return false;
    }
    printf(m.reading, size);
    u16 bytes_read = 0;
    u32 offset = 0;
    while (offset < size) {
        if (f_read(file, mem_ptr(LOAD_BUFFER + offset, 512), 512, &bytes_read) != FR_OK) {
            puts(m.read_failed);
            return false;
        }
        if (bytes_read == 0) {
            break;
        }
        offset += bytes_read;
    }
    if (offset < size) {
        printf(m.read_short, offset, size);
        return false;
    }
    *size_out = size;
    return true;
}

void start_program(u32 entry) {
    netload_stop();
    const u32 msr = cpu_isr_disable();
    puts("_CPU_ISR_Disable() done");
    __exception_closeall();
    puts("__exception_closeall() done. Jumping to ep now...");
    call_entry(entry);
    cpu_isr_restore(msr);
    puts("binaries really shouldn't return here...");
}

bool load_image(u32 size, u32* entry, const DriverMessages& m) {
    image_set_text(m.checks);
    const bool elf = valid_elf_image(LOAD_BUFFER) == 1;
    puts(elf ? m.elf_found : m.assume_dol);
    if (const char* reason =
            elf ? check_elf_image(LOAD_BUFFER, size) : check_dol_image(LOAD_BUFFER, size)) {
        puts(reason);
        return false;
    }
    *entry = elf ? load_elf_image(LOAD_BUFFER) : load_dol_image(LOAD_BUFFER);
    const ImagePlacement& at = image_placement();
    printf(m.placed, at.low, at.high - 1);
    if (at.moved) {
        printf(m.placed_linked, at.linked_low);
    }
    putchar('\n');
    return true;
}

bool ready_program(const char* path, FILINFO* info, FIL* file, u32 size, u32* entry,
                   const DriverMessages& m) {
    return (path == nullptr || read_image(path, info, file, &size, m)) &&
           load_image(size, entry, m);
}
