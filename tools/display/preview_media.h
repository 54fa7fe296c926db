// The tool "preview_media": describes a local image, audio or video file for the
// host to show or play inline. It never opens the file.
#pragma once

#include <filesystem>

#include "tools/framework/tool.h"

namespace tools {

class PreviewMediaTool : public Tool {
public:
    // The directory against which a relative path is resolved.
    explicit PreviewMediaTool(std::filesystem::path base_directory);

    std::string_view name() const override { return "preview_media"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    std::optional<std::string> prompt_snippet() const override;
    std::optional<std::vector<std::string>> prompt_guidelines() const override;
    // Answers {"fileName", "mediaType", "mimeType", "path", "size"} compactly.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    std::filesystem::path base_directory_;
};

}  // namespace tools
