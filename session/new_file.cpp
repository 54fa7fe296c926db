#include "session/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/ascii.h"
#include "platform/unique_fd.h"
#include "session/lines.h"
#include "session/private_files.h"

namespace session {
namespace {

std::filesystem::path temporary_path(const std::filesystem::path& path) {
    static std::atomic<unsigned long> sequence{0};
    return path.parent_path() / (path.filename().string() + "." + std::to_string(getpid()) + "." +
                                 std::to_string(sequence.fetch_add(1)) + ".tmp");
}

std::expected<void, int> write_synced(const std::filesystem::path& path, std::string_view contents) {
    platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(errno);
    if (auto written = write_all(fd.get(), contents); !written) return written;
    if (fsync(fd.get()) != 0) return std::unexpected(errno);
    if (close(fd.release()) != 0) return std::unexpected(errno);
    return {};
}

// Gives `from` the name `to` unless `to` exists: true when moved, false when taken.
std::expected<bool, int> move_unless_taken(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
    // A file system without the no-replace rename: a new link fails the same way.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return std::unexpected(errno);
    }
    unlink(from.c_str());
    return true;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!platform::is_ascii_digit(c)) return false;
    }
    return true;
}

}  // namespace

std::expected<bool, int> publish_new_file(const std::filesystem::path& path,
                                          std::string_view contents) {
    if (path.has_parent_path()) {
        if (auto made = create_private_dirs(path.parent_path()); !made) return std::unexpected(made.error());
    }
    const std::filesystem::path temporary = temporary_path(path);
    auto published = [&]() -> std::expected<bool, int> {
        if (auto written = write_synced(temporary, contents); !written) {
            return std::unexpected(written.error());
        }
        return move_unless_taken(temporary, path);
    }();
    if (!published || !*published) unlink(temporary.c_str());
    return published;
}

bool is_publish_temporary_name(std::string_view name) {
    if (!name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    const std::size_t sequence_dot = name.rfind('.');
    if (sequence_dot == std::string_view::npos || !all_digits(name.substr(sequence_dot + 1))) return false;
    name = name.substr(0, sequence_dot);
    const std::size_t pid_dot = name.rfind('.');
    return pid_dot != std::string_view::npos && pid_dot > 0 && all_digits(name.substr(pid_dot + 1));
}

}  // namespace session
