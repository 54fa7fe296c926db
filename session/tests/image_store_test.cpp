#include "session/image_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "platform/sha256.h"
#include "store_fixture.h"
#include "testkit/temp_dir.h"

namespace session::testing {
namespace {

class ScopedImagesDir {
public:
    explicit ScopedImagesDir(const char* value) {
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
    std::optional<std::string> saved_;
};

TEST(ImageStoreRoot, ComesFromTheArgumentTheEnvironmentOrHome) {
    EXPECT_EQ(ImageStore(std::filesystem::path("rel")).root(), "rel");
    {
        ScopedImagesDir env(" /srv/img ");
        EXPECT_EQ(ImageStore::open(std::nullopt)->root(), " /srv/img ");
    }
    ScopedImagesDir env("  ");
    EXPECT_TRUE(ImageStore::open(std::nullopt)->root().string().ends_with(".kestrune/images"));
}

TEST(ImageStoreNames, MapIdsAndMediaTypes) {
    EXPECT_EQ(sanitize_conversation_id("chat 1/α"), "chat_1__");
    EXPECT_EQ(ext_for_media_type("image/jpeg"), ".jpg");
    EXPECT_EQ(ext_for_media_type("image/gif"), ".gif");
    EXPECT_EQ(ext_for_media_type("image/webp"), ".webp");
    EXPECT_EQ(ext_for_media_type("image/JPEG"), ".png");
    EXPECT_EQ(ext_for_media_type("text/plain"), ".png");
}

class ImageStoreTest : public ::testing::Test {
protected:
    testkit::TempDir temp;
    ImageStore images{temp.path()};
};

TEST_F(ImageStoreTest, SaveWritesOnePrivateFileNamedByItsDigest) {
    const std::string ref = images.save("chat 1/α", "image/jpeg", "AAEC").value();
    const std::string file = platform::sha256_hex(std::string("\x00\x01\x02", 3)) + ".jpg";
    EXPECT_EQ(ref, "kestrune-image://chat_1__/" + file);
    EXPECT_EQ(images.save("chat 1/α", "image/jpeg", "AAEC").value(), ref);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path() / "chat_1__"),
                            std::filesystem::directory_iterator{}),
              1);
    EXPECT_EQ(read_text(images.resolve_ref(ref).value()), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(mode_of(temp.path() / "chat_1__" / file), 0600u);
    EXPECT_EQ(mode_of(temp.path() / "chat_1__"), 0700u);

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
    for (const auto& c : cases) {
        EXPECT_EQ(images.save("c", "image/png", c.data).error().message(), c.message) << c.data;
    }
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "c"));
    EXPECT_EQ(images.save("", "image/png", "AA==").error().kind, ImageStoreError::Kind::Io);
}

// Names in a conversation's directory.
std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// A cancelled save leaves no temporary file; one that a run ended during its save left
// behind goes with the next save in that directory, while a live run's stays.
TEST_F(ImageStoreTest, SavesLeaveNoTemporaryFiles) {
    const std::filesystem::path dir = temp.path() / "c";
    platform::CancellationToken cancel;
    cancel.cancel();
    const std::string large(std::size_t{3} << 20, 'A');  // several pieces of the write
    auto cancelled = images.save("c", "image/png", large, &cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), ImageStoreError::io(ECANCELED).message());
    EXPECT_EQ(names_in(dir), std::set<std::string>{});

    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string stale = "a.png." + std::to_string(gone) + ".0.tmp";
    const std::string live = "b.png." + std::to_string(getpid()) + ".999999.tmp";
    for (const std::string& name : {stale, live}) write_text(dir / name, "partial");
    const std::string ref = images.save("c", "image/png", "AA==").value();
    EXPECT_EQ(names_in(dir), (std::set<std::string>{live, ref.substr(ref.rfind('/') + 1)}));
}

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
    EXPECT_TRUE(images.delete_conversation("a"));
    EXPECT_TRUE(images.delete_conversation("never"));
    EXPECT_TRUE(images.delete_conversation(""));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "a"));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "b"));
}

}  // namespace
}  // namespace session::testing
