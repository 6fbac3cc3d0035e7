#include "sim/ios/kernel.h"

#include "platform/memory.h"

namespace sim::ios {

namespace {

// A service of the system library's own (state machine, title services): opened at start-up
// and closed at shutdown, taking no requests from the loaders.
class PlatformService : public Device {
  public:
    using Device::Device;
    s32 open(u32 /*mode*/, json& /*decoded*/) override { return 0; }
};

constexpr const char* kPlatformServices[] = {"/dev/es", "/dev/stm/immediate", "/dev/stm/eventhook"};

json buffer_json(u32 addr, const Buffer& b) {
    return json{{"addr", addr}, {"phys", b.phys}, {"len", b.len}};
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
    out = Buffer{0, len, nullptr};
    if (addr == 0) {
        return len == 0;
    }
    const auto phys = Memory::to_phys(addr, len);
    if (!phys) {
        return false;
    }
    out.phys = *phys;
    out.data = *memory_.phys(*phys, len);
    return true;
}

void Kernel::record(json event, s32 result) {
    clock_.advance_us(kRequestUs);
    event["ev"] = "ios";
    event["result"] = result;
    trace_.add(std::move(event));
}

s32 Kernel::open(const std::string& path, u32 mode) {
    json event{{"op", "open"}, {"path", path}, {"mode", mode}};
    json decoded = json::object();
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
    event["decoded"] = decoded;
    record(std::move(event), result);
    return result;
}

s32 Kernel::close(s32 fd) {
    json event{{"op", "close"}, {"fd", fd}};
    json decoded = json::object();
    s32 result = IPC_EINVAL;
    if (Device* d = device_of(fd)) {
        event["path"] = d->path();
        result = d->close(decoded);
        fds_[static_cast<size_t>(fd)] = nullptr;
    }
    event["decoded"] = decoded;
    record(std::move(event), result);
    return result;
}

s32 Kernel::ioctl(s32 fd, u32 request, u32 in, u32 in_len, u32 out, u32 out_len) {
    json event{{"op", "ioctl"}, {"fd", fd}, {"request", request}};
    json decoded = json::object();
    s32 result = IPC_EINVAL;
    IoctlRequest req{request, {}, {}};
    const bool mapped = translate(in, in_len, req.in) && translate(out, out_len, req.out);
    event["in"] = buffer_json(in, req.in);
    event["out"] = buffer_json(out, req.out);
    if (Device* d = device_of(fd)) {
        event["path"] = d->path();
        if (mapped) {
            result = d->ioctl(req, decoded);
        } else {
            decoded["error"] = "buffer outside RAM";
        }
    }
    event["decoded"] = decoded;
    record(std::move(event), result);
    return result;
}

s32 Kernel::ioctlv(s32 fd, u32 request, u32 cnt_in, u32 cnt_io, u32 argv) {
    json event{{"op", "ioctlv"}, {"fd", fd}, {"request", request}, {"argv", argv}};
    json decoded = json::object();
    s32 result = IPC_EINVAL;
    IoctlvRequest req{request, {}, {}};
    Device* d = device_of(fd);
    if (d != nullptr) {
        event["path"] = d->path();
    }
    const u64 count = u64{cnt_in} + cnt_io;
    Buffer table;
    bool mapped = count <= 32 && translate(argv, static_cast<u32>(count * sizeof(::ioctlv)), table);
    json in = json::array();
    json io = json::array();
    for (u32 i = 0; mapped && i < count; ++i) {
        auto* entry = reinterpret_cast<::ioctlv*>(table.data + i * sizeof(::ioctlv));
        const u32 addr = entry->data;
        Buffer b;
        if (!translate(addr, entry->len, b)) {
            mapped = false;
            break;
        }
        // The IPC layer hands the device physical addresses, rewriting the table in place.
        entry->data = b.phys;
        (i < cnt_in ? in : io).push_back(buffer_json(addr, b));
        (i < cnt_in ? req.in : req.io).push_back(b);
    }
    event["in"] = in;
    event["io"] = io;
    if (d != nullptr) {
        if (mapped) {
            result = d->ioctlv(req, decoded);
        } else {
            decoded["error"] = "vector table or buffer outside RAM";
        }
    }
    event["decoded"] = decoded;
    record(std::move(event), result);
    return result;
}

} // namespace sim::ios
