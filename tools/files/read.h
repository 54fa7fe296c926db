// The tool "read": a slice of a text file as numbered lines, bounded in lines,
// bytes and line length.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tools/files/display_text.h"
#include "tools/framework/tool.h"

namespace tools {

class ReadTool : public Tool {
public:
    // Relative "file_path" values are joined to `base_directory`.
    explicit ReadTool(std::filesystem::path base_directory);

    std::string_view name() const override { return "read"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    std::optional<std::vector<std::string>> prompt_guidelines() const override;
    // Reads the file on the calling thread; the token is not consulted.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    std::filesystem::path base_directory_;
};

namespace read {

// Lines `offset` (1-based) to `offset + limit - 1` of the file at `path`,
// numbered, clipped and cut to 16 KB, with the notices the model needs to go on.
// Refuses what is not a regular file, files over 8 MiB that are not guidance
// documents and guidance documents over 16 MiB.
ToolResult read_file_content(const std::filesystem::path& path, std::uint64_t offset,
                             std::uint64_t limit);

// True when the last component is "skill.md", "agents.md", "claude.md" or
// "gemini.md" in any ASCII letter case.
bool is_unbounded_guidance_doc(const std::filesystem::path& path);

using tools::clip_line_for_display;

}  // namespace read
}  // namespace tools
