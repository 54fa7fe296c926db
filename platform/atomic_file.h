// Replacing a file's contents so that readers never see a torn file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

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
// directory. An existing target's permission bits are kept; a new file gets
// `new_file_mode` less the umask. The parent directory must exist.
//
// On failure before the rename the temporary file is removed and the target is
// untouched. A failure to sync the directory is still reported, although the new
// contents are then already in place. Two concurrent calls on one target never
// share a temporary file; the last rename wins.
[[nodiscard]] std::expected<void, FileError> replace_file_atomically(
    const std::filesystem::path& target, std::string_view contents, mode_t new_file_mode = 0666);

}  // namespace platform
