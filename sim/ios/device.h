// An IOS device node: the base of every device the simulated I/O processor offers by path.
// Every operation answers "invalid argument" unless the device overrides it: a device never
// reports success for a request it does not understand.
#pragma once

#include "platform/gctypes.h"
#include "platform/ios.h"
#include "sim/trace.h"

#include <string>
#include <vector>

namespace sim::ios {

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

struct IoctlvRequest {
    u32 request;
    std::vector<Buffer> in;
    std::vector<Buffer> io;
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

  private:
    json* fields_;
};

class Device {
  public:
    explicit Device(std::string path) : path_(std::move(path)) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& path() const { return path_; }

    // Each takes the request and fills decoded with what it understood of it. Results are IOS
    // results.
    virtual s32 open(u32 /*mode*/, Decoded& /*decoded*/) { return IPC_EINVAL; }
    virtual s32 close(Decoded& /*decoded*/) { return 0; }
    virtual s32 ioctl(const IoctlRequest& /*req*/, Decoded& /*decoded*/) { return IPC_EINVAL; }
    virtual s32 ioctlv(const IoctlvRequest& /*req*/, Decoded& /*decoded*/) { return IPC_EINVAL; }

  private:
    std::string path_;
};

} // namespace sim::ios
