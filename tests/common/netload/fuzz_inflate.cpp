// libFuzzer target: our inflate against zlib's on any bytes, into a room of 64 KiB. Both must
// take the same streams (whole, checksum right, nothing after them, within the room) and give
// the same bytes; ours must never write past its room.
#include "common/inflate.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr u32 kRoom = 64 * 1024;
constexpr u32 kGuard = 64;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_inflate: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<u8> ours(kRoom + kGuard);
    static std::vector<u8> theirs(kRoom + 1);
    std::memset(ours.data(), 0xA5, ours.size());
    u32 len = 0;
    const s32 r = zlib_inflate(data, static_cast<u32>(size), ours.data(), kRoom, &len);
    require(len <= kRoom, "output length past the room");
    for (u32 i = kRoom; i < ours.size(); ++i) {
        require(ours[i] == 0xA5, "written past the room");
    }

    z_stream z{};
    require(inflateInit(&z) == Z_OK, "zlib's inflateInit failed");
    z.next_in = const_cast<u8*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = theirs.data();
    z.avail_out = kRoom;
    const int zr = inflate(&z, Z_FINISH);
    const bool whole = zr == Z_STREAM_END && z.avail_in == 0;
    const uLong zlen = z.total_out;
    inflateEnd(&z);

    require((r == INFLATE_OK) == whole, "ours and zlib's disagree on whether the stream is whole");
    if (whole) {
        require(len == zlen && std::memcmp(ours.data(), theirs.data(), len) == 0,
                "ours and zlib's give different bytes");
    }
    return 0;
}
