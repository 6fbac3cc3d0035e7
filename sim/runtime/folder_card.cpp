#include "sim/runtime/folder_card.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sim::runtime {

namespace {

namespace fs = std::filesystem;

constexpr unsigned long long kMiB = 1024 * 1024;

// mkfs.fat lives in the system's folders, which a user's PATH may leave out.
std::string mkfs_fat() {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const fs::path p = fs::path(dir) / "mkfs.fat";
        if (access(p.c_str(), X_OK) == 0) {
            return p;
        }
    }
    return "mkfs.fat";
}

// Runs args (no shell: the folder's names pass as they are), its standard output discarded.
// Empty when it ends with status 0; otherwise its last line of standard error, or why it could
// not run.
std::string run_tool(std::vector<std::string> args) {
    int err[2];
    if (pipe(err) != 0) {
        return std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; spawned == 0 && (n = read(err[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<size_t>(n));
    }
    close(err[0]);
    if (spawned != 0) {
        return "cannot run " + args[0] + ": " + std::strerror(spawned) +
               " (scripts/install-deps.sh installs mtools and dosfstools)";
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
    }
    while (!said.empty() && said.back() == '\n') {
        said.pop_back();
    }
    const std::string last = said.substr(said.rfind('\n') + 1);
    return args[0] + " failed" + (last.empty() ? "" : ": " + last);
}

} // namespace

unsigned long long FolderCard::image_bytes(unsigned long long bytes) {
    // A quarter more than the files for their last clusters and the directories, 16 MiB for
    // the tables; whole MiB.
    const unsigned long long need = bytes + bytes / 4 + 16 * kMiB;
    return std::max(64 * kMiB, (need + kMiB - 1) / kMiB * kMiB);
}

FolderCard::FolderCard(const std::string& folder) {
    const auto fail = [&](const std::string& why) { error_ = "--sd-dir " + folder + ": " + why; };
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fail(ec ? ec.message() : "not a folder");
        return;
    }
    unsigned long long bytes = 0;
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it.depth() == 0) {
            entries.push_back(it->path().string());
        }
        if (it->is_regular_file(ec)) {
            bytes += it->file_size(ec);
        }
    }
    if (ec) {
        fail("cannot read it: " + ec.message());
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string image = std::string(tmp != nullptr ? tmp : "/tmp") + "/pellowin-card-XXXXXX";
    const int fd = mkstemp(image.data());
    if (fd < 0) {
        fail("cannot make a card image in " + fs::path(image).parent_path().string() + ": " +
             std::strerror(errno));
        return;
    }
    std::string why;
    if (ftruncate(fd, static_cast<off_t>(image_bytes(bytes))) != 0) {
        why = std::string("cannot make the card image: ") + std::strerror(errno);
    }
    if (why.empty()) {
        why = run_tool({mkfs_fat(), "-F", "32", "-n", "PELLOWIN", image});
    }
    if (why.empty() && !entries.empty()) {
        // -s: folders with what they hold; -p: the files' times; -Q: stop at the first error.
        std::sort(entries.begin(), entries.end());
        std::vector<std::string> args = {"mcopy", "-s", "-p", "-Q", "-i", image};
        args.insert(args.end(), entries.begin(), entries.end());
        args.emplace_back("::/");
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        why = run_tool(args);
    }
    // Opened read-only for the slot, then the file's name goes: the descriptor keeps it.
    fd_ = why.empty() ? open(image.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (why.empty() && fd_ < 0) {
        why = std::string("cannot open the card image: ") + std::strerror(errno);
    }
    close(fd);
    unlink(image.c_str());
    if (!why.empty()) {
        fail(why);
        return;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

FolderCard::~FolderCard() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

} // namespace sim::runtime
