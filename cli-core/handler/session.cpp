/*
 * Answers the session.* methods from the kMethods table. handle_session finds the entry by exact
 * name and refuses blank sessions_dir, images_dir or scratch_root. For an Opens::Itself entry it
 * calls without_store directly; for the others it first opens a SessionStore from the params with
 * resolve_session_store and passes it to with_store. Each method works through a Call, which
 * bundles the request, context and params and builds the answer, moving the request id into it, so
 * one Call yields one response. Writes go through Call::run, racing the cancel token; reads call
 * the store directly.
 */
#include "cli-core/handler/session.h"

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

#include "cli-core/handler/cancelable.h"
#include "cli-core/handler/json_page.h"
#include "cli-core/handler/request_params.h"
#include "platform/uuid.h"
#include "session/migration.h"
#include "session/session_listing.h"
#include "tools/policy/engine.h"

namespace cli_core::handler {
namespace {

using nlohmann::json;
using session::SessionError;
using session::SessionStore;

// One request on its way through a method: its id, params, context and store.
struct Call {
    // References into handle_session's locals, so a Call must not outlive that call; params
    // likewise refers to request.params.
    Request& request;
    HandlerContext& context;
    RequestParams params;

    // Moves the request id, so after any of these helpers the Call has given its one answer.
    Response fail(std::int32_t code, std::string_view message) {
        return Response::err(std::move(request.id), code, message);
    }
    Response missing(std::string_view key) {
        return fail(kInvalidRequest, "missing params." + std::string(key));
    }
    // Store errors use the handling-failed code with the error's own message.
    Response store_failed(const SessionError& error) { return fail(kHandlingFailed, error.message()); }
    Response ok(json result) { return Response::ok(std::move(request.id), std::move(result)); }
    Response ok_text(std::string result) {
        return Response::ok_text(std::move(request.id), std::move(result));
    }

    // Runs a store operation raced against the token (see respond_cancelable).
    template <class Operation, class ToResult>
    Response run(Operation operation, ToResult to_result) {
        // Every operation passed in captures its data by value (store, ids, messages), never by
        // reference to the caller's locals.
        return respond_cancelable(std::move(request.id), context.cancel, std::move(operation),
                                  std::move(to_result));
    }
};

// Reads a typed parameter: none and the answer to give when it is absent or refused.
template <class T, class Reader>
std::expected<T, Response> read_typed(Call& call, std::string_view key, std::string_view invalid_prefix,
                                      Reader reader) {
    // Only an absent key is "missing"; a key holding JSON null is handed to the reader, which then
    // decides.
    const json* value = call.params.find(key);
    if (value == nullptr) return std::unexpected(call.missing(key));
    auto read = reader(*value);
    if (!read) {
        // The reader's text follows the prefix, e.g. "invalid message: " plus the message reader's
        // complaint.
        return std::unexpected(call.fail(kInvalidRequest, std::string(invalid_prefix) + read.error()));
    }
    return std::move(*read);
}

// session_ids must read as a list of strings; absent is answered as "missing params.session_ids".
std::expected<std::vector<std::string>, Response> read_session_ids(Call& call) {
    return read_typed<std::vector<std::string>>(call, "session_ids", "invalid params.session_ids: ",
                                                platform::read_value<std::vector<std::string>>);
}

Response list(Call& call, const SessionStore& store) {
    std::uint64_t page = call.params.count("page").value_or(1);
    // Pages are 1-based: a missing page is 1 and page 0 is treated as 1. per_page defaults to 20
    // and is passed on as given.
    if (page == 0) page = 1;
    const std::uint64_t per_page = call.params.count("per_page").value_or(20);
    auto listed = store.list();
    if (!listed) return call.store_failed(listed.error());
    json items = json::array();
    for (const auto& meta : session::page_of(*listed, page, per_page)) items.push_back(to_json(meta));
    // total counts every listed session, not only those on the page.
    return call.ok({{"items", std::move(items)}, {"page", page}, {"per_page", per_page},
                    {"total", listed->size()}});
}

// The page of the transcript that `offset` and `limit` cut, written record by record as
// the file is read (a transcript can be hundreds of megabytes).
Response load(Call& call, const SessionStore& store, bool records) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    const std::optional<std::uint64_t> limit = call.params.count("limit");
    // A page without a limit is about as long as the file; a limited one is grown as written.
    std::error_code unknown_size;
    // An unreadable size sets unknown_size instead of throwing.
    const std::uintmax_t file_bytes = std::filesystem::file_size(store.file_path(*id), unknown_size);
    // The third argument is 0 when a limit is given or the size is unknown, and otherwise the
    // file's byte count, e.g. a 5 MB unlimited load starts sized at about 5 MB. offset defaults to
    // 0.
    JsonPageText page(call.params.count("offset").value_or(0), limit,
                      limit || unknown_size ? 0 : static_cast<std::size_t>(file_bytes));
    auto read = store.for_each_ui_record(*id, [&](session::SessionRecord&& record) {
        // The callback never stops the walk, so every record in the file is visited, and those
        // outside the offset/limit window go to skip.
        if (!page.next_in_page()) {
            page.skip();
        } else {
            // load-records writes whole records; load writes only each record's message.
            page.add(records ? to_json(record) : ai::to_json(record.message));
        }
        return std::expected<void, SessionError>();
    });
    if (!read) return call.store_failed(read.error());
    // The page is written under "records" or "messages" and answered as prebuilt text.
    return call.ok_text(std::move(page).finish(records ? "records" : "messages"));
}

Response append(Call& call, const SessionStore& store) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    // The message is required and is read with ai::read_message; absent becomes "missing
    // params.message".
    auto message = read_typed<ai::Message>(call, "message", "invalid message: ", ai::read_message);
    if (!message) return std::move(message.error());
    return call.run([store, id = *id, message = std::move(*message)] { return store.append(id, message); },
                    [](std::string record_id) { return json{{"record_id", std::move(record_id)}}; });
}

Response append_all(Call& call, const SessionStore& store) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    auto messages = read_typed<std::vector<ai::Message>>(call, "messages", "invalid messages: ",
                                                         ai::read_messages);
    if (!messages) return std::move(messages.error());
    // The count is taken before the messages are moved into the operation.
    const std::size_t appended = messages->size();
    return call.run(
        [store, id = *id, messages = std::move(*messages)] { return store.append_all(id, messages); },
        [appended](std::vector<std::string> ids) {
            return json{{"appended", appended}, {"record_ids", std::move(ids)}};
        });
}

Response edit_message(Call& call, const SessionStore& store) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    const auto index = call.params.count("index");
    if (!index) return call.missing("index");
    auto message = read_typed<ai::Message>(call, "message", "invalid message: ", ai::read_message);
    if (!message) return std::move(message.error());
    return call.run(
        [store, id = *id, index = *index, message = std::move(*message)] {
            // The 64-bit index is narrowed to size_t for the store.
            return store.edit_message(id, static_cast<std::size_t>(index), message);
        },
        [] { return json("ok"); });
}

Response delete_message(Call& call, const SessionStore& store) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    const auto index = call.params.count("index");
    if (!index) return call.missing("index");
    // Same checks as edit_message minus the message: session_id first, then index.
    return call.run([store, id = *id, index = *index] {
        return store.delete_message(id, static_cast<std::size_t>(index));
    }, [] { return json("ok"); });
}

Response fork(Call& call, const SessionStore& store) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    const auto from_index = call.params.count("from_index");
    if (!from_index) return call.missing("from_index");
    // The new id is made here, and the fork runs directly rather than through run, so it is not
    // raced against cancellation.
    const std::string new_id = platform::new_uuid_v4();
    if (auto forked = store.fork(*id, new_id, *from_index); !forked) {
        return call.store_failed(forked.error());
    }
    return call.ok({{"new_session_id", new_id}});
}

Response exists(Call& call, const SessionStore& store) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    // The answer is a bare JSON boolean.
    return call.ok(store.exists(*id));
}

Response load_compaction(Call& call, const SessionStore& store) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    auto data = store.load_compaction(*id);
    if (!data) return call.store_failed(data.error());
    // A store with no saved compaction answers JSON null.
    return call.ok(*data ? to_json(**data) : json(nullptr));
}

Response save_compaction(Call& call, const SessionStore& store) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    const auto summary = call.params.text("summary");
    if (!summary) return call.missing("summary");
    const auto covered = call.params.count("covered_message_count");
    if (!covered) return call.missing("covered_message_count");
    return call.run(
        [store, id = *id, data = session::CompactionData{*summary, *covered, std::nullopt}] {
            return store.save_compaction(id, data);
        },
        [] { return json("ok"); });
}

// Records the intent and, once the tombstone is written, clears the permission state
// of the requested sessions, also when the request was cancelled meanwhile.
Response delete_sessions(Call& call, const SessionStore& store, session::SessionDeleteIntentInput input,
                         json (*to_result)(const session::SessionDeleteStatus&)) {
    return call.run(
        [store, input, engine = call.context.security ? call.context.security->policy_engine : nullptr] {
            auto status = store.delete_intent(input);
            // State is cleared only when delete_intent succeeded, one session at a time in the
            // order given.
            if (status && engine) {
                for (const std::string& id : input.session_ids) engine->clear_session_state(id);
            }
            return status;
        },
        to_result);
}

Response delete_one(Call& call) {
    const auto id = call.params.text("session_id");
    if (!id) return call.missing("session_id");
    // This method opens the store itself, after the id check, so a missing session_id is answered
    // without opening one.
    const auto store = resolve_session_store(call.request.params);
    if (!store) return call.store_failed(store.error());
    // A single-id intent: no linked session, no channel patch, abandon_scratch false and no
    // scratch root.
    return delete_sessions(call, *store, {{*id}, {}, {}, false, {}},
                           [](const session::SessionDeleteStatus&) { return json("ok"); });
}

Response delete_intent(Call& call) {
    auto ids = read_session_ids(call);
    if (!ids) return std::move(ids.error());
    // The third field, the channel patch, is filled below only when one is given.
    session::SessionDeleteIntentInput input{std::move(*ids), call.params.text("linked_session_id"), {},
                                            call.params.boolean("abandon_scratch").value_or(false),
                                            call.params.text("scratch_root")};
    // A channel_patch that is not an object is ignored, and an object with neither a string
    // channel nor a string channel_ref leaves the patch unset.
    if (const json* patch = call.params.find("channel_patch"); patch != nullptr && patch->is_object()) {
        // RequestParams keeps a reference to an optional<json>, so this copy must live as long as
        // `fields`.
        const std::optional<json> patch_params = *patch;
        const RequestParams fields(patch_params);
        session::ChannelPatchSummary summary{fields.text("channel"), fields.text("channel_ref")};
        if (summary.channel || summary.channel_ref) input.channel_patch = std::move(summary);
    }
    const auto store = resolve_session_store(call.request.params);
    if (!store) return call.store_failed(store.error());
    return delete_sessions(
        call, *store, std::move(input),
        [](const session::SessionDeleteStatus& status) { return to_json(status); });
}

Response list_delete_states(Call& call, const SessionStore& store) {
    std::optional<std::vector<std::string>> filter;
    // No session_ids key means no filter (all states); a key that is present must read as a list
    // of strings or the request is refused.
    if (call.params.find("session_ids") != nullptr) {
        auto ids = read_session_ids(call);
        if (!ids) return std::move(ids.error());
        filter = std::move(*ids);
    }
    auto states = store.list_delete_states(filter);
    if (!states) return call.store_failed(states.error());
    json items = json::array();
    for (const auto& status : *states) items.push_back(to_json(status));
    return call.ok({{"items", std::move(items)}});
}

Response prompt_history_step(Call& call, const SessionStore& store) {
    // direction is required; the session ids and skip_value are optional texts.
    auto direction = read_typed<session::PromptHistoryDirection>(
        call, "direction", "invalid params.direction: ",
        platform::read_value<session::PromptHistoryDirection>);
    if (!direction) return std::move(direction.error());
    session::PromptHistoryStepInput input{*direction, call.params.text("start_session_id"),
                                          call.params.text("stop_session_id"),
                                          call.params.text("skip_value"), std::nullopt};
    // cursor is optional, but when present it must read as a PromptHistoryCursor.
    if (call.params.find("cursor") != nullptr) {
        auto cursor = read_typed<session::PromptHistoryCursor>(
            call, "cursor", "invalid params.cursor: ", platform::read_value<session::PromptHistoryCursor>);
        if (!cursor) return std::move(cursor.error());
        input.cursor = std::move(*cursor);
    }
    auto entry = store.prompt_history_step(input);
    if (!entry) return call.store_failed(entry.error());
    // "item" is null when the step finds no entry.
    return call.ok({{"item", *entry ? to_json(**entry) : json(nullptr)}});
}

Response backfill_record_ids(Call& call, const SessionStore& store) {
    auto ids = read_session_ids(call);
    if (!ids) return std::move(ids.error());
    // Runs through run, so a cancelled request can end before the counts come back.
    return call.run([store, ids = std::move(*ids)] { return session::cmd_backfill_record_ids(store, ids); },
                    [](const session::BackfillCounts& counts) { return to_json(counts); });
}

// Reads the whole params as the migration's input; the migration stops at its next
// file step once the request is cancelled.
Response migrate_legacy_store(Call& call) {
    using session::migration::LegacyStoreMigrationInput;
    // Safe to dereference: the table marks this method needs_params, and handle_session checks
    // present() before calling it.
    auto input = platform::read_value<LegacyStoreMigrationInput>(*call.request.params);
    if (!input) return call.fail(kInvalidRequest, "invalid params: " + input.error());
    return call.run(
        [input = std::move(*input), cancel = call.context.cancel]() mutable {
            // A null pointer is passed when the request has no cancel token.
            return session::migration::migrate_legacy_store(std::move(input), cancel ? &*cancel : nullptr);
        },
        [](const session::migration::LegacyStoreMigrationResult& result) { return to_json(result); });
}

// StoreFirst: handle_session opens the store and passes it in. Itself: the method opens its own
// store or needs none.
enum class Opens { StoreFirst, Itself };

struct Method {
    std::string_view name;
    bool needs_params;  // a request without params is "missing params"
    Opens opens;
    // For each entry exactly one of with_store and without_store is set, matching `opens`.
    Response (*with_store)(Call&, const SessionStore&);
    Response (*without_store)(Call&);
};

// Names are unique, so the first match that handle_session finds is the only one.
constexpr std::array kMethods = {
    Method{"session.list", false, Opens::StoreFirst, list, nullptr},
    Method{"session.load", false, Opens::StoreFirst, [](Call& c, const SessionStore& s) { return load(c, s, false); }, nullptr},
    Method{"session.fork", true, Opens::StoreFirst, fork, nullptr},
    Method{"session.exists", false, Opens::StoreFirst, exists, nullptr},
    Method{"session.delete", false, Opens::Itself, nullptr, delete_one},
    Method{"session.append", true, Opens::StoreFirst, append, nullptr},
    Method{"session.append-all", true, Opens::StoreFirst, append_all, nullptr},
    Method{"session.load-records", false, Opens::StoreFirst, [](Call& c, const SessionStore& s) { return load(c, s, true); }, nullptr},
    Method{"session.edit-message", true, Opens::StoreFirst, edit_message, nullptr},
    Method{"session.delete-intent", true, Opens::Itself, nullptr, delete_intent},
    Method{"session.delete-message", true, Opens::StoreFirst, delete_message, nullptr},
    Method{"session.load-compaction", false, Opens::StoreFirst, load_compaction, nullptr},
    Method{"session.save-compaction", true, Opens::StoreFirst, save_compaction, nullptr},
    Method{"session.list-delete-states", false, Opens::StoreFirst, list_delete_states, nullptr},
    Method{"session.prompt-history-step", false, Opens::StoreFirst, prompt_history_step, nullptr},
    Method{"session.backfill-record-ids", false, Opens::StoreFirst, backfill_record_ids, nullptr},
    Method{"session.migrate-legacy-store", true, Opens::Itself, nullptr, migrate_legacy_store},
};

}  // namespace

std::expected<SessionStore, session::SessionError> resolve_session_store(
    const std::optional<json>& params) {
    const RequestParams fields(params);
    const auto sessions_dir = fields.text("sessions_dir");
    const auto images_dir = fields.text("images_dir");
    // A missing or non-string directory is passed as nullopt, leaving the choice to
    // SessionStore::open.
    auto store = SessionStore::open(
        sessions_dir ? std::optional<std::filesystem::path>(*sessions_dir) : std::nullopt,
        images_dir ? std::optional<std::filesystem::path>(*images_dir) : std::nullopt);
    // Every successful open starts the resume task, and every store-first request opens a store
    // anew.
    if (store) store->start_resume_task();
    return store;
}

Response handle_session(Request request, HandlerContext context) {
    const auto method = std::find_if(kMethods.begin(), kMethods.end(),
                                      [&](const Method& m) { return m.name == request.method; });
    if (method == kMethods.end()) {
        return Response::err(std::move(request.id), kUnknownMethod,
                             "unknown session method: " + request.method);
    }
    Call call{request, context, RequestParams(request.params)};
    // Checked before any method runs, so {"sessions_dir": " "} is refused even for session.list.
    if (auto refusal = call.params.blank_text_refusal({"sessions_dir", "images_dir", "scratch_root"})) {
        return call.fail(kInvalidRequest, *refusal);
    }
    if (method->opens == Opens::Itself) {
        // For self-opening methods the params check comes before anything is opened.
        if (method->needs_params && !call.params.present()) return call.fail(kInvalidRequest, "missing params");
        return method->without_store(call);
    }
    // For store-first methods the store is opened, and its resume task started, before the
    // needs_params check, so a request missing params still opens a store before it is refused.
    const auto store = resolve_session_store(request.params);
    if (!store) return call.store_failed(store.error());
    if (method->needs_params && !call.params.present()) return call.fail(kInvalidRequest, "missing params");
    return method->with_store(call, *store);
}

}  // namespace cli_core::handler
