/*
 * Collects a run's added messages and folds each compaction's result into a copy of the stored
 * summary record, all under one mutex. A summary reported by the summariser waits in
 * pending_summary_ until the next compacted call takes it. folded_ adds up the messages folded
 * across the run.
 */
#include "cli-core/handler/agent/run_record.h"

#include <algorithm>
#include <memory>

namespace cli_core::agent {

RunRecord::RunRecord(std::optional<compaction::CompactionData> stored)
    : record_(stored.value_or(compaction::CompactionData{})) {
    // The stored timestamp is cleared, so a record this run produces carries no updated_at of its
    // own.
    record_.updated_at.reset();
}

void RunRecord::message_added(const ai::Message& message) {
    std::lock_guard lock(mutex_);
    added_.push_back(message);
}

void RunRecord::summary_written(std::string summary) {
    std::lock_guard lock(mutex_);
    pending_summary_ = std::move(summary);
}

void RunRecord::compacted(std::uint64_t folded) {
    std::lock_guard lock(mutex_);
    // The pending summary is taken even when nothing was folded, so it never carries over to a
    // later compaction.
    std::optional<std::string> written = std::exchange(pending_summary_, std::nullopt);
    if (folded == 0) return;
    folded_ += folded;
    if (written) {
        record_.summary = std::move(*written);
        record_.covered_message_count = folded_;
    } else {
        // When the stored summary is reused, the count only grows. For example, a stored count of
        // 10 with folded_ at 4 stays 10, while folded_ at 12 raises it to 12.
        record_.covered_message_count = std::max(record_.covered_message_count, folded_);
    }
}

std::vector<ai::Message> RunRecord::added_messages() const {
    std::lock_guard lock(mutex_);
    return added_;
}

std::optional<compaction::CompactionData> RunRecord::summary_record() const {
    std::lock_guard lock(mutex_);
    if (folded_ == 0) return std::nullopt;
    return record_;
}

compaction::Summarizer recording_summarizer(compaction::Summarizer inner,
                                            std::shared_ptr<RunRecord> record) {
    return [inner = std::move(inner), record = std::move(record)](
               std::string prompt) -> std::expected<std::string, std::string> {
        auto summary = inner(std::move(prompt));
        if (summary) record->summary_written(*summary);
        return summary;
    };
}

}  // namespace cli_core::agent
