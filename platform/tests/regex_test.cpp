/*
 * Exercises Regex. compile yields either a pattern or an error string, and a compiled pattern
 * answers search, search_outcome, captures and replace_all. The cases pin Unicode-aware classes
 * and word boundaries, inline flags and RegexOptions, and searching of invalid UTF-8 subjects.
 * They also pin a match limit that turns runaway backtracking into a gave_up outcome or an error
 * instead of a long search. The last test shares one LazyRegex across threads.
 */
#include "platform/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// For patterns that must compile; on failure, the compile error text goes into the test's failure
// message.
Regex compiled(std::string_view pattern, RegexOptions options = {}) {
    auto regex = Regex::compile(pattern, options);
    EXPECT_TRUE(regex.has_value()) << (regex ? "" : regex.error());
    return std::move(*regex);
}

TEST(RegexTest, ClassesAndWordBoundariesAreUnicodeAware) {
    const struct {
        const char* pattern;
        const char* subject;
        bool found;
    } cases[] = {
        {R"(^\s*rm\s)", "\u3000rm\u00a0-rf", true},  // ideographic and no-break spaces
        {R"(^\w+$)", "größe", true},
        {R"(\bdrop\b)", "édrop", false},  // "é" is a word character
        {R"(\d)", "\u0663", true},        // Arabic-Indic digit three
        {R"((?i)^RM\b)", "rm -rf", true},
        {R"((?s)a.b)", "a\nb", true},
        {R"(a.b)", "a\nb", false},
        {R"(a.*?b)", "axxbyyb", true},
    };
    // \s, \w, \d and \b follow Unicode properties, so a no-break space counts as space and "é"
    // blocks the word boundary before "drop". (?i) and (?s) turn on caseless and dot-all matching
    // inline.
    for (const auto& c : cases) {
        EXPECT_EQ(compiled(c.pattern).search(c.subject), c.found)
            << c.pattern << " / " << c.subject;
    }
}

TEST(RegexTest, DollarEndOnlyAndCaselessOptions) {
    // By default, $ also matches just before a final newline; dollar_endonly restricts it to the
    // very end of the subject.
    EXPECT_TRUE(compiled("a$").search("a\n"));
    EXPECT_FALSE(compiled("a$", {.dollar_endonly = true}).search("a\n"));
    EXPECT_TRUE(compiled("a$", {.dollar_endonly = true}).search("a"));
    // Caseless matching pairs ß with its capital form, a case pair outside ASCII.
    EXPECT_TRUE(compiled("straße", {.caseless = true}).search("STRAẞE"));
}

TEST(RegexTest, CompileErrorNamesTheFault) {
    const auto regex = Regex::compile("(unclosed");
    ASSERT_FALSE(regex.has_value());
    EXPECT_NE(regex.error().find("missing closing parenthesis"), std::string::npos)
        << regex.error();
}

TEST(RegexTest, InvalidUtf8SubjectIsSearchedWithoutFailing) {
    const Regex regex = compiled(R"(rm\s+/)");
    // Invalid bytes ahead of the match do not stop the search, and a miss is still a plain false.
    EXPECT_TRUE(regex.search("\xff\xfe rm /"));
    EXPECT_FALSE(regex.search("\xff\xfe ls /"));
}

TEST(RegexTest, CapturesGiveGroupsAndUnsetGroups) {
    const Regex regex = compiled(R"((\w+)=(\d+)?)");
    const auto first = regex.captures("x key=12 y=");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->group(0), "key=12");
    EXPECT_EQ(first->group(1), "key");
    EXPECT_EQ(first->group(2), "12");
    // The second argument is a byte offset to start from. Offset 8 lands after "key=12", so the
    // next match is "y=" with group 2 unset, and an offset past the end gives no captures.
    const auto second = regex.captures("x key=12 y=", 8);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->group(1), "y");
    EXPECT_EQ(second->group(2), std::nullopt);
    EXPECT_FALSE(regex.captures("none").has_value());
    EXPECT_FALSE(regex.captures("a=1", 99).has_value());
}

TEST(RegexTest, ReplaceAllSubstitutesGroupsAndGrowsTheOutput) {
    const Regex regex = compiled(R"((\w+)@(\w+))");
    // ${2} and $1 insert groups and $$ inserts a literal dollar, so "a@b" becomes "b:a$".
    EXPECT_EQ(regex.replace_all("a@b, c@d", "${2}:$1$$"), "b:a$, d:c$");
    const std::string many(1000, 'x');
    // The output is twice the subject's length, so the result must grow beyond the size of the
    // input.
    EXPECT_EQ(compiled("x").replace_all(many, "yy"), std::string(2000, 'y'));
    EXPECT_EQ(regex.replace_all("nothing", "z"), "nothing");
}

TEST(RegexTest, ReplaceAllReportsEngineErrorsInsteadOfTheUnchangedSubject) {
    // A reference to a group the pattern lacks fails the whole call rather than returning the
    // subject unchanged.
    const auto missing_group = compiled("(a)").replace_all("abc", "$9");
    ASSERT_FALSE(missing_group.has_value());
    EXPECT_NE(missing_group.error().find("substring"), std::string::npos) << missing_group.error();
    const std::string runaway = std::string(40, 'a') + "!";
    // Nested quantifiers over forty a's followed by a failing "!" backtrack without end, and
    // replace_all reports the limit error.
    const auto limited = compiled(R"(^(a+)+$)").replace_all(runaway, "z");
    ASSERT_FALSE(limited.has_value());
    EXPECT_NE(limited.error().find("limit"), std::string::npos) << limited.error();
}

TEST(RegexTest, RunawayBacktrackingStopsAtTheMatchLimit) {
    const Regex regex = compiled(R"(^(a+)+$)");
    EXPECT_FALSE(regex.search(std::string(40, 'a') + "!"));
    EXPECT_TRUE(regex.search(std::string(40, 'a')));
    const struct {
        std::string subject;
        RegexSearch outcome;
    } cases[] = {
        {std::string(40, 'a') + "!", RegexSearch::gave_up},
        {std::string(40, 'a'), RegexSearch::match},
        {"b", RegexSearch::no_match},
    };
    for (const auto& c : cases) EXPECT_EQ(regex.search_outcome(c.subject), c.outcome) << c.subject;

    const std::string twenty = std::string(20, 'a') + "!";
    // With twenty a's the default limit is enough to conclude no_match, while a limit of 1000
    // gives up on the same subject.
    EXPECT_EQ(regex.search_outcome(twenty), RegexSearch::no_match);
    EXPECT_EQ(compiled(R"(^(a+)+$)", {.match_limit = 1000}).search_outcome(twenty),
              RegexSearch::gave_up);
}

TEST(RegexTest, OneCompiledPatternServesManyThreads) {
    // All eight threads use the one static LazyRegex through operator->. Each thread writes only
    // its own slot in found, so the counts need no lock.
    static const LazyRegex lazy(R"(\bgit\b.*--force)");
    std::vector<std::thread> threads;
    std::vector<int> found(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&found, t] {
            for (int i = 0; i < 200; ++i) found[t] += lazy->search("git push --force") ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int count : found) EXPECT_EQ(count, 200);
}

}  // namespace
}  // namespace platform
