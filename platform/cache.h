// Processor caches over console memory.
#pragma once

#include "platform/gctypes.h"

// Writes the data cache back over [addr, addr+len) and waits for completion.
void DCFlushRange(u32 addr, u32 len);
// Writes the data cache back over [addr, addr+len) without the final sync.
void DCFlushRangeNoSync(u32 addr, u32 len);
// Drops the data cache over [addr, addr+len) so that the next reads see memory: what a device
// wrote there. Lines shared with other data at the ends are written back first.
void DCInvalidateRange(u32 addr, u32 len);
// Drops the instruction cache over [addr, addr+len).
void ICInvalidateRange(u32 addr, u32 len);
