// The command line of the project's small converters (elf2dol, picture2cpp): --help (or -h)
// and --version on standard output, and a wrong command line named on standard error with a
// pointer to the help, exit status 2.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace tools {

// A wrong command line of program: what is wrong, and where to read on; the exit status.
inline int usage_error(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n%s --help says how to run it.\n", program, what.c_str(), program);
    return 2;
}

// Looks through the options of argv: --help prints help, --version the program's name and
// version, an unknown option is a wrong command line. The exit status when one of them ends
// the run; nullopt when the program goes on with its arguments.
inline std::optional<int> common_options(int argc, char** argv, const char* program,
                                         const char* version, const char* help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(help, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s (Pellowin) %s\n", program, version);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            return usage_error(program, "unknown option " + arg);
        }
    }
    return std::nullopt;
}

} // namespace tools
