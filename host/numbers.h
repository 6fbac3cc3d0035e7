// Numbers in text, as the simulator's options and scripts, the host tools and the tests read and
// write them: a whole text read as one unsigned number, and a number shown in hexadecimal.
#pragma once

#include "platform/gctypes.h"

#include <charconv>
#include <concepts>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace host {

namespace detail {

template <std::unsigned_integral T>
std::optional<T> whole_number(std::string_view text, int base, T least, T most) {
    T value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < least ||
        value > most) {
        return std::nullopt;
    }
    return value;
}

} // namespace detail

// The decimal number that is all of text, if it lies from least to most; nullopt for an empty
// text, any character but a digit (a sign, a space, a suffix) and a number past T or the range.
template <std::unsigned_integral T>
std::optional<T> number(std::string_view text, T least = 0,
                        T most = std::numeric_limits<T>::max()) {
    return detail::whole_number(text, 10, least, most);
}

// As number, in hexadecimal digits of either case, after an optional 0x or 0X.
template <std::unsigned_integral T>
std::optional<T> hex_number(std::string_view text, T least = 0,
                            T most = std::numeric_limits<T>::max()) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    return detail::whole_number(text, 16, least, most);
}

enum class Letters { Capital, Small };

// "0x" and v in hexadecimal, zero-padded to at least digits digits: hex(0x1F) is "0x1F",
// hex(0x1F, 8) "0x0000001F", hex(0x1F, 8, Letters::Small) "0x0000001f".
inline std::string hex(u64 v, int digits = 0, Letters letters = Letters::Capital) {
    char s[24];
    std::snprintf(s, sizeof s, letters == Letters::Capital ? "0x%0*llX" : "0x%0*llx", digits,
                  static_cast<unsigned long long>(v));
    return s;
}

} // namespace host
