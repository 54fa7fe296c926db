/*
 * Thin session-level wrappers over the platform file helpers: one reduces a failed atomic replace
 * to its errno, the other turns a missing file into an empty result instead of an error.
 */
#include "session/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"

namespace session {

std::expected<void, int> replace_private_file(const std::filesystem::path& path,
                                              std::string_view contents) {
    auto replaced = platform::replace_file_atomically(path, contents, 0600);
    if (!replaced) return std::unexpected(replaced.error().error_number);
    return {};
}

std::expected<std::optional<std::string>, platform::FileReadError> read_file_if_exists(
    const std::filesystem::path& path, std::uint64_t max_bytes) {
    auto contents = platform::read_regular_file(path, max_bytes);
    if (contents) return std::optional<std::string>(std::move(*contents));
    const platform::FileReadError& error = contents.error();
    // ENOENT and ENOTDIR both mean nothing is there: either the name is absent or some component
    // above it is not a directory. Every other failure is passed on unchanged.
    if (error.kind == platform::FileReadError::Kind::os &&
        (error.error_number == ENOENT || error.error_number == ENOTDIR)) {
        return std::optional<std::string>();
    }
    return std::unexpected(error);
}

}  // namespace session
