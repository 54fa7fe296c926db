// Importing a legacy session store into a target store: transcripts, prompt-history
// side files, compaction files, the sessions' image directories and deletion
// tombstones. Both stores have the session store's layout (session/session_store.h,
// session/image_store.h, session/tombstone.h).
//
// The legacy store is only read. Nothing in the target store is replaced: a file is
// copied only where the target has none, through a synced temporary file that is
// published without replacing anything, so every target file that exists is complete.
// A session keeps its id unless the caller maps it to another or the target already
// holds something else under it; then it moves to a conflict id derived from the
// legacy id alone. Image references inside copied transcripts and side files follow
// the session to its new id.
//
// A run keeps no state: the result (the id maps used and the counts) is its only
// record. A rerun with the same directories finishes what an interrupted run left:
// target files that exist are kept, missing ones are copied, and a session whose
// target files are exactly what the migration writes from it counts as its own
// earlier copy and keeps its id instead of moving to a conflict id.
//
// Runs on the calling thread; takes no lock, so other writers to the target store are
// not coordinated with it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/cancellation_token.h"
#include "platform/json.h"
#include "platform/record_reader.h"

namespace session::migration {

using IdMap = std::map<std::string, std::string>;

struct LegacyStoreMigrationInput {
    std::string legacy_sessions_dir;
    std::string legacy_images_dir;
    std::string target_sessions_dir;  // must not be blank
    std::string target_images_dir;    // must not be blank
    std::string account_scope_id;     // returned unchanged
    std::string migration_id;         // returned unchanged
    IdMap session_id_map;             // legacy session id -> target session id
    IdMap tombstone_id_map;           // legacy tombstone id -> target tombstone id (plain ids)
};

// An object by field names, or an array of up to eight values in field order (the
// first four required); unknown keys ignored, null is a wrong type.
platform::ReadResult<LegacyStoreMigrationInput> read_json(
    const platform::Json& value, std::type_identity<LegacyStoreMigrationInput>);

struct LegacyStoreMigrationStats {
    std::uint64_t migrated_sessions = 0;  // sessions with a transcript, side or compaction file copied
    std::uint64_t migrated_images = 0;    // image files copied
    std::uint64_t migrated_tombstones = 0;
    std::uint64_t skipped_sessions = 0;  // sessions none of whose three files was copied
    std::uint64_t conflicts = 0;         // sessions moved to another id, tombstones renamed
    bool operator==(const LegacyStoreMigrationStats&) const = default;
};

struct LegacyStoreMigrationResult {
    std::string account_scope_id;
    std::string migration_id;
    bool completed = true;
    IdMap session_id_map;    // the input's map plus every legacy session id found
    IdMap tombstone_id_map;  // the input's map plus every legacy tombstone processed
    LegacyStoreMigrationStats stats;
};

// Sorted keys at every level.
platform::Json to_json(const LegacyStoreMigrationResult& result);

// "IO error: {}", "Serialize error: {}", "Deserialize error: {}", "Invalid input: {}".
struct LegacyStoreMigrationError {
    enum class Kind { Io, Serialize, Deserialize, InvalidInput };

    Kind kind;
    std::string detail;

    static LegacyStoreMigrationError io(int error_number);

    std::string message() const;
    bool operator==(const LegacyStoreMigrationError&) const = default;
};

// Runs the migration (see the header comment). Fails with the first fault, leaving
// what was copied before it; a blank target directory fails before anything is made.
// When `cancel` fires the run stops before its next file step with an I/O error.
[[nodiscard]] std::expected<LegacyStoreMigrationResult, LegacyStoreMigrationError>
migrate_legacy_store(LegacyStoreMigrationInput input,
                     const platform::CancellationToken* cancel = nullptr);

// id + "__legacy_" + the first 8 hex digits of SHA-256("legacy-session:" + id).
std::string build_conflict_session_id(std::string_view legacy_id);
// "legacy-" + the first 8 hex digits of SHA-256("legacy-tombstone:" + id) + "-" + id.
std::string build_conflict_tombstone_id(std::string_view legacy_id);

}  // namespace session::migration
