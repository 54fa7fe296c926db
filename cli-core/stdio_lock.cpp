#include "cli-core/stdio_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cli-core/stdio_server.h"
#include "platform/home_dir.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/unicode.h"

namespace cli_core {

std::string stdio_lock_path(const StdioOptions& options) {
    const std::string variable(options.lock_env_var);
    if (const char* value = std::getenv(variable.c_str());
        value != nullptr && platform::is_valid_utf8(value)) {
        return value;
    }
    return (platform::home_kestrune_dir() / options.lock_file_name).string();
}

int acquire_stdio_lock(const StdioOptions& options) {
    const std::string path = stdio_lock_path(options);
    const nlohmann::json details = {{"lock_path", path}};
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ignored;  // the open below reports what this leaves undone
        std::filesystem::create_directories(parent, ignored);
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        emit_startup_error_and_exit(
            kLockFileCreateFailedStatus, "lock_file_create_failed",
            fmt::format("cannot create lock file {}: {}", path, platform::os_error_text(errno)),
            details);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        emit_startup_error_and_exit(kLockConflictStatus, "lock_conflict",
                                    "another kestrune stdio instance is already running", details);
    }
    return fd;
}

void emit_startup_error_and_exit(int status, std::string_view kind, std::string_view message,
                                 const nlohmann::json& details) {
    const nlohmann::json error = {{"details", details}, {"kind", kind}, {"message", message}};
    platform::write_stderr_line("KESTRUNE_STARTUP_ERROR " + platform::write_json(error));
    std::_Exit(status);
}

}  // namespace cli_core
