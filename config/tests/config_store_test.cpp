/*
 * Tests ConfigStore against real files in temporary directories. load creates a missing file from
 * kDefaultConfigTemplate and reads it as defaults, save writes the generated TOML, and faults come
 * back as ConfigError with a kind and a prefixed message. Special files come from testkit helpers
 * and must be answered without hanging. The last test runs twenty threads that each load, change
 * and save under lock_config_writes, so that no change may be lost.
 */
#include "config/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "config/config_template.h"
#include "testkit/files.h"
#include "testkit/special_files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"

namespace config {
namespace {

namespace fs = std::filesystem;



// Masks st_mode with 0777 so the file-type bits drop out and the result compares directly against
// 0600.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
}

// The template is written into parent directories that did not exist yet, with mode 0600, and it
// still reads as defaults. The next save writes the generated form, which replaces the template
// text.
TEST(ConfigStoreTest, MissingFileGetsTheTemplateAndReadsAsDefaults) {
    testkit::TempDir dir;
    const fs::path path = dir.path() / "a" / "b" / "config.toml";
    const ConfigStore store(path);
    auto first = store.load();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(testkit::read_text_file(path), kDefaultConfigTemplate);
    EXPECT_EQ(testkit::read_text_file(path).size(), 977u);
    EXPECT_EQ(mode_of(path), 0600u);
    auto second = store.load();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(nlohmann::json(*second), nlohmann::json(AppConfig{}));

    ASSERT_TRUE(store.save(*second));
    EXPECT_EQ(testkit::read_text_file(path), "providers = []\n\n[defaults]\nprovider = \"\"\nmodel = \"\"\n\n"
                               "[compaction]\nenabled = true\n");
}

// An existing empty file is read as it is and not replaced: only a missing file gets the template.
TEST(ConfigStoreTest, EmptyFileReadsAsDefaultsAndStaysEmpty) {
    testkit::TempDir dir;
    const fs::path path = dir.path() / "config.toml";
    testkit::write_text_file(path, "");
    ASSERT_TRUE(ConfigStore(path).load());
    EXPECT_EQ(testkit::read_text_file(path), "");
}

// A TOML fault gets the "Parse error" prefix and leaves the file's text untouched. Bytes that are
// not valid UTF-8 count as an IO fault, not a parse fault, and a directory path gives the system's
// error text.
TEST(ConfigStoreTest, FaultsKeepTheFileAndNameTheirKind) {
    testkit::TempDir dir;
    const fs::path path = dir.path() / "config.toml";
    testkit::write_text_file(path, "[[providers]]\ntype = \"openai\"\n");
    auto parse = ConfigStore(path).load();
    ASSERT_FALSE(parse);
    EXPECT_EQ(parse.error().message(),
              "Parse error: TOML parse error at line 1, column 1: missing field `id`");
    EXPECT_EQ(testkit::read_text_file(path), "[[providers]]\ntype = \"openai\"\n");

    testkit::write_text_file(path, "language = \"\xff\"\n");
    auto bytes = ConfigStore(path).load();
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, ConfigError::Kind::Io);

    auto directory = ConfigStore(dir.path()).load();
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "IO error: Is a directory (os error 21)");
}

// Each kind must be answered without blocking. A FIFO and a link to a device are refused as not
// regular, the sparse oversized file is refused by its size, and a dangling link counts as a
// missing file.
TEST(ConfigStoreTest, SpecialFilesAnswerAtOnce) {
    using testkit::SpecialFile;
    const struct {
        SpecialFile kind;
        std::string error;  // empty: loads as the defaults
    } cases[] = {
        {SpecialFile::fifo, "IO error: not a regular file"},
        {SpecialFile::directory, "IO error: Is a directory (os error 21)"},
        // A dangling link is a missing file: the template goes where it points.
        {SpecialFile::dangling_link, ""},
        {SpecialFile::link_to_dev_zero, "IO error: not a regular file"},
        {SpecialFile::sparse_oversized, "IO error: file is larger than 4194304 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testkit::special_file_name(c.kind));
        testkit::TempDir dir;
        const fs::path path = dir.path() / "config.toml";
        testkit::make_special_file(path, c.kind);
        const auto loaded = ConfigStore(path).load();
        EXPECT_EQ(loaded ? "" : loaded.error().message(), c.error);
    }
}

// The Serialize fault is raised before anything is written, so the old text stays in place.
TEST(ConfigStoreTest, SerializeFailureLeavesTheFileAlone) {
    testkit::TempDir dir;
    const fs::path path = dir.path() / "config.toml";
    testkit::write_text_file(path, "language = \"en\"\n");
    AppConfig config;
    config.channels = ChannelsConfig{};
    config.channels->weixin = nlohmann::json::array({nullptr});
    auto saved = ConfigStore(path).save(config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ConfigError::Kind::Serialize);
    EXPECT_EQ(testkit::read_text_file(path), "language = \"en\"\n");
}

// The link starts out dangling, so the first load writes the template to its target. Save then
// replaces the target's contents while config.toml stays a link, and the target keeps mode 0600.
TEST(ConfigStoreTest, SaveKeepsALinkAndReplacesItsTarget) {
    testkit::TempDir dir;
    const fs::path target = dir.path() / "real.toml";
    const fs::path link = dir.path() / "config.toml";
    fs::create_symlink("real.toml", link);  // dangling until the first load
    ASSERT_TRUE(ConfigStore(link).load());
    EXPECT_EQ(testkit::read_text_file(target), kDefaultConfigTemplate);
    AppConfig config;
    config.language = "fr";
    ASSERT_TRUE(ConfigStore(link).save(config));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ConfigStore(link).load()->language, "fr");
    EXPECT_EQ(mode_of(target), 0600u);
}

// With no path given, the store sits in a fixed directory under the home that TempHome sets up. A
// relative path that is given is kept as it is, not resolved.
TEST(ConfigStoreTest, DefaultPathFollowsTheHomeDirectory) {
    testkit::TempHome home;
    const auto store = open_config_store(std::nullopt);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->path(), home.path() / ".kestrune" / "config.toml");
    EXPECT_EQ(open_config_store("rel/c.toml")->path(), "rel/c.toml");
}

// Each thread holds the lock for its whole load, change and save cycle. Twenty distinct hook keys
// after all the joins shows that no save overwrote another thread's change. Whichever thread loads
// first creates the file from the template.
TEST(ConfigStoreTest, ChangesUnderTheLockNeverLoseEachOther) {
    testkit::TempDir dir;
    const fs::path path = dir.path() / "config.toml";
    std::vector<std::thread> writers;
    for (int i = 0; i < 20; ++i) {
        writers.emplace_back([&path, i] {
            const auto lock = lock_config_writes();
            const ConfigStore store(path);
            AppConfig config = store.load().value();
            config.hooks.state["k" + std::to_string(i)].enabled = true;
            ASSERT_TRUE(store.save(config));
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(ConfigStore(path).load()->hooks.state.size(), 20u);
}

}  // namespace
}  // namespace config
