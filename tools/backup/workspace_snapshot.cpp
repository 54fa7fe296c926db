#include "tools/backup/workspace_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "platform/unicode.h"
#include "tools/backup/private_files.h"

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

// The last component of `root` with trailing separators ignored ("/x/build/" gives
// "build").
std::string root_name(const std::filesystem::path& root) {
    std::string text = root.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::filesystem::path(text).filename().native();
}

using Visit = std::function<void(const std::filesystem::path&, const struct stat&)>;

// Walks the open directory `dir_fd` (taken over), whose entries are reported below
// `prefix`.
void walk_directory(int dir_fd, const std::filesystem::path& prefix, const Visit& visit) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        struct stat info {};
        bool have_info = false;
        if (type == DT_UNKNOWN || type == DT_REG) {
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            have_info = true;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (should_skip_dir(name)) continue;
            const int child = ::openat(::dirfd(dir), entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walk_directory(child, prefix / name, visit);
        } else if (type == DT_REG && have_info) {
            std::filesystem::path file = prefix / name;
            if (is_tracked_file(file)) visit(file, info);
        }
    }
    ::closedir(dir);
}

}  // namespace

bool should_skip_dir(std::string_view name) { return contains(kSkippedDirs, name); }

bool is_tracked_file(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        const std::string_view extension = std::string_view(name).substr(dot + 1);
        if (platform::is_valid_utf8(extension) &&
            contains(kTrackedExtensions, platform::ascii_lowercase(extension))) {
            return true;
        }
    }
    return contains(kTrackedNames, name);
}

void walk_tracked_files(const std::filesystem::path& root, const std::filesystem::path& prefix,
                        const Visit& visit) {
    if (should_skip_dir(root_name(root))) return;
    const int dir_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) walk_directory(dir_fd, prefix, visit);
}

std::map<PathKey, SnapshotEntry> scan_and_stage_workspace(const std::filesystem::path& root,
                                                          const std::filesystem::path& staging_dir,
                                                          const std::set<PathKey>& already_saved) {
    std::map<PathKey, SnapshotEntry> files;
    walk_tracked_files(root, canonicalize_or_normalize(root),
                       [&](const std::filesystem::path& file, const struct stat& info) {
                           SnapshotEntry entry{file, info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                                               static_cast<std::uint64_t>(info.st_size), false};
                           PathKey key = path_key(file);
                           if (!already_saved.contains(key)) {
                               entry.staged = copy_private(file, staging_dir / copy_name(file))
                                                  .has_value();
                           }
                           files.insert_or_assign(std::move(key), std::move(entry));
                       });
    return files;
}

WorkspaceDiff diff_workspace(const std::filesystem::path& root,
                             const std::map<PathKey, SnapshotEntry>& files) {
    WorkspaceDiff diff;
    for (const auto& [key, entry] : files) {
        if (!entry.staged) continue;
        struct stat info {};
        if (::stat(entry.path.c_str(), &info) != 0) {
            diff.deleted.emplace_back(entry.path, copy_name(entry.path));
        } else if (info.st_mtim.tv_sec != entry.modified_seconds ||
                   info.st_mtim.tv_nsec != entry.modified_nanoseconds ||
                   static_cast<std::uint64_t>(info.st_size) != entry.size) {
            diff.modified.emplace_back(entry.path, copy_name(entry.path));
        }
    }
    walk_tracked_files(root, canonicalize_or_normalize(root),
                       [&](const std::filesystem::path& file, const struct stat&) {
                           if (!files.contains(path_key(file))) diff.created.push_back(file);
                       });
    return diff;
}

}  // namespace tools::backup
