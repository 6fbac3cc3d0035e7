/*
 * Implements the bte_* calls on one shared Stack that a test fills in beforehand and inspects
 * afterwards. A channel comes from bte_new, gets its argument from bte_arg and opens in
 * bte_connect; only then do bte_sendmessage and deliver pass frames.
 */
#include "tests/wiiuse/fake_stack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fake_bte {

Stack& stack() {
    static Stack s;
    return s;
}

void reset() {
    // Assigns in place, so pointers from an earlier bte_new still point into the pool, but at
    // blanked records that will be handed out again.
    stack() = Stack{};
}

inquiry_entry device(std::array<u8, 6> address, u32 cod) {
    inquiry_entry e{};
    std::copy(address.begin(), address.end(), e.address);
    // Least significant byte first: 0x002504 is stored as 04, 25, 00.
    e.cod[0] = static_cast<u8>(cod);
    e.cod[1] = static_cast<u8>(cod >> 8);
    e.cod[2] = static_cast<u8>(cod >> 16);
    return e;
}

bool deliver(bte_pcb* channel, std::vector<u8> frame) {
    if (channel->receive == nullptr || !channel->open) {
        return false;
    }
    channel->receive(channel->arg, frame.data(), static_cast<u16>(frame.size()));
    return true;
}

} // namespace fake_bte

using fake_bte::stack;

void bte_init() {}

s32 bte_start() {
    return 0;
}

s32 bte_inquiry(inquiry_entry* entries, s32 max, u8 fresh) {
    auto& s = stack();
    s.inquiry_max.push_back(max);
    s.inquiry_fresh.push_back(fresh);
    if (s.inquiry_failure) {
        errno = s.inquiry_error;
        return *s.inquiry_failure;
    }
    const size_t n = std::min(s.devices.size(), static_cast<size_t>(max));
    std::copy_n(s.devices.begin(), n, entries);
    return static_cast<s32>(s.devices.size());
}

bte_pcb* bte_new() {
    auto& s = stack();
    // Records are not returned to the pool; once all 14 are used, the result is null until reset.
    return s.used < s.pool.size() ? &s.pool[s.used++] : nullptr;
}

void bte_arg(bte_pcb* pcb, void* arg) {
    pcb->arg = arg;
}

s32 bte_connect(bte_pcb* pcb, const u8* address, u8 psm, bte_recv_fn receive) {
    auto& s = stack();
    // Recorded before the refusals are checked, so refused attempts show up too, while their
    // channel stays closed.
    s.connects.push_back(pcb);
    std::copy_n(address, 6, pcb->address.begin());
    pcb->psm = psm;
    for (const auto& r : s.refusals) {
        if (r.address == pcb->address && r.psm == psm) {
            errno = r.error;
            return r.result;
        }
    }
    pcb->receive = receive;
    pcb->open = true;
    return 0;
}

s32 bte_sendmessage(bte_pcb* pcb, const void* message, u16 len) {
    if (!pcb->open) {
        return ERR_CONN;
    }
    const auto* p = static_cast<const u8*>(message);
    // Keeps a copy, so the caller may reuse its buffer.
    pcb->sent.emplace_back(p, p + len);
    return 0;
}
