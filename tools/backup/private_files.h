// File operations for checkpoint data, which holds copies of files such as ".env":
// directories are created 0700 and copies 0600 (before the umask), so that only the
// user can read them.
#pragma once

#include <expected>
#include <filesystem>

#include "tools/backup/backup_error.h"

namespace tools::backup {

// platform::create_private_directories, its errno as a BackupError.
[[nodiscard]] std::expected<void, BackupError> create_private_directories(
    const std::filesystem::path& dir);

// Copies the contents of `source` (links followed) to a new file `target` with mode
// 0600, replacing an existing file of that name (never writing through it: it may be
// a link to a copy held elsewhere). A partly written target is removed again on
// failure.
[[nodiscard]] std::expected<void, BackupError> copy_private(const std::filesystem::path& source,
                                                            const std::filesystem::path& target);

// Copies the rest of the open file `in` into a new file `name` (mode 0600) of the open
// directory `dir_fd`; fails with EEXIST when that name is taken. A partly written file
// is removed again on failure.
[[nodiscard]] std::expected<void, BackupError> copy_to_new_private_file(int in, int dir_fd,
                                                                        const char* name);

// Makes `target` a second name of the private copy `source` (same file system), or a
// copy of it where links cannot be made; an existing `target` is replaced.
[[nodiscard]] std::expected<void, BackupError> link_private_copy(
    const std::filesystem::path& source, const std::filesystem::path& target);

// Moves every byte from the open file `in` (from its position) to `out`; the errno of
// the failing call, or 0.
[[nodiscard]] int copy_contents(int in, int out);

}  // namespace tools::backup
