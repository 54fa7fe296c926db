/*
 * Provides helpers shared by file-changing tools: a checkpoint save that only logs a failure,
 * parent-directory creation, and write-target resolution through a symlink chain. The fourth
 * helper writes content through platform::replace_user_file. Callers resolve the target with
 * replacement_target before saving and writing, so a directory or other non-regular node is
 * refused before anything changes.
 */
#include "tools/files/file_change.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "tools/files/text_file.h"

namespace tools {

void save_before_change(const std::shared_ptr<backup::BackupManager>& checkpoint,
                        const std::filesystem::path& path) {
    if (!checkpoint) return;
    if (auto saved = checkpoint->save_before_write(path); !saved) {
        platform::log_event(
            platform::LogLevel::warn, "tools::backup",
            fmt::format("backup failed for {}: {}", path.string(), saved.error().text));
    }
}

std::expected<void, std::string> create_parent_directories(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    // A bare file name has an empty parent, and "/" is its own parent, so both succeed without
    // creating anything.
    if (parent.empty() || parent == path) return {};
    // A NUL byte is rejected with EINVAL text before any system call sees the path.
    if (holds_nul(parent)) return std::unexpected(platform::os_error_text(EINVAL));
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(platform::os_error_text(error.value()));
    return {};
}

std::expected<std::filesystem::path, std::string> replacement_target(
    const std::filesystem::path& path) {
    if (holds_nul(path)) return std::unexpected(platform::os_error_text(EINVAL));
    constexpr int kMaxLinks = 40;  // the system's own limit for one lookup
    std::filesystem::path target = path;
    // With followed running 0 to 40, up to 40 links are followed and a 41st step still inspects
    // the final node.
    for (int followed = 0; followed <= kMaxLinks; ++followed) {
        std::error_code error;
        if (!std::filesystem::is_symlink(target, error)) {
            const auto info = file_info(target);
            // A missing file (no info) is accepted, so a dangling link's end becomes the file to
            // create.
            if (!info || info->kind == FileKind::regular) return target;
            if (info->kind == FileKind::directory)
                return std::unexpected(platform::os_error_text(EISDIR));
            return std::unexpected(std::string(kNotRegularFile));
        }
        const auto next = std::filesystem::read_symlink(target, error);
        if (error) return std::unexpected(platform::os_error_text(error.value()));
        // A relative link is resolved against the directory that holds the link.
        target = target.parent_path() / next;  // an absolute link replaces the whole
    }
    // Reaching this point means more than 40 links, which is reported like the system's own loop
    // error.
    return std::unexpected(platform::os_error_text(ELOOP));
}

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                       std::string_view content) {
    auto replaced = platform::replace_user_file(target, content);
    if (!replaced) return std::unexpected(replaced.error().message());
    return {};
}

}  // namespace tools
