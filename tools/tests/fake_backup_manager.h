// A checkpoint session for tests: records the paths it is asked to save and, when
// told to, fails every save with a given error.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "tools/backup/backup_manager.h"

namespace tools::backup {

class FakeBackupManager : public BackupManager {
public:
    FakeBackupManager() = default;
    explicit FakeBackupManager(BackupError failure) : failure_(std::move(failure)) {}

    std::expected<void, BackupError> save_before_write(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        saved_.push_back(path);
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

    // Every path passed to `save_before_write`, in call order (failed saves included).
    std::vector<std::filesystem::path> saved_paths() const {
        std::lock_guard lock(mutex_);
        return saved_;
    }

private:
    const std::optional<BackupError> failure_;
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> saved_;  // guarded by mutex_
};

// The failure of a session in which no turn has begun.
inline BackupError no_active_turn_error() {
    return {BackupErrorKind::invalid_input, "no active turn — call begin_turn() first"};
}

}  // namespace tools::backup
