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

// Replaces the content of the file at `path` through a temporary file and a
// rename that keeps its mode. A symbolic link is followed, so the link stays
// and the file it names changes (or is created, when it does not exist yet).
// The error is the system's text.
[[nodiscard]] std::expected<void, std::string> replace_file_contents(
    const std::filesystem::path& path, std::string_view content);

}  // namespace tools
