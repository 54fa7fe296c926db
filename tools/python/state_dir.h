// The runtime's state directory H/.kestrune of a runtime host directory H, used only
// through a descriptor opened without following a link. A workspace can carry a
// ".kestrune" of its own (a cloned repository can hold a link to another project), so
// the directory is refused when it is a link, not a directory or another user's, and
// nothing the runtime keeps there ever lands outside it.
//
// Not thread-safe as one object; separate objects on one directory may be used on any
// threads (each write goes to its own temporary file, the last rename wins).
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace tools::python {

// A file of the state directory as read: its contents and its metadata, both from one
// open descriptor.
struct StateFile {
    std::string text;
    struct stat info;
};

class StateDir {
public:
    enum class Missing { absent, create };

    // Opens H/.kestrune. A missing one is made (0777 less the umask) with
    // `Missing::create`; with `Missing::absent` it gives none. Refused with a text
    // that names it: a link, anything but a directory, or a directory of another user.
    [[nodiscard]] static std::expected<std::optional<StateDir>, std::string> open(
        const std::filesystem::path& host_dir, Missing missing);

    const std::filesystem::path& path() const { return path_; }

    // The regular file `name` (at most 1 MiB), its type checked on the open
    // descriptor; none when it is missing. Refused with a text that names it: a link,
    // anything but a regular file (a FIFO is never waited on), a larger file, or one
    // that cannot be read.
    [[nodiscard]] std::expected<std::optional<StateFile>, std::string> read(
        std::string_view name) const;

    // Writes `content` to `name` through a temporary file renamed over it, unless
    // the file already holds exactly that; true when it wrote. An entry of that name
    // that is not a regular file (a link among them) is refused and left alone.
    [[nodiscard]] std::expected<bool, std::string> write_if_changed(
        std::string_view name, std::string_view content) const;

    // Makes the sub-directory `name` when missing and answers its path; refused as the
    // state directory itself is.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> subdirectory(
        std::string_view name) const;

private:
    StateDir(std::filesystem::path path, platform::UniqueFd fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    platform::UniqueFd fd_;
};

}  // namespace tools::python
