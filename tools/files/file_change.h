// The steps that the file-changing tools share: the checkpoint save before a
// change, and the change itself without ever leaving a torn file.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tools/backup/backup_manager.h"

namespace tools {

// Asks `checkpoint` (when there is one) to save the file at `path` before it
// changes. A failure is only logged as a warning "backup failed for {path}: {text}";
// the change goes ahead.
void save_before_change(const std::shared_ptr<backup::BackupManager>& checkpoint,
                        const std::filesystem::path& path);

// Creates the missing directories above the file at `path` (nothing for the
// root). The error is the system's text.
[[nodiscard]] std::expected<void, std::string> create_parent_directories(
    const std::filesystem::path& path);

// The file that replacing the one at `path` must write: the end of its chain of
// symbolic links (which need not exist yet), so that a link stays a link.
// Refuses, before anything changes, a directory ("Is a directory") and any
// other node that is not a regular file ("not a regular file": renaming over a
// FIFO or a device would replace the node). Otherwise the error is the system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> replacement_target(
    const std::filesystem::path& path);

// Replaces the content of the file at `target` (from `replacement_target`): through
// a temporary file and a rename where that keeps its links, owner and mode, else in
// place (platform::replace_user_file). The error is the system's text.
[[nodiscard]] std::expected<void, std::string> replace_file_contents(
    const std::filesystem::path& target, std::string_view content);

}  // namespace tools
