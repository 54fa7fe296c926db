// The tool "ls": one directory's entries, sorted without regard to case, with
// "/" after directories.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/framework/tool.h"

namespace tools {

class LsTool : public Tool {
public:
    // The default directory, to which a relative "path" is joined.
    explicit LsTool(std::filesystem::path base_directory);

    std::string_view name() const override { return "ls"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    std::optional<std::vector<std::string>> prompt_guidelines() const override;
    // Lists on a thread of its own and waits for it at most 5 seconds; the
    // listing stops with "Aborted" when `cancel` fires.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    std::filesystem::path base_directory_;
};

namespace ls {

struct LsOutput {
    std::vector<std::string> lines;  // names in output order, "/" after a directory
    bool limit_reached = false;      // more entries existed than were listed
};

// The first `limit` entries of `directory` in the tool's order ("." and ".."
// left out, unreadable entries skipped, symbolic links never marked as
// directories). Errors: the system's text when the directory cannot be opened or
// read to its end, "Aborted" when `cancel` (may be null) fires. Blocking.
std::expected<LsOutput, std::string> list_directory(const std::filesystem::path& directory,
                                                    std::uint64_t limit,
                                                    const platform::CancellationToken* cancel);

// The same over a directory stream already open, which the caller closes.
std::expected<LsOutput, std::string> list_stream(DIR& stream, std::uint64_t limit,
                                                 const platform::CancellationToken* cancel);

}  // namespace ls
}  // namespace tools
