/*
 * Checks the parsing core directly: splitting front matter from the body, value kinds, the skill
 * name rule and fallback, invocation flags, the Python runtime sections, and the JSON forms. Most
 * cases go through the build helper, which builds as a full file read does, with content included.
 */
#include "skills/front_matter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "skills/skill_json.h"

namespace skills {
namespace {

// Always asks for content and uses a fixed file path. build_skill_from_raw also parses the Python
// runtime, so the JSON test sees the tools.
std::optional<Skill> build(std::string_view text, std::string fallback = "fallback",
                           bool model_key = false) {
    SkillBuild options;
    options.file_path = "/s/SKILL.md";
    options.fallback_name = std::move(fallback);
    options.read_model_invocation_key = model_key;
    options.include_content = true;
    return build_skill_from_raw(text, options);
}

TEST(FrontMatterTest, SplitsFieldsAndBody) {
    const ParsedFrontmatter parsed =
        parse_frontmatter("---\nname: pdf-tools\ndescription: \"Read PDFs\"\n---\n\nBody\n");
    EXPECT_EQ(std::get<std::string>(parsed.fields.at("name")), "pdf-tools");
    EXPECT_EQ(std::get<std::string>(parsed.fields.at("description")), "Read PDFs");
    // The body is trimmed of the blank line after the fence and of its trailing newline.
    EXPECT_EQ(parsed.body, "Body");

    // CRLF line ends are accepted for both the fences and the values.
    const ParsedFrontmatter crlf = parse_frontmatter("---\r\nname: a\r\n---\r\nrest");
    EXPECT_EQ(std::get<std::string>(crlf.fields.at("name")), "a");
    EXPECT_EQ(crlf.body, "rest");
    // The first "\n---" closes the block even when more dashes follow, so the body is what remains
    // after those three dashes, trimmed.
    EXPECT_EQ(parse_frontmatter("---\nname: a\n----x\n").body, "-x");
}

TEST(FrontMatterTest, TextsWithoutFrontMatterAreAllBody) {
    // Each case lacks a usable block: no fence, a fence without a newline, a second fence directly
    // after the first, a fence with a trailing space, or no closing "\n---". Each text comes back
    // untouched and untrimmed.
    for (const char* text : {"  plain text \n", "---", "---\n---\nname: a\n", "--- \nname: a\n---\n",
                             "---\nname: a\n"}) {
        const ParsedFrontmatter parsed = parse_frontmatter(text);
        EXPECT_TRUE(parsed.fields.empty()) << text;
        EXPECT_EQ(parsed.body, text);
    }
}

// Only exact true and false become booleans, and only decimal integers that fit int64 become
// numbers, with a leading + accepted; 1.5 and the too-large integer stay text. Single quotes are
// kept and a lone double quote survives. A line without a colon is skipped, a value splits at the
// first colon, and a repeated key keeps its last value, leaving 11 keys.
TEST(FrontMatterTest, ValueKinds) {
    const ParsedFrontmatter parsed = parse_frontmatter(
        "---\na: true\nb: false\nc: +5\nd: -0\ne: 1.5\nf: 12345678901234567890\ng: 'q'\nh:\n"
        "i: \"\"\nj: \"\nno colon\nk: x: y\nk: later\n---\n");
    EXPECT_EQ(parsed.fields.at("a"), FrontmatterValue(true));
    EXPECT_EQ(parsed.fields.at("b"), FrontmatterValue(false));
    EXPECT_EQ(parsed.fields.at("c"), FrontmatterValue(std::int64_t{5}));
    EXPECT_EQ(parsed.fields.at("d"), FrontmatterValue(std::int64_t{0}));
    EXPECT_EQ(parsed.fields.at("e"), FrontmatterValue(std::string("1.5")));
    EXPECT_EQ(parsed.fields.at("f"), FrontmatterValue(std::string("12345678901234567890")));
    EXPECT_EQ(parsed.fields.at("g"), FrontmatterValue(std::string("'q'")));
    EXPECT_EQ(parsed.fields.at("h"), FrontmatterValue(std::string("")));
    EXPECT_EQ(parsed.fields.at("i"), FrontmatterValue(std::string("")));
    EXPECT_EQ(parsed.fields.at("j"), FrontmatterValue(std::string("\"")));
    EXPECT_EQ(parsed.fields.at("k"), FrontmatterValue(std::string("later")));
    EXPECT_EQ(parsed.fields.size(), 11u);
}

TEST(FrontMatterTest, SkillNames) {
    for (const char* good : {"a", "a-b", "0x", "pdf-tools2"}) EXPECT_TRUE(is_valid_skill_name(good)) << good;
    for (const char* bad : {"", "-a", "a-", "a--b", "A", "a_b", "é"}) {
        EXPECT_FALSE(is_valid_skill_name(bad)) << bad;
    }
    // An integer name is not text, so the fallback name is used.
    EXPECT_EQ(build("---\nname: 42\n---\n")->name, "fallback");
    // A text name that fails the rule yields no skill, with no fallback to the directory name.
    EXPECT_FALSE(build("---\nname: Pdf\n---\n"));
    EXPECT_FALSE(build("---\nname:\n---\n"));  // empty text is still the name
    // Text without front matter is all body and is kept untrimmed as content.
    const auto plain = build("  no front matter  ");
    EXPECT_EQ(plain->name, "fallback");
    EXPECT_EQ(plain->content, "  no front matter  ");
}

TEST(FrontMatterTest, InvocationFlags) {
    struct Case {
        const char* front;
        bool model_key;
        bool disabled;
    };
    // disable-auto-invocation wins whenever it is present, and a non-boolean value such as yes
    // counts as not disabled. disable-model-invocation is read only when asked for and the other
    // key is absent.
    const Case cases[] = {
        {"disable-auto-invocation: true", false, true},
        {"disable-auto-invocation: yes\ndisable-model-invocation: true", true, false},
        {"disable-model-invocation: true", true, true},
        {"disable-model-invocation: true", false, false},
    };
    for (const Case& c : cases) {
        const auto skill = build(std::string("---\n") + c.front + "\n---\n", "x", c.model_key);
        EXPECT_EQ(skill->disable_auto_invocation, c.disabled) << c.front;
    }
}

// Lines before the first section header are ignored. A tool needs a package and takes its
// executable from name, else from the package; a script needs a path. Requirements come from an
// inline list, with empty items dropped, or from a dash list whose items, even key-like ones, are
// kept as text with quotes removed. Unknown keys are ignored.
TEST(FrontMatterTest, PythonRuntimeSections) {
    const SkillPythonRuntime runtime = parse_python_runtime(R"(
Intro: ignored before any section
# Heading
python_tools:
  - package: ruff
  - executable: only
  - package: "black"
    name: blk
python_scripts:
  - name: extract
    path: scripts/extract.py
    requirements: ["pypdf", "pillow>=10", ""]
  - name: second
    requirements:
      - a
      - 'b'
      - name: third
    path: y.py
    Description: text with a colon
  - name: nopath
)");
    ASSERT_EQ(runtime.tools.size(), 2u);
    EXPECT_EQ(runtime.tools[0].package, "ruff");
    EXPECT_EQ(runtime.tools[0].executable, "ruff");
    EXPECT_EQ(runtime.tools[1].package, "black");
    EXPECT_EQ(runtime.tools[1].executable, "blk");
    ASSERT_EQ(runtime.scripts.size(), 2u);
    EXPECT_EQ(runtime.scripts[0].requirements, (std::vector<std::string>{"pypdf", "pillow>=10"}));
    EXPECT_EQ(runtime.scripts[1].name, "second");
    EXPECT_EQ(runtime.scripts[1].path, "y.py");
    EXPECT_EQ(runtime.scripts[1].requirements,
              (std::vector<std::string>{"a", "b", "name: third"}));
}

// Content is the trimmed body and the executable defaults to the package. A skill without sections
// still has both empty arrays, and false leaves out the content key.
TEST(SkillJsonTest, WritesSortedKeysAndBothRuntimeArrays) {
    const auto skill = build("---\nname: s\ndescription: d\n---\npython_tools:\n- package: x\n");
    EXPECT_EQ(skill_json(*skill, true),
              nlohmann::json::parse(R"({"content":"python_tools:\n- package: x","description":"d",
                "disable_auto_invocation":false,"file_path":"/s/SKILL.md","name":"s",
                "python_runtime":{"scripts":[],"tools":[{"executable":"x","package":"x"}]},
                "source":"user"})"));
    const auto bare = build("---\nname: t\n---\n");
    EXPECT_EQ(skill_python_runtime_json(*bare), nlohmann::json::parse(R"({"scripts":[],"tools":[]})"));
    EXPECT_FALSE(skill_json(*bare, false).contains("content"));
}

}  // namespace
}  // namespace skills
