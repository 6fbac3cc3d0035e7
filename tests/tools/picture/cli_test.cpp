// The picture2cpp program as the build and users run it: --help and --version on standard
// output, a wrong command line named, a file that cannot be read or written named with the
// reason, each with its exit status.
#include "tests/support/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

support::Outcome picture2cpp(const std::string& args) {
    return support::run_command(std::string(PICTURE2CPP) + " " + args);
}

TEST(Picture2cppCommandLine, SaysWhatIsWrongWithTheReasonAndTheStatus) {
    const fs::path dir = fs::path(testing::TempDir()) / ("picture2cpp_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string png = (dir / "in.png").string();
    // A 2x2 picture, made by ImageMagick's convert as the build's tools make pictures.
    ASSERT_EQ(std::system(("convert -size 2x2 xc:red " + png).c_str()), 0);
    const std::string help = "picture2cpp --help says how to run it.\n";
    const std::string missing = (dir / "missing.png").string();
    const std::string nowhere = (dir / "no" / "out.cpp").string();
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"--help", 0, "Usage: picture2cpp IN.png WIDTH HEIGHT NAME WORDS OUT.cpp\n"},
        {"--version", 0, "picture2cpp (Pellowin) " PELLOWIN_VERSION "\n"},
        {"", 2, "picture2cpp: expected IN.png WIDTH HEIGHT NAME WORDS OUT.cpp\n" + help},
        {"--bogus", 2, "picture2cpp: unknown option --bogus\n" + help},
        {png + " 3 2 n 4 out.cpp", 2,
         "picture2cpp: WIDTH and HEIGHT: numbers, WIDTH even, not 3 and 2\n" + help},
        {missing + " 2 2 n 4 out.cpp", 1,
         "picture2cpp: cannot read " + missing + ": No such file or directory\n"},
        {png + " 2 2 n 4 " + nowhere, 1,
         "picture2cpp: cannot write " + nowhere + ": No such file or directory\n"},
        {png + " 2 2 n 4 " + dir.string(), 1,
         "picture2cpp: cannot write " + dir.string() + ": Is a directory\n"},
        {png + " 2 2 n 1 " + (dir / "out.cpp").string(), 1,
         "picture2cpp: 2 words do not fit in n[1]\n"},
    };
    for (const Case& c : cases) {
        const support::Outcome r = picture2cpp(c.args + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.args;
        if (c.status == 0 && c.args == "--help") {
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
            // Standard output alone.
            EXPECT_EQ(picture2cpp("--help 2>/dev/null").out, r.out);
        } else {
            EXPECT_EQ(r.out, c.says) << c.args;
        }
    }
    fs::remove_all(dir);
}

} // namespace
