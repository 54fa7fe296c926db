// The skill loader's parsing core: front matter, skill records, and the Python runtime
// sections of a skill's body. Pure functions; none fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "skills/skill.h"

namespace skills {

// A front matter value: text, "true"/"false", or a signed 64-bit decimal integer.
using FrontmatterValue = std::variant<std::string, bool, std::int64_t>;

struct ParsedFrontmatter {
    std::string body;
    std::map<std::string, FrontmatterValue> fields;
};

// Splits "---\n<key: value lines>\n---" from the body. A text that does not open with
// the fence line, or has no "\n---" after it, is all body (unchanged) with no fields.
ParsedFrontmatter parse_frontmatter(std::string_view text);

// How a skill is built from its file.
struct SkillBuild {
    std::string file_path;
    std::string fallback_name;  // the directory or file name
    SkillSource source = SkillSource::User;
    // "disable-model-invocation" stands in for a missing "disable-auto-invocation".
    bool read_model_invocation_key = false;
    bool include_content = false;
    bool include_python_runtime = false;
};

// The skill, or none when its name ("name" when that is text, else the fallback) fails
// `is_valid_skill_name`.
std::optional<Skill> build_skill_from_parsed(ParsedFrontmatter parsed, const SkillBuild& build);
// Parses a whole file and builds with the Python runtime included.
std::optional<Skill> build_skill_from_raw(std::string_view text, SkillBuild build);
// Parses a front matter prefix; `details` turns on both the content and the Python
// runtime.
std::optional<Skill> build_skill_from_frontmatter_raw(std::string_view text, SkillBuild build,
                                                      bool details);

// The "python_tools:" and "python_scripts:" sections of a body.
SkillPythonRuntime parse_python_runtime(std::string_view body);

// Trimmed, then leading and trailing double quotes removed, then single quotes.
std::string clean_scalar(std::string_view text);
// Key (trimmed) and cleaned value around the first ":", or none without one.
std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line);

// "skills" in the user's ".kestrune" directory (`platform::home_kestrune_dir`); none
// when there is no place of the user's own for it.
std::optional<std::filesystem::path> default_user_skills_dir();

}  // namespace skills
