// Operating-system failures rendered as text.
#pragma once

#include <string>

namespace platform {

// The text of an errno value as the system reports it: "<message> (os error N)",
// for example "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace platform
