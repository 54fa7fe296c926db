// The runs of one uv package command against package indexes: the chosen index
// first and, for an install that fails for a network reason, each failover index
// in turn. Every attempt is logged and recorded into the index files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/framework/tool_result.h"
#include "tools/python/package_index_selection.h"

namespace tools::python {

struct PackageIndexAttempt {
    std::string source_id;
    std::string index_url;
    bool operator==(const PackageIndexAttempt&) const = default;
};

// The chosen index (its id, or "unknown" without one), then every failover
// candidate, in order; of these an install may use all, other kinds only the first.
std::vector<PackageIndexAttempt> package_index_attempts(const PythonPackageCommandPolicy& policy);

// What the attempt events log besides the index: the program as the caller gave
// it, the arguments (already masked for the log) and the working directory.
struct PackageCommandLog {
    std::string program;
    std::string args;
    std::string cwd;
};

// Runs the command with UV_DEFAULT_INDEX set to the given URL.
using PackageIndexRun = std::function<ToolResult(const std::string& index_url)>;

// Runs `run` once per attempt of `policy` until one succeeds, one fails for a reason
// other than "dns", "tls", "server" or "timeout", or no attempt is left; answers the
// last run's result (earlier ones are dropped). Each attempt is recorded for
// `host_dir`. None when the policy gives no attempt: the caller then runs the
// command once as it stands.
std::optional<ToolResult> run_package_index_attempts(
    const PythonPackageCommandPolicy& policy, const std::optional<std::filesystem::path>& host_dir,
    const PackageCommandLog& log, const PackageIndexRun& run,
    const PackageIndexSetting& setting = {});

}  // namespace tools::python
