// Listing a directory of the store.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace session {

// One entry of a directory listing; a symbolic link is neither a file nor a directory.
struct DirEntry {
    std::string name;  // as the file system gives it
    bool is_file = false;
    bool is_dir = false;
};

// The entries of `dir` but "." and "..", in the order the file system gives them; none
// when `dir` does not exist. Fails with the errno of a failed open, read or lstat.
[[nodiscard]] std::expected<std::vector<DirEntry>, int> list_dir_entries(
    const std::filesystem::path& dir);

}  // namespace session
