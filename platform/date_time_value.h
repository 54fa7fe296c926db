// A date, time or date-time of a source format that has them (TOML) inside a JSON value.
#pragma once

#include <string_view>

#include "platform/json.h"

namespace platform {

// `text` held as a binary value, a kind that JSON text never gives: no typed reader of
// platform/record_reader.h takes it (the messages name it "date-time `1979-05-27`", as
// in "invalid type: date-time `1979-05-27`, expected a string"), a `Json` reader keeps
// it as it is. Nothing else in the program makes binary values.
Json date_time_value(std::string_view text);

}  // namespace platform
