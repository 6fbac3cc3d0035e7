// The message of a wrong command line, as every program of the project gives it (docs/tools.md):
// "PROGRAM: what is wrong", then a line that points to the help. An unknown option, command or
// argument is named as such, not as what CLI11 found missing after it.
#pragma once

#include <CLI/CLI.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace sim::runtime {

// The two lines for error e of program's command line; positional: what the program calls
// a word that is not an option ("argument", "command"); help: what its --help lists.
inline std::string usage_message(const std::string& program, const CLI::Error& e,
                                 const std::string& positional, const std::string& help) {
    std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        // "The following argument(s) was/were not expected: W...", the words last first.
        std::istringstream words(what.substr(what.find(": ") + 2));
        std::vector<std::string> extras;
        for (std::string w; words >> w;) {
            extras.insert(extras.begin(), w);
        }
        const std::string& first = extras.front();
        what = (first.starts_with("-") ? "unknown option " : "unknown " + positional + " ") + first;
    }
    return program + ": " + what + "\n" + program + " --help lists " + help + ".\n";
}

} // namespace sim::runtime
