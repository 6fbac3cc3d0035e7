// sdio: the SD card driver over the I/O processor's device "/dev/sdio/slot0".
//
// Every record the device reads or writes is a static of its own in console memory, on a
// 32-byte boundary, made of big-endian words; each is cleared before use and then filled.
#include "storage/sdio.h"

#include "platform/cache.h"
#include "platform/ios.h"
#include "platform/memory.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* sd_path = "/dev/sdio/slot0";

// Requests of the SD host device.
enum : s32 {
    SDIO_WRITE_HCREG = 1,
    SDIO_READ_HCREG = 2,
    SDIO_RESET_CARD = 4,
    SDIO_SET_CLOCK = 6,
    SDIO_SEND_CMD = 7,
    SDIO_GET_STATUS = 11,
};

// SD commands.
enum : u32 {
    SD_SET_BUS_WIDTH = 6, // ACMD6
    SD_SELECT_CARD = 7,
    SD_SET_BLOCKLEN = 16,
    SD_READ_MULTIPLE_BLOCK = 18,
    SD_APP_CMD = 55,
};

// Command type of every command the host is sent; response types.
constexpr u32 SD_CMDTYPE = 3;
constexpr u32 SD_RSP_R1 = 1;
constexpr u32 SD_RSP_R1B = 2;

// Host Control register and its data transfer width bit (set: 4-bit bus).
constexpr u32 SD_HC_HOST_CONTROL = 0x28;
constexpr u8 SD_HC_WIDTH4 = 0x02;

constexpr u32 SECTOR_SIZE = 512;
// The first sector whose byte address (sector x 512) no longer fits in 32 bits.
constexpr u32 SD_SECTOR_LIMIT = 0x800000;

struct SdCommand {
    be32 command;
    be32 type;
    be32 response_type;
    be32 argument;
    be32 block_count;
    be32 block_size;
    be32 buffer; // as the processor addresses it
    be32 dma;
    be32 reserved;
};
static_assert(sizeof(SdCommand) == 36);
static_assert(offsetof(SdCommand, argument) == 12 && offsetof(SdCommand, buffer) == 24);
static_assert(offsetof(SdCommand, reserved) == 32);

struct SdResponse {
    be32 word[4];
};
static_assert(sizeof(SdResponse) == 16);

struct SdRegister {
    be32 offset;
    be32 reserved0;
    be32 reserved1;
    be32 width;
    be32 value;
    be32 reserved2;
};
static_assert(sizeof(SdRegister) == 24);
static_assert(offsetof(SdRegister, width) == 12 && offsetof(SdRegister, value) == 16);

struct SdWord {
    be32 value;
};
static_assert(sizeof(SdWord) == 4);

struct SdBlock {
    u8 data[SECTOR_SIZE];
};
static_assert(sizeof(SdBlock) == 512);

// The block read's vectors: command record and data buffer in, response record out.
struct SdReadVectors {
    ioctlv command;
    ioctlv data;
    ioctlv response;
};
static_assert(sizeof(SdReadVectors) == 24 && offsetof(SdReadVectors, response) == 16);

s32 sd_fd = -1;
// The last bring-up completed and no read has failed since: the card is ready for reads.
bool sd_up = false;
// The card brought up takes block numbers, not byte addresses.
bool sd_high_capacity = false;
// Reply word of the reset: the card's RCA in bits 31-16.
IoBuffer<SdWord> status;

IoBuffer<SdCommand> cmd_record;
IoBuffer<SdResponse> cmd_response;
IoBuffer<SdRegister> set_record;
IoBuffer<SdRegister> get_record;
IoBuffer<SdWord> get_value;
IoBuffer<SdWord> clock_word;
IoBuffer<SdWord> status_word;

IoBuffer<SdCommand> read_record;
IoBuffer<SdResponse> read_response;
IoBuffer<SdReadVectors> read_vectors;
IoBuffer<SdBlock> read_data;

template <typename T> void clear(const IoBuffer<T>& b) {
    std::memset(&*b, 0, sizeof(T));
}

// The argument of an addressed command: the RCA in bits 31-16, zeros below.
u32 rca_argument() {
    return status->value & 0xFFFF0000;
}

// The bring-up on the open device, from the reset on: 0, or the first negative result (that
// of CMD7 excepted, whose failure shows in the commands after it).
s32 sd_bring_up() {
    s32 result = sd_reset();
    if (result < 0) {
        return result;
    }
    // Once the reset has identified the card, the slot knows how it is addressed.
    u32 slot = 0;
    result = sd_get_status(&slot);
    if (result < 0) {
        return result;
    }
    sd_high_capacity = (slot & SD_STATUS_HIGH_CAPACITY) != 0;
    sd_select();
    result = sd_set_blocklen(SECTOR_SIZE);
    if (result >= 0) {
        result = sd_set_buswidth(4);
    }
    if (result >= 0) {
        result = sd_clock();
    }
    return result < 0 ? result : 0;
}

// The card brought up is still in the slot and up: a card taken out, or put in since, is not.
bool sd_still_up() {
    constexpr u32 up = SD_STATUS_INSERTED | SD_STATUS_INITIALISED;
    u32 slot = 0;
    return sd_get_status(&slot) == 0 && (slot & up) == up;
}

} // namespace

s32 sd_send_cmd(u32 cmd, u32 type, u32 response_type, u32 argument, u32 block_count, u32 block_size,
                u32 buffer) {
    clear(cmd_record);
    clear(cmd_response);
    cmd_record->command = cmd;
    cmd_record->type = type;
    cmd_record->response_type = response_type;
    cmd_record->argument = argument;
    cmd_record->block_count = block_count;
    cmd_record->block_size = block_size;
    cmd_record->buffer = buffer;
    return IOS_Ioctl(sd_fd, SDIO_SEND_CMD, cmd_record.addr(), cmd_record.size(),
                     cmd_response.addr(), cmd_response.size());
}

s32 sd_set_hcreg(u8 value) {
    clear(set_record);
    set_record->offset = SD_HC_HOST_CONTROL;
    set_record->width = 1;
    set_record->value = value;
    return IOS_Ioctl(sd_fd, SDIO_WRITE_HCREG, set_record.addr(), set_record.size(), 0, 0);
}

u8 sd_get_hcreg() {
    get_value->value = 0;
    clear(get_record);
    get_record->offset = SD_HC_HOST_CONTROL;
    get_record->width = 1;
    // A failed read leaves the word at 0, which is what it then yields.
    IOS_Ioctl(sd_fd, SDIO_READ_HCREG, get_record.addr(), get_record.size(), get_value.addr(),
              get_value.size());
    return static_cast<u8>(get_value->value & 0xFF);
}

s32 sd_reset() {
    return IOS_Ioctl(sd_fd, SDIO_RESET_CARD, 0, 0, status.addr(), status.size());
}

s32 sd_get_status(u32* word) {
    status_word->value = 0;
    const s32 result =
        IOS_Ioctl(sd_fd, SDIO_GET_STATUS, 0, 0, status_word.addr(), status_word.size());
    *word = result == 0 ? u32{status_word->value} : 0;
    return result;
}

s32 sd_clock() {
    clock_word->value = 1;
    return IOS_Ioctl(sd_fd, SDIO_SET_CLOCK, clock_word.addr(), clock_word.size(), 0, 0);
}

s32 sd_select() {
    return sd_send_cmd(SD_SELECT_CARD, SD_CMDTYPE, SD_RSP_R1B, rca_argument(), 0, 0, 0);
}

s32 sd_set_blocklen(u32 length) {
    return sd_send_cmd(SD_SET_BLOCKLEN, SD_CMDTYPE, SD_RSP_R1, length, 0, 0, 0);
}

s32 sd_set_buswidth(u32 width) {
    s32 result = sd_send_cmd(SD_APP_CMD, SD_CMDTYPE, SD_RSP_R1, rca_argument(), 0, 0, 0);
    if (result < 0) {
        return result;
    }
    // Bus-width code of ACMD6: 2 for four data lines, 0 for one.
    result = sd_send_cmd(SD_SET_BUS_WIDTH, SD_CMDTYPE, SD_RSP_R1, width == 4 ? 2 : 0, 0, 0, 0);
    if (result < 0) {
        return result;
    }
    auto host_control = static_cast<u8>(sd_get_hcreg() & ~SD_HC_WIDTH4);
    if (width == 4) {
        host_control |= SD_HC_WIDTH4;
    }
    return sd_set_hcreg(host_control);
}

s32 sd_init() {
    if (sd_up && sd_still_up()) {
        return 0;
    }
    if (sd_fd < 0) {
        sd_fd = IOS_Open(sd_path, 0);
        if (sd_fd < 0) {
            return sd_fd;
        }
    }
    const s32 result = sd_bring_up();
    sd_up = result == 0;
    return result;
}

bool sd_ready() {
    return sd_up;
}

s32 sd_read(u32 sector, u8* destination) {
    // Sector x 512 would wrap to the byte address of another sector.
    if (!sd_high_capacity && sector >= SD_SECTOR_LIMIT) {
        std::printf("sd_read(): sector %u is beyond the 4 GiB that byte addresses reach\n",
                    static_cast<unsigned>(sector));
        return IPC_EINVAL;
    }
    std::memset(read_data->data, 0xAA, SECTOR_SIZE);
    clear(read_record);
    clear(read_response);
    read_record->command = SD_READ_MULTIPLE_BLOCK;
    read_record->type = SD_CMDTYPE;
    read_record->response_type = SD_RSP_R1;
    read_record->argument = sd_high_capacity ? sector : sector * SECTOR_SIZE;
    read_record->block_count = 1;
    read_record->block_size = SECTOR_SIZE;
    read_record->buffer = read_data.addr();
    read_record->dma = 1;
    // The IPC layer turns the addresses into physical ones in place: fill the table anew.
    read_vectors->command.data = read_record.addr();
    read_vectors->command.len = read_record.size();
    read_vectors->data.data = read_data.addr();
    read_vectors->data.len = read_data.size();
    read_vectors->response.data = read_response.addr();
    read_vectors->response.len = read_response.size();
    const s32 result = IOS_Ioctlv(sd_fd, SDIO_SEND_CMD, 2, 1, read_vectors.addr());
    // The data buffer goes to the device as an input, which the IPC layer only writes back: the
    // host controller's DMA fills it behind the data cache.
    DCInvalidateRange(read_data.addr(), read_data.size());
    if (result != 0) {
        // The card may have left the slot: the next sd_init looks again.
        sd_up = false;
        const SdResponse& r = *read_response;
        std::printf("sd_read() = %d\n", static_cast<int>(result));
        std::printf("  %x %x %x %x\n", static_cast<unsigned>(r.word[0]),
                    static_cast<unsigned>(r.word[1]), static_cast<unsigned>(r.word[2]),
                    static_cast<unsigned>(r.word[3]));
        return result;
    }
    std::memcpy(destination, read_data->data, SECTOR_SIZE);
    return 0;
}

s32 sd_deinit() {
    sd_reset();
    const s32 result = IOS_Close(sd_fd);
    sd_fd = -1;
    sd_up = false;
    sd_high_capacity = false;
    return result;
}

void sd_test_reset() {
    sd_fd = -1;
    sd_up = false;
    sd_high_capacity = false;
}
