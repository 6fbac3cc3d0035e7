// Test data and text: pseudo-random bytes, lines of a text, and shell commands (with mtools).
#pragma once

#include "platform/gctypes.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace support {

// size pseudo-random bytes, a different run for each seed: the top byte of a xorshift
// stream, whose blocks do not repeat, unlike those of a short arithmetic pattern.
inline std::vector<u8> random_bytes(u32 size, u32 seed) {
    std::vector<u8> bytes(size);
    u32 x = seed * 2654435761u + 1;
    if (x == 0) {
        x = 1; // the one state xorshift never leaves
    }
    for (u8& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<u8>(x >> 24);
    }
    return bytes;
}

// How many times needle stands in text.
inline size_t count_of(std::string_view text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// The lines of text without their line feeds; a last line without one is a line too.
inline std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// How a shell command ended: its exit status (-1 when it did not exit or could not be run) and
// what it wrote to standard output.
struct Outcome {
    int status;
    std::string out;
};

inline Outcome run_command(const std::string& command) {
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return {-1, ""};
    }
    std::string out;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
        out.append(buf, n);
    }
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// What the shell command (an mtools one, or any other) wrote to standard output, run with plain
// mtools: no configuration file, no check of an image's geometry, the C locale in UTF-8, so that
// long names go between the host's UTF-8 and the card's UTF-16 as they are, and short names are
// shown from code page 850, mtools' own. nullopt when it cannot be run or does not exit with 0.
inline std::optional<std::string> run_mtools(const std::string& command) {
    Outcome r = run_command("LC_ALL=C.UTF-8 MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1 " + command);
    if (r.status != 0) {
        return std::nullopt;
    }
    return std::move(r.out);
}

} // namespace support
