// Publishing a file that must not replace anything: written whole to a synced
// temporary file beside it and then given its name only if the name is still free, so
// a file that exists under the name is always complete and never someone else's
// overwritten.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancellation_token.h"

namespace session {

// Creates the parent directories (0700), writes `contents` to a temporary file (0600)
// beside `path` named "<file name>.<pid>.<sequence>.tmp", syncs it and links it to
// `path` unless something exists there. True when the file was published, false when
// `path` was taken (the temporary file is then removed). Fails with the errno of the
// step that failed, removing the temporary file when it can.
[[nodiscard]] std::expected<bool, int> publish_new_file(const std::filesystem::path& path,
                                                        std::string_view contents);

// Replaces `path` through a synced temporary file (0600) of publish_new_file's form,
// renamed over it (the directory synced after), so that what a killed run leaves is
// taken away by remove_stale_publish_temporaries (session/temporary_sweep.h). With
// `cancel`, the write stops between pieces once it fires and fails with ECANCELED. On
// every failure the temporary file is removed.
[[nodiscard]] std::expected<void, int> replace_through_temporary(
    const std::filesystem::path& path, std::string_view contents,
    const platform::CancellationToken* cancel = nullptr);

// New files published together, each under the rule of publish_new_file, with one
// sync for all of them instead of one per file: every file is written to a temporary
// file beside it first; `publish` syncs the file system once, gives each temporary file
// its name unless the name is taken, then syncs each directory once. Temporary files
// not published are removed when the batch ends. Not thread-safe.
class NewFileBatch {
public:
    NewFileBatch() = default;
    NewFileBatch(const NewFileBatch&) = delete;
    NewFileBatch& operator=(const NewFileBatch&) = delete;
    ~NewFileBatch();

    // Writes `contents` to the temporary file of `path` (0600), whose directory must
    // exist. Fails with an errno.
    [[nodiscard]] std::expected<void, int> add(const std::filesystem::path& path, std::string_view contents);

    // Syncs and publishes every added file; returns how many names were free.
    [[nodiscard]] std::expected<std::uint64_t, int> publish();

private:
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pending_;  // temporary, final
};

}  // namespace session
