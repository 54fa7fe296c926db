#include "platform/path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {
namespace {

// Links whose targets are being walked at once, one inside another: the kernel's own
// limit for one lookup.
constexpr std::size_t kMaxNestedLinks = 40;
// Links followed in all. The kernel allows 40 in one lookup, but a writer that looks a
// path up in several steps (a link as the last name, then its target) may follow more;
// only a loop comes near this bound.
constexpr int kMaxLinksFollowed = 4096;
// ".." applied in one call at most: "../" this many times stays well below PATH_MAX.
constexpr std::size_t kMaxClimb = 256;

UniqueFd open_directory(int at, const char* name) {
    return UniqueFd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

// The walk's state: the path resolved so far and the directory it names, opened, so
// that each step looks up one name relative to it instead of the whole path again.
class PathWalk {
public:
    // Starts at the process's current directory; off the disk, with an empty relative
    // path, when that cannot be found.
    void start_at_current_directory() {
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        if (error) return;
        resolved_ = current.native();
        directory_ = open_directory(AT_FDCWD, ".");
    }

    // Queues `text` to be walked before whatever is queued already; an absolute text
    // starts again at the root.
    void push(std::string_view text) {
        if (is_absolute(text)) {
            resolved_ = "/";
            unopened_ = 0;
            ups_ = 0;
            directory_ = open_directory(AT_FDCWD, "/");
        }
        pending_.push_back({.text = std::string(text)});
    }

    // Queues the target of a link, walked before the rest of the texts queued.
    void push_link(std::string_view target) {
        push(target);
        pending_.back().is_link = true;
        ++nested_links_;
    }

    std::string run() && {
        while (const std::optional<std::string> component = next_component()) {
            if (*component == ".") continue;
            if (*component == "..") {
                leave();
            } else {
                enter(*component);
            }
        }
        return std::move(resolved_);
    }

private:
    // A text whose components are still to be walked: the path, or a link's target.
    struct Pending {
        std::string text;
        std::size_t next = 0;  // where its next component starts
        bool is_link = false;
    };

    // The next component to walk. A text is dropped as soon as its last component is
    // taken, so a link at the end of a link's target does not nest.
    std::optional<std::string> next_component() {
        while (!pending_.empty()) {
            Pending& top = pending_.back();
            const std::size_t start = top.text.find_first_not_of('/', top.next);
            if (start == std::string::npos) {
                pop_text();
                continue;
            }
            const std::size_t end = std::min(top.text.find('/', start), top.text.size());
            std::string component = top.text.substr(start, end - start);
            top.next = end;
            if (top.text.find_first_not_of('/', end) == std::string::npos) pop_text();
            return component;
        }
        return std::nullopt;
    }

    void pop_text() {
        if (pending_.back().is_link) --nested_links_;
        pending_.pop_back();
    }

    void enter(const std::string& name) {
        if (unopened_ == 0 && directory_.valid() && name.find('\0') == std::string::npos) {
            // Most names are directories: one call climbs the pending ".." and opens it.
            if (ups_ > kMaxClimb) settle();
            const std::string relative = climb(ups_) + name;
            if (UniqueFd child = open_directory(directory_.get(), relative.c_str());
                child.valid()) {
                directory_ = std::move(child);
                ups_ = 0;
                append(name);
                return;
            }
            const bool absent = errno == ENOENT;
            settle();
            if (!absent && directory_.valid() && follow_link(name)) return;
        }
        // Not on disk, not a directory, or below such a name: nothing can be looked
        // up below it until a ".." removes it again.
        append(name);
        ++unopened_;
    }

    static std::string climb(std::size_t levels) {
        std::string ups;
        ups.reserve(3 * levels);
        for (std::size_t i = 0; i < levels; ++i) ups += "../";
        return ups;
    }

    // Moves `directory_` up by the ".." not applied to it yet.
    void settle() {
        while (ups_ > 0 && directory_.valid()) {
            const std::size_t levels = std::min(ups_, kMaxClimb);
            std::string ups = climb(levels);
            ups.pop_back();
            directory_ = open_directory(directory_.get(), ups.c_str());
            ups_ -= levels;
        }
        ups_ = 0;
    }

    // Queues the target of the link `name` in the current directory; false when the
    // link cannot be read or following it would pass a bound (a loop).
    bool follow_link(const std::string& name) {
        if (links_followed_ == kMaxLinksFollowed || nested_links_ == kMaxNestedLinks) {
            return false;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(directory_.get(), name.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
        ++links_followed_;
        push_link(std::string_view(target, static_cast<std::size_t>(length)));
        return true;
    }

    void leave() {
        if (unopened_ > 0) {
            --unopened_;
            drop_last();
            return;
        }
        if (resolved_.empty() || resolved_ == "/") return;
        drop_last();
        ++ups_;  // applied to `directory_` with the next look-up
    }

    void append(const std::string& name) {
        if (!resolved_.empty() && !resolved_.ends_with('/')) resolved_ += '/';
        resolved_ += name;
    }

    void drop_last() {
        const std::size_t slash = resolved_.rfind('/');
        if (slash == std::string::npos) {
            resolved_.clear();
        } else {
            resolved_.resize(slash == 0 ? 1 : slash);
        }
    }

    std::string resolved_;
    // The directory that `resolved_` names without its unopened tail, once `ups_`
    // levels up from this one.
    UniqueFd directory_;
    std::size_t ups_ = 0;
    std::size_t unopened_ = 0;  // trailing names of `resolved_` not looked up on disk
    int links_followed_ = 0;
    std::size_t nested_links_ = 0;  // link targets in `pending_`
    std::vector<Pending> pending_;  // the texts being walked, innermost last
};

}  // namespace

std::string walk_path(std::string_view path, std::string_view base) {
    PathWalk walk;
    if (!is_absolute(path) && !is_absolute(base)) walk.start_at_current_directory();
    walk.push(path);
    if (!is_absolute(path)) walk.push(base);
    return std::move(walk).run();
}

}  // namespace platform
