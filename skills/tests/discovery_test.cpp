/*
 * Exercises skill discovery against real files in a temporary directory. It covers the order and
 * precedence of user, project and commands skills, the entries that are passed over, and how
 * listing differs from lookup by name. It also covers prefix reads, special files, and how
 * discovery options are read from JSON. Each fixture test writes files under one temp dir and runs
 * discover_skills_with_mode or get_skill on options built from it.
 */
#include "skills/discovery.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testkit/files.h"
#include "testkit/special_files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"

namespace skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;


// Wraps front matter lines in the fences and adds a fixed body, so a test writes only the keys it
// cares about. An empty front gives a skill named after its directory or file.
std::string skill_text(std::string_view front) {
    return "---\n" + std::string(front) + "\n---\nBody of it\n";
}

// Pairs each name with its source, so one comparison checks order, names and where each skill came
// from.
std::vector<std::string> names(const std::vector<Skill>& skills) {
    std::vector<std::string> out;
    for (const Skill& skill : skills) out.push_back(skill.name + "/" + std::string(skill_source_name(skill.source)));
    return out;
}

class SkillDiscoveryTest : public ::testing::Test {
protected:
    fs::path user() const { return dir_.path() / "user"; }
    fs::path project() const { return dir_.path() / "project"; }
    fs::path commands() const { return dir_.path() / "commands"; }

    // The commands directory is registered with the Agent source, which is why command-file skills
    // show up as agent.
    SkillDiscoveryOptions options() const {
        SkillDiscoveryOptions options;
        options.user_dir = user().string();
        options.project_dir = project().string();
        options.commands_dirs.push_back({commands().string(), SkillSource::Agent});
        return options;
    }

    testkit::TempDir dir_;
};

TEST_F(SkillDiscoveryTest, OrderPrecedenceAndSkippedEntries) {
    testkit::write_text_file(user() / "deploy" / "SKILL.md", skill_text("description: mine"));
    testkit::write_text_file(project() / "deploy" / "SKILL.md", skill_text("description: theirs"));
    testkit::write_text_file(user() / "b-skill" / "SKILL.md", skill_text(""));
    testkit::write_text_file(user() / "a-skill" / "SKILL.md", skill_text(""));
    testkit::write_text_file(user() / "Zed" / "SKILL.md", skill_text("name: zed-tool"));
    testkit::write_text_file(user() / "Tools" / "SKILL.md", skill_text("description: unnamed"));
    testkit::write_text_file(user() / "a" / "SKILL.md", skill_text("name: b"));
    testkit::write_text_file(user() / "loose.md", skill_text(""));
    fs::create_directory_symlink(user() / "a-skill", project() / "linked");
    testkit::write_text_file(commands() / "notes.txt", skill_text(""));
    testkit::write_text_file(commands() / "deploy.md", skill_text("disable-model-invocation: true"));
    testkit::write_text_file(commands() / "Deploy.md", skill_text("name: deploy-2"));
    testkit::write_text_file(commands() / "review.MD", skill_text(""));
    testkit::write_text_file(commands() / "ship.md.md", skill_text(""));
    testkit::write_text_file(dir_.path() / "outside.md", skill_text("name: linked-cmd"));
    fs::create_symlink(dir_.path() / "outside.md", commands() / "linked-cmd.md");

    // With false the listed skills carry no content, which is why found[4].content is empty.
    const std::vector<Skill> found = discover_skills_with_mode(options(), false);
    EXPECT_EQ(names(found), (std::vector<std::string>{"zed-tool/user", "b/user", "a-skill/user",
                                                      "b-skill/user", "deploy/user",
                                                      "linked-cmd/agent", "ship/agent"}));
    EXPECT_EQ(found[4].description, "mine");
    EXPECT_EQ(found[4].file_path, (user() / "deploy" / "SKILL.md").string());
    EXPECT_TRUE(found[4].content.empty());

    // Lookup by name loads the body, trimmed of its trailing newline. Deploy.md is absent from the
    // listing, yet lookup finds it as deploy-2. Dir a answers only to b, and the upper-case .MD
    // file is never found.
    const auto deploy = get_skill(options(), "deploy");
    ASSERT_TRUE(deploy);
    EXPECT_EQ(deploy->description, "mine");
    EXPECT_EQ(deploy->content, "Body of it");
    EXPECT_EQ(get_skill(options(), "deploy-2")->source, SkillSource::Agent);
    EXPECT_TRUE(get_skill(options(), "b"));
    EXPECT_FALSE(get_skill(options(), "a"));
    EXPECT_FALSE(get_skill(options(), "review"));
}

// The disable-model-invocation key turns the flag on only for the command file, both in the
// listing and in lookup.
TEST_F(SkillDiscoveryTest, ModelInvocationKeyCountsForCommandFilesOnly) {
    testkit::write_text_file(user() / "s" / "SKILL.md", skill_text("disable-model-invocation: true"));
    testkit::write_text_file(commands() / "c.md", skill_text("disable-model-invocation: true"));
    const std::vector<Skill> found = discover_skills_with_mode(options(), false);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[0].disable_auto_invocation);
    EXPECT_TRUE(found[1].disable_auto_invocation);
    EXPECT_TRUE(get_skill(options(), "c")->disable_auto_invocation);
}

// The listing replaces the invalid byte with U+FFFD (EF BF BD), but lookup by name does not return
// the skill.
TEST_F(SkillDiscoveryTest, InvalidUtf8IsListedButNotFound) {
    testkit::write_text_file(user() / "bytes" / "SKILL.md", "---\ndescription: caf\xff\n---\nbody");
    const std::vector<Skill> found = discover_skills_with_mode(options(), false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].description, "caf\xEF\xBF\xBD");
    EXPECT_FALSE(get_skill(options(), "bytes"));
}

// Without a fence, or with front matter closed early, the read stops at 4096 bytes. A fence that
// opens and never closes reads on to 65536. Short files come back whole, and a missing file gives
// an error.
TEST_F(SkillDiscoveryTest, PrefixReadsStopEarly) {
    const fs::path big = dir_.path() / "big.md";
    testkit::write_text_file(big, std::string(200000, 'x'));
    EXPECT_EQ(read_frontmatter_prefix(big)->size(), 4096u);
    testkit::write_text_file(big, "---\nname: a\n---\n" + std::string(200000, 'x'));
    EXPECT_EQ(read_frontmatter_prefix(big)->size(), 4096u);
    testkit::write_text_file(big, "---\n" + std::string(100000, 'x'));
    EXPECT_EQ(read_frontmatter_prefix(big)->size(), 65536u);
    testkit::write_text_file(big, "ab");
    EXPECT_EQ(*read_frontmatter_prefix(big), "ab");
    EXPECT_FALSE(read_frontmatter_prefix(dir_.path() / "missing"));
}

// Each kind is placed both as a skill directory's SKILL.md and as a command file. The prefix read
// reports its error, and neither listing in mode true nor lookup returns the odd entry, while the
// good neighbours stay visible.
TEST_F(SkillDiscoveryTest, SpecialFilesArePassedOverAtOnce) {
    using testkit::SpecialFile;
    const struct {
        SpecialFile kind;
        std::string error;
    } cases[] = {
        {SpecialFile::fifo, "not a regular file"},
        {SpecialFile::directory, "Is a directory (os error 21)"},
        {SpecialFile::dangling_link, "No such file or directory (os error 2)"},
        {SpecialFile::link_to_dev_zero, "not a regular file"},
        {SpecialFile::sparse_oversized, "file is larger than 4194304 bytes"},
    };
    testkit::write_text_file(user() / "good" / "SKILL.md", skill_text(""));
    testkit::write_text_file(commands() / "fine.md", skill_text(""));
    for (const auto& c : cases) {
        SCOPED_TRACE(testkit::special_file_name(c.kind));
        const fs::path skill = user() / "odd" / "SKILL.md";
        const fs::path command = commands() / "odd.md";
        // Cleared first, so each kind starts from no file at the same paths.
        fs::remove_all(skill.parent_path());
        fs::remove_all(command);
        testkit::make_special_file(skill, c.kind);
        testkit::make_special_file(command, c.kind);
        EXPECT_EQ(read_frontmatter_prefix(skill).error().message(), c.error);
        EXPECT_EQ(names(discover_skills_with_mode(options(), true)),
                  (std::vector<std::string>{"good/user", "fine/agent"}));
        EXPECT_FALSE(get_skill(options(), "odd"));
        EXPECT_TRUE(get_skill(options(), "fine"));
    }
}

// Values of the wrong JSON type are dropped rather than failing: the 5 in extra_dirs, the numeric
// project_dir and the commands entry without dir. An empty user_dir string is kept. A missing
// source means Project, and only the exact lower-case name counts, so "User" also falls back to
// Project, leaving four entries.
TEST(SkillOptionsTest, ReadsOnlyValuesOfTheRightKind) {
    EXPECT_TRUE(resolve_options(std::nullopt).extra_dirs.empty());
    const SkillDiscoveryOptions options = resolve_options(json::parse(R"({
        "extra_dirs": ["a", 5, "b"], "user_dir": "", "project_dir": 3,
        "commands_dirs": [{"dir": "/x"}, {"source": "user"}, {"dir": "/y", "source": "agent"},
                          {"dir": "/z", "source": "User"}, {"dir": "/u", "source": "user"}]})"));
    EXPECT_EQ(options.extra_dirs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(options.user_dir, "");
    EXPECT_FALSE(options.project_dir);
    ASSERT_EQ(options.commands_dirs.size(), 4u);
    EXPECT_EQ(options.commands_dirs[0].source, SkillSource::Project);
    EXPECT_EQ(options.commands_dirs[1].source, SkillSource::Agent);
    EXPECT_EQ(options.commands_dirs[2].source, SkillSource::Project);
    EXPECT_EQ(options.commands_dirs[3].source, SkillSource::User);
    // Input that is not an object gives no commands dirs.
    EXPECT_TRUE(resolve_options(json::array()).commands_dirs.empty());
}

// With no user_dir, the user skills come from .kestrune/skills under the home directory that
// TempHome provides.
TEST(SkillOptionsTest, DefaultUserDirectoryIsSearchedWithoutUserDir) {
    testkit::TempHome home;
    testkit::write_text_file(home.path() / ".kestrune" / "skills" / "mine" / "SKILL.md", skill_text(""));
    const std::vector<Skill> found = discover_skills_with_mode({}, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "mine");
}

}  // namespace
}  // namespace skills
