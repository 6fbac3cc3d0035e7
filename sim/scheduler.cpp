/*
 * Orders actions by due time, then by rising id, so ties run in queueing order; a second map from
 * id to due time lets cancel rebuild the key.
 */
#include "sim/scheduler.h"

namespace sim {

Scheduler::Id Scheduler::at(u64 due_us, Action action) {
    const Id id = next_id_++;
    queue_.emplace(std::pair{due_us, id}, std::move(action));
    due_of_.emplace(id, due_us);
    return id;
}

bool Scheduler::cancel(Id id) {
    const auto it = due_of_.find(id);
    if (it == due_of_.end()) {
        return false;
    }
    queue_.erase({it->second, id});
    due_of_.erase(it);
    return true;
}

std::optional<u64> Scheduler::next_due() const {
    if (queue_.empty()) {
        return std::nullopt;
    }
    return queue_.begin()->first.first;
}

Scheduler::Action Scheduler::take() {
    auto node = queue_.extract(queue_.begin());
    // Without this, cancel would still return true for an action already taken.
    due_of_.erase(node.key().second);
    return std::move(node.mapped());
}

} // namespace sim
