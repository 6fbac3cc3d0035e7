// exFAT cards for the tests of the loaders, made at test time by make_exfat_card.sh (exfatprogs
// formats them, exfat-fuse fills them on a loop device) with the files of the long-named FAT32
// card: a small one, and one of 64 GB as sold (an SDXC card), both sparse. Made once per test
// process, in a folder of its own removed when the process ends.
#pragma once

#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

struct ExfatCards {
    std::string small;
    std::string sdxc;
    // Why the cards cannot be made on this machine (no root, loop device or /dev/fuse): the
    // tests are skipped. Empty when they were made.
    std::string why_not;
    // Why making them failed where they could be made: the tests fail.
    std::string failure;
};

// The cards, made by the script at maker from the list at list (cards.cmake's longnames.txt).
inline const ExfatCards& exfat_cards(const std::string& maker, const std::string& list) {
    struct Folder {
        std::string path = testing::TempDir() + "pellowin-exfat-" + std::to_string(getpid());
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    static const ExfatCards cards = [&] {
        ExfatCards c;
        const std::string log = folder.path + "/make.log";
        const std::string small = folder.path + "/exfat.img";
        const std::string sdxc = folder.path + "/sdxc64.img";
        for (const auto& [path, bytes] :
             {std::pair{small, "64M"}, std::pair{sdxc, "64000000000"}}) {
            const int status = std::system(
                (maker + " '" + path + "' " + bytes + " '" + list + "' 2> '" + log + "'").c_str());
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                const auto lines = read_lines(log);
                const std::string why = lines.empty() ? "make_exfat_card.sh failed" : lines.front();
                // The script's exit status 77: this machine cannot make them.
                (WIFEXITED(status) && WEXITSTATUS(status) == 77 ? c.why_not : c.failure) = why;
                return c;
            }
        }
        c.small = small;
        c.sdxc = sdxc;
        return c;
    }();
    return cards;
}

} // namespace e2e
