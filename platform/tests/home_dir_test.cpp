/*
 * Tests home_dir and the dot directory beneath it. A set HOME is preferred, and an unset or empty
 * HOME falls back to the password database. A user with no home gets a private directory that is
 * created under TMPDIR, and the path is refused when another user, a link or loose permissions got
 * there first. That last test forks a child that drops to a user id with no password entry and
 * reports through a pipe, so it needs root.
 */
#include "platform/home_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/write_all.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// home_dir must equal the path that TempHome provides, and the dot directory lies directly beneath
// it.
TEST(HomeDir, PrefersHome) {
    testkit::TempHome home;
    EXPECT_EQ(home_dir(), home.path());
    EXPECT_EQ(home_kestrune_dir(), home.path() / ".kestrune");
}

TEST(HomeDir, EmptyOrUnsetHomeFallsBackToThePasswordDatabase) {
    testkit::TempHome home;  // restores HOME afterwards
    unsetenv("HOME");
    const auto from_database = home_dir();
    // An empty HOME must give the same answer as an unset one.
    setenv("HOME", "", 1);
    EXPECT_EQ(home_dir(), from_database);
    // Whatever the database says, the answer is never a relative path.
    const auto dot_dir = home_kestrune_dir();
    ASSERT_TRUE(dot_dir) << dot_dir.error();
    EXPECT_TRUE(dot_dir->is_absolute()) << *dot_dir;
    EXPECT_EQ(dot_dir->filename(), ".kestrune");
}

// A user id with no entry in the password database, and the owner of what another user
// planted.
constexpr uid_t kHomelessUser = 54321;
constexpr uid_t kOtherUser = 65534;

// What `work` returns when run in a child process as `kHomelessUser`, with HOME unset
// and TMPDIR at `tmp`.
std::string as_homeless_user(const fs::path& tmp, const std::function<std::string()>& work) {
    // The child writes its answer into the pipe, and the parent collects it as text.
    int result[2];
    if (::pipe(result) != 0) return "no pipe";
    const pid_t child = ::fork();
    // In the child, HOME is removed and TMPDIR is pointed at the test's directory before switching
    // users. _exit then ends the child without running the exit handlers it inherited.
    if (child == 0) {
        ::close(result[0]);
        ::unsetenv("HOME");
        ::setenv("TMPDIR", tmp.c_str(), 1);
        // Supplementary groups are dropped first, and setgid comes before setuid, because after
        // setuid the process can no longer change its group.
        const bool switched = ::setgroups(0, nullptr) == 0 && ::setgid(kHomelessUser) == 0 &&
                              ::setuid(kHomelessUser) == 0;
        (void)write_all(result[1], switched ? work() : std::string("cannot switch user"));
        ::_exit(0);
    }
    ::close(result[1]);
    std::string text;
    char chunk[512];
    // Reads until end of file. The parent has closed its own write end, so end of file comes once
    // the child's copy closes as it exits.
    for (ssize_t count; (count = ::read(result[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(count));
    ::close(result[0]);
    ::waitpid(child, nullptr, 0);
    // An empty text, or "cannot switch user", shows that the child did not get to run `work`.
    return text;
}

TEST(HomeDir, WithoutAHomeOnlyAPrivateDirectoryOfTheUserStandsIn) {
    // Skipped unless run as root, and unless the chosen user id really has no password entry.
    if (::geteuid() != 0) GTEST_SKIP() << "switching to a user without a home needs root";
    if (::getpwuid(kHomelessUser) != nullptr) GTEST_SKIP() << "the test's user has a home";
    // Each way in which the private directory's path can already be taken, plus nothing there at
    // all.
    enum class Planted { nothing, by_another_user, link, open_to_others };
    for (const Planted planted :
         {Planted::nothing, Planted::by_another_user, Planted::link, Planted::open_to_others}) {
        testkit::TempDir tmp;
        // Mode 01777 makes tmp a shared sticky directory, so the unprivileged child can create its
        // directory there.
        ASSERT_EQ(::chmod(tmp.path().c_str(), 01777), 0);
        // The private directory's name depends only on the user id, so another user can create it
        // first.
        const fs::path private_dir = tmp.path() / fmt::format("kestrune-{}", kHomelessUser);
        // The target of the planted link. It must stay empty, showing that nothing was created
        // through the link.
        testkit::TempDir elsewhere;
        switch (planted) {
            case Planted::nothing:
                break;
            case Planted::by_another_user:
                // Created, then opened up with chmod, because the umask may strip bits from the
                // mode given to mkdir.
                ASSERT_EQ(::mkdir(private_dir.c_str(), 0777), 0);
                ASSERT_EQ(::chmod(private_dir.c_str(), 0777), 0);
                ASSERT_EQ(::chown(private_dir.c_str(), kOtherUser, kOtherUser), 0);
                break;
            case Planted::link:
                fs::create_directory_symlink(elsewhere.path(), private_dir);
                break;
            case Planted::open_to_others:
                // Created private and then opened up with chmod, so the directory is the user's
                // own but not private.
                ASSERT_EQ(::mkdir(private_dir.c_str(), 0700), 0);
                ASSERT_EQ(::chmod(private_dir.c_str(), 0777), 0);
                ASSERT_EQ(::chown(private_dir.c_str(), kHomelessUser, kHomelessUser), 0);
                break;
        }
        const std::string found = as_homeless_user(tmp.path(), [] {
            const auto dot_dir = home_kestrune_dir();
            return dot_dir ? "ok " + dot_dir->string() : "error " + dot_dir.error();
        });
        // With nothing planted, the directory must be created. lstat shows that it is a real
        // directory, not a link, with mode 0700 and owned by the user.
        if (planted == Planted::nothing) {
            EXPECT_EQ(found, "ok " + (private_dir / ".kestrune").string());
            struct stat info {};
            ASSERT_EQ(::lstat(private_dir.c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            EXPECT_EQ(info.st_uid, kHomelessUser);
        } else {
            // Every planted case is refused with the same text, which names the private directory.
            EXPECT_EQ(found, "error no home directory, and refusing " + private_dir.string() +
                                 ": not a private directory of the current user")
                << static_cast<int>(planted);
        }
        // No case may have created anything through the link in the other directory.
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
}

}  // namespace
}  // namespace platform
