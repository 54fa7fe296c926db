// The tool "ocr": recognises the text of a local image with the OCR runner, and
// reports, prepares and self-checks the runner's Python runtime. Deferred: the
// model finds it through tool_search.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "tools/framework/tool.h"

namespace tools {

class OcrTool : public Tool {
public:
    // The directory against which a relative image path is resolved.
    explicit OcrTool(std::filesystem::path base_directory);

    std::string_view name() const override { return "ocr"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    bool deferred() const override { return true; }
    std::vector<std::string> tags() const override;
    std::optional<std::string> prompt_snippet() const override;
    // Blocking. A cancelled check or recognize stops its runner ("OCR runner
    // cancelled"); a preparation under way still completes.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    std::filesystem::path base_directory_;
};

namespace ocr {

inline constexpr std::uint64_t kMaxImageBytes = 26'214'400;

// Whether `path` names a regular image file the runner takes (size, extension);
// the tool's error text otherwise.
[[nodiscard]] std::expected<void, std::string> validate_image_path(const std::filesystem::path& path);

}  // namespace ocr
}  // namespace tools
