// Writing JSON values as text: every output line and every pretty output goes here.
// Every function is safe to call from any number of threads at once.
#pragma once

#include <string>

#include "platform/json.h"

namespace platform {

// The compact form: no white space at all, object keys in the value's own order (sorted
// for Json, insertion order for OrderedJson). Never throws:
// - invalid UTF-8 in a string or key is written as U+FFFD, one per maximal ill-formed
//   part;
// - strings escape only '"', '\\' and control characters (\b \f \n \r \t, the others as
//   \u00XX in lower-case hex); '/' and non-ASCII characters stay as they are;
// - integers are written in full over the whole i64 and u64 range; doubles in their
//   shortest round-trip form, always recognisable as doubles: 1.0, 0.1, 1e16, 1.5e-7,
//   0.00001, 1.2345e20 (plain digits while the decimal exponent is within -5..15,
//   otherwise an exponent with no '+' and no padding); NaN and infinities as null.
std::string write_json(const Json& value);
std::string write_json(const OrderedJson& value);

// Appends the compact form to `out`, so that a line can be built in one buffer.
void append_json(std::string& out, const Json& value);
void append_json(std::string& out, const OrderedJson& value);

// The pretty form: the same texts, each array element and object member on its own line
// indented by two spaces per level, "key": value, and [] and {} when empty.
std::string write_json_pretty(const Json& value);
std::string write_json_pretty(const OrderedJson& value);

// A double as the writer writes it ("null" when not finite).
std::string json_number_text(double value);

}  // namespace platform
