/*
 * Names each skill source for output and checks skill names against the rule of lowercase letters,
 * digits and single hyphens.
 */
#include "skills/skill.h"

namespace skills {

std::string_view skill_source_name(SkillSource source) {
    switch (source) {
        case SkillSource::User: return "user";
        case SkillSource::Project: return "project";
        case SkillSource::Agent: return "agent";
    }
    // Reached only for a value outside the three enumerators, which is written as "user".
    return "user";
}

bool is_valid_skill_name(std::string_view name) {
    const auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (name.empty() || !alphanumeric(name.front()) || !alphanumeric(name.back())) return false;
    if (name.contains("--")) return false;
    for (const char c : name) {
        if (!alphanumeric(c) && c != '-') return false;
    }
    return true;
}

}  // namespace skills
