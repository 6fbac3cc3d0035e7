// The unit tests' main. While a simulated console runs in the test process, standard output and
// standard error go into its console, as the console's system library sends them, and so would
// the failures GoogleTest prints: unseen. A listener writes each failed assertion made while
// they are routed to the host's standard error, through a stream of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

class RoutedFailures : public testing::EmptyTestEventListener {
  public:
    RoutedFailures(std::FILE* host_stdout, std::FILE* host_stderr)
        : stdout_(host_stdout), stderr_(host_stderr) {}

    void OnTestPartResult(const testing::TestPartResult& r) override {
        if (!r.failed() || stdout_ == stdout) {
            return; // GoogleTest's own report reaches the host
        }
        std::fprintf(stderr_, "%s:%d: Failure\n%s\n",
                     r.file_name() != nullptr ? r.file_name() : "unknown file", r.line_number(),
                     r.message());
        std::fflush(stderr_);
    }

  private:
    std::FILE* stdout_;
    std::FILE* stderr_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (std::FILE* host = fdopen(dup(STDERR_FILENO), "w")) {
        testing::UnitTest::GetInstance()->listeners().Append(new RoutedFailures(stdout, host));
    }
    return RUN_ALL_TESTS();
}
