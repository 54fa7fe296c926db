// Random identifiers.
#pragma once

#include <string>

namespace platform {

// A new random UUID version 4 in hyphenated lower-case text (36 characters), for
// example "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c".
std::string new_uuid_v4();

// A new random UUID version 4 as 32 lower-case hexadecimal digits, no hyphens.
std::string new_uuid_v4_simple();

}  // namespace platform
