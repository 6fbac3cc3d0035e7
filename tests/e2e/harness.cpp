/*
 * Starts a program as a child process and turns the files it leaves behind into values a test can
 * check. A run sends both output streams to files in a temporary directory, waits for the child,
 * then loads them into the result. Traces go through the same file reader, are parsed line by line
 * and are then filtered by event kind, which is also how the console text is put together.
 */
#include "tests/e2e/harness.h"

#include "host/png.h"
#include "tests/support/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace e2e {

Result run(const std::string& program, const std::vector<std::string>& args) {
    // Lives until the return, so both files are read before its destructor deletes them. Files
    // rather than pipes also mean that a child with much output never blocks on a reader.
    const TempDir io;
    const std::string out = io.path("stdout");
    const std::string err = io.path("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn(program, args, actions);
    if (pid < 0) {
        throw std::runtime_error("cannot start " + program);
    }
    int wstatus = 0;
    // A signal handled in this process can interrupt the wait; only then is it tried again.
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("lost the process of " + program);
        }
    }
    // A child ended by signal 9 gives 128 + 9 = 137.
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return {status, read_file(out), read_file(err)};
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            posix_spawn_file_actions_t& actions) {
    std::vector<char*> argv;
    // The pointers borrow from program and args, which outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The path is used as given, with no PATH search. Failure comes back as a nonzero return
    // value.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/pellowin-e2e-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a directory from " + pattern);
    }
    dir_ = pattern;
}

TempDir::~TempDir() {
    // Taking the error code keeps remove_all from throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string TempDir::path(const std::string& name) const {
    return dir_ + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const std::string p = path(name);
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> read_lines(const std::string& path) {
    // The qualifier matters: this namespace's own split_lines would also break before escapes.
    return support::split_lines(read_file(path));
}

std::vector<json> read_trace(const std::string& path) {
    std::vector<json> trace;
    for (const std::string& line : read_lines(path)) {
        // Throws on a line that is not valid JSON.
        trace.push_back(json::parse(line));
    }
    return trace;
}

std::vector<json> events(const std::vector<json>& trace, const std::string& kind) {
    std::vector<json> out;
    for (const json& e : trace) {
        if (e.value("ev", "") == kind) {
            out.push_back(e);
        }
    }
    return out;
}

std::string console_text(const std::vector<json>& trace) {
    std::string text;
    for (const json& e : events(trace, "console")) {
        text += e["text"].get<std::string>();
    }
    return text;
}

std::optional<Image> read_png(const std::string& path) {
    host::Image png;
    if (!host::read_png(path, host::Layout::Rgb, png).empty()) {
        return std::nullopt;
    }
    return Image{png.width, png.height, std::move(png.pixels)};
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            continue;
        }
        // "ab\x1b[2Jcd\n" gives "ab" and "\x1b[2Jcd". An escape at the start of a line adds no
        // empty line, whereas a bare line feed does.
        if (c == '\x1b' && !line.empty()) {
            lines.push_back(std::move(line));
            line.clear();
        }
        line += c;
    }
    // Keeps a last line that has no line feed.
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace e2e
