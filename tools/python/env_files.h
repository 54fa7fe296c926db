// File-system checks the managed runtime makes everywhere: a failure to look counts
// as "missing", and a path that cannot be canonicalised stays as given.
#pragma once

#include <filesystem>

namespace tools::python {

// Whether `path` exists, links followed.
bool path_exists(const std::filesystem::path& path);

// Whether `path` is a directory, links followed.
bool directory_exists(const std::filesystem::path& path);

// Whether an entry named `path` exists, a link counting as itself.
bool entry_exists(const std::filesystem::path& path);

// The canonical path, or `path` unchanged when that fails.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

}  // namespace tools::python
