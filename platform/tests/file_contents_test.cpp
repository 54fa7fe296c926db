/*
 * Tests read_regular_file, which reads a whole file up to a byte cap. Each kind of special file
 * fails at once with its own fixed text. A file of exactly the cap is read, and one byte more is
 * refused as too_large. A final symbolic link is followed by default but refused with
 * FinalLink::refuse, and a missing file still reports ENOENT.
 */
#include "platform/file_contents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "testkit/files.h"
#include "testkit/special_files.h"
#include "testkit/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testkit::SpecialFile;

// The cap is 1 MiB, which the too-large message spells as 1048576.
constexpr std::uint64_t kCap = 1 << 20;

// A directory and a dangling link report the system error's text, an oversized sparse file reports
// the cap, and every other kind gets a generic text.
std::string expected_text(SpecialFile kind) {
    switch (kind) {
        case SpecialFile::directory: return "Is a directory (os error 21)";
        case SpecialFile::dangling_link: return "No such file or directory (os error 2)";
        case SpecialFile::sparse_oversized: return "file is larger than 1048576 bytes";
        default: return "not a regular file";
    }
}

TEST(ReadRegularFile, SpecialFilesFailAtOnceWithAClearText) {
    testkit::TempDir dir;
    for (const SpecialFile kind : testkit::all_special_files()) {
        const fs::path path = dir.path() / testkit::special_file_name(kind);
        testkit::make_special_file(path, kind);
        const auto read = read_regular_file(path, kCap);
        ASSERT_FALSE(read) << testkit::special_file_name(kind);
        EXPECT_EQ(read.error().message(), expected_text(kind)) << testkit::special_file_name(kind);
    }
}

TEST(ReadRegularFile, ReadsUpToTheCapAndRefusesOneByteMore) {
    testkit::TempDir dir;
    // Covers both sides of the cap: exact has kCap bytes and is read, and over has kCap + 1 and is
    // refused. The empty file checks that zero bytes read back as an empty text.
    testkit::write_text_file(dir.path() / "exact", std::string(kCap, 'a'));
    testkit::write_text_file(dir.path() / "over", std::string(kCap + 1, 'a'));
    testkit::write_text_file(dir.path() / "empty", "");
    EXPECT_EQ(read_regular_file(dir.path() / "exact", kCap).value().size(), kCap);
    EXPECT_EQ(read_regular_file(dir.path() / "empty", kCap).value(), "");
    const auto over = read_regular_file(dir.path() / "over", kCap);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, FileReadError::Kind::too_large);
}

TEST(ReadRegularFile, AFinalLinkIsFollowedOnlyWhenAskedAndMissingIsENOENT) {
    testkit::TempDir dir;
    testkit::write_text_file(dir.path() / "target", "text");
    fs::create_symlink(dir.path() / "target", dir.path() / "link");
    EXPECT_EQ(read_regular_file(dir.path() / "link", kCap).value(), "text");
    const auto refused = read_regular_file(dir.path() / "link", kCap, FinalLink::refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "is a symbolic link");
    // Refusing links must not turn a plain missing file into a different error.
    const auto missing = read_regular_file(dir.path() / "absent", kCap, FinalLink::refuse);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_number, ENOENT);
}

}  // namespace
}  // namespace platform
