/*
 * Checks glob_matches, which matches a pattern against a whole path segment by segment. Also
 * checks glob_escape, which turns any text into a pattern that matches only that text.
 */
#include <gtest/gtest.h>

#include "tools/policy/glob.h"

namespace tools::policy {
namespace {

// * and ? stay inside one segment, with ? taking one UTF-8 character and * possibly none. A middle
// ** may take zero segments, but a trailing ** needs at least one non-empty segment. Doubled
// pattern slashes act as one, case matters, and a backslash escapes the next character.
TEST(PolicyGlobTest, MatchesWholePathsBySegment) {
    const struct {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"/home/u/.ssh/**", "/home/u/.ssh/id_rsa", true},
        {"/home/u/.ssh/**", "/home/u/.ssh/a/b/c", true},
        {"/home/u/.ssh/**", "/home/u/.ssh", false},
        {"/home/u/.ssh/**", "/home/u/.sshx/a", false},
        {"/home/u/.ssh/id_*", "/home/u/.ssh/id_rsa.pub", true},
        {"/home/u/.ssh/id_*", "/home/u/.ssh/id_/x", false},  // "*" stays in its segment
        {"/home/u/.ssh/id_*", "/home/u/.ssh/config", false},
        {"/a/**/b", "/a/b", true},
        {"/a/**/b", "/a/x/y/b", true},
        {"/a/**/b", "/a/x/y/c", false},
        {"/a/*.txt", "/a/.txt", true},
        {"/a/?.txt", "/a/é.txt", true},  // one character, two bytes
        {"/a/?.txt", "/a/ab.txt", false},
        {"/Etc/**", "/etc/hosts", false},  // case matters
        {"/a/\\*", "/a/*", true},
        {"/a/\\*", "/a/b", false},
        {"C:/Windows/**", "C:\\Windows\\x", false},
        {"/home/u//.ssh/**", "/home/u/.ssh/id_rsa", true},  // a home directory ending in "/"
        {"/home/u/ws//**", "/home/u/ws/a", true},
        {"/a/**", "/a/", false},
        {"a/**", "/a/b", false},  // relative never matches absolute
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " / " << c.path;
    }
}

TEST(PolicyGlobTest, EscapedTextMatchesOnlyItself) {
    const std::string odd = "/tmp/[a]{b}?*\\x";
    EXPECT_TRUE(glob_matches(glob_escape(odd), odd));
    EXPECT_FALSE(glob_matches(glob_escape("/tmp/*"), "/tmp/a"));
    EXPECT_TRUE(glob_matches(glob_escape("/tmp/w*") + "/**", "/tmp/w*/a"));
    EXPECT_FALSE(glob_matches(glob_escape("/tmp/w*") + "/**", "/tmp/wx/a"));
}

}  // namespace
}  // namespace tools::policy
