// The tool "edit": exact replacement of text in an existing text file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tools/backup/backup_manager.h"
#include "tools/framework/tool.h"

namespace tools {

class EditTool : public Tool {
public:
    // Relative "file_path" values are joined to `base_directory`; `checkpoint`,
    // when given, saves each file before it changes.
    explicit EditTool(std::filesystem::path base_directory,
                      std::shared_ptr<backup::BackupManager> checkpoint = nullptr);

    std::string_view name() const override { return "edit"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    // Edits on the calling thread; the token is not consulted.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    std::filesystem::path base_directory_;
    std::shared_ptr<backup::BackupManager> checkpoint_;
};

namespace edit {

// The non-overlapping occurrences of `old_text` in `text`, searched from the
// left; an empty `old_text` occurs at every character boundary (n + 1 times in a
// text of n characters).
std::size_t count_occurrences(std::string_view text, std::string_view old_text);

// `text` with every such occurrence replaced by `new_text`.
std::string replace_occurrences(std::string_view text, std::string_view old_text,
                                std::string_view new_text);

}  // namespace edit
}  // namespace tools
