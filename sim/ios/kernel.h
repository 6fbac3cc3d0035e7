// The simulated I/O processor's kernel: devices by path, a descriptor table, and the IPC layer
// that translates request buffers to physical addresses (vector tables in place, written back
// when the reply comes) and traces every request with its decoded records and result.
//
// Synchronous requests return the device's result; one that the device answers later blocks
// the caller through the machine's wait until the reply comes. Asynchronous requests return 0
// at once and their reply is raised as an interrupt on the processor's queue: the callback runs
// when the machine delivers it.
#pragma once

#include "platform/ios.h"
#include "sim/clock.h"
#include "sim/ios/device.h"
#include "sim/memory.h"
#include "sim/scheduler.h"
#include "sim/trace.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim::ios {

// Where the reply of an asynchronous request goes: callback(result, usrdata).
struct Completion {
    ipccallback callback = nullptr;
    void* usrdata = nullptr;
};

class Kernel {
  public:
    // Runs the machine until answered() holds: how a synchronous caller waits for a reply.
    using Wait = std::function<void(const std::function<bool()>& answered)>;

    // irq: the processor's interrupt queue, which takes the replies of asynchronous requests.
    Kernel(Memory& memory, Clock& clock, Trace& trace, Scheduler& irq, Wait wait);

    // Adds a device; the kernel owns it. Returns it for the caller's own use.
    template <typename D> D& add(std::unique_ptr<D> device) {
        D& d = *device;
        devices_.push_back(std::move(device));
        return d;
    }
    // The device registered at path, or null.
    Device* find(const std::string& path) const;

    // The platform's own services, opened at start-up, as the system library does: they hold
    // the low descriptors, so a program's own opens get positive ones.
    void open_platform_services();
    // Closes what open_platform_services() opened.
    void close_platform_services();

    // Buffers by processor address, as the program passes them. With async (ioctl, ioctlv) the
    // request is queued: 0, or IPC_EQUEUEFULL with too many requests in flight (the callback
    // never runs).
    s32 open(const std::string& path, u32 mode);
    s32 close(s32 fd);
    // Reads up to len bytes into the buffer at addr: the count read, or a negative error.
    s32 read(s32 fd, u32 addr, u32 len);
    // Moves fd's position to offset from whence (0 start, 1 position, 2 end): the new position,
    // or a negative error.
    s32 seek(s32 fd, s32 offset, u32 whence);
    s32 ioctl(s32 fd, u32 request, u32 in, u32 in_len, u32 out, u32 out_len,
              const Completion* async = nullptr);
    s32 ioctlv(s32 fd, u32 request, u32 cnt_in, u32 cnt_io, u32 argv,
               const Completion* async = nullptr);

    // A device's later answer to request id (see Later).
    void answer_later(u64 id, s32 result, json decoded);

    // Open descriptors, for tests.
    int open_count() const;
    // Requests sent and not yet answered to the processor (queued replies included).
    int in_flight() const { return static_cast<int>(requests_.size()); }

    // Asynchronous requests the IPC layer takes at once before it answers IPC_EQUEUEFULL.
    static constexpr int kMaxInFlight = 32;
    // Vectors an ioctlv request takes at most.
    static constexpr u32 kMaxVectors = 32;

  private:
    static constexpr int kMaxFds = 32;
    // Time the I/O processor takes to answer a request.
    static constexpr u64 kRequestUs = 15;

    // An open descriptor: its device, and the handle the device's open gave it.
    struct Descriptor {
        Device* device = nullptr;
        s32 handle = 0;
    };

    // A request between its sending and its reply to the processor.
    struct InFlight {
        const Device* device;
        s32 fd;
        std::optional<Completion> async{};
        // The vector table's first entries, rewritten to physical addresses: where the table
        // is, how many, and the addresses they held.
        u8* table = nullptr;
        u32 rewritten = 0;
        std::array<u32, kMaxVectors> caller{};
        bool answered = false;
        s32 result = 0;
        // A reply that came while the device still had the request: traced after it.
        std::optional<json> early_reply{};
        bool traced = false;
    };

    // fd's entry, or null when fd is not open.
    const Descriptor* descriptor(s32 fd) const;
    Device* device_of(s32 fd) const;
    bool translate(u32 addr, u32 len, Buffer& out) const;
    // Ends request id with the device's result: a synchronous request takes the I/O
    // processor's time and returns it, an asynchronous one raises its reply and returns 0. A
    // result of kAnswerLater keeps the request until answer_later(). While the trace is active
    // the request goes into it with what device d (if any) decoded of it and the result.
    s32 finish(u64 id, json event, const Device* d, json decoded, s32 result);
    // The reply reaches the processor: the table reads as the caller wrote it again.
    void deliver(u64 id);
    u64 begin(const Device* d, s32 fd, const Completion* async);

    Memory& memory_;
    Clock& clock_;
    Trace& trace_;
    Scheduler& irq_;
    Wait wait_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::array<Descriptor, kMaxFds> fds_{};
    std::vector<s32> platform_fds_;
    std::map<u64, InFlight> requests_;
    u64 next_id_ = 1;
};

} // namespace sim::ios
