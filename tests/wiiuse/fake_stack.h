// A stand-in for the Bluetooth stack behind bluetooth/bte.h, for the library's unit tests: devices
// that answer the inquiry, channels that open or are refused as a test says, and every frame
// sent kept per channel. Frames from a remote are handed to a channel's receive function as the
// stack's receive context would.
#pragma once

#include "bluetooth/bte.h"

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

struct bte_pcb {
    void* arg = nullptr;
    u8 psm = 0;
    bte_recv_fn receive = nullptr;
    bool open = false;
    std::array<u8, 6> address{};
    std::vector<std::vector<u8>> sent;
};

namespace fake_bte {

struct Refusal {
    std::array<u8, 6> address;
    u8 psm;
    s32 result;
    int error = ECONNREFUSED; // errno, as the stack sets it
};

struct Stack {
    std::vector<inquiry_entry> devices; // the answers, in the order the inquiry lists them
    std::optional<s32> inquiry_failure; // the inquiry's result instead of the answers
    int inquiry_error = EIO;            // and the errno the stack sets with it
    std::vector<Refusal> refusals;      // channels refused
    std::array<bte_pcb, 14> pool{};     // the stack's channel records
    size_t used = 0;
    std::vector<s32> inquiry_max; // max of each inquiry
    std::vector<u8> inquiry_fresh;
    std::vector<bte_pcb*> connects; // every bte_connect, in order
};

// The stack, fresh for each test.
Stack& stack();
void reset();

// A device answering the inquiry: address least significant byte first, class of device.
inquiry_entry device(std::array<u8, 6> address, u32 cod);

// Hands frame to the channel's receive function with the value bte_arg gave it, as a frame
// arriving on the channel: false when the channel has no receive function.
bool deliver(bte_pcb* channel, std::vector<u8> frame);

} // namespace fake_bte
