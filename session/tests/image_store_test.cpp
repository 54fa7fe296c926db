/*
 * Tests the image store: how its root is chosen, how conversation ids and media types become
 * directory and file names, saving under a digest name with owner-only permissions, base64
 * refusals, cancellation, the sweep of stale temporary files, reference resolution and
 * per-conversation deletion. Fixture tests root the store at a testkit::TempDir member, so each
 * test starts with an empty root. ScopedImagesDir sets or unsets the images environment variable
 * for one scope and puts back its earlier value, or its absence, when that scope ends.
 */
#include "session/image_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "platform/sha256.h"
#include "store_fixture.h"
#include "testkit/temp_dir.h"

namespace session::testing {
namespace {

class ScopedImagesDir {
public:
    explicit ScopedImagesDir(const char* value) {
        // The earlier value is read before anything changes so that the destructor can restore it;
        // a null argument unsets the variable for the scope.
        if (const char* old = std::getenv("KESTRUNE_IMAGES_DIR")) saved_ = old;
        if (value) {
            setenv("KESTRUNE_IMAGES_DIR", value, 1);
        } else {
            unsetenv("KESTRUNE_IMAGES_DIR");
        }
    }
    ~ScopedImagesDir() {
        if (saved_) {
            setenv("KESTRUNE_IMAGES_DIR", saved_->c_str(), 1);
        } else {
            unsetenv("KESTRUNE_IMAGES_DIR");
        }
    }

private:
    // Empty when the variable was unset at construction, in which case the destructor unsets it
    // again.
    std::optional<std::string> saved_;
};

TEST(ImageStoreRoot, ComesFromTheArgumentTheEnvironmentOrHome) {
    EXPECT_EQ(ImageStore(std::filesystem::path("rel")).root(), "rel");
    {
        // A value with surrounding spaces is used exactly as given, not trimmed.
        ScopedImagesDir env(" /srv/img ");
        EXPECT_EQ(ImageStore::open(std::nullopt)->root(), " /srv/img ");
    }
    // A value of only spaces counts as absent, so the root falls back to the home-based default.
    ScopedImagesDir env("  ");
    EXPECT_TRUE(ImageStore::open(std::nullopt)->root().string().ends_with(".kestrune/images"));
}

TEST(ImageStoreNames, MapIdsAndMediaTypes) {
    // The space, the slash and the non-ASCII letter each become one underscore: "chat 1/α" gives
    // chat, _, 1, _, _.
    EXPECT_EQ(sanitize_conversation_id("chat 1/α"), "chat_1__");
    EXPECT_EQ(ext_for_media_type("image/jpeg"), ".jpg");
    EXPECT_EQ(ext_for_media_type("image/gif"), ".gif");
    EXPECT_EQ(ext_for_media_type("image/webp"), ".webp");
    // Matching is case-sensitive, and any other type, including a non-image one, falls back to
    // .png.
    EXPECT_EQ(ext_for_media_type("image/JPEG"), ".png");
    EXPECT_EQ(ext_for_media_type("text/plain"), ".png");
}

class ImageStoreTest : public ::testing::Test {
protected:
    testkit::TempDir temp;
    ImageStore images{temp.path()};
};

TEST_F(ImageStoreTest, SaveWritesOnePrivateFileNamedByItsDigest) {
    // The file is named by the SHA-256 hex digest of the decoded bytes plus the extension, so
    // saving the same data again returns the same reference and leaves a single file.
    const std::string ref = images.save("chat 1/α", "image/jpeg", "AAEC").value();
    const std::string file = platform::sha256_hex(std::string("\x00\x01\x02", 3)) + ".jpg";
    EXPECT_EQ(ref, "kestrune-image://chat_1__/" + file);
    EXPECT_EQ(images.save("chat 1/α", "image/jpeg", "AAEC").value(), ref);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path() / "chat_1__"),
                            std::filesystem::directory_iterator{}),
              1);
    EXPECT_EQ(read_text(images.resolve_ref(ref).value()), std::string("\x00\x01\x02", 3));
    // Only the owner can read the images: files are 0600 inside a 0700 conversation directory.
    EXPECT_EQ(mode_of(temp.path() / "chat_1__" / file), 0600u);
    EXPECT_EQ(mode_of(temp.path() / "chat_1__"), 0700u);

    // Empty data decodes to zero bytes and is stored like any other image, named by the digest of
    // the empty string.
    const std::string empty = images.save("c", "image/png", "").value();
    EXPECT_EQ(empty, "kestrune-image://c/" + platform::sha256_hex("") + ".png");
}

TEST_F(ImageStoreTest, SaveRefusesBadBase64AndAnEmptyId) {
    const struct {
        const char* data;
        const char* message;
    } cases[] = {
        {"AA\nA", "Base64 decode error: Invalid symbol 10, offset 2."},
        {"AAE", "Base64 decode error: Invalid padding"},
        {"AAF=", "Base64 decode error: Invalid last symbol 70, offset 2."},
        {"data:image/png;base64,AA==", "Base64 decode error: Invalid symbol 58, offset 4."},
    };
    // Each message is the decoder's own text passed through; a data-URL prefix is not stripped, so
    // it is refused like any other bad symbol.
    for (const auto& c : cases) {
        EXPECT_EQ(images.save("c", "image/png", c.data).error().message(), c.message) << c.data;
    }
    // The failed saves still leave the conversation directory behind.
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "c"));
    // An empty conversation id fails as an Io error, not as a decode error, even though the data
    // is valid.
    EXPECT_EQ(images.save("", "image/png", "AA==").error().kind, ImageStoreError::Kind::Io);
}

// Names in a conversation's directory.
std::set<std::string> names_in(const std::filesystem::path& dir) {
    // A std::set keeps the names sorted, so the comparisons below do not depend on directory
    // order.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// A cancelled save leaves no temporary file.
TEST_F(ImageStoreTest, SavesLeaveNoTemporaryFiles) {
    const std::filesystem::path dir = temp.path() / "c";
    platform::CancellationToken cancel;
    cancel.cancel();
    // 3 << 20 is 3,145,728 base64 characters; the token is cancelled before the call, and neither
    // a temporary file nor a final file may remain.
    const std::string large(std::size_t{3} << 20, 'A');  // several pieces of the write
    auto cancelled = images.save("c", "image/png", large, &cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), ImageStoreError::io(ECANCELED).message());
    EXPECT_EQ(names_in(dir), std::set<std::string>{});
}

// Before a save, the folder loses only what a gone writer of the store left there long
// enough ago; a user's files that merely look like temporary files stay.
TEST_F(ImageStoreTest, ASaveTakesAwayOnlyTheLeftOversOfGoneWriters) {
    using namespace std::chrono_literals;
    const std::filesystem::path dir = temp.path() / "notes";
    const std::string image = platform::sha256_hex("earlier") + ".png";
    const std::string gone = std::to_string(gone_pid());
    const std::string running = std::to_string(getppid());
    const std::filesystem::path outside = temp.path() / "outside.png";
    write_text(outside, "the user's");
    enum class Kind { file, link, directory, others_file };
    // A row is removed only when all of these hold: a digest stem with a known image extension,
    // the pid from gone_pid written without a leading zero, a counter, .tmp, a regular file owned
    // by the user, and an age of 25 or 48 hours. Each kept row fails at least one of these.
    // Because the 1h row stays while the 25h row goes, the age cut-off lies between those two
    // ages.
    const struct {
        std::string name;
        Kind kind;
        std::chrono::seconds age;
        bool removed;
    } rows[] = {
        {image + "." + gone + ".0.tmp", Kind::file, 48h, true},  // the store's, its writer gone
        {platform::sha256_hex("b") + ".webp." + gone + ".3.tmp", Kind::file, 25h, true},
        {"draft.2024.1.tmp", Kind::file, 48h, false},  // the user's files
        {"report.0.0.tmp", Kind::file, 48h, false},
        {"x.99999999999.7.tmp", Kind::file, 48h, false},
        {"photo.png." + gone + ".0.tmp", Kind::file, 48h, false},
        {platform::sha256_hex("c") + ".txt." + gone + ".0.tmp", Kind::file, 48h, false},
        {image + ".0" + gone + ".1.tmp", Kind::file, 48h, false},
        {image + "." + running + ".1.tmp", Kind::file, 48h, false},  // its writer still running
        // written lately: a writer in another process id namespace may still own it
        {image + "." + gone + ".2.tmp", Kind::file, 1h, false},
        {image + "." + gone + ".4.tmp", Kind::link, 48h, false},
        {image + "." + gone + ".5.tmp", Kind::directory, 48h, false},
        {image + "." + gone + ".6.tmp", Kind::others_file, 48h, false},
    };
    std::set<std::string> kept;
    for (const auto& row : rows) {
        const std::filesystem::path path = dir / row.name;
        // Only root can give a file away.
        if (row.kind == Kind::others_file && geteuid() != 0) continue;
        if (row.kind == Kind::link) {
            std::filesystem::create_directories(dir);
            // The link points at a real file outside the store; the last check shows that this
            // file is untouched.
            std::filesystem::create_symlink(outside, path);
        } else if (row.kind == Kind::directory) {
            std::filesystem::create_directories(path);
        } else {
            write_text(path, "partial");
        }
        if (row.kind == Kind::others_file) {
            ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
        }
        make_written_ago(path, row.age);
        if (!row.removed) kept.insert(row.name);
    }
    // The save itself runs the sweep; its own new file, named by the text after the last '/',
    // joins the expected set.
    const std::string ref = images.save("notes", "image/png", "AA==").value();
    kept.insert(ref.substr(ref.rfind('/') + 1));
    EXPECT_EQ(names_in(dir), kept);
    EXPECT_EQ(read_text(outside), "the user's");
}

// A reference must be the lower-case scheme followed by one conversation directory and one file
// name, with no '.', '..', blanks or extra levels. A plain path must lie inside the root; one that
// starts at the root but climbs out through '..' is refused. Every refusal echoes the input.
TEST_F(ImageStoreTest, ResolveAcceptsOnlyReferencesAndPathsInsideTheRoot) {
    EXPECT_EQ(images.resolve_ref("kestrune-image://chat_1/ab.png").value(), temp.path() / "chat_1" / "ab.png");
    EXPECT_EQ(images.resolve_ref((temp.path() / "c" / "f.png").string()).value(), temp.path() / "c" / "f.png");
    for (const std::string& bad : std::vector<std::string>{"kestrune-image://chat_1", "kestrune-image:///ab.png", "kestrune-image://chat_1/",
          "kestrune-image://chat_1/a/b.png", "kestrune-image://chat 1/ab.png",
          "kestrune-image://../x.png", "kestrune-image://c/..", "kestrune-image://./f.png",
          "/data/pictures/b.png", "KESTRUNE-IMAGE://c/f.png", "",
          (temp.path() / "c" / ".." / ".." / "x.png").string()}) {
        EXPECT_EQ(images.resolve_ref(bad).error().message(), "Invalid image ref: " + bad);
    }
}

TEST_F(ImageStoreTest, DeleteRemovesOnlyThatConversation) {
    ASSERT_TRUE(images.save("a", "image/png", "AA=="));
    ASSERT_TRUE(images.save("b", "image/png", "AA=="));
    // Deleting a conversation that never existed, or the empty id, still reports success, and the
    // other conversation stays.
    EXPECT_TRUE(images.delete_conversation("a"));
    EXPECT_TRUE(images.delete_conversation("never"));
    EXPECT_TRUE(images.delete_conversation(""));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "a"));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "b"));
}

}  // namespace
}  // namespace session::testing
