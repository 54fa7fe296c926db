// Collects a run's events as their wire lines, for assertions on exact sequences.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "agent/agent_event.h"
#include "platform/json_writer.h"

namespace agent::testing {

class EventLog {
public:
    EventSink sink() {
        // Captures this, so the EventLog must outlive any config that holds the sink; each line is
        // serialized outside the lock, and the lock keeps names and lines in step when events come
        // from other threads.
        return [this](AgentEvent event) {
            std::string line = platform::write_json(serialize_event(std::nullopt, event));
            std::lock_guard lock(mutex_);
            names_.emplace_back(event_name(event));
            lines_.push_back(std::move(line));
        };
    }
    // Returns a copy, so callers can read while a run still appends.
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::vector<std::string> lines_;
};

}  // namespace agent::testing
