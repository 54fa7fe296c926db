/*
 * Finds skills by walking a fixed list of directories, taking each directory's entries in sorted
 * name order and turning each entry into a candidate file. In a skills directory, each
 * subdirectory is a candidate through its SKILL.md. In a commands directory, each .md file is a
 * candidate itself, named by its file name without the extension. discover_skills_with_mode reads
 * only each candidate's front-matter prefix and keeps the first skill for each name, while
 * get_skill reads each file whole and stops at the first match. walk_candidates is the loop both
 * share, and it keeps no state between calls.
 */
#include "skills/discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/file_contents.h"
#include "platform/unicode.h"
#include "skills/front_matter.h"

namespace skills {
namespace {

namespace fs = std::filesystem;

// A directory to search and how.
struct SearchDir {
    fs::path dir;
    SkillSource source;
    bool commands;
};

std::vector<SearchDir> search_order(const SkillDiscoveryOptions& options) {
    std::vector<SearchDir> order;
    // Without a place of the user's own, there are no user skills.
    const std::optional<fs::path> user_dir =
        options.user_dir ? std::optional<fs::path>(*options.user_dir) : default_user_skills_dir();
    if (user_dir) order.push_back({*user_dir, SkillSource::User, false});
    if (options.project_dir) order.push_back({*options.project_dir, SkillSource::Project, false});
    // Extra directories are always searched as agent skills. Commands directories come last, each
    // with its own source.
    for (const std::string& dir : options.extra_dirs) order.push_back({dir, SkillSource::Agent, false});
    for (const CommandsDir& dir : options.commands_dirs) order.push_back({dir.dir, dir.source, true});
    return order;
}

std::string name_text(const fs::path& entry) {
    // Lossy decoding gives every entry a text name even when its bytes are not UTF-8. That name
    // serves both as the fallback skill name and as the sort key.
    return platform::decode_utf8_lossy(entry.filename().native());
}

// The entry's own type (links not followed), or none when it cannot be read.
std::optional<mode_t> own_type(const fs::path& entry) {
    struct stat status {};
    // lstat rather than stat, so a symbolic link to a directory is not taken as a skill directory.
    if (::lstat(entry.c_str(), &status) != 0) return std::nullopt;
    return status.st_mode & S_IFMT;
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
    auto text = platform::read_regular_file(path, kMaxSkillFileBytes);
    // A file that cannot be read, exceeds kMaxSkillFileBytes or is not valid UTF-8 gives none, and
    // get_skill passes it over.
    if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// A file of a commands directory: its fallback name, or none when its extension is not
// "md" in some letter case.
std::optional<std::string> command_fallback_name(const std::string& file_name) {
    const auto dot = file_name.rfind('.');
    // A name with no dot, or with only a leading dot such as ".md", has no extension and is
    // refused.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string extension = file_name.substr(dot + 1);
    // Only ASCII letters are lowered. So "NOTES.MD" is accepted, but its fallback name stays
    // "NOTES.MD", because the loop below strips only a lowercase suffix.
    std::ranges::transform(extension, extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (extension != "md") return std::nullopt;
    std::string_view name = file_name;
    while (name.ends_with(".md")) name.remove_suffix(3);
    return std::string(name);
}

// One candidate file of a directory, ready to be built.
struct Candidate {
    fs::path file;
    bool command_file = false;
    SkillBuild build;
};

// The candidate of one directory entry, or none when the entry is not one.
std::optional<Candidate> candidate_of(const fs::path& entry, const SearchDir& dir) {
    const std::optional<mode_t> type = own_type(entry);
    if (!type) return std::nullopt;
    Candidate candidate;
    candidate.build.source = dir.source;
    if (!dir.commands) {
        // In a skills directory only real subdirectories count. The file read is always their
        // SKILL.md, and the directory's name is the fallback name.
        if (*type != S_IFDIR) return std::nullopt;
        candidate.file = entry / "SKILL.md";
        candidate.build.fallback_name = name_text(entry);
    } else {
        // In a commands directory any entry that is not a directory is tried. Such files also
        // honour the disable-model-invocation key.
        if (*type == S_IFDIR) return std::nullopt;
        auto fallback = command_fallback_name(name_text(entry));
        if (!fallback) return std::nullopt;
        candidate.file = entry;
        candidate.command_file = true;
        candidate.build.fallback_name = std::move(*fallback);
        candidate.build.read_model_invocation_key = true;
    }
    candidate.build.file_path = candidate.file.native();
    return candidate;
}

// Calls `visit` with every candidate in search order until it returns false.
template <class Visit>
void walk_candidates(const SkillDiscoveryOptions& options, Visit&& visit) {
    for (const SearchDir& dir : search_order(options)) {
        const auto entries = read_sorted_entries(dir.dir);
        if (!entries) continue;
        for (const fs::path& entry : *entries) {
            auto candidate = candidate_of(entry, dir);
            // A false return from visit ends the whole walk, not just the current directory.
            if (candidate && !visit(std::move(*candidate))) return;
        }
    }
}

}  // namespace

SkillDiscoveryOptions resolve_options(const std::optional<platform::Json>& params) {
    SkillDiscoveryOptions options;
    // Missing or non-object params give default options, which still search the default user
    // directory.
    if (!params || !params->is_object()) return options;
    const auto string_of = [&params](const char* key) -> std::optional<std::string> {
        const auto found = params->find(key);
        if (found == params->end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    options.user_dir = string_of("user_dir");
    options.project_dir = string_of("project_dir");
    if (const auto extra = params->find("extra_dirs"); extra != params->end() && extra->is_array()) {
        for (const auto& dir : *extra) {
            if (dir.is_string()) options.extra_dirs.push_back(dir.get<std::string>());
        }
    }
    if (const auto commands = params->find("commands_dirs");
        commands != params->end() && commands->is_array()) {
        for (const auto& element : *commands) {
            if (!element.is_object()) continue;
            const auto dir = element.find("dir");
            if (dir == element.end() || !dir->is_string()) continue;
            const auto source_value = element.find("source");
            const std::string source =
                source_value != element.end() && source_value->is_string()
                    ? source_value->get<std::string>()
                    : std::string();
            // A source that is missing or anything other than "user" or "agent" becomes Project.
            options.commands_dirs.push_back(
                {dir->get<std::string>(), source == "user"    ? SkillSource::User
                                          : source == "agent" ? SkillSource::Agent
                                                              : SkillSource::Project});
        }
    }
    return options;
}

std::optional<std::vector<fs::path>> read_sorted_entries(const fs::path& dir) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return std::nullopt;
    std::vector<std::pair<std::string, fs::path>> named;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        named.emplace_back(name_text(it->path()), it->path());
        if (error) break;
    }
    if (error && !named.empty()) named.pop_back();
    // The sort compares the decoded names as bytes. Entries whose decoded names are equal keep
    // their directory order.
    std::ranges::stable_sort(named, {}, &std::pair<std::string, fs::path>::first);
    std::vector<fs::path> entries;
    for (auto& [name, path] : named) entries.push_back(std::move(path));
    return entries;
}

std::expected<std::string, platform::FileReadError> read_frontmatter_prefix(const fs::path& path) {
    const auto fd = platform::open_regular_file(path);
    if (!fd) return std::unexpected(fd.error());
    if (auto size = platform::file_size_within(fd->get(), kMaxSkillFileBytes); !size)
        return std::unexpected(size.error());
    std::string buffer;
    char chunk[4096];
    while (true) {
        // Each pass reads one 4096-byte chunk and decodes the whole buffer again, so the stop test
        // always sees all the text read so far.
        const ssize_t count = ::read(fd->get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0)
            return std::unexpected(
                platform::FileReadError{platform::FileReadError::Kind::os, errno});
        buffer.append(chunk, static_cast<std::size_t>(count));
        const std::string text = platform::decode_utf8_lossy(buffer);
        // For example, a first chunk opening with "# Title" stops at once because it lacks the
        // opening fence. A file opening with "---\n" keeps being read until a "\n---\n" line
        // appears or the limit is passed.
        const bool done = count == 0 || buffer.size() > 65535 || text.size() < 4 ||
                          !(text.starts_with("---\n") || text.starts_with("---\r\n")) ||
                          text.contains("\n---\n") || text.contains("\r\n---\r\n");
        if (done) return text;
    }
}

std::vector<Skill> discover_skills_with_mode(const SkillDiscoveryOptions& options,
                                             bool with_details) {
    std::vector<Skill> found;
    std::set<std::string> taken;
    walk_candidates(options, [&](Candidate candidate) {
        // A command file whose fallback name is invalid is skipped before it is read, even if its
        // front matter would give a valid name.
        if (candidate.command_file && !is_valid_skill_name(candidate.build.fallback_name)) {
            return true;
        }
        auto text = read_frontmatter_prefix(candidate.file);
        if (!text) return true;
        auto skill = build_skill_from_frontmatter_raw(*text, candidate.build, with_details);
        // insert fails for a name already taken, so only the first skill with each name in search
        // order is kept.
        if (skill && taken.insert(skill->name).second) found.push_back(std::move(*skill));
        return true;
    });
    return found;
}

std::optional<Skill> get_skill(const SkillDiscoveryOptions& options, const std::string& name) {
    std::optional<Skill> match;
    walk_candidates(options, [&](Candidate candidate) {
        // The whole file is read, not just the prefix, because the match carries its content.
        const auto text = read_utf8_file(candidate.file);
        if (!text) return true;
        candidate.build.include_content = true;
        auto skill = build_skill_from_raw(*text, candidate.build);
        if (skill && skill->name == name) match = std::move(skill);
        // Returning false once match is set stops the walk at the first skill with the asked name.
        // A file that builds under another name does not stop the walk.
        return !match;
    });
    return match;
}

}  // namespace skills
