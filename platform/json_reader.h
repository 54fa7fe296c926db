// Strict parsing of JSON text into values. parse_json is safe to call from any number of
// threads at once (a rule it is given must be too).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace platform {

// Why a text did not parse. `message` is the full description, for example
// "expected value at line 1 column 1", "EOF while parsing an object at line 1 column 1",
// "trailing characters at line 1 column 5" or "duplicate field `id` at line 1 column 14".
// Lines count from 1; a column counts the bytes of its line up to and including the one
// where the fault was seen (0 for a fault before the first byte).
struct JsonParseError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
};

// Decides, for a key met a second time in one object, whether the text is refused with
// "duplicate field `key`". `depth` is 0 for the outermost object and grows by one for
// each enclosing array or object. When it answers false, the last value wins.
using DuplicateKeyRule = std::function<bool(std::size_t depth, std::string_view key)>;

struct JsonParseOptions {
    // Unset: every repeated key is allowed and the last value wins.
    DuplicateKeyRule reject_duplicate_key;
};

// A rule that refuses a repeat of one of `keys` in the outermost object only, such as
// {"id", "method", "params"} for a request line.
DuplicateKeyRule reject_top_level_duplicates(std::vector<std::string> keys);

// A rule that refuses every repeated key, at any depth.
DuplicateKeyRule reject_all_duplicates();

// Parses exactly one JSON value; white space (space, tab, line feed, carriage return)
// may stand before and after it, anything else after it is "trailing characters".
// Strings must be valid UTF-8 ("invalid unicode code point" otherwise) and escapes must
// form valid code points. Integers that fit are kept as unsigned (non-negative) or
// signed (negative) integers, others and every number with a fraction or exponent as
// doubles ("-0" included); a number beyond the double range is "number out of range".
// Nesting deeper than 127 arrays or objects is "recursion limit exceeded". Never throws.
[[nodiscard]] std::expected<Json, JsonParseError> parse_json(std::string_view text,
                                                             const JsonParseOptions& options = {});

}  // namespace platform
