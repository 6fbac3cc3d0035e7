/*
 * Every call here ends in finish(), which traces the request and either returns its result or
 * queues its reply. Most calls run the device first and then take an id with begin(). ioctlv()
 * takes the id first, because its device may answer by that id later and because the rewritten
 * vector table is recorded under it. An entry stays in requests_ until deliver() removes it, puts
 * the table back and runs the callback. close() also answers what is still pending on its
 * descriptor, so no waiter is left behind.
 */
#include "sim/ios/kernel.h"

#include "platform/memory.h"

#include <algorithm>
#include <span>
#include <utility>

namespace sim::ios {

namespace {

// A service of the system library's own (state machine, title services): opened at start-up
// and closed at shutdown, taking no requests from the loaders.
class PlatformService : public Device {
  public:
    using Device::Device;
    // Accepts whatever mode it is given and hands out handle 0, as there is no state per open to
    // tell apart.
    s32 open(u32 /*mode*/, Decoded& /*decoded*/) override { return 0; }
};

// The order fixes the descriptors: opened on an empty table they take 0, 1 and 2, so the next open
// gets 3.
constexpr const char* kPlatformServices[] = {"/dev/es", "/dev/stm/immediate", "/dev/stm/eventhook"};

// The host pointer stays out of the trace, which shows simulated addresses and the length.
json buffer_json(const Buffer& b) {
    return json{{"addr", b.addr}, {"phys", b.phys}, {"len", b.len}};
}

json buffers_json(std::span<const Buffer> buffers) {
    // Starting from an array makes an empty span trace as [] and not as null.
    json out = json::array();
    for (const Buffer& b : buffers) {
        out.push_back(buffer_json(b));
    }
    return out;
}

} // namespace

void Later::answer(s32 result, json decoded) const {
    // A Later that carries no kernel drops its answer.
    if (kernel_ != nullptr) {
        kernel_->answer_later(id_, result, std::move(decoded));
    }
}

Kernel::Kernel(Memory& memory, Clock& clock, Trace& trace, Scheduler& irq, Wait wait)
    : memory_(memory), clock_(clock), trace_(trace), irq_(irq), wait_(std::move(wait)) {
    for (const char* path : kPlatformServices) {
        add(std::make_unique<PlatformService>(path));
    }
}

Device* Kernel::find(const std::string& path) const {
    // The search runs in the order of registration, so of two devices with the same path the one
    // added first is found.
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
    // These closes are ordinary requests: they take I/O time and appear in the trace. Clearing the
    // list afterwards makes a second call close nothing.
    for (const s32 fd : platform_fds_) {
        close(fd);
    }
    platform_fds_.clear();
}

const Kernel::Descriptor* Kernel::descriptor(s32 fd) const {
    // The range is tested before the cast, since a negative fd would become a huge index.
    if (fd < 0 || fd >= kMaxFds || fds_[static_cast<size_t>(fd)].device == nullptr) {
        return nullptr;
    }
    return &fds_[static_cast<size_t>(fd)];
}

Device* Kernel::device_of(s32 fd) const {
    const Descriptor* f = descriptor(fd);
    return f != nullptr ? f->device : nullptr;
}

int Kernel::open_count() const {
    int n = 0;
    for (const Descriptor& f : fds_) {
        n += f.device != nullptr;
    }
    return n;
}

bool Kernel::translate(u32 addr, u32 len, Buffer& out) const {
    // Filled in before the checks, so a buffer that fails can still be traced with its address and
    // length. Address 0 with length 0 passes as an empty buffer with null data; address 0 with a
    // length fails.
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

// Ids rise from 1 and are not reused, so a late answer cannot hit a newer request. The completion
// is copied, and the caller's struct need not outlive the call.
u64 Kernel::begin(const Device* d, s32 fd, const Completion* async) {
    const u64 id = next_id_++;
    InFlight r{.device = d, .fd = fd};
    if (async != nullptr) {
        r.async = *async;
    }
    requests_.emplace(id, std::move(r));
    return id;
}

s32 Kernel::finish(u64 id, json event, const Device* d, json decoded, s32 result) {
    InFlight& r = requests_.at(id);
    const bool async = r.async.has_value();
    const bool later = result == kAnswerLater;
    // An asynchronous caller goes on at once, so its 15 us are put on the interrupt's due time
    // further down. A later answer takes whatever time passes in the wait.
    if (!async && !later) {
        clock_.advance_us(kRequestUs);
    }
    if (trace_.active()) {
        event["ev"] = "ios";
        if (d != nullptr) {
            event["path"] = d->path();
        }
        event["decoded"] = decoded.is_null() ? json::object() : std::move(decoded);
        if (later) {
            event["result"] = "later";
        } else {
            event["result"] = result;
        }
        if (async || later) {
            event["id"] = id;
        }
        if (async) {
            event["async"] = true;
        }
        trace_.add(std::move(event));
        // The device answered from inside its own call. That reply was held back so that the trace
        // shows the request before its answer.
        if (r.early_reply) {
            trace_.add(*std::exchange(r.early_reply, std::nullopt));
        }
    }
    // From here on answer_later() writes its event straight to the trace.
    r.traced = true;
    if (later) {
        if (async) {
            return 0;
        }
        // If the answer has already come, the condition holds from the start. The entry is looked
        // up by id at each test, and the result is copied before deliver() takes the entry away.
        wait_([this, id] { return requests_.at(id).answered; });
        const s32 answer = requests_.at(id).result;
        deliver(id);
        return answer;
    }
    // Marked before the interrupt is queued, so that a close() in between does not answer the
    // request a second time with IPC_EIO.
    r.answered = true;
    r.result = result;
    if (!async) {
        deliver(id);
        return result;
    }
    irq_.at(clock_.now_us() + kRequestUs, [this, id] { deliver(id); });
    return 0;
}

void Kernel::answer_later(u64 id, s32 result, json decoded) {
    const auto it = requests_.find(id);
    // The first answer counts. A device that answers after close() has already ended the request
    // with IPC_EIO changes nothing.
    if (it == requests_.end() || it->second.answered) {
        return;
    }
    InFlight& r = it->second;
    r.answered = true;
    r.result = result;
    if (trace_.active()) {
        json event{{"ev", "ios_reply"}, {"id", id}, {"result", result}};
        if (r.device != nullptr) {
            event["path"] = r.device->path();
        }
        event["decoded"] = decoded.is_null() ? json::object() : std::move(decoded);
        if (r.traced) {
            trace_.add(std::move(event));
        } else {
            r.early_reply = std::move(event);
        }
    }
    // A synchronous request needs no interrupt: the wait in finish() sees the answered flag and
    // delivers it.
    if (r.async) {
        irq_.at(clock_.now_us(), [this, id] { deliver(id); });
    }
}

void Kernel::deliver(u64 id) {
    // Taken off the table before the callback runs, so the callback finds a free place if it sends
    // a new request, even when 32 were in flight. The extracted node keeps the record alive until
    // the end of this function.
    auto node = requests_.extract(id);
    const InFlight& r = node.mapped();
    // Runs before the callback, which may read the table. Requests without a vector table have
    // rewritten at 0 and skip this.
    for (u32 i = 0; i < r.rewritten; ++i) {
        store_be32(r.table + i * sizeof(::ioctlv), r.caller[i]);
    }
    if (r.async && r.async->callback != nullptr) {
        r.async->callback(r.result, r.async->usrdata);
    }
}

s32 Kernel::open(const std::string& path, u32 mode) {
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    s32 result = IPC_ENOENT;
    if (Device* d = find(path)) {
        size_t fd = 0;
        // Takes the lowest free descriptor. With the table full the device's open is not called,
        // so it holds no handle that nobody could close.
        while (fd < fds_.size() && fds_[fd].device != nullptr) {
            ++fd;
        }
        if (fd == fds_.size()) {
            result = IPC_EMAX;
        } else {
            result = d->open(mode, decoded);
            if (result >= 0) {
                // The device's result is its own handle, while the caller gets the index. If a
                // device returns 7 and descriptors 0 to 2 are taken, the caller gets 3 and
                // close(3) passes 7 on.
                fds_[fd] = Descriptor{d, result};
                result = static_cast<s32>(fd);
            }
        }
    }
    const u64 id = begin(nullptr, -1, nullptr);
    return finish(id, {{"op", "open"}, {"path", path}, {"mode", mode}}, nullptr, std::move(fields),
                  result);
}

s32 Kernel::close(s32 fd) {
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    const Descriptor* f = descriptor(fd);
    Device* d = f != nullptr ? f->device : nullptr;
    s32 result = IPC_EINVAL;
    if (f != nullptr) {
        result = d->close(f->handle, decoded);
        // The descriptor is freed whatever the device's close returned.
        fds_[static_cast<size_t>(fd)] = Descriptor{};
        // What the device still holds of this descriptor ends with it (answering takes no
        // request off the table).
        for (const auto& [id, r] : requests_) {
            if (r.fd == fd && !r.answered) {
                answer_later(id, IPC_EIO, {{"error", "the descriptor was closed"}});
            }
        }
    }
    // Begun after the loop above, which would otherwise find this close under the same fd and
    // answer it too.
    const u64 id = begin(d, fd, nullptr);
    return finish(id, {{"op", "close"}, {"fd", fd}}, d, std::move(fields), result);
}

s32 Kernel::read(s32 fd, u32 addr, u32 len) {
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    Buffer out;
    // Translated even for a bad descriptor, so that the trace shows the buffer either way.
    const bool mapped = translate(addr, len, out);
    const Descriptor* f = descriptor(fd);
    Device* d = f != nullptr ? f->device : nullptr;
    s32 result = IPC_EINVAL;
    if (f != nullptr) {
        if (mapped) {
            result = d->read(f->handle, out, decoded);
        } else {
            decoded["error"] = "buffer outside RAM";
        }
    }
    const u64 id = begin(d, fd, nullptr);
    // Without a trace the event is not built, which spares the JSON work on each read.
    if (!trace_.active()) {
        return finish(id, {}, d, {}, result);
    }
    return finish(id, {{"op", "read"}, {"fd", fd}, {"out", buffer_json(out)}}, d, std::move(fields),
                  result);
}

s32 Kernel::seek(s32 fd, s32 offset, u32 whence) {
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    const Descriptor* f = descriptor(fd);
    Device* d = f != nullptr ? f->device : nullptr;
    const s32 result = f != nullptr ? d->seek(f->handle, offset, whence, decoded) : IPC_EINVAL;
    const u64 id = begin(d, fd, nullptr);
    if (!trace_.active()) {
        return finish(id, {}, d, {}, result);
    }
    return finish(id, {{"op", "seek"}, {"fd", fd}, {"offset", offset}, {"whence", whence}}, d,
                  std::move(fields), result);
}

s32 Kernel::ioctl(s32 fd, u32 request, u32 in, u32 in_len, u32 out, u32 out_len,
                  const Completion* async) {
    // Tested before the device is touched, so a refused request has no effect and leaves no trace.
    // Synchronous requests are not refused here, but those in flight count towards the limit.
    if (async != nullptr && in_flight() >= kMaxInFlight) {
        return IPC_EQUEUEFULL;
    }
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    IoctlRequest req{request, {}, {}};
    // If the input fails, the output is not translated and is traced in its initial state.
    const bool mapped = translate(in, in_len, req.in) && translate(out, out_len, req.out);
    Device* d = device_of(fd);
    // An asynchronous caller does not see this value as the return: finish() gives it 0 and the
    // callback receives the error.
    s32 result = IPC_EINVAL;
    if (d != nullptr) {
        if (mapped) {
            result = d->ioctl(req, decoded);
        } else {
            decoded["error"] = "buffer outside RAM";
        }
    }
    const u64 id = begin(d, fd, async);
    if (!trace_.active()) {
        return finish(id, {}, d, {}, result);
    }
    return finish(id,
                  {{"op", "ioctl"},
                   {"fd", fd},
                   {"request", request},
                   {"in", buffer_json(req.in)},
                   {"out", buffer_json(req.out)}},
                  d, std::move(fields), result);
}

s32 Kernel::ioctlv(s32 fd, u32 request, u32 cnt_in, u32 cnt_io, u32 argv, const Completion* async) {
    if (async != nullptr && in_flight() >= kMaxInFlight) {
        return IPC_EQUEUEFULL;
    }
    json fields;
    Decoded decoded(trace_.active() ? &fields : nullptr);
    Device* d = device_of(fd);
    const u64 id = begin(d, fd, async);
    // Added in 64 bits, as 0xFFFFFFFF and 2 would wrap to 1 and pass the limit. The limit is
    // tested before the table size is narrowed to 32 bits.
    const u64 count = u64{cnt_in} + cnt_io;
    Buffer table;
    bool mapped =
        count <= kMaxVectors && translate(argv, static_cast<u32>(count * sizeof(::ioctlv)), table);
    InFlight& r = requests_.at(id);
    r.table = table.data;
    std::array<Buffer, kMaxVectors> buffers;
    // The entries translated so far are the ones rewritten: r.rewritten counts both.
    for (; mapped && r.rewritten < count; ++r.rewritten) {
        u8* entry = table.data + r.rewritten * sizeof(::ioctlv);
        Buffer& b = buffers[r.rewritten];
        // On failure this entry stays as the caller wrote it. The entries before it are already
        // rewritten, and deliver() restores exactly those.
        if (!translate(load_be32(entry), load_be32(entry + 4), b)) {
            mapped = false;
            break;
        }
        // The IPC layer hands the device physical addresses, rewriting the table in place; the
        // reply puts the caller's addresses back.
        r.caller[r.rewritten] = b.addr;
        store_be32(entry, b.phys);
    }
    // Splits what was translated, not what was asked for. With two inputs and one output, a
    // failure at the second entry leaves one input and no output.
    const u32 in = std::min(r.rewritten, cnt_in);
    // The spans point into the local array, so a device that answers an asynchronous request later
    // has to copy the buffers it still needs.
    const IoctlvRequest req{request, std::span(buffers.data(), in),
                            std::span(buffers.data() + in, r.rewritten - in), Later(this, id)};
    s32 result = IPC_EINVAL;
    if (d != nullptr) {
        if (mapped) {
            result = d->ioctlv(req, decoded);
        } else {
            decoded["error"] = "vector table or buffer outside RAM";
        }
    }
    if (!trace_.active()) {
        return finish(id, {}, d, {}, result);
    }
    return finish(id,
                  {{"op", "ioctlv"},
                   {"fd", fd},
                   {"request", request},
                   {"argv", argv},
                   {"in", buffers_json(req.in)},
                   {"io", buffers_json(req.io)}},
                  d, std::move(fields), result);
}

} // namespace sim::ios
