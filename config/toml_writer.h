// Our TOML writer: writes a JSON object as a TOML document in the object's own key
// order (the library's writer would sort keys).
#pragma once

#include <expected>
#include <string>

#include "platform/json.h"

namespace config {

// Writes `document`, which must be an object, as TOML text. Within each table the plain
// values come first, in member order, as `key = value` lines; then the sub-tables and
// arrays of tables in member order, each under its own `[a.b]` or `[[a.b]]` header after
// an empty line. A non-empty array of objects is an array of tables; any other array is
// written inline, objects inside it as inline tables. A table that holds only sub-tables
// gets no header of its own; an empty one does. Keys are bare when they consist of
// ASCII letters, digits, "-" and "_", quoted otherwise.
//
// Fails, naming the value, only for what TOML cannot hold: a null anywhere, an integer
// above the signed 64-bit range, or a document that is not an object.
[[nodiscard]] std::expected<std::string, std::string> write_toml(
    const platform::OrderedJson& document);

}  // namespace config
