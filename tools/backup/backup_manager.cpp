/*
 * Keeps per-turn checkpoints of a workspace on disk. save_before_write and commit_snapshot append
 * Change entries to a turn's manifest and put earlier copies under the turn's originals directory;
 * restore_to_turn reads the manifests of later turns and undoes them. saved_paths_ remembers which
 * files each turn already recorded, so only a file's first record in a turn is kept. begin_turn
 * sets current_turn_, which saves and snapshots read before taking record_mutex_. That mutex
 * serialises every recording and rollback, while snapshot staging through SnapshotCopies runs
 * outside it.
 */
#include "tools/backup/backup_manager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <ranges>

#include "platform/file_contents.h"
#include "platform/uuid.h"
#include "tools/backup/manifest.h"
#include "tools/backup/private_files.h"
#include "tools/backup/workspace_root.h"
#include "tools/path_util.h"

namespace tools::backup {
namespace {

// Turn directories are named "turn-<id>"; list_turns strips this prefix to get the ids back.
constexpr std::string_view kTurnPrefix = "turn-";
constexpr std::string_view kOriginals = "originals";
constexpr std::string_view kSnapshotCopies = "snapshot-copies";

// True only when stat succeeds, following links; any failure, permission included, counts as
// absent.
bool can_inspect(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Manifest references are relative to the turn directory, e.g. copy "abc" becomes "originals/abc",
// which undo_turn joins to turn_dir.
std::string backup_reference(const std::string& copy) {
    return std::string(kOriginals) + "/" + copy;
}

// Writes the saved copy `source` of `change` back to `file`. False when the copy is missing (there
// is nothing to write back); the reason when it is not written.
std::expected<bool, std::string> restore_copy(const std::filesystem::path& source,
                                              const std::filesystem::path& file,
                                              const Change& change, const WorkspaceRoot& root) {
    // The final link is refused, so a symlink left at the copy's name is not read through.
    auto copy = platform::open_regular_file(source, platform::FinalLink::refuse);
    if (!copy) {
        // Only ENOENT means the copy is gone; false makes undo_turn list the file neither as
        // restored nor as skipped.
        if (copy.error().kind == platform::FileReadError::Kind::os &&
            copy.error().error_number == ENOENT)
            return false;
        return std::unexpected("the saved copy cannot be read: " + copy.error().message());
    }
    auto written = root.restore_file(
        file, copy->get(),
        change.mode.transform([](std::uint32_t bits) { return static_cast<mode_t>(bits & 07777); }),
        change.saved_file);
    if (!written) return std::unexpected(std::move(written.error()));
    return true;
}

// The failure of a rollback that skipped every file it tried: the first one and its
// reason.
BackupError nothing_rolled_back(const std::vector<SkippedPath>& skipped) {
    // Requires a non-empty list. E.g. three skipped files give "nothing could be rolled back:
    // <first>: <reason> (and 2 more)".
    std::string text = "nothing could be rolled back: " + path_text(skipped.front().path) + ": " +
                       skipped.front().reason;
    if (skipped.size() > 1) text += fmt::format(" (and {} more)", skipped.size() - 1);
    return {BackupErrorKind::other, std::move(text)};
}

// Undoes the changes of one turn's manifest, newest first, adding to `result`.
void undo_turn(const std::filesystem::path& turn_dir, const Manifest& manifest,
               const WorkspaceRoot& root, RestoreResult& result) {
    // Entries are undone in reverse order of recording, the newest first.
    for (const Change& change : std::views::reverse(manifest.changes)) {
        const std::filesystem::path file(change.path);
        // A modify entry without a copy has nothing to write back; it is passed over and not
        // reported as skipped.
        if (change.op == ChangeOp::modify && !change.backup) continue;
        if (!change.exact_path) {
            result.skipped.push_back({file, "the file name was not stored exactly"});
            continue;
        }
        std::expected<bool, std::string> done;
        // A file the turn created is deleted; only a true result counts it as removed.
        if (change.op == ChangeOp::create) {
            done = root.remove_file(file);
            if (done && *done) result.removed.push_back(file);
        } else {
            done = restore_copy(turn_dir / *change.backup, file, change, root);
            if (done && *done) result.restored.push_back(file);
        }
        // Only a failure lands in skipped; false (nothing to do) is reported nowhere.
        if (!done) result.skipped.push_back({file, std::move(done.error())});
    }
}

// Removes `dir` with everything below it; a missing directory is success.
std::expected<void, BackupError> remove_tree(const std::filesystem::path& dir) {
    std::error_code error;
    // The error_code overload reports failure through `error` instead of throwing.
    std::filesystem::remove_all(dir, error);
    if (error) return std::unexpected(os_error(error));
    return {};
}

}  // namespace

std::expected<std::shared_ptr<BackupManager>, BackupError> BackupManager::create_session(
    std::string_view workspace) {
    // Layout <root>/<workspace hash>/<new uuid>: a fresh uuid gives each session its own
    // directory.
    const std::optional<std::filesystem::path> root = path::kestrune_user_dir("checkpoints");
    if (!root) {
        return std::unexpected(
            BackupError{BackupErrorKind::not_found, "cannot resolve home directory"});
    }
    std::filesystem::path session_dir = *root / workspace_hash(workspace) / platform::new_uuid_v4();
    if (auto made = create_private_directories(session_dir); !made)
        return std::unexpected(std::move(made.error()));
    return std::make_shared<BackupManager>(std::move(session_dir), std::filesystem::path(workspace));
}

// hold_ and copies_ are built from session_dir_, which works because session_dir_ is declared
// before them and is therefore already set.
BackupManager::BackupManager(std::filesystem::path session_dir, std::filesystem::path workspace,
                             WallClock clock)
    : session_dir_(std::move(session_dir)),
      hold_(session_dir_),
      workspace_(std::move(workspace)),
      copies_(session_dir_ / kSnapshotCopies, std::move(clock)) {}

// An empty session directory; only test doubles that replace the tool-facing calls use it.
BackupManager::BackupManager() : BackupManager(std::filesystem::path()) {}

std::expected<void, BackupError> BackupManager::begin_turn(std::string turn_id) {
    // The explicit length 2 keeps the NUL in the search set; a plain "/\0" literal would end at
    // the NUL and search for "/" only.
    if (turn_id.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return std::unexpected(BackupError{BackupErrorKind::invalid_input,
                                           "invalid turn id: it must not contain \"/\" or NUL"});
    }
    std::unique_lock lock(turn_mutex_);
    current_turn_ = std::move(turn_id);
    return {};
}

std::optional<std::string> BackupManager::current_turn() const {
    std::shared_lock lock(turn_mutex_);
    return current_turn_;
}

std::expected<std::vector<std::string>, BackupError> BackupManager::list_turns() const {
    // A session directory that cannot be statted yields an empty list rather than an error.
    if (!can_inspect(session_dir_)) return std::vector<std::string>();
    DIR* dir = ::opendir(session_dir_.c_str());
    if (dir == nullptr) return std::unexpected(os_error(errno));
    std::vector<std::string> turns;
    // errno is cleared before each readdir, so a non-zero value after the loop means a read failed
    // rather than the end of the directory.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = path_text(entry->d_name);
        // Only turn directories that hold a manifest count; one with only an originals directory,
        // as snapshot_workspace can leave, is not listed.
        if (name.starts_with(kTurnPrefix) && can_inspect(session_dir_ / entry->d_name / "manifest.json"))
            turns.push_back(name.substr(kTurnPrefix.size()));
        errno = 0;
    }
    const int failure = errno;
    ::closedir(dir);
    if (failure != 0) return std::unexpected(os_error(failure));
    // Plain string order: turns "9" and "10" come out as "10", "9".
    std::ranges::stable_sort(turns);
    return turns;
}

std::expected<void, BackupError> BackupManager::save_before_write(
    const std::filesystem::path& path) {
    // The canonical or normalised form is used, so different spellings of one file share a key.
    const std::filesystem::path file = canonicalize_or_normalize(path);
    // The turn is read before record_mutex_ is taken, keeping the rule that record_mutex_ is never
    // held while waiting for turn_mutex_.
    const std::optional<std::string> turn = current_turn();
    if (!turn) {
        return std::unexpected(BackupError{BackupErrorKind::invalid_input,
                                           "no active turn \u2014 call begin_turn() first"});
    }
    std::lock_guard record(record_mutex_);
    PathKey key = path_key(file);
    // The first save in a turn already holds the contents from before the turn; later saves of the
    // same file add nothing.
    if (is_saved(*turn, key)) return {};
    const std::filesystem::path dir = turn_dir(*turn);
    if (auto made = create_private_directories(dir / kOriginals); !made) return made;

    // Default entry when the file does not exist: rollback deletes whatever is then at the path.
    Change change{.op = ChangeOp::create, .path = file.native()};
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        const std::string copy = copy_name(file);
        if (auto copied = copy_private(file, dir / kOriginals / copy); !copied) return copied;
        // Mode and device/inode are recorded so rollback restores the permissions and writes in
        // place only into this very file.
        change = {.op = ChangeOp::modify,
                  .path = file.native(),
                  .backup = backup_reference(copy),
                  .mode = info.st_mode & 07777,
                  .saved_file = InodeId{info.st_dev, info.st_ino}};
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // A file that exists but cannot be inspected must never be recorded as created:
        // rolling back would delete it.
        return std::unexpected(os_error(errno));
    }
    // The manifest is appended before the key is marked saved, so a failed append leaves the file
    // unsaved and the next call tries again.
    if (auto appended = append_to_manifest(dir, *turn, change); !appended) return appended;
    std::unique_lock saved(saved_mutex_);
    saved_paths_[*turn].insert(std::move(key));
    return {};
}

std::optional<WorkspaceSnapshot> BackupManager::snapshot_workspace(
    const std::filesystem::path& workspace_root) {
    const std::optional<std::string> turn = current_turn();
    // No current turn: no snapshot, and no error either.
    if (!turn) return std::nullopt;
    // The turn's originals directory is made now, so committing does not depend on it appearing
    // later.
    if (!create_private_directories(turn_dir(*turn) / kOriginals)) return std::nullopt;
    auto round = copies_.begin();
    if (!round) return std::nullopt;
    // saved_in_turn hands over a copy of the turn's keys, taken under saved_mutex_, so the scan
    // holds no lock.
    auto files = scan_and_stage_workspace(workspace_root, *round, saved_in_turn(*turn));
    return WorkspaceSnapshot{*turn, std::move(files)};
}

std::expected<void, BackupError> BackupManager::commit_snapshot(
    const WorkspaceSnapshot& snapshot, const std::filesystem::path& workspace_root) {
    // The comparison runs before record_mutex_ is taken, so a long diff does not hold up saves.
    const WorkspaceDiff diff = diff_workspace(workspace_root, snapshot.files);
    std::lock_guard record(record_mutex_);
    // A default-constructed expected holds success, so an empty diff returns success.
    std::expected<void, BackupError> outcome;
    // Once one record fails, the remaining files are passed over and that first failure is
    // returned; the order is modified, deleted, then created.
    for (const CopiedFile& file : diff.modified) {
        if (outcome) outcome = record_snapshot_change(snapshot.turn_id, file.path, &file);
    }
    for (const CopiedFile& file : diff.deleted) {
        if (outcome) outcome = record_snapshot_change(snapshot.turn_id, file.path, &file);
    }
    for (const std::filesystem::path& file : diff.created) {
        if (outcome) outcome = record_snapshot_change(snapshot.turn_id, file, nullptr);
    }
    return outcome;
}

std::expected<void, BackupError> BackupManager::record_snapshot_change(
    const std::string& turn_id, const std::filesystem::path& path, const CopiedFile* copied) {
    PathKey key = path_key(path);
    // The turn's first record of a file is the one rollback needs.
    if (is_saved(turn_id, key)) return {};
    const std::filesystem::path dir = turn_dir(turn_id);
    // A null `copied` means the process created the file, so rollback would delete it.
    Change change{.op = ChangeOp::create, .path = path.native()};
    if (copied != nullptr) {
        if (auto made = create_private_directories(dir / kOriginals); !made) return made;
        // The staged snapshot copy goes into the turn's originals under copy_name, which the
        // manifest entry then references.
        if (auto kept = link_private_copy(copied->copy->file(), dir / kOriginals / copied->copy_name);
            !kept)
            return kept;
        // Mode and identity come from the source file as it was when the snapshot copied it.
        change = {
            .op = ChangeOp::modify,
            .path = path.native(),
            .backup = backup_reference(copied->copy_name),
            .mode = copied->copy->source().mode,
            .saved_file = InodeId{copied->copy->source().device, copied->copy->source().inode}};
    }
    if (auto appended = append_to_manifest(dir, turn_id, change); !appended) return appended;
    std::unique_lock saved(saved_mutex_);
    saved_paths_[turn_id].insert(std::move(key));
    return {};
}

std::expected<RestoreResult, BackupError> BackupManager::restore_to_turn(
    std::string_view target_turn) {
    // Held throughout, so no save or commit can add to a turn while it is being undone.
    std::lock_guard record(record_mutex_);
    auto turns = list_turns();
    if (!turns) return std::unexpected(std::move(turns.error()));
    const auto target = std::ranges::find(*turns, target_turn);
    if (target == turns->end()) {
        return std::unexpected(BackupError{BackupErrorKind::not_found,
                                           "turn " + std::string(target_turn) + " not found"});
    }
    RestoreResult result;
    // Only turns after the target are undone: with turns 1, 2, 3 and target 1, turns 2 and 3 are.
    result.rolled_back_turns.assign(target + 1, turns->end());
    // Every manifest is read before anything changes, so a damaged one changes nothing.
    std::vector<Manifest> manifests;
    for (const std::string& turn : result.rolled_back_turns) {
        auto manifest = read_manifest(turn_dir(turn));
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        manifests.push_back(std::move(*manifest));
    }
    const WorkspaceRoot root(workspace_);
    // `i-- > 0` counts down without unsigned wrap-around and runs no times for zero manifests;
    // size 2 visits 1 then 0, the newest turn first.
    for (std::size_t i = manifests.size(); i-- > 0;)
        undo_turn(turn_dir(result.rolled_back_turns[i]), manifests[i], root, result);
    // When every file tried was skipped, the turn directories are kept so the rollback can be
    // tried again; when nothing was tried at all, it goes on.
    if (result.restored.empty() && result.removed.empty() && !result.skipped.empty())
        return std::unexpected(nothing_rolled_back(result.skipped));
    // Turn directories are removed only after their files were undone.
    for (const std::string& turn : result.rolled_back_turns) {
        if (auto removed = remove_tree(turn_dir(turn)); !removed) return std::unexpected(removed.error());
    }
    std::unique_lock saved(saved_mutex_);
    // Forgetting the saved keys lets a later turn with the same id record its files afresh.
    for (const std::string& turn : result.rolled_back_turns) saved_paths_.erase(turn);
    return result;
}

std::filesystem::path BackupManager::turn_dir(std::string_view turn_id) const {
    return session_dir_ / (std::string(kTurnPrefix) + std::string(turn_id));
}

std::set<PathKey> BackupManager::saved_in_turn(const std::string& turn_id) const {
    std::shared_lock lock(saved_mutex_);
    const auto found = saved_paths_.find(turn_id);
    // A copy is returned, so the caller can use it after the shared lock is released.
    return found == saved_paths_.end() ? std::set<PathKey>() : found->second;
}

bool BackupManager::is_saved(const std::string& turn_id, const PathKey& key) const {
    std::shared_lock lock(saved_mutex_);
    const auto found = saved_paths_.find(turn_id);
    return found != saved_paths_.end() && found->second.contains(key);
}

}  // namespace tools::backup
