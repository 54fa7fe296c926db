// The JSON forms of a skill in the skills.* replies.
#pragma once

#include "platform/json.h"
#include "skills/skill.h"

namespace skills {

// {"scripts": [{"name", "path", "requirements"}], "tools": [{"executable", "package"}]};
// both arrays always present.
platform::Json skill_python_runtime_json(const Skill& skill);

// {"content"?, "description", "disable_auto_invocation", "file_path", "name",
//  "python_runtime", "source"}; "content" only with `with_content`.
platform::Json skill_json(const Skill& skill, bool with_content);

}  // namespace skills
