#include "tools/backup/workspace_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace tools::backup {
namespace {

constexpr std::array<std::string_view, 13> kSkippedDirs = {
    ".git",   "node_modules", "target", "dist",    "build",       ".tox",        ".turbo",
    ".venv",  ".next",        ".nuxt",  ".output", "__pycache__", ".mypy_cache",
};

constexpr std::array<std::string_view, 79> kTrackedExtensions = {
    "rs",     "ts",   "tsx",  "js",         "jsx",  "mjs",     "cjs",  "py",    "go",
    "java",   "c",    "h",    "cpp",        "hpp",  "cs",      "rb",   "php",   "swift",
    "kt",     "scala", "lua", "r",          "pl",   "ex",      "exs",  "zig",   "nim",
    "dart",   "sh",   "bash", "zsh",        "fish", "bat",     "ps1",  "json",  "toml",
    "yml",    "yaml", "xml",  "env",        "ini",  "conf",    "cfg",  "properties", "lock",
    "editorconfig", "md", "txt", "rst",     "adoc", "tex",     "pdf",  "doc",   "docx",
    "xls",    "xlsx", "ppt",  "pptx",       "csv",  "tsv",     "html", "htm",   "css",
    "scss",   "sass", "less", "vue",        "svelte", "sql",   "graphql", "proto", "hbs",
    "ejs",    "pug",  "jinja", "j2",        "tf",   "hcl",     "ipynb",
};

// Whole file names that are tracked whatever their extension; the last three are
// ordinary build files.
constexpr std::array<std::string_view, 23> kTrackedNames = {
    ".env",          ".env.local",      ".env.development", ".env.production", ".npmrc",
    ".nvmrc",        ".babelrc",        ".eslintrc",        ".prettierrc",     ".editorconfig",
    ".gitignore",    ".gitattributes",  ".gitmodules",      ".dockerignore",   ".ruby-version",
    ".python-version", ".tool-versions", "Gemfile",         "Procfile",        "Dockerfile",
    "Makefile",      "Rakefile",        "Jenkinsfile",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

bool is_tracked_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        const std::string_view extension = name.substr(dot + 1);
        if (platform::is_valid_utf8(extension) &&
            contains(kTrackedExtensions, platform::ascii_lowercase(extension))) {
            return true;
        }
    }
    return contains(kTrackedNames, name);
}

// The last component of `root` with trailing separators ignored ("/x/build/" gives
// "build").
std::string root_name(const std::filesystem::path& root) {
    std::string text = root.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text).filename().native();
}

using Visit = std::function<void(const WalkedFile&)>;

// Walks directories through descriptors opened relative to their parents, keeping the
// reported path of the current entry in one buffer.
class TrackedFileWalk {
public:
    TrackedFileWalk(const std::filesystem::path& prefix, const Visit& visit)
        : path_(prefix.native()), visit_(visit) {}

    // Walks the open directory `dir_fd` (taken over).
    void walk(int dir_fd) {
        DIR* dir = ::fdopendir(dir_fd);
        if (dir == nullptr) {
            ::close(dir_fd);
            return;
        }
        const std::size_t base = path_.size();
        const bool joined = base > 0 && path_.back() != '/';
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            if ((type == DT_REG && !is_tracked_name(name)) || (type == DT_DIR && should_skip_dir(name)))
                continue;
            struct stat info {};
            if (type == DT_UNKNOWN || type == DT_REG) {
                if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (joined) path_ += '/';
            path_ += name;
            if (type == DT_DIR && !should_skip_dir(name)) {
                const int child = ::openat(::dirfd(dir), entry->d_name,
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0) walk(child);
            } else if (type == DT_REG && is_tracked_name(name)) {
                visit_(WalkedFile{::dirfd(dir), entry->d_name, path_, info});
            }
            path_.resize(base);
        }
        ::closedir(dir);
    }

private:
    std::string path_;
    const Visit& visit_;
};

// A rewrite that keeps the size and sets the modification time back still moves the
// change time; a file replaced by another has another inode.
bool differs(const SnapshotEntry& entry, const struct stat& info) {
    return FileIdentity::of(info) != entry.identity;
}

}  // namespace

bool should_skip_dir(std::string_view name) { return contains(kSkippedDirs, name); }

bool is_tracked_file(const std::filesystem::path& path) {
    return is_tracked_name(path.filename().native());
}

void walk_tracked_files(const std::filesystem::path& root, const std::filesystem::path& prefix,
                        const Visit& visit) {
    if (should_skip_dir(root_name(root))) return;
    const int dir_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) TrackedFileWalk(prefix, visit).walk(dir_fd);
}

std::map<PathKey, SnapshotEntry> scan_and_stage_workspace(const std::filesystem::path& root,
                                                          SnapshotCopies::Round& copies,
                                                          const std::set<PathKey>& already_saved) {
    std::map<PathKey, SnapshotEntry> files;
    std::size_t walked = 0;
    walk_tracked_files(root, canonicalize_or_normalize(root), [&](const WalkedFile& file) {
        PathKey key{file.path};
        SnapshotEntry entry{file.path, FileIdentity::of(file.info), walked++, nullptr};
        if (already_saved.contains(key)) {
            copies.keep(file.path);
        } else if ((entry.copy = copies.copy_of(file.path, file.dir_fd, file.name, file.info))) {
            // The entry describes the contents copied, which a rewrite between the walk's
            // look and the copy may have changed.
            entry.identity = entry.copy->source();
        }
        files.insert_or_assign(std::move(key), std::move(entry));
    });
    copies.finish();
    return files;
}

WorkspaceDiff diff_workspace(const std::filesystem::path& root,
                             const std::map<PathKey, SnapshotEntry>& files) {
    // The snapshot's files in key order (which is their keys' byte order), what the walk
    // finds of each, and their positions in the order the snapshot's walk met them.
    enum class Seen : unsigned char { no, unchanged, changed };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::pair<std::string_view, const SnapshotEntry*>> entries;
    entries.reserve(files.size());
    std::vector<std::size_t> by_walk;
    for (const auto& [key, entry] : files) {
        if (entry.walk_index >= by_walk.size()) by_walk.resize(entry.walk_index + 1, kNone);
        by_walk[entry.walk_index] = entries.size();
        entries.emplace_back(key.text, &entry);
    }
    std::vector<Seen> seen(entries.size(), Seen::no);

    // The position of `key`: the next in walk order when it is that one, else found
    // by key (and the walk order followed on from there); kNone when absent.
    std::size_t next_walked = 0;
    const auto position = [&](std::string_view key) {
        while (next_walked < by_walk.size() && by_walk[next_walked] == kNone) ++next_walked;
        if (next_walked < by_walk.size() && entries[by_walk[next_walked]].first == key)
            return by_walk[next_walked++];
        const auto found = std::ranges::lower_bound(entries, key, {}, [](const auto& item) {
            return item.first;
        });
        if (found == entries.end() || found->first != key) return kNone;
        next_walked = found->second->walk_index + 1;
        return static_cast<std::size_t>(found - entries.begin());
    };

    WorkspaceDiff diff;
    walk_tracked_files(root, canonicalize_or_normalize(root), [&](const WalkedFile& file) {
        const std::size_t at = position(file.path);
        if (at == kNone) {
            diff.created.emplace_back(file.path);
        } else {
            seen[at] = differs(*entries[at].second, file.info) ? Seen::changed : Seen::unchanged;
        }
    });
    // A file the walk did not meet is looked up by its path (links followed): it may be
    // gone, or now be reached through a link.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SnapshotEntry& entry = *entries[i].second;
        if (!entry.staged()) continue;
        if (seen[i] == Seen::no) {
            struct stat info {};
            if (::stat(entry.path.c_str(), &info) != 0) {
                diff.deleted.push_back({entry.path, copy_name(entry.path), entry.copy});
                continue;
            }
            seen[i] = differs(entry, info) ? Seen::changed : Seen::unchanged;
        }
        if (seen[i] == Seen::changed)
            diff.modified.push_back({entry.path, copy_name(entry.path), entry.copy});
    }
    return diff;
}

}  // namespace tools::backup
