/*
 * Turns any exception escaping a request's work into the error text of its answer, so a failing
 * request never unwinds into its caller.
 */
#include "cli-core/escaped_failure.h"

#include <exception>

namespace cli_core {

std::optional<std::string> escaped_failure(const std::function<void()>& work) {
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string("internal error: ") + error.what();
    } catch (...) {
        return std::string("internal error: unknown exception");
    }
}

}  // namespace cli_core
