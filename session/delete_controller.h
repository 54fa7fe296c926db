// The handle that all deletion code works through: the paths of a sessions directory's
// tombstones and of the files a deletion removes. A plain value; it keeps nothing in
// memory and every read goes to the disk.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/error.h"
#include "session/tombstone.h"

namespace session {

class SessionDeleteController {
public:
    SessionDeleteController(std::filesystem::path sessions_dir, std::filesystem::path images_root)
        : sessions_dir_(std::move(sessions_dir)), images_root_(std::move(images_root)) {}

    const std::filesystem::path& sessions_dir() const { return sessions_dir_; }
    const std::filesystem::path& images_root() const { return images_root_; }

    // <sessions_dir>/.delete-tombstones and <that>/<id>.json (the id unsanitised).
    std::filesystem::path tombstones_dir() const;
    std::filesystem::path tombstone_path(std::string_view tombstone_id) const;

    // The tombstone of that id, none when its file does not exist.
    [[nodiscard]] std::expected<std::optional<SessionDeleteTombstone>, DeleteError> load_tombstone(
        std::string_view tombstone_id) const;

    // Every regular file "*.json" of the tombstone directory (links and other kinds
    // skipped), in listing order; none when the directory does not exist. The first
    // file that cannot be read (Io) or parsed (Serialize) fails the whole read.
    [[nodiscard]] std::expected<std::vector<SessionDeleteTombstone>, DeleteError> read_tombstones()
        const;

private:
    std::filesystem::path sessions_dir_;
    std::filesystem::path images_root_;
};

}  // namespace session
