// Platform calls: audio interface and DSP. The simulated console has no sound: each call is
// recorded with what it was given, and the machine stays silent.
#include "platform/audio.h"

#include "sim/machine.h"

namespace {

void record(const char* op, sim::json args = sim::json::object()) {
    args["ev"] = "audio";
    args["op"] = op;
    sim::machine().trace().add(std::move(args));
}

} // namespace

void AUDIO_Init(void* stack) {
    record("AUDIO_Init", {{"stack", stack != nullptr}});
}

void DSP_Init() {
    record("DSP_Init");
}

void AUDIO_StopDMA() {
    record("AUDIO_StopDMA");
}

void AUDIO_RegisterDMACallback(AIDCallback callback) {
    record("AUDIO_RegisterDMACallback", {{"callback", callback != nullptr}});
}
