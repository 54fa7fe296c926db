#include "session/delete_controller.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/unicode.h"
#include "session/private_files.h"

namespace session {
namespace {

// The tombstone a file's text holds; text that is not UTF-8 is a read failure.
std::expected<SessionDeleteTombstone, DeleteError> read_tombstone_text(const std::string& text) {
    if (!platform::is_valid_utf8(text)) {
        return std::unexpected(DeleteError{DeleteError::Kind::Io, std::string(kInvalidUtf8Text)});
    }
    auto tombstone = parse_tombstone(text);
    if (!tombstone) return std::unexpected(DeleteError{DeleteError::Kind::Serialize, tombstone.error()});
    return std::move(*tombstone);
}

}  // namespace

std::filesystem::path SessionDeleteController::tombstones_dir() const {
    return sessions_dir_ / ".delete-tombstones";
}

std::filesystem::path SessionDeleteController::tombstone_path(std::string_view tombstone_id) const {
    return tombstones_dir() / (std::string(tombstone_id) + ".json");
}

std::expected<std::optional<SessionDeleteTombstone>, DeleteError>
SessionDeleteController::load_tombstone(std::string_view tombstone_id) const {
    const std::filesystem::path path = tombstone_path(tombstone_id);
    auto text = read_file_if_exists(path);
    if (!text) return std::unexpected(DeleteError::io(text.error()));
    if (!*text) return std::optional<SessionDeleteTombstone>();
    auto tombstone = read_tombstone_text(**text);
    if (!tombstone) return std::unexpected(std::move(tombstone.error()));
    return std::optional<SessionDeleteTombstone>(std::move(*tombstone));
}

std::expected<std::vector<SessionDeleteTombstone>, DeleteError>
SessionDeleteController::read_tombstones() const {
    const std::filesystem::path dir = tombstones_dir();
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
    std::vector<SessionDeleteTombstone> tombstones;
    if (!listing) {
        if (errno == ENOENT) return tombstones;
        return std::unexpected(DeleteError::io(errno));
    }
    while (true) {
        errno = 0;
        const dirent* entry = readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(DeleteError::io(errno));
            break;
        }
        const std::string_view name = entry->d_name;
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || name.substr(dot + 1) != "json") continue;
        const std::filesystem::path path = dir / std::string(name);
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) return std::unexpected(DeleteError::io(errno));
        if (!S_ISREG(status.st_mode)) continue;
        auto text = read_file_if_exists(path);
        if (!text) return std::unexpected(DeleteError::io(text.error()));
        if (!*text) return std::unexpected(DeleteError::io(ENOENT));
        auto tombstone = read_tombstone_text(**text);
        if (!tombstone) return std::unexpected(std::move(tombstone.error()));
        tombstones.push_back(std::move(*tombstone));
    }
    return tombstones;
}

}  // namespace session
