/*
 * Builds a new string by copying the text between matches of `from` and appending `to` in place of
 * each match.
 */
#include "platform/replace_all.h"

namespace platform {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    // Each search resumes after the previous match. For example, "aaa" with "aa" replaced by "b"
    // gives "ba".
    for (std::size_t at = text.find(from); at != std::string_view::npos;
         at = text.find(from, done)) {
        out.append(text.substr(done, at - done));
        out.append(to);
        done = at + from.size();
    }
    out.append(text.substr(done));
    return out;
}

}  // namespace platform
