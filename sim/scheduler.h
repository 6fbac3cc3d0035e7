// A queue of actions on the virtual clock: the I/O processor's device events, and the
// interrupts it raises for the processor. The machine runs them in time order at its interrupt
// points; actions due at the same time run in the order they were queued.
#pragma once

#include "platform/gctypes.h"

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace sim {

class Scheduler {
  public:
    using Id = u64;
    using Action = std::function<void()>;

    // Queues action for virtual time due_us; the id cancels it.
    Id at(u64 due_us, Action action);
    // Drops a queued action: false when it has run or was never queued.
    bool cancel(Id id);
    bool empty() const { return queue_.empty(); }
    // When the earliest action is due.
    std::optional<u64> next_due() const;
    // Takes the earliest action off the queue (it must not be empty).
    Action take();

  private:
    std::map<std::pair<u64, Id>, Action> queue_;
    std::map<Id, u64> due_of_;
    Id next_id_ = 1;
};

} // namespace sim
