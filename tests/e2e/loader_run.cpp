/*
 * Runs the simulator once on a card and a script, then gathers the files it leaves in a temporary
 * directory into a LoaderRun. The console text is the trace's console events joined in order, with
 * their trace indices kept beside it, so a place in the text can be traced back to an event. Menus
 * are cut from that text at the clear sequence and the closing line feeds, while card reads come
 * from the trace itself. The remaining helpers build scripts and expected menus and search card
 * images.
 */
#include "tests/e2e/loader_run.h"

#include "host/numbers.h"
#include "tests/support/text.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// The console's clear sequence as the menu writes it: ESC [ 2 J, then the line feed of puts.
const std::string kClear = "\x1b[2J\n";
// The two line feeds that end a menu, after its last line's own.
const std::string kMenuEnd = "\n\n";

// Where the menu whose clear sequence is at offset at lies in text: its lines from body to
// body_end, then the line feeds that end it, up to after (npos while it is not complete).
struct MenuSpan {
    size_t body;
    size_t body_end;
    size_t after;
};
MenuSpan menu_span(const std::string& text, size_t at) {
    const size_t body = at + kClear.size();
    // An empty menu is the two line feeds alone; otherwise they follow the last line's.
    if (text.compare(body, kMenuEnd.size(), kMenuEnd) == 0) {
        return {body, body, body + kMenuEnd.size()};
    }
    // The match starts at the last line's own line feed, so body_end leaves it out. With
    // "A\nB\n\n\n" at body, body_end is body + 3 and after is body + 6.
    const size_t end = text.find("\n" + kMenuEnd, body);
    // npos is passed through as it is: adding 3 to it would wrap round to 2 and look like a
    // finished menu.
    return {body, end, end == std::string::npos ? end : end + 1 + kMenuEnd.size()};
}

} // namespace

LoaderRun run_loader(const std::string& card, const std::string& script, const RunOptions& a) {
    // The run's files lie under dir, so they are all read into out before it goes out of scope.
    const TempDir dir;
    const std::string screen = dir.path("screen.txt");
    const std::string trace = dir.path("trace.jsonl");
    std::vector<std::string> args = {"--headless", "--script", dir.write("script.txt", script),
                                     "--screen",   screen,     "--trace",
                                     trace};
    if (!card.empty()) {
        args.insert(args.end(), {"--sd", card});
    }
    for (const std::string& f : a.faults) {
        args.insert(args.end(), {"--sd-fault", f});
    }
    // The address alone names the dump file and later keys out.dumps, so give each address at most
    // one range.
    for (const auto& [addr, len] : a.dump) {
        args.insert(args.end(), {"--dump", host::hex(addr) + ":" + host::hex(len) + ":" +
                                               dir.path(host::hex(addr))});
    }
    if (a.entry_returns) {
        args.push_back("--entry-returns");
    }
    if (!a.cpu) {
        args.insert(args.end(), {"--cpu", "off"});
    }
    const std::string shot = dir.path("screen.png");
    if (a.screenshot) {
        args.insert(args.end(), {"--screenshot", shot});
    }
    // These go in before the --net-port check, which must see a port given here.
    args.insert(args.end(), a.simulator.begin(), a.simulator.end());
    // No network unless the test gives it a port: runs side by side would share 4299.
    if (std::find(args.begin(), args.end(), "--net-port") == args.end()) {
        args.insert(args.end(), {"--net-port", "0"});
    }
    const Result r = run(a.program.empty() ? LOADER_TEXT : a.program, args);

    LoaderRun out;
    out.status = r.status;
    out.err = r.err;
    out.screen = read_lines(screen);
    out.trace = read_trace(trace);
    // text and console_events grow together; event_of relies on this to turn text offsets into
    // events.
    for (size_t i = 0; i < out.trace.size(); ++i) {
        if (out.trace[i].value("ev", "") == "console") {
            out.console_events.push_back(i);
            out.text += out.trace[i]["text"].get<std::string>();
        }
    }
    for (const auto& [addr, len] : a.dump) {
        out.dumps[addr] = read_file(dir.path(host::hex(addr)));
    }
    if (a.screenshot) {
        out.screenshot = read_png(shot);
    }
    return out;
}

// Adds up the events' text sizes until they cover the needle's end, so a needle may span several
// events: for "bc" in "ab" then "cde", the end is 3, the sums are 2 and 5, and the second event is
// returned.
size_t LoaderRun::event_of(const std::string& needle, size_t from) const {
    const size_t at = text.find(needle, from);
    if (at == std::string::npos) {
        return std::string::npos;
    }
    const size_t end = at + needle.size();
    size_t offset = 0;
    for (const size_t i : console_events) {
        offset += trace[i]["text"].get<std::string>().size();
        if (offset >= end) {
            return i;
        }
    }
    return std::string::npos;
}

std::vector<Menu> LoaderRun::menus() const {
    std::vector<Menu> out;
    for (size_t at = text.find(kClear); at != std::string::npos; at = text.find(kClear, at)) {
        const MenuSpan span = menu_span(text, at);
        // A last menu cut off by the end of the run is left out.
        if (span.after == std::string::npos) {
            break;
        }
        out.push_back(support::split_lines(text.substr(span.body, span.body_end - span.body)));
        at = span.after;
    }
    return out;
}

// The result is also empty when no menu was drawn or the last one is incomplete.
std::vector<std::string> LoaderRun::lines_after_last_menu() const {
    const size_t at = text.rfind(kClear);
    if (at == std::string::npos) {
        return {};
    }
    const MenuSpan span = menu_span(text, at);
    return span.after == std::string::npos ? std::vector<std::string>{}
                                           : support::split_lines(text.substr(span.after));
}

std::vector<SectorRead> LoaderRun::reads(size_t from, size_t to) const {
    std::vector<SectorRead> out;
    for (size_t i = from; i < trace.size() && i < to; ++i) {
        const json& e = trace[i];
        if (e.value("ev", "") != "ios" || !e.contains("decoded")) {
            continue;
        }
        const json& d = e["decoded"];
        if (d.value("index", 0u) != 18 || d.value("name", "") != "send_cmd") {
            continue;
        }
        // A missing block becomes 0, the same as a real read of block 0, so check result as well.
        out.push_back(
            {i, d.value("block", u64{0}), d.value("block_count", 0u), e["result"].get<int>()});
    }
    return out;
}

std::vector<std::pair<size_t, json>> LoaderRun::of(const std::string& kind) const {
    std::vector<std::pair<size_t, json>> out;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].value("ev", "") == kind) {
            out.emplace_back(i, trace[i]);
        }
    }
    return out;
}

// With 30 names, window 6 and cursor 7, this gives names 6 to 29 with the second one marked. A
// cursor outside the window marks none.
Menu menu_of(const std::vector<std::string>& names, size_t window, size_t cursor) {
    Menu m;
    for (size_t j = window; j < window + 24 && j < names.size(); ++j) {
        m.push_back(j == cursor ? ">>" + names[j] : names[j]);
    }
    return m;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Waiting for the marked first name holds the DOWN presses back until the menu is drawn. No quit
// is added, so the caller can append further steps.
std::string select_script(const std::string& first_name, size_t index) {
    std::string s = "wait \"Press A to continue\"\npress A\nwait \">>" + first_name + "\"\n";
    for (size_t i = 0; i < index; ++i) {
        s += "press DOWN\n";
    }
    return s + "press A\n";
}

std::string read_image(const std::string& path) {
    // Opening at the end lets tellg give the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short read sets the stream's fail state, so a partly filled buffer is never returned.
    return in ? bytes : std::string();
}

// Returns a block number, not a byte offset: a match at byte 1024 gives 2. A block shorter than
// 512 bytes never matches.
size_t find_block(const std::string& image, const std::string& block) {
    for (size_t at = 0; at + 512 <= image.size(); at += 512) {
        if (image.compare(at, 512, block, 0, 512) == 0) {
            return at / 512;
        }
    }
    return std::string::npos;
}

} // namespace e2e
