// Publishing a file that must not replace anything: written whole to a synced
// temporary file beside it and then given its name only if the name is still free, so
// a file that exists under the name is always complete and never someone else's
// overwritten.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

namespace session {

// Creates the parent directories (0700), writes `contents` to a temporary file (0600)
// beside `path` named "<file name>.<pid>.<sequence>.tmp", syncs it and links it to
// `path` unless something exists there. True when the file was published, false when
// `path` was taken (the temporary file is then removed). Fails with the errno of the
// step that failed, removing the temporary file when it can.
[[nodiscard]] std::expected<bool, int> publish_new_file(const std::filesystem::path& path,
                                                        std::string_view contents);

// Whether a file name has the form of publish_new_file's temporary files.
bool is_publish_temporary_name(std::string_view name);

}  // namespace session
