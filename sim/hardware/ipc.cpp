#include "sim/hardware/ipc.h"

#include "platform/ios.h"
#include "platform/memory.h"
#include "sim/machine.h"

#include <cstdint>
#include <string>

namespace sim {

using namespace hw;

namespace {

enum Command : u32 { kOpen = 1, kClose = 2, kRead = 3, kSeek = 5, kIoctl = 6, kIoctlv = 7 };

constexpr u32 kRecordSize = 32;
// The longest path IOS takes, its terminating NUL included.
constexpr u32 kPathMax = 64;
// Time the I/O processor takes to take (and acknowledge) a request sent, and then to answer one
// the kernel answers at once: about 15 microseconds from the send in all.
constexpr u64 kAckUs = 10;
constexpr u64 kAnswerUs = 5;
static_assert(IpcInterface::kHeld == ios::Kernel::kMaxInFlight);

// The requests in the kernel's hands, by id, with the interface that sent them: a reply that
// comes once its interface is gone (the started program's run is over) is dropped.
std::map<u64, IpcInterface*>& owners() {
    static std::map<u64, IpcInterface*> map;
    return map;
}
u64 next_id = 1;

// The kernel takes buffers by processor address: IOS reads memory, so the uncached view.
u32 uncached(u32 phys) {
    return phys == 0 ? 0 : phys | UNCACHED_SEGMENT;
}

} // namespace

IpcInterface::IpcInterface(Machine& m) : m_(m) {}

IpcInterface::~IpcInterface() {
    for (const auto& [id, p] : pending_) {
        owners().erase(id);
    }
    if (take_event_) {
        m_.iop().cancel(*take_event_);
    }
}

std::optional<u32> IpcInterface::read(u32 addr, u64 now_us) {
    switch (addr) {
    case IPC_PPCMSG:
        return ppcmsg_;
    case IPC_PPCCTRL:
        m_.run_events_to(now_us);
        return ctrl_;
    case IPC_ARMMSG:
        return armmsg_;
    case IPC_ARMCTRL:
        return armctrl_;
    default:
        return std::nullopt;
    }
}

bool IpcInterface::write(u32 addr, u32 value, u64 now_us) {
    switch (addr) {
    case IPC_PPCMSG:
        m_.run_events_to(now_us);
        if (take_event_ || take_waits_) {
            misuse(kOverwritten, "0xCD000000 written while the request sent before waits for the "
                                 "I/O processor to take it: that request is lost");
        }
        ppcmsg_ = value;
        return true;
    case IPC_ARMMSG:
        armmsg_ = value;
        return true;
    case IPC_ARMCTRL:
        armctrl_ = value;
        return true;
    case IPC_PPCCTRL:
        break;
    default:
        return false;
    }
    m_.run_events_to(now_us);
    // Acknowledgement and reply are cleared by writing them back; the kept bits as written.
    ctrl_ = (ctrl_ & ~(value & (IPC_ACK | IPC_REPLY)) & ~IPC_KEPT) | (value & IPC_KEPT);
    if ((value & IPC_RELAUNCH) != 0) {
        relaunched_ = true;
    }
    if ((value & IPC_SEND) != 0) {
        if ((ctrl_ & IPC_SEND) != 0) {
            misuse(kSentAgain,
                   "a request sent while the one before waits for the I/O processor "
                   "to take it (wait for the acknowledgement, bit 0x2 of "
                   "0xCD000004): 0xCD000000 holds one request, and this send adds none");
        } else {
            ctrl_ |= IPC_SEND;
            take_event_ = m_.iop().at(now_us + kAckUs, [this] {
                take_event_.reset();
                take();
            });
        }
    }
    post();
    return true;
}

bool IpcInterface::interrupting(u64 now_us) {
    m_.run_events_to(now_us);
    const auto raised = [this](u32 bit, u32 enable) {
        return (ctrl_ & (bit | enable)) == (bit | enable);
    };
    return raised(IPC_REPLY, IPC_REPLY_INTERRUPT) || raised(IPC_ACK, IPC_ACK_INTERRUPT);
}

void IpcInterface::misuse(Misuse kind, const std::string& what) {
    if ((told_ & kind) == 0) {
        told_ |= kind;
        m_.trace().add({{"ev", "ipc"}, {"error", what}});
    }
}

void IpcInterface::take() {
    if (pending_.size() + replies_.size() >= kHeld) {
        take_waits_ = true;
        if (!replies_.empty()) {
            misuse(kNotRelaunched,
                   "the I/O processor holds " + std::to_string(kHeld) +
                       " requests and takes no more: " + std::to_string(replies_.size()) +
                       " of their replies wait for the program to take the one in 0xCD000008 "
                       "and relaunch (0x4, then 0x8 to 0xCD000004)");
        }
        return;
    }
    take_waits_ = false;
    ctrl_ = (ctrl_ & ~IPC_SEND) | IPC_ACK;
    send(ppcmsg_);
}

void IpcInterface::send(u32 record) {
    const auto r = m_.memory().phys(record, kRecordSize);
    if (!r || record % 32 != 0) {
        m_.trace().add({{"ev", "ipc"},
                        {"error", "request record outside RAM or unaligned"},
                        {"record", record}});
        return;
    }
    const u8* rec = *r;
    const u32 command = load_be32(rec);
    const s32 fd = static_cast<s32>(load_be32(rec + 8));
    u32 args[5];
    for (u32 i = 0; i < 5; ++i) {
        args[i] = load_be32(rec + 12 + 4 * i);
    }
    const u64 id = next_id++;
    pending_.emplace(id, Pending{record});
    owners()[id] = this;
    Pending& p = pending_.at(id);
    const ios::Completion done{on_reply, reinterpret_cast<void*>(static_cast<uintptr_t>(id))};
    ios::Kernel& kernel = m_.ios();
    // The kernel's answer when it gives one at once (opens and closes, refusals); otherwise the
    // request is queued (0) and its reply comes through the completion.
    s32 answer = IPC_EINVAL;
    bool queued = false;
    switch (command) {
    case kOpen: {
        std::string path;
        for (u32 i = 0; i < kPathMax; ++i) {
            const auto c = m_.memory().phys(args[0] + i, 1);
            if (!c || **c == 0) {
                break;
            }
            path += static_cast<char>(**c);
        }
        if (path.size() < kPathMax) {
            answer = kernel.open(path, args[1]);
        }
        break;
    }
    case kClose:
        answer = kernel.close(fd);
        break;
    case kRead:
        answer = kernel.read(fd, uncached(args[0]), args[1]);
        break;
    case kSeek:
        // Offset (signed) and whence.
        answer = kernel.seek(fd, static_cast<s32>(args[0]), args[1]);
        break;
    case kIoctl:
        answer = kernel.ioctl(fd, args[0], uncached(args[1]), args[2], uncached(args[3]), args[4],
                              &done);
        queued = answer == 0;
        break;
    case kIoctlv: {
        // The kernel reads the table by processor address and its entries as the program's
        // addresses: they are given it so for the request, and set back at the reply.
        const u32 count = args[1] + args[2];
        if (count <= ios::Kernel::kMaxVectors) {
            if (const auto table = m_.memory().phys(args[3], count * 8)) {
                p.table = args[3];
                for (u32 i = 0; i < count; ++i) {
                    u8* entry = *table + 8 * i;
                    p.table_words.push_back(load_be32(entry));
                    store_be32(entry, uncached(load_be32(entry)));
                }
            }
        }
        answer = kernel.ioctlv(fd, args[0], args[1], args[2], uncached(args[3]), &done);
        queued = answer == 0;
        break;
    }
    default:
        break;
    }
    if (!queued) {
        // Answered at once, or not taken (an unknown command, a path too long, a full queue):
        // no callback comes for it; the reply comes after the I/O processor's time.
        m_.iop().at(m_.clock().now_us() + kAnswerUs, [id, answer] {
            on_reply(answer, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        });
    }
}

s32 IpcInterface::on_reply(s32 result, void* id) {
    const u64 key = static_cast<u64>(reinterpret_cast<uintptr_t>(id));
    const auto it = owners().find(key);
    if (it != owners().end()) {
        it->second->replied(key, result);
    }
    return 0;
}

void IpcInterface::replied(u64 id, s32 result) {
    const auto it = pending_.find(id);
    owners().erase(id);
    const Pending p = std::move(it->second);
    pending_.erase(it);
    if (p.table != 0) {
        if (const auto table =
                m_.memory().phys(p.table, static_cast<u32>(8 * p.table_words.size()))) {
            for (size_t i = 0; i < p.table_words.size(); ++i) {
                store_be32(*table + 8 * i, p.table_words[i]);
            }
        }
    }
    store_be32(*m_.memory().phys(p.record + 4, 4), static_cast<u32>(result));
    replies_.push_back(p.record);
    post();
}

void IpcInterface::post() {
    if ((ctrl_ & IPC_REPLY) != 0 || !relaunched_ || replies_.empty()) {
        return;
    }
    armmsg_ = replies_.front();
    replies_.pop_front();
    ctrl_ |= IPC_REPLY;
    relaunched_ = false;
    // The post made room for the request that waits.
    if (take_waits_) {
        take();
    }
}

} // namespace sim
