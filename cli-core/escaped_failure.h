// What a request's work answers when an exception escapes it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cli_core {

// Runs `work`. None when it returned; when an exception escaped it, the text of the
// request's error answer: "internal error: " and the exception's text ("unknown
// exception" for a value that is not a std::exception). Nothing escapes.
std::optional<std::string> escaped_failure(const std::function<void()>& work);

}  // namespace cli_core
