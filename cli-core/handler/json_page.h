// The page of a long list as compact JSON text, written item by item as the list is
// read: a transcript of hundreds of megabytes is never held whole, as items or as one
// JSON tree, and items outside the page are only counted.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace cli_core::handler {

class JsonPageText {
public:
    // The page starts at item `offset` and holds `limit` items (every later one without
    // a limit). `expected_bytes`: about the size of the page's text, so it grows once.
    JsonPageText(std::uint64_t offset, std::optional<std::uint64_t> limit,
                 std::size_t expected_bytes);

    // Whether the next item is one of the page's; give it to `add`, else to `skip`.
    bool next_in_page() const;
    void add(const nlohmann::json& item);
    void skip() { ++total_; }

    // {"limit", `items_key`, "offset", "total"} in sorted key order; "limit" is the limit
    // given, else the number of items.
    std::string finish(std::string_view items_key) &&;

private:
    std::uint64_t offset_;
    std::optional<std::uint64_t> limit_;
    std::uint64_t total_ = 0;
    std::uint64_t taken_ = 0;
    std::string items_;  // the page's items, comma-separated
};

}  // namespace cli_core::handler
