// Regular expressions over UTF-8 text (PCRE2 with Unicode-aware classes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegexOptions {
    bool caseless = false;
    // "$" matches only at the very end of the text, not before a final line feed.
    bool dollar_endonly = false;
    // How much backtracking one search may do before it gives up.
    std::uint32_t match_limit = 10'000'000;
};

// The groups of one match: group 0 is the whole match; a group that took no part in
// the match is none. The views point into the searched text.
class RegexCaptures {
public:
    explicit RegexCaptures(std::vector<std::optional<std::string_view>> groups)
        : groups_(std::move(groups)) {}

    std::optional<std::string_view> group(std::size_t index) const {
        return index < groups_.size() ? groups_[index] : std::nullopt;
    }
    std::size_t size() const { return groups_.size(); }

private:
    std::vector<std::optional<std::string_view>> groups_;
};

// How a search ended. `gave_up`: the engine stopped before it knew (the match limit
// was reached, or it ran out of memory).
enum class RegexSearch { no_match, match, gave_up };

// A compiled pattern. "\s", "\w", "\d" and "\b" follow Unicode properties; inline
// flags such as "(?i)" and "(?s)" work. Subjects that are not valid UTF-8 are
// searched without failing. Every search runs under a match limit; `search` counts a
// search that reaches it as no match, so patterns must not rely on deep backtracking,
// and a caller for whom a missed match is unsafe asks `search_outcome`.
// Compile once and keep it: a Regex is immutable and safe to use from any number
// of threads at once; copies share the compiled code.
class Regex {
public:
    // The engine's error text with the offset when the pattern does not compile.
    [[nodiscard]] static std::expected<Regex, std::string> compile(std::string_view pattern,
                                                                   RegexOptions options = {});

    const std::string& pattern() const { return pattern_; }

    // True when the pattern matches anywhere in `subject`.
    bool search(std::string_view subject) const;
    // The same search, telling a search that gave up from one that found nothing.
    RegexSearch search_outcome(std::string_view subject) const;
    // The first match at or after byte `start`, with its groups.
    std::optional<RegexCaptures> captures(std::string_view subject, std::size_t start = 0) const;
    // Every match replaced by `replacement`, in which "$1", "${1}" and "${name}"
    // stand for groups and "$$" for a dollar sign. Fails with the engine's error text
    // (a replacement naming a missing group, a match limit reached, no memory).
    [[nodiscard]] std::expected<std::string, std::string> replace_all(
        std::string_view subject, std::string_view replacement) const;

private:
    struct Code;
    Regex(std::string pattern, std::shared_ptr<const Code> code)
        : pattern_(std::move(pattern)), code_(std::move(code)) {}

    std::string pattern_;
    std::shared_ptr<const Code> code_;
};

// A pattern of the program's own, compiled on first use (so start-up pays nothing)
// and then kept. Safe to share between threads. The pattern must compile.
class LazyRegex {
public:
    LazyRegex(std::string_view pattern, RegexOptions options = {})
        : pattern_(pattern), options_(options) {}

    const Regex& get() const;
    const Regex* operator->() const { return &get(); }

private:
    std::string_view pattern_;
    RegexOptions options_;
    mutable std::once_flag once_;
    mutable std::optional<Regex> regex_;
};

}  // namespace platform
