// Built into every test program that runs Dolphin. dolphin_run gives each run a network of its
// own, holding only a loopback interface, and refuses to run where it can make none: Dolphin
// would bind its ports (the console's 4299 while a loader's menu is up, the USB Gecko's) on
// every address of the host. Before the tests, a child process makes one as dolphin_run does;
// where it cannot, the tests are reported skipped (status 77) with the reason, not run on the
// host's network.
#include "tools/dolphin/own_network.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class OwnNetwork : public testing::Environment {
  public:
    void SetUp() override {
        int reason[2];
        if (pipe(reason) != 0) {
            return;
        }
        // A child of one thread, as a user namespace needs: it says why it could not, if so.
        const pid_t child = fork();
        if (child == 0) {
            close(reason[0]);
            const std::string why = dolphin::isolate_network();
            const bool written =
                write(reason[1], why.data(), why.size()) == static_cast<ssize_t>(why.size());
            _exit(written ? 0 : 1);
        }
        close(reason[1]);
        std::string why;
        char buffer[256];
        for (ssize_t n; (n = read(reason[0], buffer, sizeof buffer)) > 0;) {
            why.append(buffer, static_cast<size_t>(n));
        }
        close(reason[0]);
        waitpid(child, nullptr, 0);
        if (!why.empty()) {
            std::printf("skipped: dolphin_run can give Dolphin no network of its own (%s)\n",
                        why.c_str());
            std::fflush(stdout);
            std::_Exit(77);
        }
    }
};

[[maybe_unused]] const testing::Environment* const own_network =
    testing::AddGlobalTestEnvironment(new OwnNetwork);

} // namespace
