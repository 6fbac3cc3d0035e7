// Processor caches over console memory.
#pragma once

#include "platform/gctypes.h"

// Writes the data cache back over [addr, addr+len) and waits for completion.
void DCFlushRange(u32 addr, u32 len);
// Writes the data cache back over [addr, addr+len) without the final sync.
void DCFlushRangeNoSync(u32 addr, u32 len);
// Drops the instruction cache over [addr, addr+len).
void ICInvalidateRange(u32 addr, u32 len);
