/*
 * Checks header names and values against the HTTP token and field-value byte rules, and keeps a
 * HeaderMap as a vector of name/value pairs searched linearly with equals_ignoring_case, so
 * insertion order and the first-match rule both follow from vector order.
 */
#include "platform/http_headers.h"

#include "platform/ascii.h"

#include <algorithm>
#include <cstring>


namespace platform {

namespace {

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds 'A'-'Z' onto 'a'-'z'; no other byte lands in that range, e.g. '['
    // (0x5B) becomes '{' (0x7B).
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // Zero is excluded because strchr would match the list's terminator.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

bool is_valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

void HeaderMap::set(std::string_view name, std::string_view value) {
    auto same = [name](const Entry& e) { return equals_ignoring_case(e.first, name); };
    auto first = std::ranges::find_if(entries_, same);
    if (first == entries_.end()) {
        entries_.emplace_back(name, value);
        return;
    }
    // The first match also takes the new name's spelling, and later matches are removed in order:
    // [A:1, b:2, a:3] after set("a", "9") is [a:9, b:2].
    first->first = name;
    first->second = value;
    auto rest = std::remove_if(first + 1, entries_.end(), same);
    entries_.erase(rest, entries_.end());
}

void HeaderMap::add(std::string_view name, std::string_view value) {
    entries_.emplace_back(name, value);
}

void HeaderMap::remove(std::string_view name) {
    std::erase_if(entries_, [name](const Entry& e) { return equals_ignoring_case(e.first, name); });
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
        if (equals_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace platform
