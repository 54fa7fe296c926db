// What a chat run must store once it has ended, gathered while it runs: every message
// the run added, whole, and the summary record its compactions leave behind.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/types.h"
#include "compaction/compact.h"

namespace cli_core::agent {

// Fed from the run's thread (messages, summaries, compaction counts, in the order the run
// produces them) and read after the run; every member is thread-safe.
//
// The history the run starts from is taken as the conversation from its first message,
// and `stored` as the record that goes with it. Each compaction folds the first
// messages of the run's current history; when it wrote a new summary, that summary
// covers everything folded so far; when it reused the record's summary, the record's
// count stands (it never drops below what was folded).
class RunRecord {
public:
    explicit RunRecord(std::optional<compaction::CompactionData> stored);

    void message_added(const ai::Message& message);
    // A summary the summariser returned; it belongs to the next compaction.
    void summary_written(std::string summary);
    // A compaction folded `folded` messages (0: it cut nothing).
    void compacted(std::uint64_t folded);

    std::vector<ai::Message> added_messages() const;
    // The record to store: none when no compaction of the run folded anything.
    std::optional<compaction::CompactionData> summary_record() const;

private:
    mutable std::mutex mutex_;
    std::vector<ai::Message> added_;                 // guarded by mutex_
    std::optional<std::string> pending_summary_;     // guarded by mutex_
    compaction::CompactionData record_;              // guarded by mutex_
    std::uint64_t folded_ = 0;                       // guarded by mutex_
};

// `inner`, with each summary it returns reported to `record`.
compaction::Summarizer recording_summarizer(compaction::Summarizer inner,
                                            std::shared_ptr<RunRecord> record);

}  // namespace cli_core::agent
