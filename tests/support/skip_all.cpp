// Built into a test program whose tests cannot run in this build (what they need is not built):
// its tests are listed as where they run, and a run of any of them says why and exits with
// status 77, which the test runner reports as skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class SkipAll : public testing::Environment {
  public:
    void SetUp() override {
        std::printf("skipped: %s\n", PELLOWIN_SKIP_REASON);
        std::fflush(stdout);
        std::_Exit(77);
    }
};

[[maybe_unused]] const testing::Environment* const skip_all =
    testing::AddGlobalTestEnvironment(new SkipAll);

} // namespace
