// An ordered list of HTTP header fields with case-insensitive names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// True when `name` is a non-empty HTTP token (letters, digits and !#$%&'*+-.^_`|~).
bool is_valid_header_name(std::string_view name);
// True when every byte of `value` is a horizontal tab, 0x20 to 0x7E, or 0x80 and above
// (no CR, LF, other control bytes or DEL).
bool is_valid_header_value(std::string_view value);

// Header fields in insertion order. Names compare without regard to ASCII case. A
// plain value type; not thread-safe.
class HeaderMap {
public:
    using Entry = std::pair<std::string, std::string>;

    // Replaces every field named `name` by one field with `value`, kept at the place of
    // the first one (or appended when there was none).
    void set(std::string_view name, std::string_view value);
    // Appends a field, keeping earlier ones of the same name (response headers).
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    void clear() { entries_.clear(); }

    // The value of the first field named `name`.
    std::optional<std::string_view> get(std::string_view name) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace platform
