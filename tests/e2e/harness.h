// End-to-end test harness: runs a built program of the simulated console as its own process
// and reads back what the run left: exit status, output, screen, trace, screenshot, dumps.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <spawn.h>
#include <string>
#include <vector>

namespace e2e {

using json = nlohmann::json;

struct Result {
    int status; // exit status, or 128 + the signal that ended the process
    std::string out;
    std::string err;
};

// Runs program with args (argv[1] on), with stdin empty and stdout and stderr captured.
Result run(const std::string& program, const std::vector<std::string>& args);

// Starts program with args (argv[1] on) and the file actions given, which it destroys; the
// process, or -1 if it could not start.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            posix_spawn_file_actions_t& actions);

// A fresh directory for one test's files, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Path of name inside the directory.
    std::string path(const std::string& name) const;
    // Writes content to name; returns its path.
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string dir_;
};

// The file's bytes; empty if it cannot be read.
std::string read_file(const std::string& path);
// The file's lines, without their line feeds.
std::vector<std::string> read_lines(const std::string& path);
// A trace file: one JSON object per line.
std::vector<json> read_trace(const std::string& path);
// The events of one kind ("ev"), in order.
std::vector<json> events(const std::vector<json>& trace, const std::string& kind);
// The text the program wrote to the console, all of it in order.
std::string console_text(const std::vector<json>& trace);
// The console's text as the console build mirrors it, a line at a time: a line ends at a line
// feed and before each escape sequence.
std::vector<std::string> split_lines(const std::string& text);

// A decoded PNG picture, 8-bit RGB.
struct Image {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(unsigned x, unsigned y) const { return &rgb[(y * width + x) * 3]; }
};
// nullopt if the file is not a PNG that reads as 8-bit RGB.
std::optional<Image> read_png(const std::string& path);

} // namespace e2e
