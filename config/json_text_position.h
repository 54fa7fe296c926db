// Where a value of a parsed JSON document stands in its text, so that a fault the
// typed readers find after parsing can be reported with a line and column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace config {

// One step from a value to a member (by key) or an element (by index).
using JsonPathStep = std::variant<std::string, std::size_t>;

// " at line L column C" for the last byte of the value that `path` reaches in `text`
// (the whole document for an empty path), counted as the JSON reader counts: lines
// from 1, the column in bytes up to and including that byte. `text` must be one valid
// JSON document without repeated keys; a path it does not hold stops at the deepest
// value it does.
std::string json_position_suffix(std::string_view text, const std::vector<JsonPathStep>& path);

}  // namespace config
