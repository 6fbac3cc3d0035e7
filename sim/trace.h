// The machine's record of what happened: console text, IOS requests with their decoded records
// and results, cache operations, retraces, the hand-over. Kept in memory for tests and written
// as JSON lines to a file on request (--trace).
#pragma once

#include "sim/clock.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace sim {

using json = nlohmann::json;

class Trace {
  public:
    // keep: events are kept in memory (tests read them); otherwise only a file takes them.
    explicit Trace(const Clock& clock, bool keep = true) : clock_(clock), keep_(keep) {}

    // Whether events go anywhere. Callers on hot paths build no event while it is false.
    bool active() const { return keep_ || file_.is_open(); }
    // Records event (an object with "ev" naming its kind); "frame" and "us" are added, "us" the
    // machine's clock.
    void add(json event) { add(std::move(event), clock_.now_us()); }
    // The same at virtual time us: an event of the processor's, whose time runs on between the
    // device events that move the machine's clock.
    void add(json event, u64 us);
    // The events of one kind, in order.
    std::vector<json> of(const std::string& kind) const;
    const std::vector<json>& events() const { return events_; }
    // Also writes every event, as one JSON line, to path. False if it cannot be opened.
    bool open_file(const std::string& path);

  private:
    const Clock& clock_;
    bool keep_;
    std::vector<json> events_;
    std::ofstream file_;
};

} // namespace sim
