#include "ai/secret_redaction.h"

#include <gtest/gtest.h>

namespace ai {
namespace {

TEST(RedactSecret, ReplacesEverySpanThatReadsAsTheSecret) {
    struct Row {
        const char* name;
        std::string text;
        std::string secret;
        std::string expected;
    };
    // In "aaa" with secret "aa", the leftmost match is replaced and scanning resumes after it, so
    // the last "a" is left as it is.
    const Row rows[] = {
        {"empty secret", R"(a \u0061 %61)", "", R"(a \u0061 %61)"},
        {"escapes of other text left alone", R"(say \"hi\" %41 \u0042)", "sk-1",
         R"(say \"hi\" %41 \u0042)"},
        {"invalid escapes read raw", R"(\u12G4 %zz %4 \u00)", "%zz",
         R"(\u12G4 [redacted] %4 \u00)"},
        {"two occurrences", R"(sk-1 and \u0073k%2D1.)", "sk-1", "[redacted] and [redacted]."},
        {"overlapping occurrences, left first", "aaa", "aa", "[redacted]a"},
        {"a part of the secret stays", "sk- sk-", "sk-1", "sk- sk-"},
        {"a backslash in the secret, raw", R"(x a\b y)", R"(a\b)", "x [redacted] y"},
        {"a backslash in the secret, escaped", R"(x "a\\b" y)", R"(a\b)", R"(x "[redacted]" y)"},
        {"a trailing backslash takes its whole escape", R"("ab\\")", R"(ab\)", R"("[redacted]")"},
        {"a percent sign in the secret, raw", "k%41y", "k%41y", "[redacted]"},
        {"a percent sign in the secret, encoded", "k%2541y", "k%41y", "[redacted]"},
        {"the secret's own decoding is not it", "kAy", "k%41y", "kAy"},
        {"short escapes", R"(a\tb\nc\/\"\\\b\f\r)", "a\tb\nc/\"\\\b\f\r", "[redacted]"},
        {"a character beyond the BMP as a surrogate pair", R"(k\uD83D\uDE00y)", "k😀y",
         "[redacted]"},
        {"its bytes as percent triplets", "k%F0%9f%98%80y", "k😀y", "[redacted]"},
        {"a lone surrogate is no character", R"(k\uD83Dy \uDE00)", "k😀y", R"(k\uD83Dy \uDE00)"},
        {"a cut escape at the end", R"(sk-\u003)", "sk-1", R"(sk-\u003)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(redact_secret(row.text, row.secret), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace ai
