// What file-changing tools need of a workspace's checkpoint session.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tools::backup {

enum class BackupErrorKind { invalid_input, invalid_data, other };

// A failed save: the kind of failure and its text (the text is what callers log).
struct BackupError {
    BackupErrorKind kind = BackupErrorKind::other;
    std::string text;
};

// The checkpoint session of one workspace, shared by reference counting. It does its
// own locking: calls from several tools and threads may overlap.
class BackupManager {
public:
    virtual ~BackupManager() = default;

    // Saves the earlier contents of the file at `path` (the tool's resolved path) for
    // the current turn, before a tool changes it. Saving a path already saved during
    // the turn succeeds without doing anything. Fails with kind `invalid_input` and
    // "no active turn — call begin_turn() first" when no turn has begun.
    [[nodiscard]] virtual std::expected<void, BackupError> save_before_write(
        const std::filesystem::path& path) = 0;
};

}  // namespace tools::backup
