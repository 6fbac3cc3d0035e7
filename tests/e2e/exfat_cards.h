// exFAT cards for the tests of the loaders, made at test time by make_exfat_card.sh (exfatprogs
// formats them, exfat-fuse fills them on a loop device), sparse. Each is made once per test
// process, in a folder of its own removed when the process ends.
#pragma once

#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

struct ExfatCard {
    std::string path;
    // Why the card cannot be made on this machine (no root, loop device or /dev/fuse): the
    // tests are skipped. Empty when it was made.
    std::string why_not;
    // Why making it failed where it could be made: the tests fail.
    std::string failure;
};

// The folder of this process's cards.
inline const std::string& exfat_folder() {
    struct Folder {
        std::string path = testing::TempDir() + "pellowin-exfat-" + std::to_string(getpid());
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

// The card name.img of bytes bytes (a size as truncate takes it) holding in elf/ the files of
// the list at list (one a line: the host file, then its name), made by the script at maker.
inline const ExfatCard& exfat_card(const std::string& maker, const std::string& name,
                                   const std::string& bytes, const std::string& list) {
    static std::map<std::string, ExfatCard> made;
    if (const auto found = made.find(name); found != made.end()) {
        return found->second;
    }
    ExfatCard c;
    const std::string path = exfat_folder() + "/" + name + ".img";
    const std::string log = exfat_folder() + "/" + name + ".log";
    const int status = std::system(
        (maker + " '" + path + "' " + bytes + " '" + list + "' 2> '" + log + "'").c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        c.path = path;
    } else {
        const auto lines = read_lines(log);
        const std::string why = lines.empty() ? "make_exfat_card.sh failed" : lines.front();
        // The script's exit status 77: this machine cannot make cards.
        (WIFEXITED(status) && WEXITSTATUS(status) == 77 ? c.why_not : c.failure) = why;
    }
    return made.emplace(name, c).first->second;
}

} // namespace e2e
