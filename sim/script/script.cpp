/*
 * Reads the text one line at a time: each line is cut into words, the first word picks the branch
 * that checks the others and fills a Command, and the first bad line ends the reading. The line
 * parsers return a message, and an empty one means success. They fill the Command while they are
 * still checking it, so its fields count only when no message came back. Commands read before a
 * bad line stay in the result, so error has to be looked at before commands are used.
 */
#include "sim/script/script.h"

#include "platform/pad.h"
#include "sim/bluetooth/wiimote_reports.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <optional>

namespace sim::script {

namespace {

// Names stand in upper case because button_of raises the script's word before it compares; an
// entry with a lower-case letter would never match.
constexpr std::pair<std::string_view, u16> kButtons[] = {
    {"A", PAD_BUTTON_A},         {"B", PAD_BUTTON_B},       {"X", PAD_BUTTON_X},
    {"Y", PAD_BUTTON_Y},         {"Z", PAD_TRIGGER_Z},      {"START", PAD_BUTTON_START},
    {"UP", PAD_BUTTON_UP},       {"DOWN", PAD_BUTTON_DOWN}, {"LEFT", PAD_BUTTON_LEFT},
    {"RIGHT", PAD_BUTTON_RIGHT},
};
constexpr std::string_view kButtonUsage =
    "BUTTON one of A B X Y Z START UP DOWN LEFT RIGHT (several joined by +)";

constexpr std::pair<std::string_view, u16> kWiimoteButtons[] = {
    {"A", bluetooth::wiimote::A},         {"B", bluetooth::wiimote::B},
    {"ONE", bluetooth::wiimote::One},     {"TWO", bluetooth::wiimote::Two},
    {"PLUS", bluetooth::wiimote::Plus},   {"MINUS", bluetooth::wiimote::Minus},
    {"HOME", bluetooth::wiimote::Home},   {"UP", bluetooth::wiimote::Up},
    {"DOWN", bluetooth::wiimote::Down},   {"LEFT", bluetooth::wiimote::Left},
    {"RIGHT", bluetooth::wiimote::Right},
};

// Compared exactly as written, unlike the button names: Nunchuk with a capital is refused.
constexpr std::pair<std::string_view, bluetooth::wiimote::Extension> kExtensions[] = {
    {"nunchuk", bluetooth::wiimote::Extension::Nunchuk},
    {"classic", bluetooth::wiimote::Extension::Classic},
    {"guitar", bluetooth::wiimote::Extension::Guitar},
};

// Splits a line into words; a word in double quotes may hold blanks, \" and \\.
bool split(std::string_view line, std::vector<std::string>& words) {
    size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        if (i == line.size()) {
            return true;
        }
        std::string word;
        if (line[i] == '"') {
            // Quotes count only at the start of a word: a"b c" is the two words a"b and c". The
            // closing quote ends the word even with no blank after it, and "" gives an empty word,
            // which is kept.
            for (++i;; ++i) {
                if (i == line.size()) {
                    return false;
                }
                if (line[i] == '"') {
                    ++i;
                    break;
                }
                // A backslash makes the character after it plain, whichever it is, so \" does not
                // close the word. As the last character of the line it stands for itself, and the
                // line then fails as unterminated.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                word += line[i];
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                word += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
}

// The whole word must be decimal digits: 12x stops short of the end, -1 and +1 do not parse, and a
// value beyond 64 bits is an error. A value below least is refused too.
std::optional<u64> number(const std::string& word, u64 least) {
    u64 value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || value < least) {
        return std::nullopt;
    }
    return value;
}

// The mask of a button named in names, or of several joined by '+' (A+Z) pressed together.
template <size_t N>
std::optional<u16> button_of(std::string word, const std::pair<std::string_view, u16> (&names)[N]) {
    for (char& ch : word) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    u16 mask = 0;
    // The bound is <= so that an empty last name is still looked up and refused. A+Z has size 3:
    // at goes 0, 2, then 4 and stops. A+ has size 2: at reaches 2, the name there is empty, and
    // the word fails.
    for (size_t at = 0; at <= word.size();) {
        const size_t end = std::min(word.find('+', at), word.size());
        const std::string_view one = std::string_view(word).substr(at, end - at);
        const auto named = std::find_if(std::begin(names), std::end(names),
                                        [&](const auto& n) { return n.first == one; });
        if (named == std::end(names)) {
            return std::nullopt;
        }
        mask |= named->second;
        at = end + 1;
    }
    return mask;
}

// "wiimote K ...": one Wii Remote's command, or the reason it is not one.
std::string parse_wiimote(const std::vector<std::string>& w, Command& c) {
    const std::string usage = "expected: wiimote K sync|off|detach, wiimote K press BUTTON, "
                              "wiimote K hold BUTTON FRAMES or wiimote K attach "
                              "nunchuk|classic|guitar, K 1-4";
    // The size test comes first: it makes w[1] and w[2] safe to read and keeps args below from
    // wrapping under zero.
    const auto k = w.size() >= 3 ? number(w[1], 1) : std::nullopt;
    if (!k || *k > 4) {
        return usage;
    }
    c.port = static_cast<int>(*k) - 1;
    const std::string& verb = w[2];
    const size_t args = w.size() - 3;
    // Checks the index itself, since the hold branch calls it before it has looked at the number
    // of words.
    const auto wiimote_button = [&](size_t i) {
        const auto b = i < w.size() ? button_of(w[i], kWiimoteButtons) : std::nullopt;
        c.buttons = b.value_or(0);
        return b.has_value();
    };
    if (verb == "sync" || verb == "off" || verb == "detach") {
        c.op = verb == "sync"  ? Op::WiimoteSync
               : verb == "off" ? Op::WiimoteOff
                               : Op::WiimoteDetach;
        return args == 0 ? "" : usage;
    }
    if (verb == "press") {
        c.op = Op::WiimotePress;
        return args == 1 && wiimote_button(3)
                   ? ""
                   : "expected: wiimote K press BUTTON, BUTTON one of A B ONE TWO PLUS MINUS "
                     "HOME UP DOWN LEFT RIGHT";
    }
    if (verb == "hold") {
        c.op = Op::WiimoteHold;
        // n stays empty unless there are exactly two arguments, so the test of n below also
        // refuses a wrong count.
        const auto n = args == 2 ? number(w[4], 1) : std::nullopt;
        c.frames = n.value_or(0);
        return wiimote_button(3) && n ? ""
                                      : "expected: wiimote K hold BUTTON FRAMES, FRAMES at least 1";
    }
    if (verb == "attach") {
        c.op = Op::WiimoteAttach;
        // A wrong number of arguments leaves the text empty, which is no extension's name, so one
        // test covers both mistakes.
        c.text = args == 1 ? w[3] : "";
        return extension_named(c.text) ? "" : "expected: wiimote K attach nunchuk|classic|guitar";
    }
    return usage;
}

// One line's command, or the reason it is not one.
std::string parse_line(const std::vector<std::string>& w, const std::string& default_image,
                       Command& c) {
    const std::string& op = w[0];
    const size_t args = w.size() - 1;
    // Reads w[i] unchecked, as button_at does: callers test args first and rely on && to stop
    // there.
    const auto frames_at = [&](size_t i, u64 least) {
        const auto n = number(w[i], least);
        c.frames = n.value_or(0);
        return n.has_value();
    };
    // A missing PORT is accepted and leaves the port at the 0 parse_script gave it; PORT 3 is
    // stored as 2.
    const auto port_at = [&](size_t i) {
        if (i >= w.size()) {
            return true;
        }
        const auto n = number(w[i], 1);
        c.port = static_cast<int>(n.value_or(1)) - 1;
        return n && *n <= 4;
    };
    const auto button_at = [&](size_t i) {
        const auto b = button_of(w[i], kButtons);
        c.buttons = b.value_or(0);
        return b.has_value();
    };
    if (op == "frames") {
        c.op = Op::Frames;
        return args == 1 && frames_at(1, 0) ? "" : "expected: frames N";
    }
    if (op == "press") {
        c.op = Op::Press;
        return (args == 1 || args == 2) && button_at(1) && port_at(2)
                   ? ""
                   : "expected: press BUTTON [PORT], " + std::string(kButtonUsage) + ", PORT 1-4";
    }
    if (op == "hold") {
        c.op = Op::Hold;
        return (args == 2 || args == 3) && button_at(1) && frames_at(2, 1) && port_at(3)
                   ? ""
                   : "expected: hold BUTTON FRAMES [PORT], " + std::string(kButtonUsage) +
                         ", FRAMES at least 1, PORT 1-4";
    }
    if (op == "reset") {
        c.op = Op::Reset;
        return args == 1 && frames_at(1, 1) ? "" : "expected: reset FRAMES, at least 1";
    }
    if (op == "wait") {
        c.op = Op::Wait;
        c.frames = 0; // the player's own time-out
        c.text = args >= 1 ? w[1] : "";
        // A text of several words needs quotes: wait Main menu has two arguments, so menu is read
        // as FRAMES and refused.
        return (args == 1 || (args == 2 && frames_at(2, 1))) && !c.text.empty()
                   ? ""
                   : "expected: wait \"TEXT\" [FRAMES], FRAMES at least 1";
    }
    if (op == "eject" || op == "quit") {
        c.op = op == "eject" ? Op::Eject : Op::Quit;
        return args == 0 ? "" : "expected no arguments after " + op;
    }
    if (op == "insert") {
        c.op = Op::Insert;
        // An empty default image is an error only when a bare insert asks for it; other scripts
        // read without one.
        c.text = args == 1 ? w[1] : default_image;
        if (args > 1) {
            return "expected: insert [IMAGE]";
        }
        return c.text.empty() ? "insert without IMAGE needs a card image given with --sd" : "";
    }
    if (op == "wiimote") {
        return parse_wiimote(w, c);
    }
    return "unknown command '" + op + "'";
}

} // namespace

Script parse_script(std::string_view text, const std::string& default_image) {
    Script script;
    int line_number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Without a newline end is npos and substr takes all that is left, so the last line needs
        // no line end.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        // Lines ended by CR LF would otherwise carry the CR into their last word, and a number
        // there would fail.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        std::vector<std::string> words;
        std::string error;
        // Quit only fills the field: each branch that accepts a line sets its own op. The zeros
        // are what a command without frames, buttons or a port keeps.
        Command c{Op::Quit, line_number, 0, 0, 0, {}};
        if (!split(line, words)) {
            error = "unterminated quotation";
        } else if (words.empty() || words[0].starts_with('#')) {
            continue;
        } else {
            error = parse_line(words, default_image, c);
        }
        if (!error.empty()) {
            script.error = "line " + std::to_string(line_number) + ": " + error;
            return script;
        }
        script.commands.push_back(std::move(c));
    }
    return script;
}

std::optional<bluetooth::wiimote::Extension> extension_named(std::string_view name) {
    for (const auto& [known, kind] : kExtensions) {
        if (name == known) {
            return kind;
        }
    }
    return std::nullopt;
}

} // namespace sim::script
