// The input of one agent run, built by the chat orchestration and moved into the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_event.h"
#include "agent/tool_hooks.h"
#include "agent/tool_map.h"
#include "ai/provider.h"
#include "ai/types.h"
#include "compaction/compact.h"
#include "platform/cancellation_token.h"

namespace agent {

// How a run compacts its history. Present: overflow recovery is on, and threshold
// compaction too when `enabled`.
struct AgentCompactionConfig {
    compaction::Summarizer summarizer;
    // The conversation's stored summary at the start of the run; its
    // covered_message_count counts messages at the front of the starting history.
    std::optional<compaction::CompactionData> previous_summary;
    std::uint64_t summarized_message_count = 0;  // running count of folded messages
    std::uint32_t context_window = 128000;
    std::uint32_t reserve_tokens = 16384;
    std::uint32_t keep_recent_tokens = 20000;
    bool enabled = true;  // threshold compaction only
};

struct AgentLoopConfig {
    std::shared_ptr<const ai::Provider> provider;
    std::string model;
    std::string system_prompt;          // the base prompt, without tool guidelines or summary
    std::vector<ai::Message> messages;  // the history the run starts from
    std::vector<ToolPtr> tools;         // every tool of the run, in the caller's order
    // The request's token: reaches the model stream, every running tool and every wait.
    platform::CancellationToken cancel;
    EventSink on_event;
    // Called on the run's thread with each message the run adds to its history, as it is
    // added: a later compaction may fold or trim it in the history, never here.
    std::function<void(const ai::Message&)> on_message_added;
    ToolHooks hooks;
    std::optional<AgentCompactionConfig> compaction;  // absent: the run never compacts
    std::optional<std::uint32_t> thinking_budget;
    std::uint32_t max_turns = 64;
    bool enable_auto_extend_max_turns = false;
};

}  // namespace agent
