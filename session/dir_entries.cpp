/*
 * Lists a directory with opendir and readdir and marks each entry as a regular file, a directory
 * or neither, falling back to lstat when the file system reports no type.
 */
#include "session/dir_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace session {

std::expected<std::vector<DirEntry>, int> list_dir_entries(const std::filesystem::path& dir) {
    // closedir runs on every return path, including errors.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
    std::vector<DirEntry> entries;
    if (!listing) {
        if (errno == ENOENT) return entries;
        return std::unexpected(errno);
    }
    while (true) {
        // A null readdir result means either the end of the listing or a failure; only an errno
        // set by the call tells them apart, so it is cleared first.
        errno = 0;
        const dirent* entry = readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(errno);
            return entries;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (lstat((dir / name).c_str(), &status) != 0) {
                if (errno == ENOENT) continue;  // renamed or removed since it was read
                return std::unexpected(errno);
            }
            // lstat does not follow links, so a link stays neither file nor directory. Any other
            // kind, such as a socket, is recorded as a link, which also marks it as neither.
            type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_LNK;
        }
        entries.push_back({std::string(name), type == DT_REG, type == DT_DIR});
    }
}

}  // namespace session
