/*
 * Drives a deletion tombstone from pending to purged on disk. advance_tombstone_by_id claims the
 * id through ProcessingGuard, and advance_claimed reloads the tombstone and steps through its
 * states, calling cleanup_primary and cleanup_secondary and writing the tombstone back after every
 * step. When a phase fails, schedule_retry records the failure with a growing delay. process_pass
 * and start_processing run these passes on the shared DeletionWorkers and queue each next pass at
 * the returned retry time. The only state held in memory is the process-wide set of claimed ids;
 * everything else is reread from the tombstone file on each pass.
 */
#include "session/delete_controller.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/file_contents.h"
#include "platform/log.h"
#include "platform/private_dirs.h"
#include "platform/unicode.h"
#include "session/deletion_workers.h"
#include "session/dir_entries.h"
#include "session/ids.h"
#include "session/private_files.h"

namespace session {
namespace {

namespace fs = std::filesystem;

// schedule_retry gives up once retry_count exceeds this, so failure counts 1 and 2 retry and count
// 3 ends in CleanupFailed; step_to never resets retry_count, so failures of both phases add up.
constexpr std::uint32_t kRetriesAllowed = 2;
// next_retry_delay_ms starts here and doubles per later failure until it reaches the cap on the
// next line.
constexpr std::uint64_t kFirstRetryDelayMs = 5000;
constexpr std::uint64_t kLongestRetryDelayMs = 60000;
// How long a Purged tombstone stays on disk after its purged_at before a pass removes its file.
constexpr std::uint64_t kGcAgeMs = 60000;

// The tombstone a file's text holds; text that is not UTF-8 is a read failure.
// The largest tombstone file read; a real one is a few hundred bytes.
constexpr std::uint64_t kMaxTombstoneBytes = 1 << 20;

// Checks the encoding before parsing, so non-UTF-8 bytes come back as an Io error with a fixed
// text rather than a parser message; parser failures become Serialize errors carrying the parser's
// own text.
std::expected<SessionDeleteTombstone, DeleteError> read_tombstone_text(const std::string& text) {
    if (!platform::is_valid_utf8(text)) {
        return std::unexpected(DeleteError{DeleteError::Kind::Io, std::string(kInvalidUtf8Text)});
    }
    auto tombstone = parse_tombstone(text);
    if (!tombstone) return std::unexpected(DeleteError{DeleteError::Kind::Serialize, tombstone.error()});
    return std::move(*tombstone);
}

// The ids of the tombstones that a pass of this process is working on.
class ProcessingGuard {
public:
    // Inserting into the shared set under the mutex is both the test and the claim: a second
    // acquire of an id already held gets nullopt, which advance_tombstone_by_id reports as Busy,
    // until the first guard is destroyed.
    static std::optional<ProcessingGuard> acquire(std::string_view tombstone_id) {
        std::lock_guard lock(mutex());
        if (!claimed().emplace(tombstone_id).second) return std::nullopt;
        return ProcessingGuard(std::string(tombstone_id));
    }
    // The moved-from guard is left with no id, so only the new owner erases the claim.
    ProcessingGuard(ProcessingGuard&& other) noexcept : id_(std::exchange(other.id_, {})) {}
    // With assignment deleted, a guard's claim ends only in its destructor.
    ProcessingGuard& operator=(ProcessingGuard&&) = delete;
    ~ProcessingGuard() {
        // A moved-from guard holds no claim to release.
        if (!id_) return;
        std::lock_guard lock(mutex());
        claimed().erase(*id_);
    }

private:
    explicit ProcessingGuard(std::string id) : id_(std::move(id)) {}
    // Never destroyed: a detached deletion worker may still release its claim while
    // the process exits.
    static std::mutex& mutex() {
        static auto* instance = new std::mutex;
        return *instance;
    }
    static std::set<std::string, std::less<>>& claimed() {
        static auto* ids = new std::set<std::string, std::less<>>;  // guarded by mutex()
        return *ids;
    }

    // Empty only after the guard has been moved from.
    std::optional<std::string> id_;
};

// A file that is already gone counts as removed, so a retried phase does not fail on files an
// earlier pass removed.
std::expected<void, DeleteError> remove_file_if_exists(const fs::path& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(DeleteError::io(errno));
    return {};
}

// remove_all removes the whole tree. A missing path is not an error; any other failure becomes an
// Io error built from the code's value.
std::expected<void, DeleteError> remove_dir_if_exists(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(DeleteError::io(error.value()));
    }
    return {};
}

// A removal of `dir_name` inside `root`, refused when the name would reach the root
// itself or its parent.
std::expected<void, DeleteError> remove_session_dir(const fs::path& root, const std::string& dir_name) {
    // Without this check, an empty or dot name would make root / dir_name the root itself or its
    // parent, and remove_all would delete everything there.
    if (root.empty() || dir_name.empty() || dir_name == "." || dir_name == "..") {
        return std::unexpected(DeleteError{DeleteError::Kind::Io,
                                           "refusing to remove \"" + (root / dir_name).string() +
                                               "\": the session id names no directory of its own"});
    }
    return remove_dir_if_exists(root / dir_name);
}

// One queued pass of a processing task; a retry queues the next one at its time.
void process_pass(const SessionDeleteController& controller, const std::string& tombstone_id) {
    // Errors and every outcome other than RetryAt end the chain. This includes Busy, because
    // another pass already holds the claim.
    auto outcome = controller.advance_tombstone_by_id(tombstone_id);
    if (!outcome || outcome->kind != AdvanceOutcome::Kind::RetryAt) return;
    // The delay is clamped at zero once the retry time has passed; for example, next_retry_at
    // 12000 with now 15000 queues the next pass as due at once.
    const std::uint64_t now = controller.now();
    const auto delay = std::chrono::milliseconds(
        outcome->next_retry_at > now ? outcome->next_retry_at - now : 0);
    // The lambda copies the controller and the id, so the queued job does not depend on this
    // call's frame.
    DeletionWorkers::instance().post(
        [controller, tombstone_id] { process_pass(controller, tombstone_id); },
        std::chrono::steady_clock::now() + delay);
}

}  // namespace

SessionDeleteController::SessionDeleteController(fs::path sessions_dir, fs::path images_root,
                                                 WallClock clock)
    : sessions_dir_(std::move(sessions_dir)),
      images_root_(std::move(images_root)),
      clock_(std::move(clock)) {}

// With no clock given, the time comes from now_ms.
std::uint64_t SessionDeleteController::now() const { return clock_ ? clock_() : now_ms(); }

fs::path SessionDeleteController::tombstones_dir() const { return sessions_dir_ / ".delete-tombstones"; }

fs::path SessionDeleteController::tombstone_path(std::string_view tombstone_id) const {
    return tombstones_dir() / (std::string(tombstone_id) + ".json");
}

fs::path SessionDeleteController::session_file_path(std::string_view session_id) const {
    // Ids go through sanitize_session_id, so two ids that sanitise alike map to the same files.
    return sessions_dir_ / (sanitize_session_id(session_id) + ".jsonl");
}

fs::path SessionDeleteController::compaction_path(std::string_view session_id) const {
    return sessions_dir_ / (sanitize_session_id(session_id) + ".compaction.json");
}

fs::path SessionDeleteController::meta_path(std::string_view session_id) const {
    return sessions_dir_ / (sanitize_session_id(session_id) + ".meta.json");
}

fs::path SessionDeleteController::image_dir_path(std::string_view session_id) const {
    return images_root_ / sanitize_session_id(session_id);
}

std::expected<void, DeleteError> SessionDeleteController::write_tombstone(
    const SessionDeleteTombstone& tombstone) const {
    // The id becomes a file name, so an id that is not plain is refused before anything touches
    // the disk.
    if (!is_plain_id(tombstone.tombstone_id)) {
        return std::unexpected(DeleteError{DeleteError::Kind::Serialize,
                                           "not a plain tombstone id: " + tombstone.tombstone_id});
    }
    // The directory is created on every write, so the first tombstone of a sessions directory
    // needs no separate setup.
    if (auto made = platform::create_private_directories(tombstones_dir()); !made) {
        return std::unexpected(DeleteError::io(made.error()));
    }
    if (auto written = replace_private_file(tombstone_path(tombstone.tombstone_id),
                                            tombstone_file_text(tombstone));
        !written) {
        return std::unexpected(DeleteError::io(written.error()));
    }
    return {};
}

namespace {

// The text of a tombstone file, read without blocking or following a final link;
// none when it does not exist.
std::expected<std::optional<std::string>, DeleteError> read_tombstone_file(const fs::path& path) {
    auto text = platform::read_regular_file(path, kMaxTombstoneBytes, platform::FinalLink::refuse);
    if (text) return std::optional<std::string>(std::move(*text));
    // Only an OS ENOENT means the file is absent; every other read failure becomes an Io error
    // carrying the read error's message.
    if (text.error().kind == platform::FileReadError::Kind::os && text.error().error_number == ENOENT) {
        return std::optional<std::string>();
    }
    return std::unexpected(DeleteError{DeleteError::Kind::Io, text.error().message()});
}

// The tombstone a file holds, none when the file does not exist.
std::expected<std::optional<SessionDeleteTombstone>, DeleteError> load_tombstone_file(const fs::path& path) {
    auto text = read_tombstone_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    // Absence passes through as an empty optional, which is distinct from an unreadable or
    // unparsable file; those are errors.
    if (!*text) return std::optional<SessionDeleteTombstone>();
    auto tombstone = read_tombstone_text(**text);
    if (!tombstone) return std::unexpected(std::move(tombstone.error()));
    return std::optional<SessionDeleteTombstone>(std::move(*tombstone));
}

}  // namespace

std::expected<std::optional<SessionDeleteTombstone>, DeleteError>
SessionDeleteController::load_tombstone(std::string_view tombstone_id) const {
    // write_tombstone never creates a file for an id that is not plain, so such an id is reported
    // as missing without reading anything.
    if (!is_plain_id(tombstone_id)) return std::optional<SessionDeleteTombstone>();
    return load_tombstone_file(tombstone_path(tombstone_id));
}

std::expected<std::vector<SessionDeleteTombstone>, DeleteError>
SessionDeleteController::read_tombstones(std::vector<DamagedTombstone>* damaged) const {
    const fs::path dir = tombstones_dir();
    // A missing directory lists as empty, so a store with no deletions yields no tombstones.
    auto entries = list_dir_entries(dir);
    if (!entries) return std::unexpected(DeleteError::io(entries.error()));
    std::vector<SessionDeleteTombstone> tombstones;
    for (const DirEntry& entry : *entries) {
        const std::size_t dot = entry.name.rfind('.');
        // The extension is the text after the last dot; for example, "a.b.json" passes with id
        // "a.b". Entries that are not regular files, or that have any other extension, are
        // skipped.
        if (!entry.is_file || dot == std::string::npos || entry.name.substr(dot + 1) != "json") continue;
        auto tombstone = load_tombstone_file(dir / entry.name);
        if (tombstone) {
            if (*tombstone) tombstones.push_back(std::move(**tombstone));  // else removed since listed
            continue;
        }
        const std::string error = tombstone.error().message();
        platform::log_event(platform::LogLevel::warn, "session", "skipping a damaged deletion tombstone",
                            {{"file", (dir / entry.name).string()}, {"error", error}});
        // The damaged entry's id is the name up to its last dot, matching how tombstone_path
        // builds the name.
        if (damaged != nullptr) damaged->push_back({entry.name.substr(0, dot), error});
    }
    return tombstones;
}

std::expected<void, DeleteError> SessionDeleteController::remove_tombstone_file(
    std::string_view tombstone_id) const {
    return remove_file_if_exists(tombstone_path(tombstone_id));
}

bool SessionDeleteController::is_gc_expired(const SessionDeleteTombstone& tombstone) const {
    // A tombstone without purged_at never expires.
    if (!tombstone.purged_at) return false;
    // The sum saturates at the maximum instead of wrapping, so a purged_at near the top of the
    // range never expires rather than expiring at once; for example, purged_at 1000 expires once
    // now reaches 61000.
    const std::uint64_t limit = *tombstone.purged_at > std::numeric_limits<std::uint64_t>::max() - kGcAgeMs
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : *tombstone.purged_at + kGcAgeMs;
    return now() >= limit;
}

std::expected<void, DeleteError> SessionDeleteController::cleanup_primary(
    const SessionDeleteTombstone& tombstone) const {
    // Stops at the first failed removal. Files already removed stay removed, and the retry finds
    // them gone without error.
    for (const std::string& id : tombstone.session_ids) {
        if (auto removed = remove_file_if_exists(session_file_path(id)); !removed) return removed;
        if (auto removed = remove_file_if_exists(compaction_path(id)); !removed) return removed;
    }
    return {};
}

std::expected<void, DeleteError> SessionDeleteController::cleanup_secondary(
    const SessionDeleteTombstone& tombstone) const {
    for (const std::string& id : tombstone.session_ids) {
        if (auto removed = remove_file_if_exists(meta_path(id)); !removed) return removed;
        // Image directories use the same sanitised id as the session files, under images_root_.
        if (auto removed = remove_session_dir(images_root_, sanitize_session_id(id)); !removed) {
            return removed;
        }
        // A blank scratch root names no directory (it would be the working directory).
        if (tombstone.abandon_scratch && tombstone.scratch_root && !platform::is_blank(*tombstone.scratch_root)) {
            // Scratch directories are named by sanitize_scratch_session_id rather than
            // sanitize_session_id.
            if (auto removed = remove_session_dir(fs::path(*tombstone.scratch_root),
                                                  sanitize_scratch_session_id(id));
                !removed) {
                return removed;
            }
        }
    }
    return {};
}

std::expected<AdvanceOutcome, DeleteError> SessionDeleteController::schedule_retry(
    SessionDeleteTombstone& tombstone, std::string error_text, SessionDeleteState state) const {
    // For example, one Pending failure followed by two SecondaryPending failures reaches 3 and
    // gives up.
    ++tombstone.retry_count;
    tombstone.last_error = std::move(error_text);
    AdvanceOutcome outcome{AdvanceOutcome::Kind::Idle};
    if (tombstone.retry_count > kRetriesAllowed) {
        tombstone.state = SessionDeleteState::CleanupFailed;
        // A CleanupFailed tombstone keeps no retry time, and the outcome stays Idle, so
        // process_pass queues nothing more.
        tombstone.next_retry_at.reset();
    } else {
        // For example, retry_count 1 waits 5000 ms and retry_count 2 waits 10000 ms.
        tombstone.next_retry_at = now() + next_retry_delay_ms(tombstone.retry_count);
        tombstone.state = state;
        outcome = {AdvanceOutcome::Kind::RetryAt, *tombstone.next_retry_at};
    }
    // The tombstone is written even when giving up, so a later pass or rearm sees CleanupFailed
    // and the last error.
    if (auto written = write_tombstone(tombstone); !written) return std::unexpected(written.error());
    return outcome;
}

std::expected<AdvanceOutcome, DeleteError> SessionDeleteController::advance_tombstone_by_id(
    std::string_view tombstone_id) const {
    // The guard lives until this function returns, so the claim covers the whole of
    // advance_claimed.
    auto guard = ProcessingGuard::acquire(tombstone_id);
    if (!guard) return AdvanceOutcome{AdvanceOutcome::Kind::Busy};
    return advance_claimed(tombstone_id);
}

std::expected<AdvanceOutcome, DeleteError> SessionDeleteController::advance_claimed(
    std::string_view tombstone_id) const {
    // Each pass reloads the tombstone from disk, so it works from whatever state a previous pass
    // or process last wrote.
    auto loaded = load_tombstone(tombstone_id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return AdvanceOutcome{AdvanceOutcome::Kind::Missing};
    SessionDeleteTombstone& tombstone = **loaded;
    // Clears the previous step's error and retry time and persists the new state before the loop
    // acts on it, so a pass stopped after this write resumes from the new state.
    const auto step_to = [&](SessionDeleteState state) {
        tombstone.state = state;
        tombstone.last_error.reset();
        tombstone.next_retry_at.reset();
        // The stamp starts the kGcAgeMs wait that is_gc_expired checks.
        if (state == SessionDeleteState::Purged) tombstone.purged_at = now();
        return write_tombstone(tombstone);
    };
    // Loops so that one pass runs consecutive successful steps, Pending to PrimaryDeleted to
    // SecondaryPending to Purged, and returns at the first retry, error, finish or resting state.
    while (true) {
        if (tombstone.state == SessionDeleteState::Purged) {
            // A recently purged tombstone returns Idle, and process_pass does not requeue Idle, so
            // its file is removed by a later pass such as reconcile_all.
            if (!is_gc_expired(tombstone)) return AdvanceOutcome{AdvanceOutcome::Kind::Idle};
            if (auto removed = remove_tombstone_file(tombstone_id); !removed) {
                return std::unexpected(removed.error());
            }
            return AdvanceOutcome{AdvanceOutcome::Kind::Finished};
        }
        // A retry time still in the future makes the pass return without touching any file, so an
        // early pass never retries before the delay.
        if (tombstone.next_retry_at && *tombstone.next_retry_at > now()) {
            return AdvanceOutcome{AdvanceOutcome::Kind::RetryAt, *tombstone.next_retry_at};
        }
        switch (tombstone.state) {
            case SessionDeleteState::Pending:
                if (auto cleaned = cleanup_primary(tombstone); !cleaned) {
                    return schedule_retry(tombstone, cleaned.error().message(), SessionDeleteState::Pending);
                }
                if (auto written = step_to(SessionDeleteState::PrimaryDeleted); !written) {
                    return std::unexpected(written.error());
                }
                break;
            case SessionDeleteState::PrimaryDeleted:
                if (auto written = step_to(SessionDeleteState::SecondaryPending); !written) {
                    return std::unexpected(written.error());
                }
                break;
            case SessionDeleteState::SecondaryPending:
                if (auto cleaned = cleanup_secondary(tombstone); !cleaned) {
                    return schedule_retry(tombstone, cleaned.error().message(),
                                          SessionDeleteState::SecondaryPending);
                }
                if (auto written = step_to(SessionDeleteState::Purged); !written) {
                    return std::unexpected(written.error());
                }
                // Finished once purged, while the tombstone file itself stays until kGcAgeMs has
                // passed.
                return AdvanceOutcome{AdvanceOutcome::Kind::Finished};
            case SessionDeleteState::CleanupFailed:
                // A CleanupFailed tombstone rests here; rearm resets it to Pending or
                // SecondaryPending.
                return AdvanceOutcome{AdvanceOutcome::Kind::Idle};
            case SessionDeleteState::Purged:
                break;  // handled above
        }
    }
}

std::expected<void, DeleteError> SessionDeleteController::reconcile_all() const {
    // read_tombstones skips damaged files, so one unreadable tombstone does not stop the others.
    auto tombstones = read_tombstones();
    if (!tombstones) return std::unexpected(std::move(tombstones.error()));
    for (const SessionDeleteTombstone& tombstone : *tombstones) {
        // Busy is an outcome, not an error, so a tombstone already claimed by a worker is skipped
        // without ending the loop.
        if (auto outcome = advance_tombstone_by_id(tombstone.tombstone_id); !outcome) {
            return std::unexpected(std::move(outcome.error()));
        }
    }
    return {};
}

void SessionDeleteController::start_processing(std::string tombstone_id) const {
    DeletionWorkers::instance().post(
        [controller = *this, id = std::move(tombstone_id)] { process_pass(controller, id); });
}

std::uint64_t next_retry_delay_ms(std::uint32_t retry_count) {
    // Counts 0 and 1 both wait 5000 ms, count 2 waits 10000, count 3 waits 20000 and count 4 waits
    // 40000.
    const std::uint32_t doublings = retry_count == 0 ? 0 : retry_count - 1;
    // From count 5 on, the delay is the cap; returning early also keeps the shift small for any
    // large count.
    if (doublings >= 4) return kLongestRetryDelayMs;
    return std::min(kLongestRetryDelayMs, kFirstRetryDelayMs << doublings);
}

std::string sanitize_scratch_session_id(std::string_view session_id) {
    return map_id_characters(session_id, is_plain_id_character, '-');
}

}  // namespace session
