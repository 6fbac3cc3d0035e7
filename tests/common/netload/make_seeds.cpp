// Seeds for the fuzz targets, made with zlib: make_seeds INFLATE_DIR NETLOAD_DIR writes zlib
// streams of a few kinds into the first, and whole transfers (a byte for the receives' sizes,
// the header, the program compressed or as it is, the arguments) into the second.
#include "platform/memory.h"

#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<u8> deflated(const std::vector<u8>& data, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    // Room for the worst case at these settings, so the one Z_FINISH call below can end the
    // stream.
    std::vector<u8> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<u8*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool write(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A file that did not open leaves the stream failed and the write without effect, so this one
    // test covers both. The directory must exist already: ofstream makes none.
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        // 2 is for wrong arguments; 1, below, for a seed that could not be written.
        return 2;
    }
    std::vector<u8> text;
    for (int i = 0; text.size() < 3000; ++i) {
        // The numbers start again after 40 lines, so the text repeats every 830 bytes and gives
        // deflate long matches.
        const std::string line = "Adding PROGRAM" + std::to_string(i % 40) + ".ELF\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    std::vector<u8> binary(2000);
    for (size_t i = 0; i < binary.size(); ++i) {
        // The square is taken first, then shifted and cut to a byte: at 100, 10000 >> 3 = 1250,
        // which leaves 0xE2.
        binary[i] = static_cast<u8>(i * i >> 3);
    }
    int n = 0;
    for (const auto& data : {text, binary}) {
        for (const auto& [level, strategy] : {std::pair{0, Z_DEFAULT_STRATEGY},
                                              {1, Z_DEFAULT_STRATEGY},
                                              {9, Z_DEFAULT_STRATEGY},
                                              {6, Z_FIXED},
                                              {6, Z_HUFFMAN_ONLY}}) {
            const std::vector<u8> z = deflated(data, level, strategy);
            // n goes up here, before its use below: seed0 starts with the byte 11, seed9 with 110.
            const std::string name = "/seed" + std::to_string(n++);
            std::vector<u8> transfer = {static_cast<u8>(n * 11), 'H', 'A', 'X', 'X', 0, 5, 0, 4};
            // Eight zero bytes for the two lengths. The leading byte is not part of the header, so
            // the header's offsets 8 and 12 are 9 and 13 here.
            transfer.resize(transfer.size() + 8);
            // The level 0 seed is sent as it is, with an uncompressed length of 0 to say so; its
            // zlib stream of stored blocks still goes to the inflate seeds.
            const bool raw = level == 0 && strategy == Z_DEFAULT_STRATEGY;
            const std::vector<u8>& body = raw ? data : z;
            store_be32(&transfer[9], static_cast<u32>(body.size()));
            store_be32(&transfer[13], raw ? 0 : static_cast<u32>(data.size()));
            transfer.insert(transfer.end(), body.begin(), body.end());
            // Four bytes, as the header's arguments length, 0 and 4, states.
            transfer.insert(transfer.end(), {'a', 0, 'b', 0});
            if (!write(argv[1] + name, z) || !write(argv[2] + name, transfer)) {
                return 1;
            }
        }
    }
    return 0;
}
