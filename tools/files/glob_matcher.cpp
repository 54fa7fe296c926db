/*
 * Parses glob patterns into per-component token lists and walks the file system for paths that
 * match them. GlobPattern::parse splits on '/' and turns each component into a literal, a
 * recursive "**", or a sequence of characters, '?', '*' and bracket classes. matches() tests one
 * name against one component, and walk() drives a Walker that descends one component at a time.
 * The Walker stats literal components directly, lists directories for wildcard ones, and for "**"
 * tries the rest of the pattern at every level while guarding against link cycles. Each match goes
 * to the caller's sink, and a false return from the sink stops the whole walk.
 */
#include "tools/files/glob_matcher.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "platform/os_error.h"
#include "platform/unicode.h"

namespace tools::glob {
namespace {

using Token = GlobPattern::Token;
using Component = GlobPattern::Component;

// Tokens that are not plain characters keep character 0, which nothing reads.
Token make_token(Token::Kind kind, char32_t character = 0) {
    Token token;
    token.kind = kind;
    token.character = character;
    return token;
}

// Parses a class after its "[" at `at`; on success `at` is past the "]".
std::expected<Token, std::string> parse_class(std::string_view text, std::size_t& at,
                                              std::size_t start) {
    Token token = make_token(Token::Kind::character_class);
    // A '!' right after '[' negates the class.
    if (at < text.size() && text[at] == '!') {
        token.negated = true;
        ++at;
    }
    bool first = true;
    // The first member is taken even when it is ']': "[]a]" matches ']' or 'a'.
    while (at < text.size() && (first || text[at] != ']')) {
        first = false;
        const auto low = platform::decode_char(text, at);
        at += low.length;
        char32_t high = low.value;
        // A '-' right before ']' is literal: "[a-]" matches 'a' or '-'.
        if (at + 1 < text.size() && text[at] == '-' && text[at + 1] != ']') {
            const auto upper = platform::decode_char(text, at + 1);
            high = upper.value;
            at += 1 + upper.length;
            // A reversed range such as "[z-a]" is an error reported at the position of its '['.
            if (high < low.value) {
                return std::unexpected(
                    fmt::format("invalid glob pattern at position {}: invalid range", start));
            }
        }
        token.ranges.emplace_back(low.value, high);
    }
    // The input ran out before a closing ']'.
    if (at >= text.size()) {
        return std::unexpected(
            fmt::format("invalid glob pattern at position {}: unclosed character class", start));
    }
    ++at;  // the "]"
    return token;
}

// Parses one component that starts at byte `offset` of the whole pattern.
std::expected<Component, std::string> parse_component(std::string_view text, std::size_t offset) {
    Component component;
    component.text = std::string(text);
    // Only a component that is exactly "**" is recursive; "a**" is rejected below.
    if (text == "**") {
        component.recursive = true;
        return component;
    }
    for (std::size_t at = 0; at < text.size();) {
        // `start` is the byte offset within the whole pattern, so error messages point into the
        // text the user wrote.
        const std::size_t start = offset + at;
        const char c = text[at];
        if (c == '*') {
            if (at + 1 < text.size() && text[at + 1] == '*') {
                return std::unexpected(
                    fmt::format("invalid glob pattern at position {}: recursive wildcards must "
                                "form a single path component",
                                start));
            }
            component.tokens.push_back(make_token(Token::Kind::any_run));
            ++at;
        } else if (c == '?') {
            component.tokens.push_back(make_token(Token::Kind::any_character));
            ++at;
        } else if (c == '[') {
            ++at;
            auto token = parse_class(text, at, start);
            if (!token) return std::unexpected(token.error());
            component.tokens.push_back(std::move(*token));
        } else {
            // Characters are decoded from UTF-8, so a multibyte letter becomes one token and '?'
            // can match it.
            const auto decoded = platform::decode_char(text, at);
            component.tokens.push_back(make_token(Token::Kind::character, decoded.value));
            at += decoded.length;
        }
    }
    // A component with no wildcards is compared by its text and looked up with a single stat
    // instead of a directory listing.
    component.literal = std::ranges::all_of(
        component.tokens, [](const Token& t) { return t.kind == Token::Kind::character; });
    return component;
}

bool token_matches(const Token& token, char32_t c) {
    switch (token.kind) {
        case Token::Kind::character:
            return token.character == c;
        case Token::Kind::any_character:
            return true;
        case Token::Kind::character_class: {
            const bool member = std::ranges::any_of(
                token.ranges, [c](const auto& r) { return r.first <= c && c <= r.second; });
            // Negation flips membership: "[!a-c]" matches 'd' but not 'b'.
            return member != token.negated;
        }
        case Token::Kind::any_run:
            // A run ('*') is handled by matches() itself and never compared to a single character
            // here.
            break;
    }
    return false;
}

// Device and inode identify a directory however it was reached, including through a symbolic link.
struct DirectoryId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const DirectoryId&) const = default;
};

struct Entry {
    std::string name;
    bool is_directory;  // following symbolic links
};

// Walks one pattern; `on_way_down` holds the directories that the current "**"
// descent passed through, so that a link back to one of them is not entered.
class Walker {
public:
    Walker(const GlobPattern& pattern, const MatchSink& sink)
        : components_(pattern.components()), sink_(sink) {}

    // false: stop (the sink had enough, or `error` is set). `known` holds the
    // directory's entries when the caller has read them already.
    bool walk(const std::string& directory, std::size_t index,
              const std::vector<Entry>* known = nullptr) {
        if (index == components_.size()) return sink_(directory);
        const Component& component = components_[index];
        if (component.recursive) return walk_recursive(directory, index);
        const bool last = index + 1 == components_.size();
        if (component.literal) {
            const std::string path = join(directory, component.text);
            struct stat info {};
            // A literal name that does not exist ends only this branch; the walk continues
            // elsewhere.
            if (::stat(path.c_str(), &info) != 0) return true;
            if (last) return sink_(path);
            // A non-directory where more components follow ends this branch without an error.
            return !S_ISDIR(info.st_mode) || walk(path, index + 1);
        }
        std::optional<std::vector<Entry>> read;
        // walk_recursive passes the entries it has already read, so a directory is listed once per
        // "**" visit.
        if (known == nullptr) {
            read = read_directory(directory);
            if (!read) return false;
            known = &*read;
        }
        for (const Entry& entry : *known) {
            if (!matches(component, entry.name)) continue;
            const std::string path = join(directory, entry.name);
            // On the last component every matching entry goes to the sink, files and directories
            // alike; otherwise only directories are descended into.
            if (last ? !sink_(path) : entry.is_directory && !walk(path, index + 1)) return false;
        }
        return true;
    }

    std::string error;

private:
    bool walk_recursive(const std::string& directory, std::size_t index) {
        struct stat info {};
        // stat follows links, so a link to a directory yields the id of the directory itself.
        if (::stat(directory_or_dot(directory).c_str(), &info) != 0) return true;
        const DirectoryId id{info.st_dev, info.st_ino};
        // A directory already on the current descent would loop, so it is skipped. Erasing the id
        // on the way back still lets the same directory be walked when reached by another,
        // non-cyclic path.
        if (!on_way_down_.insert(id).second) return true;
        const auto entries = read_directory(directory);
        // "**" first matches zero components by applying the rest of the pattern here. A failed
        // read leaves go_on false, so entries is never dereferenced below.
        bool go_on = entries && walk(directory, index + 1, &*entries);
        for (std::size_t i = 0; go_on && i < entries->size(); ++i) {
            const Entry& entry = (*entries)[i];
            // Each subdirectory, including links to directories, is then searched with the same
            // "**" component, in name order.
            if (entry.is_directory) go_on = walk_recursive(join(directory, entry.name), index);
        }
        on_way_down_.erase(id);
        return go_on;
    }

    static std::string directory_or_dot(const std::string& directory) {
        return directory.empty() ? "." : directory;
    }

    static std::string join(const std::string& directory, std::string_view name) {
        if (directory.empty()) return std::string(name);
        // This avoids a doubled slash when the walk starts at "/".
        if (directory.ends_with('/')) return directory + std::string(name);
        return directory + "/" + std::string(name);
    }

    // The entries of `directory` sorted by name; an empty list when it does not
    // exist or is no directory; none (with `error` set) when it cannot be read.
    std::optional<std::vector<Entry>> read_directory(const std::string& directory) {
        const std::string path = directory_or_dot(directory);
        const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(path.c_str()), ::closedir);
        if (!stream) {
            // A missing path or a non-directory gives no entries and no error, so, for example, a
            // pattern that runs through a regular file simply finds nothing.
            if (errno == ENOENT || errno == ENOTDIR) return std::vector<Entry>{};
            error =
                fmt::format("cannot read directory {}: {}", path, platform::os_error_text(errno));
            return std::nullopt;
        }
        std::vector<Entry> entries;
        while (const dirent* item = ::readdir(stream.get())) {
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            bool is_directory = item->d_type == DT_DIR;
            // When d_type is not conclusive, fstatat relative to the open directory (flags 0
            // follows links) decides. A dangling link then counts as no directory.
            if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
                struct stat info {};
                is_directory = ::fstatat(::dirfd(stream.get()), item->d_name, &info, 0) == 0 &&
                               S_ISDIR(info.st_mode);
            }
            entries.push_back({std::string(name), is_directory});
        }
        // Sorting by name makes matches within one directory, and descents into it, come in name
        // order.
        std::ranges::sort(entries, {}, &Entry::name);
        return entries;
    }

    const std::vector<Component>& components_;
    const MatchSink& sink_;
    std::set<DirectoryId> on_way_down_;
};

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::parse(std::string_view pattern) {
    GlobPattern parsed;
    // A leading '/' makes the walk start at the root, whatever directory the caller passes.
    parsed.absolute_ = pattern.starts_with('/');
    std::size_t at = 0;
    // Empty components are skipped, so "a//b" equals "a/b" and a trailing '/' adds nothing; the
    // loop ends once `at` passes the end.
    while (at <= pattern.size()) {
        const std::size_t end = std::min(pattern.find('/', at), pattern.size());
        if (end > at) {
            auto component = parse_component(pattern.substr(at, end - at), at);
            if (!component) return std::unexpected(component.error());
            // "**/**" means no more than "**"; the walk relies on no two in a row.
            const bool repeated = component->recursive && !parsed.components_.empty() &&
                                  parsed.components_.back().recursive;
            if (!repeated) parsed.components_.push_back(std::move(*component));
        }
        at = end + 1;
    }
    return parsed;
}

bool matches(const GlobPattern::Component& component, std::string_view name) {
    if (component.literal) return component.text == name;
    // Names are compared as decoded characters, so '?' and class tokens consume one whole UTF-8
    // character.
    const auto characters = platform::characters_of(name);
    const auto& tokens = component.tokens;
    // Classic wildcard matching with one backtrack point: the last "*" seen.
    std::size_t t = 0, c = 0;
    std::optional<std::pair<std::size_t, std::size_t>> star;
    while (c < characters.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::Kind::any_run) {
            // The star first matches nothing; the token after it and the current character
            // position are saved.
            star.emplace(++t, c);
        } else if (t < tokens.size() && token_matches(tokens[t], characters[c])) {
            ++t;
            ++c;
        } else if (star) {
            t = star->first;
            c = ++star->second;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::Kind::any_run) ++t;
    // Trailing stars match the empty rest; any other unconsumed token means no match.
    return t == tokens.size();
}

std::expected<void, std::string> walk(const GlobPattern& pattern, const MatchSink& on_match,
                                      const std::string& directory) {
    // An absolute pattern ignores `directory` and starts at "/".
    const std::string start = pattern.absolute() ? "/" : directory;
    // No name holds a NUL byte; the system would end the path before it.
    const auto holds_nul = [](std::string_view text) { return text.contains('\0'); };
    if (holds_nul(start) || std::ranges::any_of(pattern.components(), holds_nul, &Component::text))
        return {};
    Walker walker(pattern, on_match);
    // The boolean result is not needed: a sink stop and a normal finish both leave `error` empty,
    // and only a read failure sets it.
    walker.walk(start, 0);
    if (!walker.error.empty()) return std::unexpected(walker.error);
    return {};
}

}  // namespace tools::glob
