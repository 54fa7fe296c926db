/*
 * Builds the JSON forms of a skill: the runtime object always carries both arrays, empty ones
 * included, and the skill object nests that object under "python_runtime" with the source written
 * by name.
 */
#include "skills/skill_json.h"

#include <nlohmann/json.hpp>

namespace skills {

platform::Json skill_python_runtime_json(const Skill& skill) {
    platform::Json scripts = platform::Json::array();
    for (const SkillPythonScript& script : skill.python_runtime.scripts) {
        scripts.push_back({{"name", script.name},
                           {"path", script.path},
                           {"requirements", script.requirements}});
    }
    platform::Json tools = platform::Json::array();
    for (const SkillPythonTool& tool : skill.python_runtime.tools) {
        tools.push_back({{"executable", tool.executable}, {"package", tool.package}});
    }
    return {{"scripts", std::move(scripts)}, {"tools", std::move(tools)}};
}

platform::Json skill_json(const Skill& skill, bool with_content) {
    platform::Json out = {{"description", skill.description},
                          {"disable_auto_invocation", skill.disable_auto_invocation},
                          {"file_path", skill.file_path},
                          {"name", skill.name},
                          {"python_runtime", skill_python_runtime_json(skill)},
                          {"source", skill_source_name(skill.source)}};
    // Callers that pass false get no "content" key at all rather than an empty string, which lets
    // the same builder serve replies with and without the body.
    if (with_content) out["content"] = skill.content;
    return out;
}

}  // namespace skills
