// A skill: a Markdown file with front matter, found in a skill directory ("SKILL.md")
// or a commands directory ("<name>.md").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skills {

// Where a skill was found; written "user", "project", "agent".
enum class SkillSource { User, Project, Agent };
std::string_view skill_source_name(SkillSource source);

struct SkillPythonTool {
    std::string package;
    std::string executable;  // the package when not given
};

struct SkillPythonScript {
    std::string name;
    std::string path;
    std::vector<std::string> requirements;
};

// The Python tools and scripts a skill's body declares.
struct SkillPythonRuntime {
    std::vector<SkillPythonTool> tools;
    std::vector<SkillPythonScript> scripts;
};

struct Skill {
    std::string name;  // satisfies `is_valid_skill_name`
    std::string description;
    std::string file_path;  // invalid UTF-8 replaced
    std::string content;    // the body, when asked for
    SkillSource source = SkillSource::User;
    bool disable_auto_invocation = false;
    SkillPythonRuntime python_runtime;
};

// Non-empty; only a-z, 0-9 and "-"; first and last a letter or digit; no "--".
bool is_valid_skill_name(std::string_view name);

}  // namespace skills
