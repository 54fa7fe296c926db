/*
 * Drives one agent run through the Run class. start splits the configured tools into those shown
 * now and deferred ones, and seeds the history and system prompt, injecting any earlier non-blank
 * summary. turns then loops until cancellation, the turn limit, a model error or a reply without
 * tool calls stops it. Each turn calls the model with overflow recovery, then handle_reply either
 * holds back a reply for a final-reply retry, stops a repeated call set, or runs the calls
 * concurrently and appends their shaped results. All events pass through one mutex-guarded sink
 * that the tool threads share.
 */
#include "agent/agent_loop.h"

#include <deque>
#include <mutex>
#include <optional>

#include "agent/history_tool_results.h"
#include "agent/model_call.h"
#include "agent/printed_tool_calls.h"
#include "agent/system_prompt.h"
#include "agent/tool_execution.h"
#include "agent/tool_result_shaping.h"
#include "agent/turn_policy.h"
#include "compaction/summary_prompt.h"
#include "platform/unicode.h"

namespace agent {

namespace {

// is_repeat sets the count to 1 for a new signature and adds 1 for each identical one. Three
// identical call sets in a row give 3 > 2, which stops the run.
constexpr std::uint32_t REPEAT_LIMIT = 2;  // the third identical call set stops the run
// run_tools keeps only the progress flags of the last three tool-running turns for
// should_auto_extend_turn_budget to judge.
constexpr std::size_t PROGRESS_WINDOW = 3;
// Each extension adds 8 turns, with at most 16 extra in all, so there are at most two extensions;
// for example, max_turns 10 can grow to 18 and then 26.
constexpr std::uint32_t EXTENSION_TURNS = 8;
constexpr std::uint32_t MAX_EXTENDED_TURNS = 16;
constexpr std::string_view REPEATED_CALLS_NOT_RUN =
    "Not run: the same tool calls were requested three turns in a row, so the run stopped.";

// The caller's sink, called by one thread at a time so that it never sees two events
// at once and each thread's events keep their order.
EventSink serialized(EventSink inner) {
    // A missing sink becomes a no-op, so every later sink_ call can skip the check.
    if (!inner) return [](AgentEvent) {};
    // The mutex is held through a shared_ptr so that every copy of the returned function,
    // including those handed to tool threads, locks the same mutex.
    auto mutex = std::make_shared<std::mutex>();
    return [mutex, inner = std::move(inner)](AgentEvent event) {
        std::lock_guard lock(*mutex);
        inner(std::move(event));
    };
}

// Keeps the tool_use blocks in reply order; the results are later matched to the calls by this
// position.
std::vector<ai::ToolUseBlock> tool_uses_of(const ai::AssistantMessage& reply) {
    std::vector<ai::ToolUseBlock> uses;
    for (const auto& block : reply.content) {
        if (const auto* use = std::get_if<ai::ToolUseBlock>(&block)) uses.push_back(*use);
    }
    return uses;
}

struct Ending {
    AgentEndReason reason;
    std::optional<std::string> error;
};

class Run {
public:
    // sink_ reads config_.on_event from the member, not the moved-from parameter. This works only
    // because config_ is declared before sink_.
    explicit Run(AgentLoopConfig config)
        : config_(std::move(config)), sink_(serialized(std::move(config_.on_event))) {}

    std::expected<std::vector<ai::Message>, std::string> run() {
        start();
        Ending ending = turns();
        sink_(event::AgentEnd{ending.reason, ending.error});
        // An error ending always carries text, because turns builds it only from the model call's
        // error.
        if (ending.reason == AgentEndReason::error) return std::unexpected(*ending.error);
        return std::move(state_.history);
    }

private:
    void start() {
        for (const auto& tool : config_.tools) {
            std::string name(tool->name());
            // Deferred tools stay out of the base prompt and schemas until tool_search discovers
            // them. Every tool still goes into tools_by_name_ so that any call can be dispatched,
            // and when names repeat the later tool wins in both maps.
            if (tool->deferred()) {
                deferred_tools_.insert_or_assign(name, tool);
            } else {
                base_tools_.push_back(tool);
            }
            tools_by_name_.insert_or_assign(std::move(name), tool);
        }
        state_.history = std::move(config_.messages);
        state_.system_prompt = build_system_prompt(config_.system_prompt, base_tools_);
        if (config_.compaction) {
            state_.summary_record = config_.compaction->previous_summary;
            state_.summarized_message_count = config_.compaction->summarized_message_count;
            // A blank or absent summary leaves the prompt as built.
            if (state_.summary_record && !platform::is_blank(state_.summary_record->summary)) {
                state_.system_prompt = compaction::inject_summary_into_prompt(
                    state_.system_prompt, state_.summary_record->summary);
            }
        }
        // turn_limit_ starts at max_turns and may grow through maybe_extend_turn_budget; the
        // config itself is not changed.
        turn_limit_ = config_.max_turns;
        sink_(event::AgentStart{});
    }

    Ending turns() {
        while (true) {
            if (config_.cancel.is_cancelled()) return {AgentEndReason::aborted, std::nullopt};
            // A pending final-reply retry is allowed past the limit, so the retry still happens
            // after the last regular turn.
            if (turn_ >= turn_limit_ && !pending_final_reply_prompt_) {
                return {AgentEndReason::max_turns, std::nullopt};
            }
            // The flag comes from the previous reply, but the compaction runs here so that the
            // turn's tool results are already in the history.
            if (compaction_due_) run_threshold_compaction();
            ++turn_;
            sink_(event::TurnStart{turn_});
            auto reply = call_model();
            if (!reply) {
                // A model failure that follows cancellation counts as aborted, not error.
                if (config_.cancel.is_cancelled()) return {AgentEndReason::aborted, std::nullopt};
                return {AgentEndReason::error, std::move(reply.error())};
            }
            if (auto ending = handle_reply(std::move(*reply))) return *ending;
        }
    }

    // Failure is dropped: the run goes on with the history as it was.
    void run_threshold_compaction() {
        // The flag is cleared first, so a failed compaction waits until a later threshold check
        // sets it again. compaction_due_ is only set when config_.compaction holds a value.
        compaction_due_ = false;
        auto result = run_compaction(state_, config_.system_prompt, *config_.compaction);
        if (!result) return;
        apply_compaction_result(std::move(*result), state_, config_.system_prompt, config_.tools,
                                sink_, CompactionReason::Threshold);
    }

    std::expected<ai::AssistantMessage, std::string> call_model() {
        // The retry prompt is taken out here, so it applies to this request only.
        std::optional<std::string_view> retry_prompt =
            std::exchange(pending_final_reply_prompt_, std::nullopt);
        std::vector<nlohmann::json> schemas;
        // A final-reply retry sends no tool schemas. Otherwise the visible tools are the base
        // tools plus the deferred ones discovered so far.
        if (!retry_prompt) {
            schemas = build_tool_schemas(
                build_turn_visible_tools(base_tools_, deferred_tools_, discovered_deferred_tools_));
        }
        ModelRequest request{*config_.provider, config_.model, config_.thinking_budget,
                             config_.cancel, sink_};
        // Without a compaction config, the recovery gets a null pointer.
        OverflowRecovery recovery{config_.compaction ? &*config_.compaction : nullptr,
                                  config_.system_prompt, base_tools_};
        return call_llm_with_overflow_recovery(request, state_, recovery, schemas, retry_prompt);
    }

    void add_to_history(ai::Message message) {
        // The callback sees each message before it is appended, including answers to calls that
        // were not run.
        if (config_.on_message_added) config_.on_message_added(message);
        state_.history.push_back(std::move(message));
    }

    void emit_usage(const ai::AssistantMessage& reply) {
        if (reply.usage) sink_(event::Usage{*reply.usage});
    }

    // The rest of a turn after its reply; an ending when the run stops here.
    std::optional<Ending> handle_reply(ai::AssistantMessage reply) {
        // Content held back from an earlier retried reply is merged in before anything inspects
        // this reply.
        merge_pending_final_reply_prefix(reply, pending_final_reply_prefix_);
        // A retried reply never enters the history and sends no message_complete; only its usage
        // and turn_end go out, and its content waits as the next reply's prefix.
        if (should_retry_empty_final_reply(reply, final_reply_retries_)) {
            emit_usage(reply);
            ++final_reply_retries_;
            pending_final_reply_prompt_ = FINAL_REPLY_PROMPT;
            pending_final_reply_prefix_ = reply.content;
            sink_(event::TurnEnd{turn_});
            return std::nullopt;
        }
        std::vector<ai::ToolUseBlock> calls = tool_uses_of(reply);
        std::string signature = build_tool_call_signature(reply.content);
        add_to_history(reply);
        sink_(event::MessageComplete{reply});
        emit_usage(reply);
        // The threshold check sees the history with this reply and the reply's reported usage.
        if (config_.compaction && config_.compaction->enabled) {
            compaction_due_ =
                check_compaction_threshold(state_.history, *config_.compaction, reply.usage);
        }
        // A reply with no tool calls completes the run.
        if (calls.empty()) return end_turn(AgentEndReason::completed);
        if (is_repeat(signature)) {
            answer_unrun(calls);
            return end_turn(AgentEndReason::max_turns);
        }
        return run_tools(calls);
    }

    bool is_repeat(const std::string& signature) {
        // run_tools also reads this flag when it judges the turn's progress.
        same_calls_as_last_turn_ = last_call_signature_ == signature;
        if (!same_calls_as_last_turn_) {
            last_call_signature_ = signature;
            repeat_count_ = 1;
            return false;
        }
        // For example, identical signatures on turns 4, 5 and 6 give counts 1, 2 and 3, and only
        // turn 6 returns true. last_call_signature_ starts empty, so the first turn never matches.
        return ++repeat_count_ > REPEAT_LIMIT;
    }

    // Every call must have an answer in the history, also those the run did not make.
    void answer_unrun(const std::vector<ai::ToolUseBlock>& calls) {
        // Each unrun call gets an error result that explains the stop, all in one user message in
        // call order.
        std::vector<ai::UserContentBlock> results;
        for (const auto& call : calls) {
            results.emplace_back(make_tool_result(
                call.id, call.name, tools::ToolResult::error(std::string(REPEATED_CALLS_NOT_RUN))));
        }
        add_to_history(ai::UserMessage{std::move(results)});
    }

    std::optional<Ending> run_tools(const std::vector<ai::ToolUseBlock>& calls) {
        std::vector<ToolExecution> executions =
            execute_tools_concurrently(calls, tools_by_name_, config_.cancel, sink_, config_.hooks);
        std::vector<ai::UserContentBlock> results;
        bool keep_going = true;
        for (auto& execution : executions) {
            results.emplace_back(std::move(execution.block));
            // When any execution says stop, the run ends as completed after this turn, but every
            // result is still recorded first.
            keep_going = keep_going && execution.keep_going;
        }
        // Discovery reads the raw results before shaping, so a large tool_search result is parsed
        // before it can be replaced by a note.
        record_discovered_deferred_tools(calls, results, deferred_tools_,
                                         discovered_deferred_tools_);
        progress_window_.push_back(did_turn_make_progress(same_calls_as_last_turn_, results));
        // The window slides and drops the oldest flag once it holds more than three.
        if (progress_window_.size() > PROGRESS_WINDOW) progress_window_.pop_front();
        add_to_history(
            ai::UserMessage{prepare_tool_results_for_history(calls, std::move(results))});
        // A stop requested by a tool skips the turn-budget extension.
        if (!keep_going) return end_turn(AgentEndReason::completed);
        maybe_extend_turn_budget();
        sink_(event::TurnEnd{turn_});
        return std::nullopt;
    }

    void maybe_extend_turn_budget() {
        // The budget can only grow once the limit is reached, so the next check at the top of the
        // loop lets the run continue.
        if (config_.enable_auto_extend_max_turns && turn_ >= turn_limit_ &&
            extended_turns_ < MAX_EXTENDED_TURNS &&
            should_auto_extend_turn_budget(progress_window_)) {
            turn_limit_ += EXTENSION_TURNS;
            extended_turns_ += EXTENSION_TURNS;
        }
    }

    Ending end_turn(AgentEndReason reason) {
        sink_(event::TurnEnd{turn_});
        return {reason, std::nullopt};
    }

    AgentLoopConfig config_;
    EventSink sink_;
    ConversationState state_;
    std::vector<ToolPtr> base_tools_;
    ToolMap deferred_tools_;
    ToolMap tools_by_name_;
    std::vector<std::string> discovered_deferred_tools_;
    std::uint32_t turn_ = 0;
    std::uint32_t turn_limit_ = 0;
    std::uint32_t extended_turns_ = 0;
    std::optional<std::string> last_call_signature_;
    std::uint32_t repeat_count_ = 0;
    bool same_calls_as_last_turn_ = false;
    std::deque<bool> progress_window_;
    std::uint32_t final_reply_retries_ = 0;
    std::optional<std::string_view> pending_final_reply_prompt_;
    std::vector<ai::ContentBlock> pending_final_reply_prefix_;
    bool compaction_due_ = false;
};

}  // namespace

std::expected<std::vector<ai::Message>, std::string> agent_loop(AgentLoopConfig config) {
    return Run(std::move(config)).run();
}

}  // namespace agent
