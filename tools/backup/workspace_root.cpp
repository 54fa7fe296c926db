#include "tools/backup/workspace_root.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/os_error.h"
#include "tools/backup/path_hash.h"
#include "tools/backup/private_files.h"

namespace tools::backup {
namespace {

constexpr std::string_view kSymbolicLink = "is a symbolic link";

std::string without_final_separators(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// The type of `name` in `dir` (links not followed); 0 when it cannot be read.
mode_t type_of(int dir, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? info.st_mode & S_IFMT
                                                                          : 0;
}

// Opens the directory `name` of `dir` without following a link; when `create` is set,
// a missing one is made first (mode 0777 less the umask, as any new directory). The
// errno when it cannot be opened.
std::expected<platform::UniqueFd, int> open_directory(int dir, const std::string& name, bool create) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::UniqueFd child(
            ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.valid()) return child;
        if (errno != ENOENT || !create) return std::unexpected(errno);
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(ENOENT);
}

// Removes the directory `name` of `dir` when it is empty, to make room for a file.
std::expected<void, std::string> remove_empty_directory(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    if (errno == ENOTEMPTY || errno == EEXIST)
        return std::unexpected(std::string("is a directory that is not empty"));
    return std::unexpected(platform::os_error_text(errno));
}

// Whether the regular file `info` is the one a copy was saved from, so that writing it
// in place changes nothing else: the recorded file, or, with none recorded (an older
// manifest), a file with no other link.
bool is_saved_file(const struct stat& info, const std::optional<InodeId>& saved_file) {
    if (!S_ISREG(info.st_mode)) return false;
    if (!saved_file) return info.st_nlink == 1;
    return *saved_file == InodeId{static_cast<std::uint64_t>(info.st_dev),
                                  static_cast<std::uint64_t>(info.st_ino)};
}

// The file `name` of `dir` opened for writing and emptied when it is the saved file
// (checked again on the open descriptor); none when a new file must take its place.
std::expected<std::optional<platform::UniqueFd>, std::string> open_in_place(
    int dir, const std::string& name, const std::optional<InodeId>& saved_file) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(platform::os_error_text(errno));
    }
    if (S_ISLNK(info.st_mode)) return std::unexpected(std::string(kSymbolicLink));
    if (!is_saved_file(info, saved_file)) return std::nullopt;
    platform::UniqueFd out(
        ::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!out.valid()) {
        if (errno == ELOOP) return std::unexpected(std::string(kSymbolicLink));
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(platform::os_error_text(errno));
    }
    if (::fstat(out.get(), &info) != 0) return std::unexpected(platform::os_error_text(errno));
    if (!is_saved_file(info, saved_file)) return std::nullopt;  // replaced meanwhile
    if (::ftruncate(out.get(), 0) != 0) return std::unexpected(platform::os_error_text(errno));
    return out;
}

// Fills the open file `out` from `source` and gives it `mode`.
std::expected<void, std::string> fill(int out, int source, std::optional<mode_t> mode) {
    if (const int failure = copy_contents(source, out); failure != 0)
        return std::unexpected(platform::os_error_text(failure));
    if (mode && ::fchmod(out, *mode) != 0)
        return std::unexpected("contents restored, mode not: " + platform::os_error_text(errno));
    return {};
}

// Writes `source` to a new file (`mode`, or 0666 less the umask) in `dir` and renames
// it to `name`, over a regular file, FIFO, socket or device there; an empty directory
// there is removed first. The new file is removed again on failure.
std::expected<void, std::string> replace_by_new_file(int dir, const std::string& name, int source,
                                                     std::optional<mode_t> mode) {
    static std::atomic<unsigned> sequence{0};
    if (type_of(dir, name) == S_IFDIR) {
        if (auto cleared = remove_empty_directory(dir, name); !cleared) return cleared;
    }
    const std::string temp = fmt::format(".kestrune-restore.{}.{}", ::getpid(), sequence++);
    platform::UniqueFd out(::openat(dir, temp.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    mode.value_or(0666)));
    if (!out.valid()) return std::unexpected(platform::os_error_text(errno));
    auto filled = fill(out.get(), source, mode);
    if (filled && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        filled = std::unexpected(platform::os_error_text(errno));
    if (!filled) ::unlinkat(dir, temp.c_str(), 0);
    return filled;
}

}  // namespace

WorkspaceRoot::WorkspaceRoot(const std::filesystem::path& workspace) {
    const std::filesystem::path canonical = canonicalize_or_normalize(workspace);
    root_ = platform::UniqueFd(::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_.valid()) open_failure_ = "the workspace cannot be opened: " + platform::os_error_text(errno);
    prefixes_ = {without_final_separators(canonical.native()),
                 without_final_separators(workspace.lexically_normal().native())};
}

std::expected<std::vector<std::string>, WorkspaceRoot::Refusal> WorkspaceRoot::components(
    std::string_view path) const {
    for (const std::string& prefix : prefixes_) {
        if (!path.starts_with(prefix) || path.substr(prefix.size(), 1) != "/") continue;
        std::vector<std::string> parts;
        std::size_t start = prefix.size() + 1;
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string_view part = path.substr(start, end - start);
            if (part == "..") break;
            if (!part.empty() && part != ".") parts.emplace_back(part);
            start = end + 1;
        }
        if (start > path.size() && !parts.empty()) return parts;
    }
    return std::unexpected(Refusal{"outside the workspace"});
}

std::expected<WorkspaceRoot::Place, WorkspaceRoot::Refusal> WorkspaceRoot::locate(
    const std::filesystem::path& path, bool create) const {
    if (!root_.valid()) return std::unexpected(Refusal{open_failure_});
    auto parts = components(path.native());
    if (!parts) return std::unexpected(std::move(parts.error()));
    platform::UniqueFd dir(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (!dir.valid()) return std::unexpected(Refusal{platform::os_error_text(errno)});
    std::string walked;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const std::string& name = (*parts)[i];
        walked += walked.empty() ? name : "/" + name;
        auto child = open_directory(dir.get(), name, create);
        if (!child) {
            const mode_t type = type_of(dir.get(), name);
            if (type == S_IFLNK)
                return std::unexpected(Refusal{"passes through a symbolic link at " + walked});
            if (type != 0 && type != S_IFDIR)
                return std::unexpected(Refusal{walked + " is not a directory"});
            return std::unexpected(
                Refusal{platform::os_error_text(child.error()), child.error() == ENOENT});
        }
        dir = std::move(*child);
    }
    return Place{std::move(dir), std::move(parts->back())};
}

std::expected<bool, std::string> WorkspaceRoot::remove_file(const std::filesystem::path& path) const {
    auto place = locate(path, false);
    if (!place) {
        if (place.error().missing) return false;
        return std::unexpected(std::move(place.error().reason));
    }
    const int dir = place->dir.get();
    const std::string& name = place->name;
    switch (type_of(dir, name)) {
        case 0: return false;
        case S_IFLNK: return std::unexpected(std::string(kSymbolicLink));
        case S_IFDIR: return std::unexpected(std::string("is a directory"));
        default: break;
    }
    if (::unlinkat(dir, name.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(platform::os_error_text(errno));
}

std::expected<void, std::string> WorkspaceRoot::restore_file(
    const std::filesystem::path& path, int source, std::optional<mode_t> mode,
    std::optional<InodeId> saved_file) const {
    auto place = locate(path, true);
    if (!place) return std::unexpected(std::move(place.error().reason));
    auto in_place = open_in_place(place->dir.get(), place->name, saved_file);
    if (!in_place) return std::unexpected(std::move(in_place.error()));
    if (*in_place) return fill((*in_place)->get(), source, mode);
    return replace_by_new_file(place->dir.get(), place->name, source, mode);
}

}  // namespace tools::backup
