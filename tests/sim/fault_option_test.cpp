// The text of a fault the simulator stages: a name, a value after '=', a count after ':'; a
// count that is not a number from 1 on refused in one line that names the fault.
#include "sim/fault_option.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(FaultOption, SplitsNameValueAndCount) {
    struct Case {
        const char* spec;
        const char* name;
        std::optional<std::string_view> value;
        std::optional<u32> times;
    };
    const Case cases[] = {
        {"no-card", "no-card", std::nullopt, std::nullopt},
        {"cmd=55", "cmd", "55", std::nullopt},
        {"reset:2", "reset", std::nullopt, 2u},
        {"drop-command=0C03:3", "drop-command", "0C03", 3u},
        {"sdhc=", "sdhc", "", std::nullopt}, // a value that is empty is still given
        {"a=b=c", "a", "b=c", std::nullopt}, // the value runs from the first '='
        {"=5", "", "5", std::nullopt},
        {"", "", std::nullopt, std::nullopt},
        {"x:4294967295", "x", std::nullopt, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        sim::FaultOption f;
        ASSERT_EQ(sim::parse_fault("SD", c.spec, f), "") << c.spec;
        EXPECT_EQ(f.name, c.name) << c.spec;
        EXPECT_EQ(f.value, c.value) << c.spec;
        EXPECT_EQ(f.times, c.times) << c.spec;
    }
}

TEST(FaultOption, RefusesACountThatIsNotANumberFromOne) {
    // The count runs from the first ':' to the end: a '=' after it is part of it.
    for (const char* spec :
         {"reset:", "reset:0", "reset:x", "reset:-1", "reset:4294967296", "a:1=2", "a=1:2:3"}) {
        sim::FaultOption f;
        EXPECT_EQ(sim::parse_fault("Bluetooth", spec, f),
                  std::string("Bluetooth fault '") + spec +
                      "': the count after ':' must be a number from 1 on");
    }
}

} // namespace
