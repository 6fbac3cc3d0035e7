/*
 * Plays parsed script commands on the simulated console, one step() per retrace. step() gives
 * run() the frames since the current command began, and run() either updates the held buttons and
 * reset state, acts on the machine at once, or looks for a text. Commands for a Wii Remote go
 * through wiimote(), which ends the run if the console lacks it. Failures pass through fail(),
 * which stores the message before it throws RunEnd.
 */
#include "sim/runtime/script_player.h"

#include "sim/fault.h"
#include "sim/latin1.h"
#include "sim/script/status.h"

namespace sim::runtime {

using script::Op;

ScriptPlayer::ScriptPlayer(Machine& machine, std::vector<script::Command> commands)
    : machine_(machine), commands_(std::move(commands)) {}

// Goes on within the same frame until a command needs more time. A hold of 3 frames begun at frame
// 10 is down at 10, 11 and 12; at 13 it is released and the next command starts.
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

bool ScriptPlayer::run(const script::Command& c, u64 t) {
    const bool on_wiimote = c.op == Op::WiimotePress || c.op == Op::WiimoteHold;
    // Called only for its check, before a button is set. The other Wii Remote commands call
    // wiimote() when they act.
    if (on_wiimote && t == 0) {
        wiimote(c); // it must be there
    }
    u16& port = (on_wiimote ? wiimote_buttons_ : buttons_)[static_cast<size_t>(c.port)];
    switch (c.op) {
    case Op::Frames:
        return t >= c.frames;
    case Op::Press:
    case Op::WiimotePress:
        if (t == 0) {
            port |= c.buttons;
        } else if (t == 2) {
            port &= static_cast<u16>(~c.buttons);
        }
        return t >= 4;
    case Op::Hold:
    case Op::WiimoteHold:
        port = t < c.frames ? port | c.buttons : port & static_cast<u16>(~c.buttons);
        return t >= c.frames;
    case Op::Reset:
        reset_ = t < c.frames;
        return t >= c.frames;
    case Op::Wait:
        if (shows(c.text)) {
            return true;
        }
        // A limit of 0 means the player's own, kWaitFrames. The search comes first, so a match at
        // t == limit still succeeds.
        if (const u64 limit = c.frames != 0 ? c.frames : kWaitFrames; t >= limit) {
            fail(script::kWaitTimedOut, c,
                 "\"" + c.text + "\" not on the screen after " + std::to_string(limit) + " frames");
        }
        return false;
    case Op::Eject:
        machine_.sd().eject();
        return true;
    case Op::Insert:
        if (!machine_.sd().insert(c.text)) {
            fail(script::kBadOptions, c, "cannot open the card image " + c.text);
        }
        return true;
    case Op::Quit:
        throw RunEnd{script::kDone};
    case Op::WiimoteSync:
        wiimote(c).sync();
        return true;
    case Op::WiimoteOff:
        wiimote(c).power_off();
        return true;
    case Op::WiimoteAttach:
        if (const auto kind = script::extension_named(c.text)) {
            wiimote(c).attach(*kind);
        }
        return true;
    case Op::WiimoteDetach:
        wiimote(c).detach();
        return true;
    }
    return true;
}

bluetooth::Wiimote& ScriptPlayer::wiimote(const script::Command& c) {
    const auto& remotes = machine_.wiimotes();
    // c.port counts from 0 and the message from 1: with two remotes, port 2 fails as Wii Remote 3.
    // fail() does not return, so the index below is in range.
    if (static_cast<size_t>(c.port) >= remotes.size()) {
        fail(script::kBadOptions, c,
             "there is no Wii Remote " + std::to_string(c.port + 1) + ": the console has " +
                 std::to_string(remotes.size()) + " (--wiimotes)");
    }
    return *remotes[static_cast<size_t>(c.port)];
}

void ScriptPlayer::fail(int status, const script::Command& c, const std::string& why) {
    message_ = "script line " + std::to_string(c.line) + ": " + why;
    throw RunEnd{status};
}

bool ScriptPlayer::shows(const std::string& text) {
    // As dolphin_run's waits: the lines after the one the previous wait matched, whether that
    // wait ended on a line or on the screen.
    const std::vector<std::string>& reports = machine_.reports;
    // Reports come before the screen, so a text found in both uses up the report. After ready, ok,
    // ready, a wait for ok leaves reports_seen_ at 2, and a wait for ready then matches the third
    // line. This index relies on reports only growing at the end. A match on the screen uses up
    // nothing.
    for (size_t i = reports_seen_; i < reports.size(); ++i) {
        if (reports[i].find(text) != std::string::npos) {
            reports_seen_ = i + 1;
            return true;
        }
    }
    if (const textcon::Console* console = machine_.console()) {
        for (int r = 0; r < console->rows(); ++r) {
            if (latin1_to_utf8(console->row_text(r)).find(text) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

} // namespace sim::runtime
