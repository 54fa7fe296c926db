// Taking away the temporary files that a killed writer of the store left behind, and
// nothing else: a user's file that merely looks like one stays.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace session {

// A temporary file name of publish_new_file and its kin, "<final name>.<pid>.<seq>.tmp",
// split; the numbers are written as the writer writes them (no leading zeros) and the
// pid lies within the kernel's range of process ids.
struct TemporaryName {
    std::string_view final_name;
    int pid = 0;
};
std::optional<TemporaryName> parse_temporary_name(std::string_view name);

// Whether a file name has the form of publish_new_file's temporary files.
bool is_publish_temporary_name(std::string_view name);

// How long a left-over must have gone unwritten before it is taken away. A writer in
// another process id namespace sharing the directory (a container) is not seen by the
// process check, and the migration holds its image copies unpublished until its last
// session is copied; a day is longer than either keeps a file untouched, and waiting
// costs only the disk space of a left-over.
inline constexpr std::chrono::hours kLeftoverQuietTime{24};

// Which final names the store writes in a directory.
using StoreNameTest = std::function<bool(std::string_view final_name)>;

// Removes from `dir` (not below it, links never followed) each temporary file whose
// final name passes `is_store_name`, whose writing process is not running, that is a
// regular file of the current user, and that was last written kLeftoverQuietTime ago
// or earlier. A missing `dir` holds none. Fails with the errno of a failed listing,
// look or removal.
[[nodiscard]] std::expected<void, int> remove_stale_publish_temporaries(
    const std::filesystem::path& dir, const StoreNameTest& is_store_name);

}  // namespace session
