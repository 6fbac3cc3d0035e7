#include "sim/ios/kernel.h"

#include "platform/memory.h"

namespace sim::ios {

namespace {

// A service of the system library's own (state machine, title services): opened at start-up
// and closed at shutdown, taking no requests from the loaders.
class PlatformService : public Device {
  public:
    using Device::Device;
    s32 open(u32 /*mode*/, Decoded& /*decoded*/) override { return 0; }
};

constexpr const char* kPlatformServices[] = {"/dev/es", "/dev/stm/immediate", "/dev/stm/eventhook"};

json buffer_json(const Buffer& b) {
    return json{{"addr", b.addr}, {"phys", b.phys}, {"len", b.len}};
}

json buffers_json(const std::vector<Buffer>& buffers) {
    json out = json::array();
    for (const Buffer& b : buffers) {
        out.push_back(buffer_json(b));
    }
    return out;
}

} // namespace

Kernel::Kernel(Memory& memory, Clock& clock, Trace& trace)
    : memory_(memory), clock_(clock), trace_(trace) {
    for (const char* path : kPlatformServices) {
        add(std::make_unique<PlatformService>(path));
    }
}

Device* Kernel::find(const std::string& path) const {
    for (const auto& d : devices_) {
        if (d->path() == path) {
            return d.get();
        }
    }
    return nullptr;
}

void Kernel::open_platform_services() {
    for (const char* path : kPlatformServices) {
        platform_fds_.push_back(open(path, 0));
    }
}

void Kernel::close_platform_services() {
    for (const s32 fd : platform_fds_) {
        close(fd);
    }
    platform_fds_.clear();
}

Device* Kernel::device_of(s32 fd) const {
    if (fd < 0 || fd >= kMaxFds) {
        return nullptr;
    }
    return fds_[static_cast<size_t>(fd)];
}

int Kernel::open_count() const {
    int n = 0;
    for (const Device* d : fds_) {
        n += d != nullptr;
    }
    return n;
}

bool Kernel::translate(u32 addr, u32 len, Buffer& out) const {
    out = Buffer{addr, 0, len, nullptr};
    if (addr == 0) {
        return len == 0;
    }
    const auto phys = ram_physical(addr, len);
    if (!phys) {
        return false;
    }
    out.phys = *phys;
    out.data = *memory_.phys(*phys, len);
    return true;
}

s32 Kernel::answer(json event, const Device* d, json decoded, s32 result) {
    clock_.advance_us(kRequestUs);
    if (trace_.active()) {
        event["ev"] = "ios";
        if (d != nullptr) {
            event["path"] = d->path();
        }
        event["decoded"] = decoded.is_null() ? json::object() : std::move(decoded);
        event["result"] = result;
        trace_.add(std::move(event));
    }
    return result;
}

s32 Kernel::open(const std::string& path, u32 mode) {
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    s32 result = IPC_ENOENT;
    if (Device* d = find(path)) {
        size_t fd = 0;
        while (fd < fds_.size() && fds_[fd] != nullptr) {
            ++fd;
        }
        if (fd == fds_.size()) {
            result = IPC_EMAX;
        } else {
            result = d->open(mode, decoded);
            if (result >= 0) {
                fds_[fd] = d;
                result = static_cast<s32>(fd);
            }
        }
    }
    return answer({{"op", "open"}, {"path", path}, {"mode", mode}}, nullptr, std::move(fields),
                  result);
}

s32 Kernel::close(s32 fd) {
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    Device* d = device_of(fd);
    s32 result = IPC_EINVAL;
    if (d != nullptr) {
        result = d->close(decoded);
        fds_[static_cast<size_t>(fd)] = nullptr;
    }
    return answer({{"op", "close"}, {"fd", fd}}, d, std::move(fields), result);
}

s32 Kernel::ioctl(s32 fd, u32 request, u32 in, u32 in_len, u32 out, u32 out_len) {
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    IoctlRequest req{request, {}, {}};
    const bool mapped = translate(in, in_len, req.in) && translate(out, out_len, req.out);
    Device* d = device_of(fd);
    s32 result = IPC_EINVAL;
    if (d != nullptr) {
        if (mapped) {
            result = d->ioctl(req, decoded);
        } else {
            decoded["error"] = "buffer outside RAM";
        }
    }
    if (!trace_.active()) {
        return answer({}, d, {}, result);
    }
    return answer({{"op", "ioctl"},
                   {"fd", fd},
                   {"request", request},
                   {"in", buffer_json(req.in)},
                   {"out", buffer_json(req.out)}},
                  d, std::move(fields), result);
}

s32 Kernel::ioctlv(s32 fd, u32 request, u32 cnt_in, u32 cnt_io, u32 argv) {
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    IoctlvRequest req{request, {}, {}};
    const u64 count = u64{cnt_in} + cnt_io;
    Buffer table;
    bool mapped = count <= 32 && translate(argv, static_cast<u32>(count * sizeof(::ioctlv)), table);
    for (u32 i = 0; mapped && i < count; ++i) {
        auto* entry = reinterpret_cast<::ioctlv*>(table.data + i * sizeof(::ioctlv));
        Buffer b;
        if (!translate(entry->data, entry->len, b)) {
            mapped = false;
            break;
        }
        // The IPC layer hands the device physical addresses, rewriting the table in place.
        entry->data = b.phys;
        (i < cnt_in ? req.in : req.io).push_back(b);
    }
    Device* d = device_of(fd);
    s32 result = IPC_EINVAL;
    if (d != nullptr) {
        if (mapped) {
            result = d->ioctlv(req, decoded);
        } else {
            decoded["error"] = "vector table or buffer outside RAM";
        }
    }
    if (!trace_.active()) {
        return answer({}, d, {}, result);
    }
    return answer({{"op", "ioctlv"},
                   {"fd", fd},
                   {"request", request},
                   {"argv", argv},
                   {"in", buffers_json(req.in)},
                   {"io", buffers_json(req.io)}},
                  d, std::move(fields), result);
}

} // namespace sim::ios
