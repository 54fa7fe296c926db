// Skill discovery: the skill and commands directories searched in a fixed order.
//
// Nothing about the file system is an error here: directories that cannot be listed
// and entries that cannot be read, have invalid names or repeat a name are passed
// over. No state survives a call; two calls may see different files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_contents.h"
#include "platform/json.h"
#include "skills/skill.h"

namespace skills {

struct CommandsDir {
    std::string dir;
    SkillSource source = SkillSource::Project;
};

struct SkillDiscoveryOptions {
    std::vector<std::string> extra_dirs;
    std::vector<CommandsDir> commands_dirs;
    std::optional<std::string> user_dir;
    std::optional<std::string> project_dir;
};

// The options of a request's params: "extra_dirs" (string elements), "commands_dirs"
// (objects with a string "dir"; "source" "user" or "agent", anything else project),
// "user_dir" and "project_dir" (strings). Anything else gives the field's empty value.
SkillDiscoveryOptions resolve_options(const std::optional<platform::Json>& params);

// The entries of `dir` sorted by name in byte order (invalid UTF-8 replaced), or none
// when it cannot be listed. A read error ends the listing with what was read.
std::optional<std::vector<std::filesystem::path>> read_sorted_entries(const std::filesystem::path& dir);

// The largest skill or command file that is read; a larger one is passed over.
inline constexpr std::uint64_t kMaxSkillFileBytes = std::uint64_t{4} << 20;

// What discovery reads of a file: 4096-byte chunks until the end, more than 65535
// bytes, a text shorter than 4 bytes or not opening with the fence, or a closing fence
// seen. Invalid UTF-8 replaced. Fails, reading nothing, for what is not a regular file
// and for a file over kMaxSkillFileBytes.
[[nodiscard]] std::expected<std::string, platform::FileReadError> read_frontmatter_prefix(
    const std::filesystem::path& path);

// Every skill in search order (user directory, project directory, extra directories,
// commands directories); the first to claim a name keeps it. With `with_details` each
// skill carries its content and Python runtime.
std::vector<Skill> discover_skills_with_mode(const SkillDiscoveryOptions& options,
                                             bool with_details);

// The first skill named `name` in search order, read whole with its content.
std::optional<Skill> get_skill(const SkillDiscoveryOptions& options, const std::string& name);

}  // namespace skills
