// The JSON value types of the program.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace platform {

// A JSON value whose objects keep their keys in ascending byte order: every value the
// program builds (results, events, request bodies) is one of these.
using Json = nlohmann::json;

// A JSON value whose objects keep their keys in the order they were inserted: records
// written from a declared structure (a response line, a transcript line, a manifest).
using OrderedJson = nlohmann::ordered_json;

}  // namespace platform
