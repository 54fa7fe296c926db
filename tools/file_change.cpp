/*
 * Provides helpers shared by file-changing tools. One is an optional checkpoint save whose failure
 * is logged but never stops the change. The other replaces a file's content through
 * platform::replace_file_atomically, after resolving a symbolic link to its canonical target.
 */
#include "tools/file_change.h"

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/log.h"

namespace tools {

void save_before_change(const std::shared_ptr<backup::BackupManager>& checkpoint,
                        const std::filesystem::path& path) {
    // A null checkpoint means no backups are kept, and the call does nothing.
    if (!checkpoint) return;
    if (auto saved = checkpoint->save_before_write(path); !saved) {
        platform::log_event(
            platform::LogLevel::warn, "tools::backup",
            fmt::format("backup failed for {}: {}", path.string(), saved.error().text));
    }
}

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                       std::string_view content) {
    std::error_code error;
    // Renaming over a link would replace the link itself: write where it leads.
    auto target =
        std::filesystem::is_symlink(path, error) ? std::filesystem::canonical(path, error) : path;
    // If either is_symlink or canonical reports an error, the write falls back to the path exactly
    // as given.
    if (error) target = path;
    auto replaced = platform::replace_file_atomically(target, content);
    // The platform error's message() text becomes the returned error string.
    if (!replaced) return std::unexpected(replaced.error().message());
    return {};
}

}  // namespace tools
