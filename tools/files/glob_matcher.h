// Finding paths by glob pattern.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools::glob {

// A parsed glob pattern over "/"-separated path components:
// - "*" matches any run of characters within one component, a leading dot
//   included; "?" matches one character;
// - "[abc]", "[a-z]" match one character of the class, "[!...]" one not in it
//   ("]" right after "[" or "[!" is a member);
// - "**" as a whole component matches any number of directories, none included;
// - every other character matches itself, case-sensitively.
class GlobPattern {
public:
    // The pattern, or a description of what is malformed in it.
    [[nodiscard]] static std::expected<GlobPattern, std::string> parse(std::string_view pattern);

    // One element of a component pattern.
    struct Token {
        enum class Kind { character, any_character, any_run, character_class };
        Kind kind = Kind::character;
        char32_t character = 0;
        bool negated = false;                               // "[!...]"
        std::vector<std::pair<char32_t, char32_t>> ranges;  // a single member is a range of one
    };

    // One "/"-separated component: "**", a plain name, or a pattern.
    struct Component {
        bool recursive = false;
        bool literal = false;  // no wildcard: `text` is the name itself
        std::string text;
        std::vector<Token> tokens;
    };

    bool absolute() const { return absolute_; }
    const std::vector<Component>& components() const { return components_; }

private:
    bool absolute_ = false;
    std::vector<Component> components_;
};

// Whether the path component `name` matches `component` (which is not "**").
bool matches(const GlobPattern::Component& component, std::string_view name);

// Called with each matching path as text; returning false stops the walk.
using MatchSink = std::function<bool(const std::string& path)>;

// Walks the file system for the paths that `pattern` matches, files and
// directories alike, yielding them as they are found. A relative pattern is
// matched below `directory` (the working directory when empty), which is taken
// as it stands: its "*", "?" and "[" are no wildcards. Directories are read in
// byte order of their names, depth first. Symbolic links are followed, but a
// "**" never enters a directory that is already on the way down to it, so link
// cycles end. A directory that does not exist yields nothing; one that cannot
// be read ends the walk with a description of the failure. A pattern or
// directory holding a NUL byte matches nothing.
[[nodiscard]] std::expected<void, std::string> walk(const GlobPattern& pattern,
                                                    const MatchSink& on_match,
                                                    const std::string& directory = {});

}  // namespace tools::glob
