// A sample program for the console on a fresh machine, as the loader hands the machine over to
// it: NTSC (or the mode given), one frame buffer shown, interrupts off, vectors closed, the program
// placed by the ELF loader.
#pragma once

#include "common/elf.h"
#include "platform/memory.h"
#include "platform/processor.h"
#include "platform/video.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace cpu_program {

// Places the program in file on the current machine and returns its entry; nullopt when the
// file cannot be read.
inline std::optional<u32> hand_over(const std::string& file,
                                    const GXRModeObj& mode = TVNtsc480IntDf) {
    std::ifstream in(file, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), {}};
    if (image.empty()) {
        return std::nullopt;
    }
    VIDEO_Configure(&mode);
    VIDEO_SetNextFramebuffer(SYS_AllocateFramebuffer(&mode) + UNCACHED_OFFSET);
    VIDEO_Flush();
    cpu_isr_disable();
    __exception_closeall();
    constexpr u32 kLoadBuffer = 0x92000000;
    std::copy(image.begin(), image.end(), mem_ptr(kLoadBuffer, static_cast<u32>(image.size())));
    return load_elf_image(kLoadBuffer);
}

} // namespace cpu_program
