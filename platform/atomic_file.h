// Replacing a file's contents so that readers never see a torn file, and a user's
// file so that it stays theirs.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A failed file operation: the errno of the step that failed.
struct FileError {
    int error_number;

    // "<message> (os error N)".
    std::string message() const;
};

// Writes `contents` to a new temporary file beside `target`, named like the target
// with its extension replaced by "tmp.<pid>.<uuid>" (so "abc.json" is written as
// "abc.tmp.4242.<uuid>"), syncs it, renames it over `target` and syncs the
// directory. With `mode` the new file gets exactly those permission bits (from its
// creation on, so no reader sees the contents under wider ones); without it an
// existing target's bits are kept and a new file gets 0666 less the umask. The
// parent directory must exist.
//
// On failure before the rename the temporary file is removed and the target is
// untouched. A failure to sync the directory is still reported, although the new
// contents are then already in place. Two concurrent calls on one target never
// share a temporary file; the last rename wins.
[[nodiscard]] std::expected<void, FileError> replace_file_atomically(
    const std::filesystem::path& target, std::string_view contents,
    std::optional<mode_t> mode = std::nullopt);

// Replaces the contents of a user's regular file at `target` (not a symbolic link: the
// caller follows those) and keeps what makes it theirs, as careful editors do. When
// the file has one link, a new file can be given its owner and mode, and its
// directory takes a new file, the contents go to a short-named temporary file beside
// it that is renamed over it, so readers never see a torn file; otherwise the file is
// truncated and written in place, which keeps hard links, owner and mode. A missing
// file is created (0666 less the umask). Anything but a regular file fails with
// EINVAL. On failure before the rename the temporary file is removed.
[[nodiscard]] std::expected<void, FileError> replace_user_file(const std::filesystem::path& target,
                                                               std::string_view contents);

}  // namespace platform
