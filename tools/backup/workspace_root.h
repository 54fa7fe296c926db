// Changes that a rollback makes to files below a workspace: every path is walked from
// the workspace directory one component at a time through directory descriptors,
// never following a symbolic link (the last component included), so nothing outside
// the workspace is reached. What cannot be done that way is refused with the reason.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "tools/backup/manifest.h"

namespace tools::backup {

class WorkspaceRoot {
public:
    // The workspace at `workspace` (a workspace that is itself a link is followed).
    // Stored paths name its files below its canonical form or below `workspace` as
    // given; a workspace that cannot be opened refuses every path.
    explicit WorkspaceRoot(const std::filesystem::path& workspace);

    // Removes the file at `path`. False when there is nothing to remove (it or one of
    // its directories is missing); the reason when it is not removed (a link or a
    // directory is left alone).
    [[nodiscard]] std::expected<bool, std::string> remove_file(const std::filesystem::path& path) const;

    // Writes the contents of the open file `source`, saved from the file `saved_file`,
    // to `path`. Into the regular file there, in place (its links and owner kept), only
    // when it is that very file, or, with no file recorded, when it has no other link;
    // else into a new file renamed into place, so that nothing another link leads to
    // (a file outside the workspace) is written. The new file takes the place of a
    // regular file, FIFO, socket or empty directory. Missing directories on the way are
    // created. `mode`, when given, becomes the file's permission bits. The reason when
    // it is not written.
    [[nodiscard]] std::expected<void, std::string> restore_file(
        const std::filesystem::path& path, int source, std::optional<mode_t> mode,
        std::optional<InodeId> saved_file) const;

private:
    // The open directory that holds a path's last component, and that component.
    struct Place {
        platform::UniqueFd dir;
        std::string name;
    };
    // Why a path was not reached; `missing` when a directory on the way does not exist.
    struct Refusal {
        std::string reason;
        bool missing = false;
    };

    // The components of `path` below the workspace; refused outside it.
    std::expected<std::vector<std::string>, Refusal> components(std::string_view path) const;
    // Walks to the directory holding `path`'s last component, creating missing
    // directories when `create` is set.
    std::expected<Place, Refusal> locate(const std::filesystem::path& path, bool create) const;

    platform::UniqueFd root_;
    std::string open_failure_;           // why the workspace could not be opened
    std::vector<std::string> prefixes_;  // the workspace's texts, without a final "/"
};

}  // namespace tools::backup
