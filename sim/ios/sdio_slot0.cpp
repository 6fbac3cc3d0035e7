#include "sim/ios/sdio_slot0.h"

#include "host/numbers.h"
#include "platform/memory.h"
#include "sim/fault_option.h"
#include "sim/memory.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace sim::ios {

namespace {

// Bits of the status word: a card is in the slot or the slot is empty; the firmware's reset
// has brought the card up (it stays so until the card leaves the slot), and then whether the
// card is a high-capacity one.
constexpr u32 kStatusInserted = 1u << 0;
constexpr u32 kStatusAbsent = 1u << 1;
constexpr u32 kStatusInitialised = 1u << 16;
constexpr u32 kStatusHighCapacity = 1u << 20;

// SD commands the card carries out, by index.
enum SdCommand : u32 {
    SET_BUS_WIDTH = 6, // ACMD6, after CMD55; a plain CMD6 is SWITCH_FUNC
    SELECT_CARD = 7,
    SEND_CSD = 9,
    SET_BLOCKLEN = 16,
    READ_MULTIPLE_BLOCK = 18,
    APP_CMD = 55,
};

// Response types of the command record.
constexpr u32 kR1 = 1;
constexpr u32 kR1b = 2;
constexpr u32 kR2 = 3; // the 136-bit response that carries a card register
// The host's command type for every command it carries out, the data read included.
constexpr u32 kCommandType = 3;

struct CommandInfo {
    u32 index;
    const char* name;
    u32 response;
    bool data;
};
constexpr CommandInfo kCommands[] = {
    {SET_BUS_WIDTH, "ACMD6 SET_BUS_WIDTH", kR1, false},
    {SELECT_CARD, "CMD7 SELECT_CARD", kR1b, false},
    {SEND_CSD, "CMD9 SEND_CSD", kR2, false},
    {SET_BLOCKLEN, "CMD16 SET_BLOCKLEN", kR1, false},
    {READ_MULTIPLE_BLOCK, "CMD18 READ_MULTIPLE_BLOCK", kR1, true},
    {APP_CMD, "CMD55 APP_CMD", kR1, false},
};

// Null means that the card does not carry out the command.
const CommandInfo* find_command(u32 index) {
    for (const CommandInfo& c : kCommands) {
        if (c.index == index) {
            return &c;
        }
    }
    return nullptr;
}

// Command record: nine big-endian words.
constexpr u32 kCommandRecordSize = 36;
constexpr u32 kResponseSize = 16;
// Host register record: register offset, 0, 0, access width, value, 0.
constexpr u32 kRegOffset = 0;
// The words at 4, 8 and 20, which have no name here, must be 0; check_register() tests them.
constexpr u32 kRegWidth = 12;
constexpr u32 kRegValue = 16;
constexpr u32 kRegisterRecordSize = 24;
constexpr u32 kWordSize = 4;

// Host Control, the one register modelled; bit 1 selects the 4-bit data bus.
constexpr u32 kHostControl = 0x28;
constexpr u8 kHostControlWide = 0x02;

constexpr u32 kBlockSize = 512;

// Card status bits of the R1 response.
constexpr u32 kOutOfRange = 1u << 31;
constexpr u32 kAddressError = 1u << 30;
constexpr u32 kBlockLenError = 1u << 29;
constexpr u32 kIllegalCommand = 1u << 22;
constexpr u32 kCardEccFailed = 1u << 21;
constexpr u32 kReadyForData = 1u << 8;
constexpr u32 kAppCmd = 1u << 5;
// The card's state number stands in the status word from this bit up.
constexpr u32 kStateShift = 9;
// The card's status bits in the lower half of the reset reply: the state in which it took
// CMD3 (identification, 2) and ready for data.
constexpr u32 kResetReplyStatus = 2u << kStateShift | kReadyForData;

// Card clock: the host's 50 MHz base clock divided by twice the clock word.
constexpr u64 kBaseClockHz = 50'000'000;

// The largest standard-capacity card: its byte addresses are 32-bit.
constexpr u64 kStandardCapacityLimit = u64{1} << 32;
// The largest card of all (SDXC): its block numbers are 32-bit, and version 2.0 of the card's
// specific data register gives its capacity in 22 bits of 512 KiB.
constexpr u64 kCapacityLimit = u64{1} << 41;
// A high-capacity card's capacity unit: 512 KiB, in blocks.
constexpr u64 kHighCapacityUnit = 1024;

// Operating conditions register: the voltage window 2.7-3.6 V, power-up done, card capacity
// status (a high-capacity card).
constexpr u32 kOcrVoltages = 0x00FF8000;
constexpr u32 kOcrReady = 1u << 31;
constexpr u32 kOcrHighCapacity = 1u << 30;

// Sets the bits [low + width - 1 : low] of the 128-bit register csd (word 0 holds bits 127-96).
void set_bits(u32 (&csd)[4], u32 low, u32 width, u32 value) {
    for (u32 i = 0; i < width; ++i) {
        if ((value >> i & 1) != 0) {
            const u32 bit = low + i;
            csd[3 - bit / 32] |= 1u << (bit % 32);
        }
    }
}

// The card specific data register of a card of blocks 512-byte blocks, as the SD standard lays
// it out: version 2.0 for a high-capacity card (SDHC, and SDXC from 32 GiB: C_SIZE 0x00FFFF and
// above), the capacity (C_SIZE + 1) x 512 KiB; version 1.0 for a standard-capacity one, the
// capacity (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN, rounded up to its unit. The CRC
// field is left 0; bit 0 is always 1.
void card_specific_data(bool high_capacity, u64 blocks, u32 (&csd)[4]) {
    std::fill(std::begin(csd), std::end(csd), 0u);
    set_bits(csd, 96, 8, 0x32);   // TRAN_SPEED: 25 MHz
    set_bits(csd, 84, 12, 0x5B5); // CCC: the command classes of a readable card
    set_bits(csd, 22, 4, 9);      // WRITE_BL_LEN: 512
    set_bits(csd, 0, 1, 1);
    if (high_capacity) {
        set_bits(csd, 126, 2, 1);
        set_bits(csd, 112, 8, 0x0E); // TAAC: 1 ms
        set_bits(csd, 80, 4, 9);     // READ_BL_LEN: 512
        set_bits(csd, 48, 22,
                 static_cast<u32>((blocks + kHighCapacityUnit - 1) / kHighCapacityUnit - 1));
        return;
    }
    // With the largest multiplier (2^9), a unit of C_SIZE is 2^READ_BL_LEN blocks: the smallest
    // read block length (512 to 2048 bytes) whose 4096 units reach the capacity.
    u32 read_bl_len = 9;
    while (read_bl_len < 11 && blocks > u64{4096} << read_bl_len) {
        ++read_bl_len;
    }
    const u64 unit = u64{1} << read_bl_len;
    set_bits(csd, 112, 8, 0x26); // TAAC: 1.5 ms
    set_bits(csd, 80, 4, read_bl_len);
    set_bits(csd, 62, 12, static_cast<u32>((blocks + unit - 1) / unit - 1));
    set_bits(csd, 47, 3, 7); // C_SIZE_MULT: 2^9
}

const char* state_name(SdioSlot0::CardState s) {
    switch (s) {
    case SdioSlot0::CardState::Idle:
        return "idle";
    case SdioSlot0::CardState::Standby:
        return "standby";
    case SdioSlot0::CardState::Transfer:
        return "transfer";
    }
    return "?";
}

// The R1 status of a card that took a command in state s, before any error bits.
u32 card_status(SdioSlot0::CardState s) {
    u32 code = 0;
    switch (s) {
    case SdioSlot0::CardState::Idle:
        code = 0;
        break;
    case SdioSlot0::CardState::Standby:
        code = 3;
        break;
    case SdioSlot0::CardState::Transfer:
        code = 4;
        break;
    }
    // Gives 0x100 for idle, 0x700 for standby (3 << 9 is 0x600) and 0x900 for transfer.
    return code << kStateShift | kReadyForData;
}

using host::hex;

// Why b is not a len-byte buffer on a 32-byte boundary; empty when it is one.
std::string buffer_error(const char* what, const Buffer& b, u64 len) {
    if (b.data == nullptr) {
        return std::string(what) + " is missing";
    }
    // len is 64 bits wide so that a product of block count and block size is compared whole.
    // 0x800001 blocks make 0x100000200 bytes, which no 32-bit length equals; cut to 32 bits it
    // would pass as 0x200.
    if (b.len != len) {
        return std::string(what) + " is " + std::to_string(b.len) + " bytes, not " +
               std::to_string(len);
    }
    if (b.phys % 32 != 0) {
        return std::string(what) + " at physical " + hex(b.phys) + " is not 32-byte aligned";
    }
    return {};
}

std::string unexpected_buffer(const char* what, const Buffer& b) {
    // Null data is how the kernel passes address 0 with length 0, so that counts as no buffer.
    return b.data == nullptr ? std::string() : std::string("this request takes no ") + what;
}

// Why req is not a request with no input and the 4-byte word what as its output; empty when it
// is one.
std::string word_out_error(const IoctlRequest& req, const char* what) {
    const std::string e = unexpected_buffer("input", req.in);
    return e.empty() ? buffer_error(what, req.out, kWordSize) : e;
}

// For a well-formed request that fails in the host or the card; one that is malformed goes to
// refuse() instead. Returning the code lets callers end with a single return.
s32 io_error(Decoded& decoded, const std::string& why) {
    decoded["error"] = why;
    return IPC_EIO;
}

static_assert(sizeof(off_t) == 8, "blocks of a card image are read at 64-bit offsets");

// Duration of one 512-byte block on the data bus: its bits spread over the data lines, plus a
// start bit, 16 CRC bits and an end bit on each line.
u64 block_ns(u32 bus_width, u32 clock_word) {
    const u64 cycles = kBlockSize * 8 / bus_width + 18;
    // Multiplying first keeps the fraction of a cycle time. The largest product, 4114 cycles at
    // word 128, is about 10^15 and fits in 64 bits.
    return cycles * 2 * clock_word * 1'000'000'000 / kBaseClockHz;
}

// A size in bytes with an optional binary suffix K, M, G or T.
bool parse_size(std::string_view s, u64& out) {
    int shift = 0;
    if (!s.empty()) {
        switch (s.back()) {
        case 'K':
            shift = 10;
            break;
        case 'M':
            shift = 20;
            break;
        case 'G':
            shift = 30;
            break;
        case 'T':
            shift = 40;
            break;
        default:
            break;
        }
    }
    if (shift != 0) {
        s.remove_suffix(1);
    }
    const std::optional<u64> n = host::number<u64>(s, 0, std::numeric_limits<u64>::max() >> shift);
    if (!n) {
        return false;
    }
    out = *n << shift;
    return true;
}

} // namespace

// A command record as the device reads it.
struct SdioSlot0::Command {
    // The fields follow the order of the words in the record, because send_command() fills them by
    // position.
    u32 index;
    u32 type;
    u32 response_type;
    u32 argument;
    u32 block_count;
    u32 block_size;
    u32 buffer;
    u32 dma;
    u32 reserved;
};

std::string SdConfig::add_fault(const std::string& spec) {
    const std::string known = " (known: no-card, open-refused, reset, clock, hcreg-read, "
                              "hcreg-write, status, cmd=C, bad-sector=N, pull=N, sdhc[=SIZE]; "
                              "the failing requests and bad-sector take :COUNT)";
    FaultOption fault;
    if (std::string why = parse_fault("SD", spec, fault); !why.empty()) {
        return why;
    }
    const auto [key, given, times] = fault;
    const bool has_value = given.has_value();
    const std::string_view value = given.value_or(std::string_view());

    static constexpr std::pair<std::string_view, Step> kSteps[] = {
        {"open-refused", Step::Open},
        {"reset", Step::Reset},
        {"clock", Step::Clock},
        {"hcreg-write", Step::WriteRegister},
        {"hcreg-read", Step::ReadRegister},
        {"status", Step::Status},
    };
    for (const auto& [step_name, step] : kSteps) {
        if (key == step_name && !has_value) {
            failures.push_back({step, 0, times});
            return {};
        }
    }
    if (key == "cmd" && has_value) {
        const std::optional<u32> index = host::number<u32>(value);
        if (!index || find_command(*index) == nullptr) {
            return "SD fault '" + spec +
                   "': the card carries out commands 6 (ACMD6), 7, 9, 16, 18 "
                   "and 55 only";
        }
        failures.push_back({Step::Command, *index, times});
        return {};
    }
    if (key == "bad-sector" && has_value) {
        const std::optional<u32> sector = host::number<u32>(value);
        if (!sector) {
            return "SD fault '" + spec + "': the sector must be a number below 2^32";
        }
        if (times) {
            failures.push_back({Step::Block, 0, times, *sector});
        } else {
            bad_sectors.insert(*sector);
        }
        return {};
    }
    if (times) {
        return "SD fault '" + spec + "': only a failing request or sector takes a count" + known;
    }
    if (key == "pull" && has_value) {
        const std::optional<u32> block = host::number<u32>(value);
        if (!block) {
            return "SD fault '" + spec + "': the block must be a number below 2^32";
        }
        pull = *block;
        return {};
    }
    if (key == "no-card" && !has_value) {
        no_card = true;
        return {};
    }
    if (key == "sdhc") {
        u64 size = 0;
        if (has_value && (!parse_size(value, size) || size == 0 || size % kBlockSize != 0 ||
                          size > kCapacityLimit)) {
            return "SD fault '" + spec +
                   "': the size must be a non-zero multiple of 512 bytes up to 2T, the largest "
                   "SD card (suffix K, M, G or T allowed)";
        }
        high_capacity = true;
        if (has_value) {
            capacity = size;
        }
        return {};
    }
    return "unknown SD fault '" + spec + "'" + known;
}

SdioSlot0::SdioSlot0(Clock& clock, Trace& trace, const SdConfig& config)
    : Device("/dev/sdio/slot0"), clock_(clock), trace_(trace), config_(config) {
    if (config_.image.empty()) {
        return;
    }
    std::optional<Card> card = load(config_.image);
    if (!card) {
        throw std::runtime_error(errno == EFBIG
                                     ? "the SD card image " + config_.image +
                                           " is larger than 2 TiB, the largest SD card (SDXC)"
                                     : "cannot open the SD card image " + config_.image + ": " +
                                           std::strerror(errno));
    }
    if (!config_.no_card) {
        card_ = std::move(card);
    }
}

std::optional<SdioSlot0::Card> SdioSlot0::load(const std::string& path) const {
    std::error_code ec;
    const u64 size = std::filesystem::file_size(path, ec);
    if (ec) {
        errno = ec.value(); // the reason, as a failed fopen leaves it
        return std::nullopt;
    }
    Card card;
    card.image.reset(std::fopen(path.c_str(), "rb"));
    if (!card.image) {
        return std::nullopt;
    }
    card.image_size = size;
    card.high_capacity = config_.high_capacity || size > kStandardCapacityLimit;
    const u64 bytes = card.high_capacity && config_.capacity ? *config_.capacity : size;
    if (bytes > kCapacityLimit) {
        errno = EFBIG;
        return std::nullopt;
    }
    card.blocks = (bytes + kBlockSize - 1) / kBlockSize;
    // A high-capacity card holds whole units of its register's capacity field.
    if (card.high_capacity) {
        card.blocks = (card.blocks + kHighCapacityUnit - 1) / kHighCapacityUnit * kHighCapacityUnit;
    }
    return card;
}

void SdioSlot0::eject() {
    card_.reset();
    if (trace_.active()) {
        trace_.add({{"ev", "sd"}, {"op", "eject"}});
    }
}

bool SdioSlot0::insert(const std::string& image) {
    const std::string& path = image.empty() ? config_.image : image;
    std::optional<Card> card;
    if (!path.empty()) {
        card = load(path);
    }
    if (trace_.active()) {
        trace_.add({{"ev", "sd"}, {"op", "insert"}, {"image", path}, {"ok", card.has_value()}});
    }
    if (!card) {
        return false;
    }
    card_ = std::move(card);
    return true;
}

std::optional<SdioSlot0::CardState> SdioSlot0::card_state() const {
    if (!card_) {
        return std::nullopt;
    }
    return card_->state;
}

// Tells whether an injected fault hits this step, and spends one of its count when it does.
// Callers therefore ask once per request, or once per block, and after the form checks, so that a
// refused request uses up no fault. With a count of 2 the answers are true, true, then false.
bool SdioSlot0::fails(SdConfig::Step step, u32 command, u64 block) {
    for (SdConfig::Failure& f : config_.failures) {
        // The command and block numbers are compared just for the steps that carry one.
        if (f.step != step || (step == SdConfig::Step::Command && f.command != command) ||
            (step == SdConfig::Step::Block && f.block != block)) {
            continue;
        }
        if (!f.times) {
            return true;
        }
        // A spent entry is passed over, so that a later entry for the same step can still hit.
        if (*f.times > 0) {
            --*f.times;
            return true;
        }
    }
    return false;
}

s32 SdioSlot0::open(u32 mode, Decoded& decoded) {
    decoded["card"] = card_.has_value();
    // Tested before the fault, so a wrong mode does not use up its count. An empty slot does not
    // keep the device from being opened.
    if (mode != 0) {
        return refuse(decoded, "open mode " + std::to_string(mode) + ", not 0");
    }
    if (fails(SdConfig::Step::Open)) {
        decoded["error"] = "open refused (injected fault)";
        return IPC_EACCES;
    }
    return 0;
}

s32 SdioSlot0::ioctl(const IoctlRequest& req, Decoded& decoded) {
    switch (static_cast<Request>(req.request)) {
    case Request::WriteRegister:
        return write_register(req, decoded);
    case Request::ReadRegister:
        return read_register(req, decoded);
    case Request::ResetCard:
        return reset(req, decoded);
    case Request::SetClock:
        return set_clock(req, decoded);
    case Request::SendCommand:
        return send_command(req.in, nullptr, req.out, decoded);
    case Request::GetStatus:
        return get_status(req, decoded);
    case Request::GetOcr:
        return get_ocr(req, decoded);
    }
    return refuse(decoded, "unknown request " + std::to_string(req.request));
}

s32 SdioSlot0::ioctlv(const IoctlvRequest& req, Decoded& decoded) {
    if (static_cast<Request>(req.request) != Request::SendCommand) {
        return refuse(decoded, "unknown vector request " + std::to_string(req.request));
    }
    if (req.in.size() != 2 || req.io.size() != 1) {
        // send_command() normally sets the name, but this request does not get that far.
        decoded["name"] = "send_cmd";
        return refuse(decoded, "a data command takes two inputs (command record, data buffer) "
                               "and one output (response record)");
    }
    return send_command(req.in[0], &req.in[1], req.io[0], decoded);
}

namespace {

// Fills decoded with a host register record and says why it is refused (empty if it is not).
std::string check_register(const u8* rec, bool write, Decoded& decoded) {
    // The fields are decoded before they are judged, so that the trace of a refused record shows
    // what was in it.
    const u32 offset = load_be32(rec + kRegOffset);
    const u32 width = load_be32(rec + kRegWidth);
    const u32 value = load_be32(rec + kRegValue);
    decoded["reg"] = offset;
    decoded["width"] = width;
    if (write) {
        decoded["value"] = value;
    }
    // Covers the words at 4, 8 and 20; the three named ones are skipped.
    for (u32 pos = 0; pos < kRegisterRecordSize; pos += kWordSize) {
        if (pos != kRegOffset && pos != kRegWidth && pos != kRegValue &&
            load_be32(rec + pos) != 0) {
            return "reserved word at offset " + std::to_string(pos) +
                   " of the register record "
                   "is not 0";
        }
    }
    if (offset != kHostControl) {
        return "register " + hex(offset) + " is not modelled (only Host Control, 0x28)";
    }
    if (width != 1) {
        return "Host Control is one byte wide, not " + std::to_string(width);
    }
    if (write && value > 0xFF) {
        return "value " + hex(value) + " does not fit the one-byte register";
    }
    if (!write && value != 0) {
        return "a register read carries value 0, not " + hex(value);
    }
    return {};
}

} // namespace

s32 SdioSlot0::write_register(const IoctlRequest& req, Decoded& decoded) {
    decoded["name"] = "write_hcreg";
    // The checks form a chain in which the first error stands. check_register() reads 24 bytes and
    // must not run unless the record has been found present and of that length.
    std::string e = buffer_error("register record", req.in, kRegisterRecordSize);
    if (e.empty()) {
        e = unexpected_buffer("output", req.out);
    }
    if (e.empty()) {
        e = check_register(req.in.data, true, decoded);
    }
    if (!e.empty()) {
        return refuse(decoded, e);
    }
    // A failed write leaves the register at its old value.
    if (fails(SdConfig::Step::WriteRegister)) {
        return io_error(decoded, "register write failed (injected fault)");
    }
    // The cast loses nothing, since check_register() has refused values above 0xFF.
    host_control_ = static_cast<u8>(load_be32(req.in.data + kRegValue));
    return 0;
}

s32 SdioSlot0::read_register(const IoctlRequest& req, Decoded& decoded) {
    decoded["name"] = "read_hcreg";
    std::string e = buffer_error("register record", req.in, kRegisterRecordSize);
    if (e.empty()) {
        e = buffer_error("register value word", req.out, kWordSize);
    }
    if (e.empty()) {
        e = check_register(req.in.data, false, decoded);
    }
    if (!e.empty()) {
        return refuse(decoded, e);
    }
    if (fails(SdConfig::Step::ReadRegister)) {
        return io_error(decoded, "register read failed (injected fault)");
    }
    // The byte fills a whole big-endian word: a register of 2 reads as 00 00 00 02.
    store_be32(req.out.data, host_control_);
    decoded["value"] = host_control_;
    return 0;
}

s32 SdioSlot0::reset(const IoctlRequest& req, Decoded& decoded) {
    decoded["name"] = "reset";
    if (const std::string e = word_out_error(req, "reply word"); !e.empty()) {
        return refuse(decoded, e);
    }
    // An injected failure or an empty slot returns before anything is changed, so the register and
    // the clock word keep their values.
    if (fails(SdConfig::Step::Reset)) {
        return io_error(decoded, "the card does not come up (injected fault)");
    }
    if (!card_) {
        return io_error(decoded, "no card in the slot");
    }
    // The firmware resets the host controller and identifies the card (CMD0, ACMD41, CMD2,
    // CMD3): the card waits in standby with a new relative address, on a 1-bit bus.
    host_control_ = 0;
    // Without a clock word read_blocks() moves no data, so the clock has to be set again after a
    // reset.
    clock_word_.reset();
    u16 rca = 0;
    // The addresses run 0x1234, 0x2345, 0x3456 and so on, cut to 16 bits. 0 is skipped because it
    // is not a card's address. As each reset gives a new one, a program that goes on using an old
    // address gets no answer.
    while (rca == 0) {
        rca = static_cast<u16>(0x1234 + 0x1111 * resets_++);
    }
    card_->state = CardState::Standby;
    card_->rca = rca;
    card_->app_cmd = false;
    // Agrees with the cleared Host Control register, so both sides start on one data line.
    card_->bus_width = 1;
    // The address fills the upper half and the status the lower: 0x1234 gives 0x12340500.
    const u32 reply = u32{rca} << 16 | kResetReplyStatus;
    store_be32(req.out.data, reply);
    decoded["reply"] = reply;
    decoded["rca"] = rca;
    decoded["high_capacity"] = card_->high_capacity;
    return 0;
}

s32 SdioSlot0::set_clock(const IoctlRequest& req, Decoded& decoded) {
    decoded["name"] = "set_clock";
    std::string e = buffer_error("clock word", req.in, kWordSize);
    if (e.empty()) {
        e = unexpected_buffer("output", req.out);
    }
    if (!e.empty()) {
        return refuse(decoded, e);
    }
    const u32 word = load_be32(req.in.data);
    decoded["clock"] = word;
    // The divisor (twice the word) is a power of two from 2 to 256.
    if (!std::has_single_bit(word) || word > 128) {
        return refuse(decoded, "clock word " + std::to_string(word) +
                                   " is not a power of two from 1 to 128");
    }
    if (fails(SdConfig::Step::Clock)) {
        return io_error(decoded, "clock request failed (injected fault)");
    }
    // The word is the host's, so it is taken with an empty slot too. Word 1 gives 25 MHz, word 128
    // about 195 kHz.
    clock_word_ = word;
    return 0;
}

s32 SdioSlot0::get_status(const IoctlRequest& req, Decoded& decoded) {
    decoded["name"] = "get_status";
    if (const std::string e = word_out_error(req, "status word"); !e.empty()) {
        return refuse(decoded, e);
    }
    if (fails(SdConfig::Step::Status)) {
        return io_error(decoded, "status request failed (injected fault)");
    }
    // An empty slot reads 0x2, a card not yet reset 0x1, a standard card after reset 0x10001 and a
    // high-capacity one 0x110001.
    u32 word = kStatusAbsent;
    if (card_) {
        word = kStatusInserted;
        if (card_->state != CardState::Idle) {
            word |= kStatusInitialised | (card_->high_capacity ? kStatusHighCapacity : 0);
        }
    }
    store_be32(req.out.data, word);
    decoded["status"] = word;
    return 0;
}

s32 SdioSlot0::get_ocr(const IoctlRequest& req, Decoded& decoded) {
    decoded["name"] = "get_ocr";
    if (const std::string e = word_out_error(req, "OCR word"); !e.empty()) {
        return refuse(decoded, e);
    }
    if (!card_) {
        return io_error(decoded, "no card in the slot");
    }
    // Power-up is done, and the capacity known, once the firmware's reset has identified it.
    u32 ocr = kOcrVoltages;
    if (card_->state != CardState::Idle) {
        ocr |= kOcrReady | (card_->high_capacity ? kOcrHighCapacity : 0);
    }
    store_be32(req.out.data, ocr);
    decoded["ocr"] = ocr;
    return 0;
}

s32 SdioSlot0::send_command(const Buffer& record, const Buffer* data, const Buffer& response,
                            Decoded& decoded) {
    decoded["name"] = "send_cmd";
    std::string e = buffer_error("command record", record, kCommandRecordSize);
    if (e.empty()) {
        e = buffer_error("response record", response, kResponseSize);
    }
    if (!e.empty()) {
        return refuse(decoded, e);
    }
    const u8* r = record.data;
    const Command cmd{load_be32(r + 0),  load_be32(r + 4),  load_be32(r + 8),
                      load_be32(r + 12), load_be32(r + 16), load_be32(r + 20),
                      load_be32(r + 24), load_be32(r + 28), load_be32(r + 32)};
    decoded["index"] = cmd.index;
    decoded["type"] = cmd.type;
    decoded["response_type"] = cmd.response_type;
    decoded["arg"] = cmd.argument;
    decoded["block_count"] = cmd.block_count;
    decoded["block_size"] = cmd.block_size;
    decoded["buffer"] = cmd.buffer;
    decoded["dma"] = cmd.dma;
    decoded["reserved"] = cmd.reserved;

    const CommandInfo* info = find_command(cmd.index);
    if (info == nullptr) {
        return refuse(decoded, "CMD" + std::to_string(cmd.index) +
                                   " is not a command this card carries out");
    }
    const char* name = info->name;
    decoded["cmd"] = name;
    if (cmd.type != kCommandType) {
        return refuse(decoded, "command type " + std::to_string(cmd.type) + ", not 3");
    }
    if (cmd.response_type != info->response) {
        return refuse(decoded, "response type " + std::to_string(cmd.response_type) + " for " +
                                   name + ", which is answered with " +
                                   (info->response == kR1b ? "R1b (2)" : "R1 (1)"));
    }
    if (cmd.reserved != 0) {
        return refuse(decoded, "reserved word of the command record is not 0");
    }
    if (info->data) {
        if (data == nullptr) {
            return refuse(decoded, std::string(name) +
                                       " moves data: it goes by ioctlv with the data buffer");
        }
        if (cmd.block_count == 0 || cmd.block_size != kBlockSize) {
            return refuse(decoded, "a read moves one or more blocks of 512 bytes, not " +
                                       std::to_string(cmd.block_count) + " of " +
                                       std::to_string(cmd.block_size));
        }
        const u64 len = u64{cmd.block_count} * kBlockSize;
        e = buffer_error("data buffer", *data, len);
        if (!e.empty()) {
            return refuse(decoded, e);
        }
        if (ram_physical(cmd.buffer, static_cast<u32>(len)) != data->phys) {
            return refuse(decoded, "buffer field " + hex(cmd.buffer) +
                                       " is not the data buffer (physical " + hex(data->phys) +
                                       ")");
        }
        if (cmd.dma != 1) {
            return refuse(decoded, "the host moves read data by DMA only: DMA flag " +
                                       std::to_string(cmd.dma) + ", not 1");
        }
    } else {
        if (data != nullptr) {
            return refuse(decoded, std::string(name) + " moves no data: it goes by ioctl");
        }
        if (cmd.block_count != 0 || cmd.block_size != 0 || cmd.buffer != 0 || cmd.dma != 0) {
            return refuse(decoded, std::string(name) + " moves no data: block count, block size, "
                                                       "buffer and DMA flag must be 0");
        }
    }

    std::fill(response.data, response.data + kResponseSize, u8{0});
    // The response words: R1 in the first; a register's 128 bits across all four.
    u32 words[4] = {};
    s32 result = 0;
    if (fails(SdConfig::Step::Command, cmd.index)) {
        result = io_error(decoded, "no answer (injected fault)");
    } else if (!card_) {
        result = io_error(decoded, "no card in the slot: no answer");
    } else if (pulled_by(cmd.index, cmd.argument, cmd.block_count)) {
        eject();
        result = io_error(decoded, "the card was pulled out (injected fault): no answer");
    } else {
        result = card_command(*card_, cmd, data, words, decoded);
    }
    for (u32 i = 0; i < 4; ++i) {
        store_be32(response.data + 4 * i, words[i]);
    }
    if (decoded.active()) {
        decoded["response"] = json::array({words[0], words[1], words[2], words[3]});
    }
    decoded["card_state"] = card_ ? state_name(card_->state) : "none";
    return result;
}

// Whether this command is the read that first asks for the block at which the card is to be
// pulled out; the fault is then spent.
bool SdioSlot0::pulled_by(u32 index, u32 argument, u32 block_count) {
    if (!config_.pull || index != READ_MULTIPLE_BLOCK) {
        return false;
    }
    // With pull at block 100, a standard card asked for 8 blocks from byte 49152 reads blocks 96
    // to 103, and the card goes. The test comes before the card judges the command, so a read it
    // would have rejected counts too.
    const u64 first = card_->high_capacity ? argument : argument / kBlockSize;
    if (*config_.pull < first || *config_.pull >= first + block_count) {
        return false;
    }
    // Spent now, so a card inserted again can be read past this block.
    config_.pull.reset();
    return true;
}

// The card's state machine: what it does with one command, given the state it is in. An
// error it reports stands in the R1 of that command (the device fails the request with
// IPC_EIO); a command not meant for it gets no answer at all (r1 0).
s32 SdioSlot0::card_command(Card& card, const Command& cmd, const Buffer* data, u32 (&response)[4],
                            Decoded& decoded) {
    u32& r1 = response[0];
    const CardState at = card.state;
    const bool app = std::exchange(card.app_cmd, false);
    const bool addressed = at != CardState::Idle && cmd.argument >> 16 == card.rca;
    r1 = card_status(at) | (app ? kAppCmd : 0);
    const auto refused = [&](u32 bits, const std::string& why) {
        r1 |= bits;
        return io_error(decoded, why);
    };
    const auto no_answer = [&]() {
        r1 = 0;
        return io_error(decoded, "RCA " + hex(cmd.argument >> 16) + " is not the card's (" +
                                     (at == CardState::Idle ? "none yet" : hex(card.rca)) +
                                     "): no answer");
    };
    switch (cmd.index) {
    case SELECT_CARD:
        if (!addressed) {
            // Another card's address deselects this one.
            if (at == CardState::Transfer) {
                card.state = CardState::Standby;
            }
            return no_answer();
        }
        card.state = CardState::Transfer;
        return 0;
    case SEND_CSD:
        if (!addressed) {
            return no_answer();
        }
        if (at != CardState::Standby) {
            return refused(kIllegalCommand, "CMD9 with the card selected: it answers in standby");
        }
        // The register in place of the card status: R2 carries no R1.
        card_specific_data(card.high_capacity, card.blocks, response);
        return 0;
    case APP_CMD:
        if (!addressed) {
            return no_answer();
        }
        card.app_cmd = true;
        r1 |= kAppCmd;
        return 0;
    case SET_BUS_WIDTH:
        if (!app) {
            return refused(kIllegalCommand,
                           "CMD6 without CMD55 right before it (SWITCH_FUNC, not carried out)");
        }
        if (at != CardState::Transfer) {
            return refused(kIllegalCommand, "ACMD6 with the card not selected");
        }
        switch (cmd.argument & 3) {
        case 0:
            card.bus_width = 1;
            return 0;
        case 2:
            card.bus_width = 4;
            return 0;
        default:
            return refused(kOutOfRange, "ACMD6 bus width code " + std::to_string(cmd.argument & 3) +
                                            " is reserved");
        }
    case SET_BLOCKLEN:
        if (at != CardState::Transfer) {
            return refused(kIllegalCommand, "CMD16 with the card not selected");
        }
        // A high-capacity card's block length is fixed at 512 whatever CMD16 says.
        if (!card.high_capacity && cmd.argument != kBlockSize) {
            return refused(kBlockLenError, "block length " + std::to_string(cmd.argument) +
                                               ": this card reads 512-byte blocks only");
        }
        return 0;
    case READ_MULTIPLE_BLOCK:
        if (at != CardState::Transfer) {
            return refused(kIllegalCommand, "CMD18 with the card not selected");
        }
        return read_blocks(card, cmd, *data, r1, decoded);
    default:
        break;
    }
    return refused(kIllegalCommand, "not a command this card carries out");
}

// The data phase of CMD18: the blocks into the data buffer by DMA, then the host ends the
// transfer after the block count and the card is back in transfer state.
s32 SdioSlot0::read_blocks(Card& card, const Command& cmd, const Buffer& data, u32& r1,
                           Decoded& decoded) {
    decoded["high_capacity"] = card.high_capacity;
    // A missing clock or unequal bus widths are failures on the host's side, so r1 stays without
    // error bits. What the card itself objects to below sets a bit.
    if (!clock_word_) {
        return io_error(decoded, "the card clock is not set: no data moves");
    }
    const u32 host_width = (host_control_ & kHostControlWide) != 0 ? 4 : 1;
    if (host_width != card.bus_width) {
        return io_error(decoded, "host on a " + std::to_string(host_width) + "-bit bus, card on " +
                                     std::to_string(card.bus_width) + "-bit: data CRC error");
    }
    // Standard-capacity cards take a byte address, high-capacity ones a block number.
    if (!card.high_capacity && cmd.argument % kBlockSize != 0) {
        r1 |= kAddressError;
        return io_error(decoded, "byte address " + hex(cmd.argument) + " is not a block's");
    }
    // Byte address 0x400 is block 2 on a standard card; on a high-capacity card the argument 0x400
    // is block 1024.
    const u64 first = card.high_capacity ? cmd.argument : cmd.argument / kBlockSize;
    decoded["block"] = first;
    // The whole range is tested before any block moves. On a card of 100 blocks, 4 from block 96
    // are read and 5 are refused. The sum is 64 bits wide and cannot wrap.
    if (first + cmd.block_count > card.blocks) {
        r1 |= kOutOfRange;
        return io_error(decoded, "block " + std::to_string(first) + " lies beyond the card's " +
                                     std::to_string(card.blocks));
    }
    for (u32 i = 0; i < cmd.block_count; ++i) {
        const u64 block = first + i;
        // Fault numbers are 32-bit, so a higher block is kept from being cut down to one of them.
        // A sector listed as bad ends the test before fails(), which then spends no count.
        if ((block <= std::numeric_limits<u32>::max() &&
             config_.bad_sectors.count(static_cast<u32>(block)) != 0) ||
            fails(SdConfig::Step::Block, 0, block)) {
            r1 |= kCardEccFailed;
            // The blocks before this one are already in the buffer and their time has passed; the
            // rest of the buffer is left as it was.
            return io_error(decoded, "block " + std::to_string(block) + " is bad");
        }
        u8* out = data.data + u64{i} * kBlockSize;
        // Cleared first, so that what lies beyond the end of the image reads as zeros. With an
        // image of 1000 bytes, block 1 has 488 bytes from the file and 24 zeros.
        std::fill(out, out + kBlockSize, u8{0});
        const u64 offset = block * kBlockSize;
        if (offset < card.image_size) {
            const auto n =
                static_cast<ssize_t>(std::min<u64>(kBlockSize, card.image_size - offset));
            // Reads at an explicit offset, so no file position has to be kept between blocks.
            // Fewer bytes than expected count as a failure, as when the file has shrunk since it
            // was loaded.
            if (pread(fileno(card.image.get()), out, static_cast<size_t>(n),
                      static_cast<off_t>(offset)) != n) {
                return io_error(decoded, "the card image cannot be read at " + hex(offset));
            }
        }
        // Rounded up to whole microseconds for each block: 41680 ns become 42 us, so 8 such blocks
        // take 336 us. The 15 us for the request itself are added by the kernel.
        clock_.advance_us((block_ns(card.bus_width, *clock_word_) + 999) / 1000);
    }
    return 0;
}

} // namespace sim::ios
