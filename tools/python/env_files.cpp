/*
 * Non-throwing file checks: each passes an error_code, so a failed look reads as false and a
 * failed canonicalisation returns the path unchanged.
 */
#include "tools/python/env_files.h"

#include <system_error>

namespace tools::python {

namespace fs = std::filesystem;

bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool directory_exists(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool entry_exists(const fs::path& path) {
    std::error_code error;
    // symlink_status stops at the link itself, so a dangling link still counts as present here
    // while path_exists reports it missing.
    return fs::exists(fs::symlink_status(path, error));
}

fs::path canonical_or_given(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

}  // namespace tools::python
