/*
 * Wraps PCRE2 in 8-bit mode. `compile` builds a shared Code that holds the compiled pattern and a
 * match context carrying the match limit. Each search, capture or replacement only reads that
 * Code. Every match makes its own match data, so threads using one Regex share no mutable state.
 * Engine failures surface as `gave_up`, as no result, or as the engine's error text. LazyRegex
 * compiles its pattern once, on the first `get`.
 */
#include "platform/regex.h"

// This must be defined before pcre2.h is included; it selects the 8-bit function names used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <cstdlib>

namespace platform {
namespace {

std::string pcre2_error_text(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative result means the engine has no text for the code, so the number itself is
    // reported instead.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
        return fmt::format("regular expression error {}", code);
    }
    return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

}  // namespace

// Owns the compiled pattern and its match context, and frees both once the last Regex copy drops
// it. Copying is deleted so that only one owner frees them.
struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;

    Code() = default;
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    ~Code() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }

    // Returns the number of the highest group set plus one, 0 for no match, or a
    // negative error code (a reached match limit among them).
    int match(std::string_view subject, std::size_t start, pcre2_match_data* data) const {
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                           start, 0, data, context);
    }
    MatchData new_match_data() const {
        // The data is sized for the pattern's group count. It is null if allocation fails, which
        // callers treat as giving up or as no result.
        return MatchData(pcre2_match_data_create_from_pattern(code, nullptr));
    }
};

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, RegexOptions options) {
    // UCP makes \w, \d, \s and \b follow Unicode properties. MATCH_INVALID_UTF lets subjects that
    // are not valid UTF-8 be searched instead of rejected.
    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.dollar_endonly) flags |= PCRE2_DOLLAR_ENDONLY;
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Code is created before compiling so that its destructor frees the pattern even when creating
    // the context fails below.
    auto code = std::make_shared<Code>();
    code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                               &error, &offset, nullptr);
    if (code->code == nullptr) {
        // The offset counts bytes into the pattern.
        return std::unexpected(fmt::format("{} at offset {}", pcre2_error_text(error), offset));
    }
    // JIT is an optimisation only: without it matching still works.
    pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
    code->context = pcre2_match_context_create(nullptr);
    if (code->context == nullptr) return std::unexpected(std::string("out of memory"));
    // The limit set in this context applies to every pcre2_match and pcre2_substitute call made
    // with it.
    pcre2_set_match_limit(code->context, options.match_limit);
    return Regex(std::string(pattern), std::move(code));
}

bool Regex::search(std::string_view subject) const {
    return search_outcome(subject) == RegexSearch::match;
}

RegexSearch Regex::search_outcome(std::string_view subject) const {
    const MatchData data = code_->new_match_data();
    if (!data) return RegexSearch::gave_up;
    const int found = code_->match(subject, 0, data.get());
    if (found >= 0) return RegexSearch::match;
    // Any other negative code, such as the match limit being reached, means the engine stopped
    // without deciding.
    return found == PCRE2_ERROR_NOMATCH ? RegexSearch::no_match : RegexSearch::gave_up;
}

std::optional<RegexCaptures> Regex::captures(std::string_view subject, std::size_t start) const {
    // A start equal to the size is still searched, so an empty match at the end can be found.
    if (start > subject.size()) return std::nullopt;
    const MatchData data = code_->new_match_data();
    if (!data) return std::nullopt;
    const int found = code_->match(subject, start, data.get());
    // A failed search, a reached limit and no match all give no result here.
    if (found <= 0) return std::nullopt;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    std::vector<std::optional<std::string_view>> groups(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
        const PCRE2_SIZE begin = offsets[2 * i];
        const PCRE2_SIZE end = offsets[2 * i + 1];
        // A group that took no part keeps none.
        if (begin != PCRE2_UNSET && end >= begin) groups[i] = subject.substr(begin, end - begin);
    }
    return RegexCaptures(std::move(groups));
}

std::expected<std::string, std::string> Regex::replace_all(std::string_view subject,
                                                           std::string_view replacement) const {
    // OVERFLOW_LENGTH makes a too-small buffer report the length it needs. UNSET_EMPTY lets a
    // group that did not match insert nothing instead of failing.
    const uint32_t flags =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    // This is a first guess with slack. For example, a 10-byte subject with a 2-byte replacement
    // starts with 76 bytes.
    std::string output(subject.size() + replacement.size() + 64, '\0');
    int result = PCRE2_ERROR_NOMEMORY;
    // There are at most two attempts, and the second uses the exact size the first one reported.
    for (int attempt = 0; attempt < 2 && result == PCRE2_ERROR_NOMEMORY; ++attempt) {
        PCRE2_SIZE length = output.size();
        result = pcre2_substitute(
            code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, flags,
            nullptr, code_->context, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
            replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
        if (result >= 0) {
            output.resize(length);
            return output;
        }
        if (result == PCRE2_ERROR_NOMEMORY) output.resize(length);  // the length needed
    }
    return std::unexpected(pcre2_error_text(result));
}

const Regex& LazyRegex::get() const {
    // call_once runs the compile once even if several threads call at the same time; the others
    // wait until `regex_` is set.
    std::call_once(once_, [this] {
        auto compiled = Regex::compile(pattern_, options_);
        // The program's own patterns are fixed; one that does not compile is a bug.
        if (!compiled) std::abort();
        regex_.emplace(std::move(*compiled));
    });
    return *regex_;
}

}  // namespace platform
