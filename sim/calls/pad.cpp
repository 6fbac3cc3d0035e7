// Platform calls: GameCube controllers.
#include "platform/pad.h"

#include "sim/machine.h"

// Forwards each controller call to the current machine's input, which keeps all pad state; only
// initialisation adds a trace event here.
void PAD_Init() {
    sim::Machine& m = sim::machine();
    m.input().init();
    m.trace().add({{"ev", "pad"}, {"op", "init"}});
}

void PAD_ScanPads() {
    sim::machine().input().scan();
}

u16 PAD_ButtonsDown(int chan) {
    return sim::machine().input().down(chan);
}

u16 PAD_ButtonsHeld(int chan) {
    return sim::machine().input().held(chan);
}
