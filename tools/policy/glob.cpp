#include "tools/policy/glob.h"

#include <vector>

#include "platform/unicode.h"

namespace tools::policy {
namespace {

// The segments between slashes. As in a path, a run of slashes separates like one
// and a trailing slash ends nothing, so "/home/u/" + "/.ssh" means "/home/u/.ssh"; the
// empty first segment of an absolute text stays, keeping it apart from a relative one.
std::vector<std::string_view> split_segments(std::string_view text) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('/', start);
        const auto segment = text.substr(start, slash - start);
        if (!segment.empty() || segments.empty()) segments.push_back(segment);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

// Matches one pattern token at `p` against the text at `t`; on success advances
// both. "*" is handled by the caller.
bool match_token(std::string_view pattern, std::size_t& p, std::string_view text, std::size_t& t) {
    if (t >= text.size()) return false;
    if (pattern[p] == '?') {
        t += platform::decode_char(text, t).length;  // one character
        ++p;
        return true;
    }
    const std::size_t literal = pattern[p] == '\\' && p + 1 < pattern.size() ? p + 1 : p;
    if (pattern[literal] != text[t]) return false;
    p = literal + 1;
    ++t;
    return true;
}

// Wildcard match of one segment: greedy with a single backtrack point per "*".
bool segment_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_t = t;
        } else if (p < pattern.size() && match_token(pattern, p, text, t)) {
            continue;
        } else if (star_p != std::string_view::npos) {
            p = star_p;
            star_t += platform::decode_char(text, star_t).length;  // "*" takes whole characters
            t = star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view path) {
    const auto globs = split_segments(pattern);
    const auto parts = split_segments(path);
    // reachable[j]: the globs taken so far can match exactly the first j parts.
    std::vector<char> reachable(parts.size() + 1, 0);
    reachable[0] = 1;
    for (std::size_t g = 0; g < globs.size(); ++g) {
        std::vector<char> next(parts.size() + 1, 0);
        if (globs[g] == "**") {
            const bool last = g + 1 == globs.size();
            bool any = false;  // some earlier position was reachable
            for (std::size_t j = 0; j <= parts.size(); ++j) {
                if (!last && reachable[j]) any = true;
                next[j] = any;
                if (last && reachable[j]) any = true;
            }
        } else {
            for (std::size_t j = 0; j < parts.size(); ++j) {
                if (reachable[j] && segment_matches(globs[g], parts[j])) next[j + 1] = 1;
            }
        }
        reachable = std::move(next);
    }
    return reachable[parts.size()];
}

std::string glob_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '*' || c == '?' || c == '\\' || c == '[' || c == ']' || c == '{' || c == '}') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace tools::policy
