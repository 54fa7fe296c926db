/*
 * Decides what a runtime profile lets through. allows_method and allows_tool admit everything
 * under Local and only fixed lists under Cloud. ToolExecutionGuard::validate applies allows_tool
 * first, and under Cloud it then picks the checks by tool name: path params go to validate_path,
 * glob patterns to profile::validate_relative_pattern, and run_process params to
 * validate_process_params. validate_path compares the normalized candidate and the normalized
 * workspace component by component. Every refusal is the text in the unexpected branch of
 * GuardResult, and an empty expected means the call may run.
 */
#include "cli-core/handler/profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/ascii.h"
#include "platform/decimal_text.h"
#include "platform/json_member.h"
#include "platform/path_walk.h"
#include "platform/unicode.h"

namespace cli_core {
namespace {

namespace fs = std::filesystem;

// Exact names that Cloud allows; any name starting with one of kCloudMethodPrefixes passes as
// well, so "session.list" is allowed through the "session." prefix.
constexpr std::array<std::string_view, 9> kCloudMethods = {
    "ping",         "version",      "tool.list",      "tool.update",        "tool.execute",
    "tool.respond", "agent.cancel", "request.cancel", "permission.respond",
};
constexpr std::array<std::string_view, 3> kCloudMethodPrefixes = {"agent.", "session.",
                                                                  "temporal."};
// Under Cloud any tool not in this list is refused before its params are looked at.
constexpr std::array<std::string_view, 9> kCloudTools = {
    "ls", "read", "edit", "glob", "grep", "write", "web_fetch", "web_search", "run_process",
};
// Compared against the lowercased file stem of the program, so "/usr/bin/Bash.EXE" matches "bash".
constexpr std::array<std::string_view, 8> kShellPrograms = {
    "sh", "bash", "dash", "zsh", "fish", "pwsh", "cmd", "powershell",
};
// In seconds; a timeout of exactly 120 passes, and 120.5 is refused.
constexpr double kCloudTimeoutLimit = 120;


// A linear, case-sensitive exact match.
bool contains(std::span<const std::string_view> list, std::string_view name) {
    return std::ranges::find(list, name) != list.end();
}

// The program of a direct-mode process call: "program", else the first element of "argv".
std::optional<std::string> direct_program(const nlohmann::json& params) {
    // A "program" value that is not a string counts as absent, and the lookup falls through to
    // argv.
    if (const std::string* program = platform::string_member(params, "program")) return *program;
    if (!params.is_object()) return std::nullopt;
    const auto argv = params.find("argv");
    // A missing or empty argv, or a first element that is not a string, yields none, and
    // validate_process_params then skips the shell check.
    if (argv == params.end() || !argv->is_array() || argv->empty() || !(*argv)[0].is_string()) {
        return std::nullopt;
    }
    return (*argv)[0].get<std::string>();
}

bool is_shell_program(const std::string& program) {
    // stem() drops the directory and the last extension, e.g. "C:/x/pwsh.exe" becomes "pwsh". The
    // whole program text is used instead when the stem is empty or not valid UTF-8.
    const std::string stem = fs::path(program).stem().string();
    const std::string name = stem.empty() || !platform::is_valid_utf8(stem) ? program : stem;
    return contains(kShellPrograms, platform::ascii_lowercase(name));
}

}  // namespace

bool allows_method(RuntimeProfile profile, std::string_view method) {
    // Local allows every method, including names no handler knows.
    if (profile == RuntimeProfile::Local) return true;
    return contains(kCloudMethods, method) ||
           std::ranges::any_of(kCloudMethodPrefixes,
                               [&](std::string_view prefix) { return method.starts_with(prefix); });
}

bool allows_tool(RuntimeProfile profile, std::string_view tool) {
    return profile == RuntimeProfile::Local || contains(kCloudTools, tool);
}

GuardResult ToolExecutionGuard::validate(std::string_view tool,
                                         const nlohmann::json& params) const {
    if (!allows_tool(profile_, tool)) {
        return std::unexpected(fmt::format("tool is not allowed in cloud profile: {}", tool));
    }
    // Under Local, allows_tool always passes, so no params are checked at all.
    if (profile_ == RuntimeProfile::Local) return {};
    // A missing "path" defaults to "." and therefore checks cwd_ itself.
    if (tool == "ls" || tool == "grep") return validate_param_path(params, "path");
    if (tool == "read" || tool == "write" || tool == "edit") {
        const std::string* file_path = platform::string_member(params, "file_path");
        // Unlike "path", file_path has no default: a missing or non-string value is refused.
        if (!file_path) return std::unexpected("missing params.file_path");
        return validate_path(*file_path);
    }
    if (tool == "glob") {
        // The path is checked first; the pattern is optional, and an absent pattern passes.
        if (GuardResult path = validate_param_path(params, "path"); !path) return path;
        if (const std::string* pattern = platform::string_member(params, "pattern")) {
            return profile::validate_relative_pattern(*pattern);
        }
        return {};
    }
    if (tool == "run_process") return validate_process_params(params);
    // The remaining Cloud tools (web_fetch and web_search) carry no path params and pass
    // unchecked.
    return {};
}

GuardResult ToolExecutionGuard::validate_path(std::string_view path) const {
    // With no workspace every path is refused, whatever the path.
    if (!workspace_)
        return std::unexpected("cloud profile requires params.workspace or params.cwd");
    // A relative candidate is resolved against cwd_, and the workspace is resolved against itself,
    // so both are in the same on-disk form before they are compared.
    const std::string candidate = profile::normalize_for_matching(path, cwd_);
    const std::string root = profile::normalize_for_matching(*workspace_, *workspace_);
    const fs::path candidate_path(candidate);
    const fs::path root_path(root);
    // mismatch walks whole components, so root /w/ws accepts /w/ws and /w/ws/a/b (the root runs
    // out first) but refuses /w/ws2/a, because "ws" and "ws2" differ, which a plain string-prefix
    // test would have missed.
    const auto [root_end, candidate_end] = std::ranges::mismatch(root_path, candidate_path);
    if (root_end == root_path.end()) return {};
    return std::unexpected(fmt::format("path is outside cloud workspace: {}", candidate));
}

GuardResult ToolExecutionGuard::validate_param_path(const nlohmann::json& params,
                                                    std::string_view key) const {
    // A missing or non-string key counts as ".", i.e. the call's cwd.
    return validate_path(platform::string_member_or(params, key, "."));
}

GuardResult ToolExecutionGuard::validate_timeout(const nlohmann::json& params) {
    // Only a JSON number is limited; absent params, a missing key or a string such as "600" all
    // pass this check.
    if (!params.is_object()) return {};
    const auto timeout = params.find("timeout");
    if (timeout == params.end() || !timeout->is_number()) return {};
    const double seconds = timeout->get<double>();
    if (seconds > kCloudTimeoutLimit) {
        return std::unexpected(fmt::format("timeout exceeds cloud profile limit: {}s > {}s",
                                           platform::plain_decimal(seconds),
                                           platform::plain_decimal(kCloudTimeoutLimit)));
    }
    return {};
}

GuardResult ToolExecutionGuard::validate_process_params(const nlohmann::json& params) const {
    // The cwd check runs before the profile test, so it applies even when this method is called
    // directly under Local.
    if (GuardResult cwd = validate_param_path(params, "cwd"); !cwd) return cwd;
    if (profile_ != RuntimeProfile::Cloud) return {};
    if (GuardResult timeout = validate_timeout(params); !timeout) return timeout;
    // A missing mode counts as "direct". Modes other than "terminal" and "direct" pass with no
    // program check.
    const std::string mode = platform::string_member_or(params, "mode", "direct");
    if (mode == "terminal") {
        return std::unexpected("run_process terminal mode is not allowed in cloud profile");
    }
    if (mode == "direct") {
        const std::optional<std::string> program = direct_program(params);
        // Refuses a program such as "bash", or argv ["/bin/sh", "-c", ...], since either would let
        // one allowed call run arbitrary shell text.
        if (program && is_shell_program(*program)) {
            return std::unexpected(
                "run_process direct shell wrappers are not allowed in cloud profile");
        }
    }
    return {};
}

namespace profile {

std::string normalize_for_matching(std::string_view path, std::string_view base) {
    return platform::decode_utf8_lossy(platform::walk_path(path, base));
}

GuardResult validate_relative_pattern(std::string_view pattern) {
    const fs::path path(pattern);
    // Absolute patterns are refused outright.
    if (path.is_absolute())
        return std::unexpected("glob pattern must be relative in cloud profile");
    for (const fs::path& part : path) {
        // Any ".." component is refused wherever it sits, e.g. "a/../b" as well as "../x". A
        // root-directory component is refused too, which covers a pattern that has a root
        // directory yet does not count as absolute.
        if (part == ".." || (part == part.root_directory() && !part.empty())) {
            return std::unexpected("glob pattern must not escape the cloud workspace");
        }
    }
    return {};
}

}  // namespace profile
}  // namespace cli_core
