// The files of the demo card's elf/ (demo/CMakeLists.txt), in the order the build copies them:
// the names a loader lists, the directories MORE and ZOV left out.
#pragma once

#include <string>
#include <vector>

namespace e2e {

inline const std::vector<std::string> kDemoNames = {
    "MEM1.ELF",     "MEM1.DOL",     "MEM2.ELF",     "MEM2.DOL",   "UNCACHED.ELF",
    "UNCACHED.DOL", "FAULT.ELF",    "FAULT.DOL",    "LOOP.ELF",   "LOOP.DOL",
    "README.TXT",   "TIMEBASE.ELF", "TIMEBASE.DOL", "DECREM.ELF", "DECREM.DOL",
    "INTRPT.ELF",   "INTRPT.DOL",   "COMPUTE.ELF",  "COMPUTE.DOL"};

} // namespace e2e
