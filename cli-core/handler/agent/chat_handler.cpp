/*
 * Runs one agent chat request through a single ChatRun object. prepare() checks the params and
 * gathers the store, provider, history, hooks and tools in a fixed order; it stops at the first
 * refusal, which becomes the request's only line. run_loop() hands a built loop config to the
 * agent loop, streams the loop's events out as event lines, and keeps a shared RunRecord of added
 * messages and compactions. After the loop, finish_run or fail_run writes the closing lines; on
 * success, when persisting, the record is stored. The loop's callbacks capture either `this` or
 * the shared record, and the object outlives the loop call.
 */
#include "cli-core/handler/agent/chat_handler.h"

#include <filesystem>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "agent/summarizer.h"
#include "ai/provider_factory.h"
#include "cli-core/bridge_rpc_tool.h"
#include "cli-core/handler/agent/agent_output.h"
#include "cli-core/handler/agent/agent_params.h"
#include "cli-core/handler/agent/chat_tools.h"
#include "cli-core/handler/agent/final_reply_fallback.h"
#include "cli-core/handler/agent/provider_resolution.h"
#include "cli-core/handler/agent/run_record.h"
#include "cli-core/handler/agent/runtime_hooks.h"
#include "cli-core/handler/agent/stored_summary.h"
#include "cli-core/handler/tool.h"
#include "config/hook_runner.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/uuid.h"

namespace cli_core::agent {

namespace {

using ::agent::AgentEndReason;
using ::agent::AgentEvent;
using config::hooks::HookEventName;
using handler::RequestParams;

// Used when max_turns is absent, not a count, or above 4294967295; unlike context_window, a value
// that is too large is not wrapped.
constexpr std::uint32_t kDefaultMaxTurns = 64;
// The profile name given to the capability block hook when blocked_tool_names is set without
// blocked_tool_profile_name.
constexpr std::string_view kDefaultCapabilityProfile = "interactive-chat";

// What prepare() yields instead of running: a protocol error code and the message of the error
// reply.
struct Refusal {
    std::int32_t code;
    std::string message;
};

std::uint32_t read_max_turns(const RequestParams& params) {
    std::optional<std::uint64_t> turns = params.count("max_turns");
    // Example: 5000000000 exceeds 4294967295, so the run gets 64 turns rather than a wrapped
    // value.
    if (!turns || *turns > std::numeric_limits<std::uint32_t>::max()) return kDefaultMaxTurns;
    return static_cast<std::uint32_t>(*turns);
}

// Keeps only the string items of blocked_tool_names; a non-array value or non-string item is
// ignored and duplicates collapse. The transparent comparator allows lookups without building a
// std::string.
std::set<std::string, std::less<>> read_blocked_names(const RequestParams& params) {
    std::set<std::string, std::less<>> names;
    const nlohmann::json* items = params.find("blocked_tool_names");
    if (items == nullptr || !items->is_array()) return names;
    for (const auto& item : *items) {
        if (item.is_string()) names.insert(item.get<std::string>());
    }
    return names;
}

// Each of the three fallback texts stays absent when its parameter is missing.
FinalReplyFallbackParams read_fallbacks(const RequestParams& params) {
    return {params.text("fallback_empty_reply"), params.text("fallback_max_turns_reply"),
            params.text("fallback_blocked_explicit_reply")};
}

// One chat request from its params to its last line.
class ChatRun {
public:
    // params_ is built from request_.params after request_ has been moved in; this works only
    // because request_ is declared before params_.
    ChatRun(Request request, handler::AgentContext context)
        : request_(std::move(request)), context_(std::move(context)), params_(request_.params) {}

    // A refusal ends the request with its one error reply, and the loop never starts.
    void run() {
        if (auto refusal = prepare()) {
            send_error_response(output(), id(), refusal->code, refusal->message);
            return;
        }
        run_loop();
    }

private:
    const OutputChannel& output() const { return context_.output; }
    const std::optional<std::string>& id() const { return request_.id; }
    // Persisting is on unless persist_session is given as false.
    bool persist() const { return params_.boolean("persist_session").value_or(true); }

    std::optional<Refusal> prepare() {
        // The order of the steps below matters: the store opens before the stored summary and
        // history load, the provider and cwd are resolved before the hooks whose payloads carry
        // them, the history loads before SessionStart (which picks "resume" or "startup" from it),
        // and the prompt is submitted last so it lands after the loaded history.
        if (!params_.present()) return Refusal{kInvalidRequest, "missing params"};
        prompt_ = params_.text("message");
        // Only presence is checked here; load_history parses the value.
        history_given_ = params_.find("messages") != nullptr;
        if (!prompt_ && !history_given_) {
            return Refusal{kInvalidRequest, "missing params.message or params.messages"};
        }
        if (auto refusal = blank_store_dir_refusal(params_)) {
            return Refusal{kInvalidRequest, std::move(*refusal)};
        }
        auto store = open_session_store(params_);
        // A store that fails to open is a handling failure, not a bad request.
        if (!store) return Refusal{kHandlingFailed, store.error().message()};
        store_.emplace(std::move(*store));
        if (auto refusal = check_declared_tools()) return refusal;
        auto provider = resolve_provider_config(request_.params);
        if (!provider) return Refusal{kInvalidRequest, provider.error()};
        provider_ = std::move(*provider);
        system_prompt_ = resolve_system_prompt(request_.params);
        // A missing session_id gets a new random v4 UUID.
        session_id_ = params_.text("session_id").value_or(platform::new_uuid_v4());
        // Messages passed in replace the stored history, so the stored summary is loaded only when
        // the history comes from the store.
        if (!history_given_) stored_summary_ = load_stored_summary(*store_, session_id_);
        std::optional<std::string> cwd = params_.text("cwd");
        // The cloud profile refuses to fall back to resolve_cwd's default and needs an explicit
        // cwd.
        if (context_.profile == RuntimeProfile::Cloud && !cwd) {
            return Refusal{kInvalidRequest, "cloud profile requires params.cwd for agent.start"};
        }
        cwd_ = handler::tool::resolve_cwd(request_);
        // Cloud runs discover no hooks, so hook_entries_ stays the empty list it starts as, and
        // tool_hooks then adds no runtime hooks.
        if (context_.profile != RuntimeProfile::Cloud) {
            hook_entries_ = std::make_shared<const std::vector<config::hooks::HookDiscoveryEntry>>(
                config::hooks::discover_hook_entries(params_.text("config_path"), cwd_));
        }
        // The workspace defaults to the resolved cwd.
        tools_ = chat_tools(params_.find("tools"), id(), context_.broker, context_.profile, cwd_,
                            params_.text("workspace").value_or(cwd_));
        if (auto refusal = load_history()) return refusal;
        if (auto refusal = run_session_start_hooks()) return refusal;
        // Without a prompt, the run continues from the given or stored history alone.
        if (prompt_) return submit_prompt();
        return std::nullopt;
    }

    // Only an array is checked; any other value makes chat_tools offer the built-in tools instead.
    std::optional<Refusal> check_declared_tools() const {
        const nlohmann::json* declarations = params_.find("tools");
        if (declarations == nullptr || !declarations->is_array()) return std::nullopt;
        auto checked = check_host_tool_declarations(*declarations);
        if (!checked) return Refusal{kInvalidRequest, std::move(checked.error())};
        return std::nullopt;
    }

    std::optional<Refusal> load_history() {
        if (history_given_) {
            // find cannot be null here, since history_given_ came from the same lookup.
            auto messages = ai::read_messages(*params_.find("messages"));
            if (!messages) return Refusal{kInvalidRequest, "invalid params.messages: " + messages.error()};
            history_ = std::move(*messages);
            return std::nullopt;
        }
        auto loaded = store_->load(session_id_);
        if (!loaded) {
            return Refusal{kHandlingFailed,
                           "failed to load session history: " + loaded.error().message()};
        }
        history_ = std::move(*loaded);
        return std::nullopt;
    }

    // Every hook run shares the request's cancel token and reports its start and completion as
    // hook event lines.
    config::hooks::HookExecutionOutcome run_hooks(HookEventName event,
                                                  std::optional<std::string_view> subject,
                                                  const nlohmann::json& payload) {
        return config::hooks::run_hooks_for_event(*hook_entries_, event, subject,
                                                  std::filesystem::path(cwd_), payload,
                                                  hook_event_sender(), &context_.cancel);
    }

    config::hooks::HookEventCallback hook_event_sender() const {
        // Captures the output channel and the id by value rather than `this`, so the callback
        // holds its own copies of what it sends with.
        return [output = output(), id = id()](const config::hooks::HookRuntimeEvent& event) {
            bool started = event.kind == config::hooks::HookRuntimeEvent::Kind::Started;
            send_event(output, id, started ? "hook.started" : "hook.completed",
                       nlohmann::json{{"run", event.run}});
        };
    }

    std::optional<Refusal> run_session_start_hooks() {
        // "resume" when messages were passed in (even an empty list) or the store held any;
        // otherwise "startup". The source is also passed as the hook subject.
        std::string source = history_given_ || !history_.empty() ? "resume" : "startup";
        nlohmann::json payload = {{"cwd", cwd_},           {"hook_event_name", "SessionStart"},
                                  {"model", provider_.model}, {"session_id", session_id_},
                                  {"source", source}};
        auto outcome = run_hooks(HookEventName::SessionStart, source, payload);
        if (!outcome.blocked) return std::nullopt;
        // A blocking hook refuses the request with its own reason, or with a default text when it
        // gives none.
        return Refusal{kHandlingFailed, outcome.reason.value_or("session start blocked by hook")};
    }

    std::optional<Refusal> submit_prompt() {
        nlohmann::json payload = {{"cwd", cwd_},           {"hook_event_name", "UserPromptSubmit"},
                                  {"model", provider_.model}, {"prompt", *prompt_},
                                  {"session_id", session_id_}};
        auto outcome = run_hooks(HookEventName::UserPromptSubmit, std::nullopt, payload);
        if (outcome.blocked) {
            return Refusal{kHandlingFailed, outcome.reason.value_or("user prompt blocked by hook")};
        }
        // The prompt joins the history only after the hook allows it. It is stored before the loop
        // runs, so it is kept even when the run then fails.
        history_.emplace_back(ai::UserMessage{*prompt_});
        // Without persisting, the prompt lives only in the in-memory history.
        if (!persist()) return std::nullopt;
        if (auto stored = store_->append(session_id_, history_.back()); !stored) {
            return Refusal{kHandlingFailed,
                           "failed to persist user message: " + stored.error().message()};
        }
        return std::nullopt;
    }

    ::agent::ToolHooks tool_hooks() const {
        ::agent::ToolHooks hooks;
        auto blocked = read_blocked_names(params_);
        if (!blocked.empty()) {
            // The capability block hook is placed in `before` ahead of any runtime pre-tool hook.
            hooks.before.push_back(build_capability_block_hook(
                std::move(blocked), params_.text("blocked_tool_profile_name")
                                        .value_or(std::string(kDefaultCapabilityProfile))));
        }
        // Runtime hooks are added only when discovery found entries, which never happens for cloud
        // runs.
        if (hook_entries_ && !hook_entries_->empty()) {
            RuntimeHookContext hook_context{hook_entries_,   cwd_,
                                            hook_event_sender(), session_id_,
                                            provider_.model, context_.cancel};
            hooks.before.push_back(build_runtime_pre_tool_hook(hook_context));
            hooks.after.push_back(build_runtime_post_tool_hook(std::move(hook_context)));
        }
        return hooks;
    }

    std::optional<::agent::AgentCompactionConfig> compaction_config() const {
        // Compaction is on unless compaction_enabled is false.
        if (!params_.boolean("compaction_enabled").value_or(true)) return std::nullopt;
        ::agent::AgentCompactionConfig config;
        // The summarizer is wrapped with record_, so record_ must exist before loop_config runs;
        // run_loop creates it first.
        config.summarizer = recording_summarizer(
            ::agent::make_summarizer(provider_.settings.clone(), summary_bounds(context_)),
            record_);
        // The session's stored summary is handed on, so compactions in this run start from it.
        config.previous_summary = stored_summary_;
        config.context_window = read_context_window(params_);
        return config;
    }

    // The loop calls `on_event` one thread at a time and has joined its threads when it
    // returns, so the end reason is read after it without a lock.
    ::agent::AgentLoopConfig loop_config() {
        ::agent::AgentLoopConfig config;
        // The provider and the summarizer each get their own clone of the provider settings.
        config.provider = ai::create_provider(provider_.settings.clone());
        config.model = provider_.model;
        config.system_prompt = system_prompt_;
        // history_ is moved out here and must not be read afterwards; the loop's result carries
        // the conversation on.
        config.messages = std::move(history_);
        config.tools = tools_;
        config.cancel = context_.cancel;
        config.on_event = [this](AgentEvent event) {
            // The loop's "agent_end" is kept for the handler's own closing lines.
            if (const auto* end = std::get_if<::agent::event::AgentEnd>(&event)) {
                end_reason_ = end->reason;
                return;
            }
            if (const auto* compaction = std::get_if<::agent::event::Compaction>(&event)) {
                // A compaction is recorded and still forwarded as an event line below.
                record_->compacted(compaction->compacted);
            }
            // Every event except agent_end goes out as one JSON line tagged with the request id.
            output().send(platform::write_json(::agent::serialize_event(id(), event)));
        };
        // Captures the shared record rather than `this`.
        config.on_message_added = [record = record_](const ai::Message& message) {
            record->message_added(message);
        };
        config.hooks = tool_hooks();
        config.compaction = compaction_config();
        config.max_turns = read_max_turns(params_);
        // Auto-extending the turn limit is off unless asked for.
        config.enable_auto_extend_max_turns =
            params_.boolean("enable_auto_extend_max_turns").value_or(false);
        return config;
    }

    void run_loop() {
        // Created before loop_config, whose summarizer and message callback use it; it starts from
        // the stored summary.
        record_ = std::make_shared<RunRecord>(stored_summary_);
        std::expected<std::vector<ai::Message>, std::string> outcome =
            ::agent::agent_loop(loop_config());
        if (outcome) {
            finish_run(std::move(*outcome));
        } else {
            fail_run(outcome.error());
        }
    }

    void finish_run(std::vector<ai::Message> messages) {
        // When the loop sent no agent_end but returned messages, the run counts as completed.
        AgentEndReason reason = end_reason_.value_or(AgentEndReason::completed);
        // May append a fallback assistant reply to messages; the reply is then sent as a message
        // event and recorded, so it is stored with the run.
        auto fallback = maybe_append_final_reply_fallback(messages, reason, read_fallbacks(params_));
        if (fallback) {
            output().send(platform::write_json(
                ::agent::serialize_event(id(), ::agent::event::MessageComplete{*fallback})));
            record_->message_added(*fallback);
        }
        // Storing happens between agent_end and done, so by done the run's messages are written or
        // the failure is logged.
        send_event(output(), id(), "agent_end",
                   {{"error", nullptr}, {"reason", ::agent::to_json(reason)}});
        if (persist()) store_run();
        send_event(output(), id(), "done",
                   {{"end_reason", ::agent::to_json(reason)}, {"session_id", session_id_}});
        // agent.start also gets the full conversation, fallback included, as its reply.
        if (is_start()) send_start_response(reason, nullptr, ai::to_json(messages));
    }

    void fail_run(const std::string& failure) {
        // A reason sent by the loop is kept; without one, a failed run ends with error.
        AgentEndReason reason = end_reason_.value_or(AgentEndReason::error);
        send_event(output(), id(), "agent_end",
                   {{"error", failure}, {"reason", ::agent::to_json(reason)}});
        // A failed run stores nothing more; only the prompt, stored in submit_prompt, remains.
        send_event(output(), id(), "error", {{"message", failure}, {"session_id", session_id_}});
        // A failed start answers with an empty message list and the failure text.
        if (is_start()) send_start_response(reason, failure, nlohmann::json::array());
    }

    // Failures are logged, not reported: the run itself succeeded.
    void store_run() const {
        // Only the messages the record collected during this run are appended, not the history the
        // store already holds.
        std::vector<ai::Message> added = record_->added_messages();
        if (!added.empty()) {
            if (auto stored = store_->append_all(session_id_, added); !stored) {
                log_store_failure("failed to store the run's messages", stored.error().message());
            }
        }
        // A summary record exists only when the run compacted, and it is saved as the session's
        // compaction record.
        if (auto summary = record_->summary_record()) {
            if (auto saved = store_->save_compaction(session_id_, to_session_record(*summary));
                !saved) {
                log_store_failure("failed to store the run's summary", saved.error().message());
            }
        }
    }

    void log_store_failure(std::string_view what, const std::string& error) const {
        platform::log_event(platform::LogLevel::warn, "agent", what,
                            {{"session_id", session_id_}, {"error", error}});
    }

    // agent.chat only streams lines; agent.start also gets a result reply.
    bool is_start() const { return request_.method == "agent.start"; }

    void send_start_response(AgentEndReason reason, nlohmann::json error, nlohmann::json messages) {
        nlohmann::json result = {{"end_reason", ::agent::to_json(reason)},
                                 {"error", std::move(error)},
                                 {"messages", std::move(messages)},
                                 {"session_id", session_id_}};
        output().send(response_line(Response::ok(id(), std::move(result))));
    }

    Request request_;
    handler::AgentContext context_;
    RequestParams params_;
    std::optional<session::SessionStore> store_;  // set by prepare()

    // The new user message from params.message; when it is absent, the run continues from the
    // history.
    std::optional<std::string> prompt_;
    // True when params.messages was present, whatever its value.
    bool history_given_ = false;
    ResolvedProvider provider_;
    std::string system_prompt_;
    std::string session_id_;
    // Loaded only when the history comes from the store; it seeds both the RunRecord and the
    // compaction config.
    std::optional<compaction::CompactionData> stored_summary_;
    std::string cwd_;
    // Starts as an empty list, so run_hooks can always dereference it, even for cloud runs that
    // skip discovery.
    std::shared_ptr<const std::vector<config::hooks::HookDiscoveryEntry>> hook_entries_ =
        std::make_shared<const std::vector<config::hooks::HookDiscoveryEntry>>();
    ChatTools tools_;
    // Filled by load_history, grown by submit_prompt, then moved into the loop config.
    std::vector<ai::Message> history_;

    // Set only by the loop's agent_end event.
    std::optional<AgentEndReason> end_reason_;
    // Shared with the loop's message callback and the recording summarizer; created by run_loop.
    std::shared_ptr<RunRecord> record_;
};

}  // namespace

void handle_chat(Request request, handler::AgentContext context) {
    // ChatRun is a temporary, so the whole request, loop included, runs within this call.
    ChatRun(std::move(request), std::move(context)).run();
}

}  // namespace cli_core::agent
