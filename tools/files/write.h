// The tool "write": a whole file from the given content, creating missing
// parent directories.
#pragma once

#include <filesystem>
#include <memory>

#include "tools/backup/backup_manager.h"
#include "tools/framework/tool.h"

namespace tools {

class WriteTool : public Tool {
public:
    // Relative "file_path" values are joined to `base_directory`; `checkpoint`,
    // when given, saves each file before it changes.
    explicit WriteTool(std::filesystem::path base_directory,
                       std::shared_ptr<backup::BackupManager> checkpoint = nullptr);

    std::string_view name() const override { return "write"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    // Writes on the calling thread; the token is not consulted.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    std::filesystem::path base_directory_;
    std::shared_ptr<backup::BackupManager> checkpoint_;
};

}  // namespace tools
