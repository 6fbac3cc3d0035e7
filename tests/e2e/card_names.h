// The long names of the test cards as the loaders show them: the list of files the cards hold
// (cards.cmake writes it: the sample's path, then the name in elf/, one file a line) and each
// name in the console font's set, cut to a menu's room, as the run's text has it (UTF-8).
#pragma once

#include "sim/latin1.h"

#include <fstream>
#include <string>
#include <vector>

namespace e2e {

// The names of the list at path, UTF-8, in the order the cards hold them.
inline std::vector<std::string> card_names(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        names.push_back(line.substr(line.find(' ') + 1));
    }
    return names;
}

// The characters of a UTF-8 name in the console font's set: the printable Latin-1 ones as their
// byte, every other one as '?'.
inline std::string font_bytes(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const unsigned cp = len == 1   ? lead
                            : len == 2 ? (lead & 0x1F) << 6 | (utf8[i + 1] & 0x3F)
                                       : 0x100;
        out += cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp >= 0xA0) && cp <= 0xFF
                   ? static_cast<char>(cp)
                   : '?';
        i += len;
    }
    return out;
}

// A name of the font's set cut to room columns: its first room - 1 and the mark '~'.
inline std::string cut(const std::string& font, size_t room) {
    return font.size() <= room ? font : font.substr(0, room - 1) + "~";
}

// Every name of the list at path as a menu with room columns shows it, in UTF-8.
inline std::vector<std::string> shown_names(const std::string& path, size_t room) {
    std::vector<std::string> out;
    for (const std::string& n : card_names(path)) {
        out.push_back(sim::latin1_to_utf8(cut(font_bytes(n), room)));
    }
    return out;
}

} // namespace e2e
