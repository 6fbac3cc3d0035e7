// loader_gfx: the picture-menu loader's driver. Its own messages are Spanish, in Latin-1 (the
// console's character set), written here as escapes.
#include "loader_gfx/main.h"

#include "common/bt_reset.h"
#include "common/driver.h"
#include "common/netload.h"
#include "fat/fat.h"
#include "loader_gfx/pad.h"
#include "loader_gfx/sprites.h"
#include "platform/ios.h"
#include "platform/pad.h"
#include "platform/processor.h"
#include "storage/sdio.h"

#include <cstdio>
#include <cstring>

const GXRModeObj* rmode = nullptr;
u32 xfb = 0;
u8 return_to_menu = 0;

namespace {

// Names the menu shows at a time.
constexpr u32 WINDOW = 30;
// Console columns of the cursor's marks, in the band of pixels 200-399 between the panels: for a
// list of 8.3 names, the closing mark just right of the longest one; for a list with a longer
// name, across the band, from its first column (pixel 200) to its last two (pixels 384-399).
// The name stands between the marks, cut to the columns there.
struct Columns {
    u32 cursor;
    u32 mark;
};
constexpr Columns SHORT_COLUMNS = {33, 47};
constexpr Columns WIDE_COLUMNS = {25, 48};
constexpr u32 room(Columns c) {
    return c.mark - c.cursor - 2;
}
static_assert(room(SHORT_COLUMNS) == 12 && room(WIDE_COLUMNS) == 21);
static_assert(WIDE_COLUMNS.cursor * 8 == 200 && (WIDE_COLUMNS.mark + 2) * 8 == 400);
// The console row of a full window's first name, where the console has the rows for it.
constexpr u32 FIRST_ROW = 2;
// The program that Z starts; the path buffer holds it or "elf/" with the name that opens an
// entry.
constexpr const char* FIXED_PATH = "elf/ZOV/reset.elf";
static_assert(sizeof "elf/ZOV/reset.elf" <= PROGRAM_PATH_SIZE);

// The program list: a static of the loader's own memory, too large for the main stack.
ProgramTable programs;

// The image checks' reasons, in Spanish like the rest (Latin-1).
constexpr ImageCheckText kImageChecks = {
    .error = "error",
    .elf_short = "el archivo (%u bytes) es m\xe1s corto que una cabecera ELF (52 bytes)",
    .elf_not_powerpc = "el archivo no es un ejecutable ELF de PowerPC",
    .elf_headers_outside = "la tabla de cabeceras de secci\xf3n queda fuera del archivo",
    .elf_names_header_outside =
        "la cabecera de la tabla de nombres de secci\xf3n queda fuera del archivo",
    .elf_names_outside = "la tabla de nombres de secci\xf3n queda fuera del archivo",
    .elf_no_name = "la secci\xf3n %u no tiene nombre en la tabla de nombres de secci\xf3n",
    .elf_label = "la secci\xf3n %u",
    .elf_named_label = "la secci\xf3n %u (%.*s)",
    .dol_short = "el archivo (%u bytes) es m\xe1s corto que una cabecera DOL (228 bytes)",
    .dol_label = "la secci\xf3n de %s %u",
    .dol_text = "c\xf3"
                "digo",
    .dol_data = "datos",
    .dol_region = "la regi\xf3n de ceros",
    .too_many_sections = "la imagen coloca m\xe1s de %u secciones",
    .outside_file = "%s queda fuera del archivo",
    .overlaps = "%s en 0x%08x (0x%x bytes) se solapa con %s",
    .placement = "%s en 0x%08x (0x%x bytes) %s",
    .outside_ram = "queda fuera de la RAM",
    .over_vectors = "sobrescribir\xed"
                    "a los vectores de excepci\xf3n",
    .over_loader = "sobrescribir\xed"
                   "a el cargador",
    .over_file = "sobrescribir\xed"
                 "a el archivo que se est\xe1 cargando",
    .above_arena = "%s en 0x%08x (0x%x bytes) pasa del final de la memoria libre del segundo "
                   "banco (0x%08x)",
    .no_section = "la imagen no coloca ninguna secci\xf3n",
    .entry_unaligned = "el punto de entrada 0x%08x no est\xe1 alineado a una palabra",
    .entry_in_no_code = "el punto de entrada 0x%08x no est\xe1 en ninguna secci\xf3n de c\xf3"
                        "digo de la imagen",
};

constexpr DriverMessages kMessages = {
    .mount_failed = "f_mount() fall\xf3. La SD no esta formateada en FAT?",
    .opendir_failed = "El 'f_opendir()' fall\xf3 por %d. El ELF existe? \n",
    .loading_list = "Cargando lista de archivos...",
    .adding = "A\xf1"
              "adiendo %s\n",
    .readdir_failed = "El 'f_readdir()' fall\xf3 por %d. La lista de elf/ no se pudo leer. \n",
    .stat_failed = "error: f_stat() fall\xf3 :/",
    .empty = "error: %s est\xe1 vac\xedo.\n",
    .too_large = "error: %s tiene %u bytes; el espacio para cargarlo es de %u.\n",
    .open_failed = "error: f_open() fall\xf3",
    .reading = "Leyendo %u bytes\n",
    .read_failed = "error: f_read fall\xf3.",
    .read_short = "error: Leyendo %u de %u bytes.\n",
    .elf_found = "Imagen ELF encontrada.",
    .assume_dol = "Esto es un archivo DOL. Su Wii crasheara si no..",
    .placed = "programa colocado de 0x%08x a 0x%08x",
    .placed_linked = " (enlazado en 0x%08x, la misma memoria)",
    .checks = &kImageChecks,
};

// Short enough for the band between the panels (25 columns) where no row below them is free:
// the refusals leave the sender's address out.
constexpr NetloadMessages kNetMessages = {
    .listening = "Red: %u.%u.%u.%u:%u",
    .receiving = "%u%% de %u.%u.%u.%u",
    .not_started = "Red no disponible (%d)",
    .bad_magic = "Rechazado: sin HAXX",
    .bad_version = "Rechazado: versi\xf3n %u.%u",
    .empty = "Rechazado: vac\xedo",
    .too_large = "Muy grande: %u",
    .stalled = "Parado %u s: cortado",
    .cut_off = "Cortado en %u",
    .broken = "Rechazado: datos rotos",
    .inflates_past = "Pasa de %u bytes",
    .inflates_short = "Solo %u de %u",
};

// A frame of pictures over the console's text: blit draws them where the frame the console
// shows starts now (it moves as the text scrolls), shown from the next retrace on.
void show(void (*blit)()) {
    xfb = VIDEO_GetNextFramebuffer();
    blit();
    VIDEO_Flush();
    VIDEO_WaitVSync();
}

// The logo, once per frame, until A is newly pressed or the Reset button is down.
void splash_wait() {
    while (true) {
        show(BlitScreen);
        PAD_ScanPads();
        if (PAD_ButtonsDown(0) & PAD_BUTTON_A) {
            return;
        }
        if (reset_button_down()) {
            return;
        }
    }
}

// Resets the Bluetooth controller, which drops every Bluetooth link. No result is examined:
// without the device the descriptor printed is negative and the mount follows all the same.
void bluetooth_reset() {
    puts("Shutting down wiimote");
    const s32 fd = IOS_Open(usb_path, BT_RESET_OPEN_MODE);
    printf("fd = %d\n", fd);
    IOS_Ioctlv(fd, USB_IOCTL_CTRLMSG, BT_RESET_VECTORS_IN, BT_RESET_VECTORS_IO,
               bluetooth_reset_request());
    IOS_Close(fd);
}

// Splash wait, Bluetooth reset, mount, elf/ and its list read into table, until the whole list
// is read.
void mount(FATFS* fs, FATDIR* dir, FILINFO* info, ProgramTable* table) {
    while (true) {
        putchar('\n');
        splash_wait();
        bluetooth_reset();
        if (mount_volume(fs, dir, kMessages) && read_program_list(dir, info, table, kMessages)) {
            return;
        }
    }
}

// The panels' last row: text on the rows below it stays visible in every menu frame, text on
// the rows they cover only in the band between them, from console column 25.
constexpr u32 PANEL_ROWS = 500;
constexpr u32 BAND_COLUMN = 25;

// The note about the files that a list of listed names had no room for, where the menu frames
// leave it visible: on the console row at row in one line when that row is below the panels,
// otherwise in the band between them in two lines (a directory holds at most 65536 entries: each
// line fits the band's 25 columns). False, and nothing printed, when the two lines do not fit in
// the rows left.
bool note_omitted(u32 omitted, u32 listed, u32 row, u32 rows) {
    if (row * 16 >= PANEL_ROWS) {
        printf("\x1b[%u;0H%u archivos m\xe1s no caben en la lista de %u.", row, omitted, listed);
        return true;
    }
    if (row + 1 >= rows) {
        return false;
    }
    printf("\x1b[%u;%uH%u archivos m\xe1s no", row, BAND_COLUMN, omitted);
    printf("\x1b[%u;%uHcaben en la lista de %u.", row + 1, BAND_COLUMN, listed);
    return true;
}

// The window's names on their console rows, between the panels: from row 2 where the console
// has 32 rows or more (the 528-line mode), from row 0 on the 30 rows of the 480-line modes, so
// that each name of a full window has a row of its own. Two line feeds follow, unless they would
// scroll names off the top: then the cursor goes to the start of the last row. Then, when the
// list left files out, the note that says so, on the rows left below the names. Returns whether
// the cursor is left at the start of a row with nothing on it, where a message can start.
bool redraw(const ProgramTable& table, u32 window, u32 cursor) {
    const u32 rows = rmode->xfbHeight / 16;
    const u32 top = rows >= FIRST_ROW + WINDOW ? FIRST_ROW : rows - WINDOW;
    const Columns columns = table.longest > room(SHORT_COLUMNS) ? WIDE_COLUMNS : SHORT_COLUMNS;
    printf("\x1b[2J");
    u32 row = top;
    for (u32 k = window; k < window + WINDOW && k < table.count; ++k) {
        row = k - window + top;
        printf("\x1b[%u;%uH", row, columns.cursor);
        const CutName name = cut_name(program_shown_name(table, k), room(columns));
        if (k == cursor) {
            printf("->%s           ", name.text);
            printf("\x1b[%u;%uH<-", row, columns.mark);
        } else {
            printf("  %s          ", name.text);
        }
    }
    // Two line feeds from the last name's row scroll the console by this many rows.
    const u32 scroll = row + 2 > rows - 1 ? row + 2 - (rows - 1) : 0;
    const bool last_row_named = table.count != 0 && scroll > top;
    if (last_row_named) {
        printf("\x1b[%u;0H", rows - 1);
    } else {
        puts("\n");
    }
    // The network's line: on the last row where it is below the panels and the note of left-out
    // files is not there, else in the band when the names leave the last row free.
    const bool below_panels = (rows - 1) * 16 >= PANEL_ROWS;
    const bool free_last_row = table.omitted == 0 && (table.count == 0 || row + 1 < rows - 1);
    netload_show(kNetMessages, rows - 1, below_panels ? 0 : BAND_COLUMN,
                 !free_last_row ? 0
                 : below_panels ? 79
                                : 25);
    if (last_row_named) {
        return false;
    }
    if (table.omitted == 0) {
        return true;
    }
    // The row the line feeds left the cursor on: the last one if they scrolled.
    const u32 free_row = scroll != 0 ? rows - 1 : row + 2;
    return !note_omitted(table.omitted, table.count, free_row, rows);
}

// Shows the menu from its first name until a choice is made: Z (the fixed program, which
// puts its path into path), A, or the Reset button's long press. Returns the cursor's slot; with
// an empty list only Z chooses. A program received over the network meanwhile is chosen too:
// NETLOAD_CHOICE, its size in *received.
u32 menu(const ProgramTable& table, char* path, u32* received) {
    u32 window = 0;
    u32 cursor = 0;
    bool clean_row = redraw(table, window, cursor);
    while (true) {
        if (netload_frame(received)) {
            if (!clean_row) {
                putchar('\n');
            }
            return NETLOAD_CHOICE;
        }
        PAD_ScanPads();
        Scan_Pad_Tolvane();
        if (buttons & PAD_TRIGGER_Z) {
            strcpy(path, FIXED_PATH);
            buttons |= PAD_BUTTON_A;
            return_to_menu = 1;
        }
        if (choose_requested() && (return_to_menu == 1 || table.count != 0)) {
            // What the read and the loaders print starts on a row of its own.
            if (!clean_row) {
                putchar('\n');
            }
            return cursor;
        }
        if (move_down_requested()) {
            if (cursor + 1 < table.count) {
                ++cursor;
                if (cursor >= window + WINDOW) {
                    window += WINDOW;
                }
            } else {
                reset_direction = 1;
            }
            clean_row = redraw(table, window, cursor);
        } else if (move_up_requested()) {
            if (cursor != 0) {
                --cursor;
                if (cursor < window) {
                    window = window > WINDOW - 1 ? window - WINDOW : 0;
                }
            } else {
                reset_direction = 0;
            }
            clean_row = redraw(table, window, cursor);
        } else {
            show(BlitScreen_ELF_Selection);
        }
    }
}

[[noreturn]] void hand_over(FIL* file, u32 entry) {
    f_close(file);
    sd_deinit();
    printf("entry point: 0x%X\n", entry);
    show(BlitScreen_ELF_Selection);
    __IOS_ShutdownSubsystems();
    puts("IOS_ShutdownSubsystems() done");
    start_program(entry);
    while (true) {
        VIDEO_Flush();
        VIDEO_WaitVSync();
    }
}

} // namespace

int main() {
    Load_Info_Sprites();
    platform_start_up();
    xfb = video_and_console(&rmode);

    FATFS fs;
    FATDIR dir;
    FILINFO info;
    FIL file{};
    mount(&fs, &dir, &info, &programs);

    char path[PROGRAM_PATH_SIZE];
    while (true) {
        u32 size = 0;
        const u32 chosen = menu(programs, path, &size);
        const bool received = chosen == NETLOAD_CHOICE;
        if (!received && return_to_menu == 0) {
            snprintf(path, sizeof path, "elf/%s", program_open_name(programs, chosen));
        }
        u32 entry = 0;
        if ((received || read_image(path, &info, &file, &size, kMessages)) &&
            load_image(size, &entry, kMessages)) {
            hand_over(&file, entry);
        }
        splash_wait();
        lastbuttonpressed = 0;
        downtime = 0;
        // A later choice reads the name under the cursor, not the fixed path again.
        return_to_menu = 0;
    }
}
