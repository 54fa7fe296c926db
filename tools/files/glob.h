// The tool "glob": paths below a directory that match a glob pattern, sorted,
// at most 200.
#pragma once

#include <filesystem>

#include "tools/framework/tool.h"

namespace tools {

class GlobTool : public Tool {
public:
    // The default search directory, to which a relative "path" is joined.
    explicit GlobTool(std::filesystem::path base_directory);

    std::string_view name() const override { return "glob"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    // Walks on the calling thread; the token is not consulted.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    std::filesystem::path base_directory_;
};

}  // namespace tools
