// Numbers written for people as plain decimal digits.
#pragma once

#include <string>

namespace platform {

// The shortest decimal text that reads back as `value`, never with an exponent:
// 300 -> "300", 120.5 -> "120.5", 1e16 -> "10000000000000000".
std::string plain_decimal(double value);

}  // namespace platform
