/*
 * Runs the glob tool. It parses the pattern, walks from the chosen directory, and collects matches
 * through a sink that caps them at 200. It then returns the sorted paths with a truncation note
 * when the cap was reached. Parse errors and walk errors such as an unreadable directory become
 * error results, and in that case no partial list is returned.
 */
#include "tools/files/glob.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/unicode.h"
#include "tools/files/glob_matcher.h"
#include "tools/framework/tool_params.h"

namespace tools {
namespace {

constexpr std::size_t kMaxMatches = 200;

}  // namespace

GlobTool::GlobTool(std::filesystem::path base_directory)
    : base_directory_(std::move(base_directory)) {}

std::string GlobTool::description() const {
    return "Find files matching a glob pattern (e.g. \"**/*.ts\", \"src/**/*.tsx\"). Returns up to "
           "200 matching "
           "file paths.";
}

nlohmann::json GlobTool::parameters() const {
    return {
        {"type", "object"},
        {"required", {"pattern"}},
        {"properties",
         {
             {"pattern",
              {{"type", "string"}, {"description", "Glob pattern to match (e.g. \"**/*.ts\")"}}},
             {"path",
              {{"type", "string"},
               {"description", "Directory to search in (default: working directory)"}}},
         }},
    };
}

ToolResult GlobTool::execute(nlohmann::json input, const platform::CancellationToken*,
                             const ProgressCallback&) const {
    const std::string* pattern_text = string_param(input, "pattern");
    if (pattern_text == nullptr) return ToolResult::error("Missing required parameter: pattern");
    // A missing "path" falls back to the base directory, and a relative one is joined to it.
    const auto directory = directory_param(input, "path", base_directory_);

    // Only the pattern is a pattern: the directory (replaced by an absolute
    // pattern) is matched as it stands, brackets and stars in its names included.
    const auto pattern = glob::GlobPattern::parse(*pattern_text);
    if (!pattern) return ToolResult::error(fmt::format("Error: {}", pattern.error()));
    std::vector<std::string> matches;
    const auto sink = [&](const std::string& match) {
        matches.push_back(platform::decode_utf8_lossy(match));
        // Returning false once 200 paths are held tells the walk to stop at once.
        return matches.size() < kMaxMatches;
    };
    // The directory is passed as lossily decoded UTF-8, the same decoding applied to each match.
    const auto walked = glob::walk(*pattern, sink, platform::decode_utf8_lossy(directory.string()));
    if (!walked) return ToolResult::error(fmt::format("Error: {}", walked.error()));
    if (matches.empty()) return ToolResult::text("No files matched the pattern.");

    // The walk is depth-first, so its order mixes levels; sorting gives one plain byte order over
    // whole paths.
    std::ranges::sort(matches);
    std::string text = fmt::format("{}", fmt::join(matches, "\n"));
    // Hitting exactly the cap is reported as truncated, because the walk stopped as soon as the
    // 200th path arrived.
    if (matches.size() == kMaxMatches)
        text += fmt::format("\n\n[Results truncated at {} files]", kMaxMatches);
    return ToolResult::text(std::move(text));
}

}  // namespace tools
