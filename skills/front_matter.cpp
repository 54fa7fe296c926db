/*
 * Parses a skill file's front matter and builds a Skill from it. parse_frontmatter separates an
 * opening "---" fence block from the body and reads each block line as key: value, converting
 * values to bool, integer or string. build_skill_from_parsed takes the name, description and
 * invocation flag from those fields, falling back to the caller's name. The body may also list
 * Python tools and scripts, which PythonRuntimeReader reads line by line as a small state machine
 * over python_tools: and python_scripts: sections. build_skill_from_raw always includes that
 * runtime, while build_skill_from_frontmatter_raw includes it and the content only on request.
 */
#include "skills/front_matter.h"

#include <charconv>

#include "platform/home_dir.h"
#include "platform/unicode.h"

namespace skills {
namespace {

std::string_view trim(std::string_view text) { return platform::trim_white_space(text); }

// The lines of `text` split at "\n", each without a final "\r".
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    while (true) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // "\n" and "\r\n" endings give the same line. A text ending in a line feed gives a final
        // empty line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        visit(line);
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

std::optional<std::int64_t> parse_integer(std::string_view value) {
    // A leading plus is allowed here because from_chars refuses it, but "+-5" is refused rather
    // than read as -5.
    if (value.starts_with('+')) {
        value.remove_prefix(1);
        if (value.starts_with('-')) return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole value must be consumed, so "12px" stops early and falls through to a string.
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return number;
}

FrontmatterValue convert_value(std::string_view value) {
    if (value == "true") return true;
    if (value == "false") return false;
    // true, false and integers are tried before quotes are stripped, so a value written "42" with
    // its quotes stays the string 42.
    if (auto number = parse_integer(value)) return *number;
    if (value.size() >= 2 && value.starts_with('"') && value.ends_with('"')) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

bool is_blank(const std::string& text) { return platform::is_blank(text); }

template <class T>
const T* field_as(const ParsedFrontmatter& parsed, const std::string& key) {
    const auto found = parsed.fields.find(key);
    // A missing key and a value of another type both give null, so a description written as a
    // number is ignored.
    return found == parsed.fields.end() ? nullptr : std::get_if<T>(&found->second);
}

bool flag(const ParsedFrontmatter& parsed, const std::string& key) {
    const bool* value = field_as<bool>(parsed, key);
    // Only a boolean true counts; yes or 1 stays false.
    return value != nullptr && *value;
}

// The state of the body grammar while it walks the lines.
class PythonRuntimeReader {
public:
    void line(std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty() || line.starts_with('#')) return;
        // A section header closes any open tool and script and leaves list mode. Lines before the
        // first header are ignored.
        if (line == "python_tools:" || line == "python_scripts:") {
            finish_tool();
            finish_script();
            section_ = line == "python_tools:" ? Section::Tools : Section::Scripts;
            list_mode_ = false;
            return;
        }
        if (section_ == Section::Tools) tools_line(line);
        if (section_ == Section::Scripts) scripts_line(line);
    }

    SkillPythonRuntime finish() && {
        finish_tool();
        finish_script();
        return std::move(runtime_);
    }

private:
    enum class Section { None, Tools, Scripts };

    void tools_line(std::string_view line) {
        // A "- " item starts a new tool. Key lines that follow without a dash add to the same
        // tool.
        if (line.starts_with("- ")) {
            finish_tool();
            tool_ = SkillPythonTool{};
            line.remove_prefix(2);
        }
        auto pair = parse_key_value(line);
        if (!pair) return;
        if (!tool_) tool_ = SkillPythonTool{};
        const auto& [key, value] = *pair;
        if (key == "package") tool_->package = value;
        // name is an alias of executable, and the later of the two lines wins.
        if (key == "executable" || key == "name") tool_->executable = value;
    }

    void scripts_line(std::string_view line) {
        if (line.starts_with("- ")) {
            // Inside a requirements: block, dash lines are items of the current script rather than
            // new scripts. Any key line ends the block.
            if (list_mode_) {
                if (script_) script_->requirements.push_back(clean_scalar(line.substr(2)));
                return;
            }
            finish_script();
            script_ = SkillPythonScript{};
            line.remove_prefix(2);
        }
        if (line == "requirements:") {
            list_mode_ = true;
            return;
        }
        auto pair = parse_key_value(line);
        if (!pair) return;
        if (!script_) script_ = SkillPythonScript{};
        const auto& [key, value] = *pair;
        // An inline requirements value replaces any list read so far. It is either a bracketed
        // list or one item.
        if (key == "requirements") script_->requirements = requirement_list(value);
        if (key == "name") script_->name = value;
        if (key == "path") script_->path = value;
        list_mode_ = false;
    }

    static std::vector<std::string> requirement_list(std::string_view value) {
        value = trim(value);
        // Example: "[a, 'b', ]" gives a and b, and the empty item after the last comma is dropped.
        // Without brackets the whole value is one item, even when it is empty.
        if (!(value.starts_with('[') && value.ends_with(']') && value.size() >= 2)) {
            return {clean_scalar(value)};
        }
        std::vector<std::string> list;
        std::string_view inner = value.substr(1, value.size() - 2);
        while (true) {
            const auto comma = inner.find(',');
            std::string item = clean_scalar(inner.substr(0, comma));
            if (!item.empty()) list.push_back(std::move(item));
            if (comma == std::string_view::npos) return list;
            inner.remove_prefix(comma + 1);
        }
    }

    void finish_tool() {
        if (tool_ && !is_blank(tool_->package)) {
            // A tool needs a package. Without an executable it is named after the package.
            if (is_blank(tool_->executable)) tool_->executable = tool_->package;
            runtime_.tools.push_back(std::move(*tool_));
        }
        tool_.reset();
    }

    void finish_script() {
        // A script without both a name and a path is dropped.
        if (script_ && !is_blank(script_->name) && !is_blank(script_->path)) {
            runtime_.scripts.push_back(std::move(*script_));
        }
        script_.reset();
    }

    Section section_ = Section::None;
    std::optional<SkillPythonTool> tool_;
    std::optional<SkillPythonScript> script_;
    bool list_mode_ = false;
    SkillPythonRuntime runtime_;
};

}  // namespace

ParsedFrontmatter parse_frontmatter(std::string_view text) {
    ParsedFrontmatter parsed;
    std::string_view rest;
    if (text.starts_with("---\n")) {
        rest = text.substr(4);
    } else if (text.starts_with("---\r\n")) {
        rest = text.substr(5);
    } else {
        parsed.body = text;
        return parsed;
    }
    // The closing fence is the first "\n---" after the opening one. So a line such as "----" also
    // closes it, and the rest of that line is kept as body.
    const auto fence = rest.find("\n---");
    if (fence == std::string_view::npos) {
        parsed.body = text;
        return parsed;
    }
    std::string_view after = rest.substr(fence + 4);
    if (after.starts_with("\r\n")) {
        after.remove_prefix(2);
    } else if (after.starts_with('\n')) {
        after.remove_prefix(1);
    }
    parsed.body = trim(after);
    // Lines without a colon are skipped, and a repeated key keeps its last value. A line is split
    // at its first colon only, so "a: b: c" gives key a and value "b: c".
    for_each_line(rest.substr(0, fence), [&parsed](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        parsed.fields.insert_or_assign(std::string(trim(line.substr(0, colon))),
                                       convert_value(trim(line.substr(colon + 1))));
    });
    return parsed;
}

std::optional<Skill> build_skill_from_parsed(ParsedFrontmatter parsed, const SkillBuild& build) {
    Skill skill;
    const std::string* name = field_as<std::string>(parsed, "name");
    // A name field that is not a string, say name: 42, is ignored in favour of the fallback.
    skill.name = name != nullptr ? *name : build.fallback_name;
    if (!is_valid_skill_name(skill.name)) return std::nullopt;
    if (const std::string* description = field_as<std::string>(parsed, "description")) {
        skill.description = *description;
    }
    // When disable-auto-invocation is present it decides, and a value that is not a boolean reads
    // as false. disable-model-invocation is consulted only when the build asks for it.
    if (parsed.fields.contains("disable-auto-invocation")) {
        skill.disable_auto_invocation = flag(parsed, "disable-auto-invocation");
    } else if (build.read_model_invocation_key) {
        skill.disable_auto_invocation = flag(parsed, "disable-model-invocation");
    }
    if (build.include_python_runtime) skill.python_runtime = parse_python_runtime(parsed.body);
    skill.file_path = platform::decode_utf8_lossy(build.file_path);
    // The body is moved only after parse_python_runtime has read it.
    if (build.include_content) skill.content = std::move(parsed.body);
    skill.source = build.source;
    return skill;
}

std::optional<Skill> build_skill_from_raw(std::string_view text, SkillBuild build) {
    build.include_python_runtime = true;
    return build_skill_from_parsed(parse_frontmatter(text), build);
}

std::optional<Skill> build_skill_from_frontmatter_raw(std::string_view text, SkillBuild build,
                                                      bool details) {
    build.include_content = details;
    build.include_python_runtime = details;
    return build_skill_from_parsed(parse_frontmatter(text), build);
}

SkillPythonRuntime parse_python_runtime(std::string_view body) {
    PythonRuntimeReader reader;
    for_each_line(body, [&reader](std::string_view line) { reader.line(line); });
    return std::move(reader).finish();
}

std::string clean_scalar(std::string_view text) {
    text = trim(text);
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    while (text.starts_with('\'')) text.remove_prefix(1);
    while (text.ends_with('\'')) text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Unlike front-matter values, this value always stays a string, unquoted by clean_scalar.
    return std::pair{std::string(trim(line.substr(0, colon))), clean_scalar(line.substr(colon + 1))};
}

std::optional<std::filesystem::path> default_user_skills_dir() {
    const auto dot_dir = platform::home_kestrune_dir();
    // When the home dot directory cannot be found, there is no default user skills directory.
    if (!dot_dir) return std::nullopt;
    return *dot_dir / "skills";
}

}  // namespace skills
