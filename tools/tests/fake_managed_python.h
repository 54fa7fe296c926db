// A managed runtime for tests, with a fixed shell environment and interpreter.
#pragma once

#include <optional>
#include <string>

#include "tools/run_process/managed_python.h"

namespace tools::run_process {

class FakePython final : public ManagedPython {
public:
    std::expected<PythonExecutionContext, std::string> execution_context(
        const RunPlace&) const override {
        if (!context) return std::unexpected(std::string("no managed runtime"));
        return *context;
    }
    EnvPairs shell_environment(const RunPlace&) const override { return shell; }

    EnvPairs shell{{"PATH", "/managed/bin:/usr/bin"}};
    std::optional<PythonExecutionContext> context;
};

}  // namespace tools::run_process
