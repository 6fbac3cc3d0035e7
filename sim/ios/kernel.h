// The simulated I/O processor's kernel: devices by path, a descriptor table, and the IPC layer
// that translates request buffers to physical addresses (vector tables in place) and traces
// every request with its decoded records and result.
#pragma once

#include "sim/clock.h"
#include "sim/ios/device.h"
#include "sim/memory.h"
#include "sim/trace.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace sim::ios {

class Kernel {
  public:
    Kernel(Memory& memory, Clock& clock, Trace& trace);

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

    s32 open(const std::string& path, u32 mode);
    s32 close(s32 fd);
    // Buffers by processor address, as the program passes them.
    s32 ioctl(s32 fd, u32 request, u32 in, u32 in_len, u32 out, u32 out_len);
    s32 ioctlv(s32 fd, u32 request, u32 cnt_in, u32 cnt_io, u32 argv);

    // Open descriptors, for tests.
    int open_count() const;

  private:
    static constexpr int kMaxFds = 32;
    // Time the I/O processor takes to answer a request.
    static constexpr u64 kRequestUs = 15;

    Device* device_of(s32 fd) const;
    bool translate(u32 addr, u32 len, Buffer& out) const;
    // The answer to a request takes the I/O processor's time; while the trace is active the
    // request goes into it with what device d (if any) decoded of it and the result.
    s32 answer(json event, const Device* d, json decoded, s32 result);

    Memory& memory_;
    Clock& clock_;
    Trace& trace_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::array<Device*, kMaxFds> fds_{};
    std::vector<s32> platform_fds_;
};

} // namespace sim::ios
