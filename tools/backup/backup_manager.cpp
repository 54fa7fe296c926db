#include "tools/backup/backup_manager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ranges>

#include "platform/uuid.h"
#include "tools/backup/manifest.h"
#include "tools/backup/private_files.h"
#include "tools/path_util.h"

namespace tools::backup {
namespace {

constexpr std::string_view kTurnPrefix = "turn-";
constexpr std::string_view kOriginals = "originals";
constexpr std::string_view kSnapshotCopies = "snapshot-copies";

bool can_inspect(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string backup_reference(const std::string& copy) {
    return std::string(kOriginals) + "/" + copy;
}

// Removes `dir` with everything below it; a missing directory is success.
std::expected<void, BackupError> remove_tree(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    if (error) return std::unexpected(os_error(error));
    return {};
}

}  // namespace

std::expected<std::shared_ptr<BackupManager>, BackupError> BackupManager::create_session(
    std::string_view workspace) {
    const std::optional<std::filesystem::path> root = path::kestrune_user_dir("checkpoints");
    if (!root) {
        return std::unexpected(
            BackupError{BackupErrorKind::not_found, "cannot resolve home directory"});
    }
    std::filesystem::path session_dir = *root / workspace_hash(workspace) / platform::new_uuid_v4();
    if (auto made = create_private_directories(session_dir); !made)
        return std::unexpected(std::move(made.error()));
    return std::make_shared<BackupManager>(std::move(session_dir));
}

BackupManager::BackupManager(std::filesystem::path session_dir, WallClock clock)
    : session_dir_(std::move(session_dir)), copies_(session_dir_ / kSnapshotCopies, std::move(clock)) {}

BackupManager::BackupManager() : BackupManager(std::filesystem::path()) {}

std::expected<void, BackupError> BackupManager::begin_turn(std::string turn_id) {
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
    if (!can_inspect(session_dir_)) return std::vector<std::string>();
    DIR* dir = ::opendir(session_dir_.c_str());
    if (dir == nullptr) return std::unexpected(os_error(errno));
    std::vector<std::string> turns;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = path_text(entry->d_name);
        if (name.starts_with(kTurnPrefix) && can_inspect(session_dir_ / entry->d_name / "manifest.json"))
            turns.push_back(name.substr(kTurnPrefix.size()));
        errno = 0;
    }
    const int failure = errno;
    ::closedir(dir);
    if (failure != 0) return std::unexpected(os_error(failure));
    std::ranges::stable_sort(turns);
    return turns;
}

std::expected<void, BackupError> BackupManager::save_before_write(
    const std::filesystem::path& path) {
    const std::filesystem::path file = canonicalize_or_normalize(path);
    const std::optional<std::string> turn = current_turn();
    if (!turn) {
        return std::unexpected(BackupError{BackupErrorKind::invalid_input,
                                           "no active turn \u2014 call begin_turn() first"});
    }
    std::lock_guard record(record_mutex_);
    PathKey key = path_key(file);
    if (is_saved(*turn, key)) return {};
    const std::filesystem::path dir = turn_dir(*turn);
    if (auto made = create_private_directories(dir / kOriginals); !made) return made;

    Change change{ChangeOp::create, path_text(file), std::nullopt};
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        const std::string copy = copy_name(file);
        if (auto copied = copy_private(file, dir / kOriginals / copy); !copied) return copied;
        change = {ChangeOp::modify, path_text(file), backup_reference(copy)};
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // A file that exists but cannot be inspected must never be recorded as created:
        // rolling back would delete it.
        return std::unexpected(os_error(errno));
    }
    if (auto appended = append_to_manifest(dir, *turn, change); !appended) return appended;
    std::unique_lock saved(saved_mutex_);
    saved_paths_[*turn].insert(std::move(key));
    return {};
}

std::optional<WorkspaceSnapshot> BackupManager::snapshot_workspace(
    const std::filesystem::path& workspace_root) {
    const std::optional<std::string> turn = current_turn();
    if (!turn) return std::nullopt;
    if (!create_private_directories(turn_dir(*turn) / kOriginals)) return std::nullopt;
    auto round = copies_.begin();
    if (!round) return std::nullopt;
    auto files = scan_and_stage_workspace(workspace_root, *round, saved_in_turn(*turn));
    return WorkspaceSnapshot{*turn, std::move(files)};
}

std::expected<void, BackupError> BackupManager::commit_snapshot(
    const WorkspaceSnapshot& snapshot, const std::filesystem::path& workspace_root) {
    const WorkspaceDiff diff = diff_workspace(workspace_root, snapshot.files);
    std::lock_guard record(record_mutex_);
    std::expected<void, BackupError> outcome;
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
    Change change{ChangeOp::create, path_text(path), std::nullopt};
    if (copied != nullptr) {
        if (auto made = create_private_directories(dir / kOriginals); !made) return made;
        if (auto kept = link_private_copy(copied->copy->file(), dir / kOriginals / copied->copy_name);
            !kept)
            return kept;
        change = {ChangeOp::modify, path_text(path), backup_reference(copied->copy_name)};
    }
    if (auto appended = append_to_manifest(dir, turn_id, change); !appended) return appended;
    std::unique_lock saved(saved_mutex_);
    saved_paths_[turn_id].insert(std::move(key));
    return {};
}

std::expected<RestoreResult, BackupError> BackupManager::restore_to_turn(
    std::string_view target_turn) {
    std::lock_guard record(record_mutex_);
    auto turns = list_turns();
    if (!turns) return std::unexpected(std::move(turns.error()));
    const auto target = std::ranges::find(*turns, target_turn);
    if (target == turns->end()) {
        return std::unexpected(BackupError{BackupErrorKind::not_found,
                                           "turn " + std::string(target_turn) + " not found"});
    }
    RestoreResult result;
    result.rolled_back_turns.assign(target + 1, turns->end());
    for (const std::string& turn : std::views::reverse(result.rolled_back_turns)) {
        if (auto undone = undo_turn(turn, result); !undone)
            return std::unexpected(std::move(undone.error()));
    }
    std::unique_lock saved(saved_mutex_);
    for (const std::string& turn : result.rolled_back_turns) saved_paths_.erase(turn);
    return result;
}

std::expected<void, BackupError> BackupManager::undo_turn(const std::string& turn_id,
                                                          RestoreResult& result) {
    const std::filesystem::path dir = turn_dir(turn_id);
    auto manifest = read_manifest(dir);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    for (const Change& change : std::views::reverse(manifest->changes)) {
        const std::filesystem::path file(change.path);
        if (change.op == ChangeOp::create) {
            if (!can_inspect(file)) continue;
            if (::unlink(file.c_str()) != 0) return std::unexpected(os_error(errno));
            result.removed.push_back(file);
        } else if (change.backup) {
            const std::filesystem::path source = dir / *change.backup;
            if (!can_inspect(source)) continue;
            if (auto copied = copy_into_place(source, file); !copied) return copied;
            result.restored.push_back(file);
        }
    }
    if (can_inspect(dir)) return remove_tree(dir);
    return {};
}

std::filesystem::path BackupManager::turn_dir(std::string_view turn_id) const {
    return session_dir_ / (std::string(kTurnPrefix) + std::string(turn_id));
}

std::set<PathKey> BackupManager::saved_in_turn(const std::string& turn_id) const {
    std::shared_lock lock(saved_mutex_);
    const auto found = saved_paths_.find(turn_id);
    return found == saved_paths_.end() ? std::set<PathKey>() : found->second;
}

bool BackupManager::is_saved(const std::string& turn_id, const PathKey& key) const {
    std::shared_lock lock(saved_mutex_);
    const auto found = saved_paths_.find(turn_id);
    return found != saved_paths_.end() && found->second.contains(key);
}

}  // namespace tools::backup
