// An IOS device node: the base of every device the simulated I/O processor offers by path.
// Every operation answers "invalid argument" unless the device overrides it: a device never
// reports success for a request it does not understand.
#pragma once

#include "platform/gctypes.h"
#include "platform/ios.h"
#include "sim/trace.h"

#include <limits>
#include <span>
#include <string>

namespace sim::ios {

class Kernel;

// What a device returns for a request it answers later, through the request's Later.
constexpr s32 kAnswerLater = std::numeric_limits<s32>::min();

// The kernel's handle on a request that a device keeps to answer later (a USB read waiting for
// data): answer() sends the reply, with what the device decoded of it for the trace. A request
// is answered once; later answers, and answers after the descriptor closed, are dropped.
class Later {
  public:
    Later() = default;
    Later(Kernel* kernel, u64 id) : kernel_(kernel), id_(id) {}
    void answer(s32 result, json decoded = {}) const;

  private:
    Kernel* kernel_ = nullptr;
    u64 id_ = 0;
};

// A buffer of a request, after the IPC layer's translation: the address the program gave, its
// physical address, its length and where its bytes are (null when the address was 0 and the
// length 0).
struct Buffer {
    u32 addr = 0;
    u32 phys = 0;
    u32 len = 0;
    u8* data = nullptr;
};

struct IoctlRequest {
    u32 request;
    Buffer in;
    Buffer out;
};

// A vector request. Its buffer lists are the IPC layer's, valid for the call only: a device that
// answers later keeps the Buffers it needs, by value.
struct IoctlvRequest {
    u32 request;
    std::span<const Buffer> in;
    std::span<const Buffer> io;
    // For a device that answers later: it returns kAnswerLater and keeps this.
    Later later{};
};

// What a device understood of a request (its records as named fields), for the trace. While
// nothing is traced it holds nothing, and filling it costs nothing.
class Decoded {
  public:
    explicit Decoded(json* fields) : fields_(fields) {}

    class Field {
      public:
        explicit Field(json* slot) : slot_(slot) {}
        template <typename T> Field& operator=(T&& value) {
            if (slot_ != nullptr) {
                *slot_ = std::forward<T>(value);
            }
            return *this;
        }

      private:
        json* slot_;
    };
    Field operator[](const char* key) { return Field(fields_ ? &(*fields_)[key] : nullptr); }
    // Whether anything records the fields: a field that costs to build is built only then.
    bool active() const { return fields_ != nullptr; }

  private:
    json* fields_;
};

// Refuses a malformed request: why goes into the trace, the caller gets IPC_EINVAL.
inline s32 refuse(Decoded& decoded, const std::string& why) {
    decoded["error"] = why;
    return IPC_EINVAL;
}

class Device {
  public:
    explicit Device(std::string path) : path_(std::move(path)) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& path() const { return path_; }

    // Each takes the request and fills decoded with what it understood of it. Results are IOS
    // results; ioctlv may return kAnswerLater and answer through req.later.
    //
    // open returns the device's own handle for the new descriptor (0 or more), as an IOS
    // resource manager does: close, read and seek on that descriptor get it back, so a device
    // opened several times tells its descriptors apart (a file's position is per descriptor).
    virtual s32 open(u32 /*mode*/, Decoded& /*decoded*/) { return IPC_EINVAL; }
    virtual s32 close(s32 /*handle*/, Decoded& /*decoded*/) { return 0; }
    // Reads into out: the count of bytes read.
    virtual s32 read(s32 /*handle*/, const Buffer& /*out*/, Decoded& /*decoded*/) {
        return IPC_EINVAL;
    }
    // Moves the descriptor's position to offset from whence (0 the start, 1 the position, 2 the
    // end): the new position.
    virtual s32 seek(s32 /*handle*/, s32 /*offset*/, u32 /*whence*/, Decoded& /*decoded*/) {
        return IPC_EINVAL;
    }
    virtual s32 ioctl(const IoctlRequest& /*req*/, Decoded& /*decoded*/) { return IPC_EINVAL; }
    virtual s32 ioctlv(const IoctlvRequest& /*req*/, Decoded& /*decoded*/) { return IPC_EINVAL; }

  private:
    std::string path_;
};

} // namespace sim::ios
