/*
 * Turns the text of an input script into a list of commands and plays that list on a machine.
 * Parsing cuts the text into lines, a line into words and the words into a Command, and stops at
 * the first line it cannot read. Playing goes by retrace: step() tells run() how many frames the
 * current command has lasted and moves on once run() says it is over. What is held down stays in
 * buttons_ and reset_ between steps. RunEnd is thrown at quit or at a failure, which leaves its
 * reason in message_ first.
 */
#include "sim/runtime/script.h"

#include "platform/pad.h"
#include "sim/fault.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace sim::runtime {

namespace {

// Names are in capitals because button() upper-cases a word before one_button() compares it.
constexpr std::pair<std::string_view, u16> kButtons[] = {
    {"A", PAD_BUTTON_A},         {"B", PAD_BUTTON_B},       {"X", PAD_BUTTON_X},
    {"Y", PAD_BUTTON_Y},         {"Z", PAD_TRIGGER_Z},      {"START", PAD_BUTTON_START},
    {"UP", PAD_BUTTON_UP},       {"DOWN", PAD_BUTTON_DOWN}, {"LEFT", PAD_BUTTON_LEFT},
    {"RIGHT", PAD_BUTTON_RIGHT},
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
        // A quote opens a quoted word only at a word's start; inside a bare word it is a plain
        // character. The closing quote ends the word even with no blank after it, so "a"b gives a
        // and b. An empty pair of quotes still adds an empty word.
        if (line[i] == '"') {
            for (++i;; ++i) {
                if (i == line.size()) {
                    return false;
                }
                if (line[i] == '"') {
                    ++i;
                    break;
                }
                // Steps over the backslash, so the character after it is added below without being
                // tested as a closing quote.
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

std::optional<u64> number(const std::string& word, u64 least) {
    u64 value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars takes no sign or leading blank and reports overflow in ec. It stops at the first
    // character that is not a digit, so without the comparison of end 12x would pass as 12.
    if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || value < least) {
        return std::nullopt;
    }
    return value;
}

std::optional<u16> one_button(const std::string& word) {
    for (const auto& [name, mask] : kButtons) {
        if (word == name) {
            return mask;
        }
    }
    return std::nullopt;
}

// A button, or several joined by '+' (A+Z), pressed together.
std::optional<u16> button(std::string word) {
    for (char& ch : word) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    u16 mask = 0;
    // The bound is <= so that an empty last piece is looked up too, and refused. A+Z is read at 0
    // and 2, then at is 4 and the loop ends; A+ is read at 0 and then at 2, as an empty name that
    // no button has.
    for (size_t at = 0; at <= word.size();) {
        const size_t end = std::min(word.find('+', at), word.size());
        const auto b = one_button(word.substr(at, end - at));
        if (!b) {
            return std::nullopt;
        }
        mask |= *b;
        at = end + 1;
    }
    return mask;
}

// One line's command, or the reason it is not one.
std::string parse_line(const std::vector<std::string>& w, const std::string& default_image,
                       Command& c) {
    const std::string& op = w[0];
    const size_t args = w.size() - 1;
    // The helpers fill in c and tell whether the word was good. frames_at and button_at index w
    // unchecked, so the test of args has to come before them in each condition; port_at checks the
    // index itself, as the port may be left out. A refused word leaves a filler value in c, which
    // parse_script drops with the command.
    const auto frames_at = [&](size_t i, u64 least) {
        const auto n = number(w[i], least);
        c.frames = n.value_or(0);
        return n.has_value();
    };
    const auto port_at = [&](size_t i) {
        if (i >= w.size()) {
            return true;
        }
        const auto n = number(w[i], 1);
        c.port = static_cast<int>(n.value_or(1)) - 1;
        return n && *n <= 4;
    };
    const auto button_at = [&](size_t i) {
        const auto b = button(w[i]);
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
                   : "expected: press BUTTON [PORT], PORT 1-4";
    }
    if (op == "hold") {
        c.op = Op::Hold;
        return (args == 2 || args == 3) && button_at(1) && frames_at(2, 1) && port_at(3)
                   ? ""
                   : "expected: hold BUTTON FRAMES [PORT], FRAMES at least 1, PORT 1-4";
    }
    if (op == "reset") {
        c.op = Op::Reset;
        return args == 1 && frames_at(1, 1) ? "" : "expected: reset FRAMES, at least 1";
    }
    if (op == "wait") {
        c.op = Op::Wait;
        // Stands unless a second argument makes frames_at overwrite it. An empty text is refused
        // below because find() would match it in the first row looked at.
        c.frames = ScriptPlayer::kWaitFrames;
        c.text = args >= 1 ? w[1] : "";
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
        c.text = args == 1 ? w[1] : default_image;
        if (args > 1) {
            return "expected: insert [IMAGE]";
        }
        return c.text.empty() ? "insert without IMAGE needs a card image given with --sd" : "";
    }
    return "unknown command '" + op + "'";
}

} // namespace

Script parse_script(std::string_view text, const std::string& default_image) {
    Script script;
    int line_number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a newline the rest of the text is the line: end + 1 would wrap to 0 there,
        // remove nothing and loop for ever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        // A script with CRLF line ends would otherwise keep the '\r' in its last word, and quit
        // would be an unknown command.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        std::vector<std::string> words;
        std::string error;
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

ScriptPlayer::ScriptPlayer(Machine& machine, std::vector<Command> commands)
    : machine_(machine), commands_(std::move(commands)) {}

// One call can finish several commands, since the next one begins in the frame in which the last
// ended. A press begun at frame 10 is down at 10 and 11, up at 12 and over at 14, where its
// successor starts with t = 0. Frames must come one by one: run() acts on exact values of t.
void ScriptPlayer::step(u64 frame) {
    while (!done()) {
        if (!begun_) {
            begun_ = true;
            started_ = frame;
        }
        if (!run(commands_[next_], frame - started_)) {
            return;
        }
        ++next_;
        begun_ = false;
    }
}

bool ScriptPlayer::run(const Command& c, u64 t) {
    u16& port = buttons_[static_cast<size_t>(c.port)];
    switch (c.op) {
    case Op::Frames:
        return t >= c.frames;
    case Op::Press:
        if (t == 0) {
            port |= c.buttons;
        } else if (t == 2) {
            port &= static_cast<u16>(~c.buttons);
        }
        return t >= 4;
    case Op::Hold:
        // Two holds of the same button in a row show no gap: the first clears it and the second
        // sets it again within one step().
        port = t < c.frames ? port | c.buttons : port & static_cast<u16>(~c.buttons);
        return t >= c.frames;
    case Op::Reset:
        reset_ = t < c.frames;
        return t >= c.frames;
    case Op::Wait:
        // Looked at before the time-out, so a text that appears in the very last frame still
        // counts.
        if (screen_shows(c.text)) {
            return true;
        }
        if (t >= c.frames) {
            fail(1, c,
                 "\"" + c.text + "\" not on the screen after " + std::to_string(c.frames) +
                     " frames");
        }
        return false;
    case Op::Eject:
        machine_.sd().eject();
        return true;
    case Op::Insert:
        if (!machine_.sd().insert(c.text)) {
            fail(2, c, "cannot open the card image " + c.text);
        }
        return true;
    case Op::Quit:
        throw RunEnd{0};
    }
    return true;
}

void ScriptPlayer::fail(int status, const Command& c, const std::string& why) {
    message_ = "script line " + std::to_string(c.line) + ": " + why;
    throw RunEnd{status};
}

bool ScriptPlayer::screen_shows(const std::string& text) const {
    const Console* console = machine_.console();
    if (console == nullptr) {
        return false;
    }
    for (int r = 0; r < console->rows(); ++r) {
        // The script's bytes are compared with UTF-8: an é is E9 in the row but C3 A9 after the
        // conversion. Rows are searched one at a time, so a text that runs over two rows is not
        // found.
        if (latin1_to_utf8(console->row_text(r)).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace sim::runtime
