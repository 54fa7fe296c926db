#include "cli-core/stdio_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli-core/stdio_server.h"
#include "platform/home_dir.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/private_dirs.h"
#include "platform/unicode.h"
#include "platform/unique_fd.h"

namespace cli_core {

std::expected<std::string, std::string> stdio_lock_path(const StdioOptions& options) {
    const std::string variable(options.lock_env_var);
    if (const char* value = std::getenv(variable.c_str());
        value != nullptr && platform::is_valid_utf8(value)) {
        return value;
    }
    auto dot_dir = platform::home_kestrune_dir();
    if (!dot_dir) return std::unexpected(std::move(dot_dir.error()));
    return (*dot_dir / options.lock_file_name).string();
}

namespace {

// Opens the lock file without blocking (a FIFO must not hold start-up) and never through
// a symbolic link, creating it 0600 and its missing directories 0700: another user who
// could open it could hold the lock. Only a regular file will do.
std::expected<platform::UniqueFd, std::string> open_lock_file(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // The open below reports what this leaves undone.
    (void)platform::create_private_directories(parent);
    platform::UniqueFd fd(::open(
        path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd.valid()) return std::unexpected(platform::os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    return fd;
}

}  // namespace

int acquire_stdio_lock(const StdioOptions& options) {
    const std::expected<std::string, std::string> lock_path = stdio_lock_path(options);
    // Without a place for it, the lock file is shown by its name.
    const std::string path = lock_path.value_or(options.lock_file_name);
    const nlohmann::json details = {{"lock_path", path}};
    std::expected<platform::UniqueFd, std::string> fd =
        lock_path ? open_lock_file(path) : std::unexpected(lock_path.error());
    if (!fd) {
        emit_startup_error_and_exit(kLockFileCreateFailedStatus, "lock_file_create_failed",
                                    fmt::format("cannot create lock file {}: {}", path, fd.error()),
                                    details);
    }
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        emit_startup_error_and_exit(kLockConflictStatus, "lock_conflict",
                                    "another kestrune stdio instance is already running", details);
    }
    return fd->release();
}

void emit_startup_error_and_exit(int status, std::string_view kind, std::string_view message,
                                 const nlohmann::json& details) {
    const nlohmann::json error = {{"details", details}, {"kind", kind}, {"message", message}};
    platform::write_stderr_line("KESTRUNE_STARTUP_ERROR " + platform::write_json(error));
    std::_Exit(status);
}

}  // namespace cli_core
