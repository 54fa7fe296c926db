// The tool "grep": a regular-expression search over file contents, run by
// ripgrep when one is found and by the system grep otherwise, under a 30-second
// limit, with the output shaped to at most 100 lines and 16 KB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/files/display_text.h"
#include "tools/framework/tool.h"

namespace tools {

namespace grep {

// Whether `program` is found on the search path (by running "which").
using ProgramProbe = std::function<bool(std::string_view program)>;

bool command_exists(std::string_view program);

}  // namespace grep

class GrepTool : public Tool {
public:
    // `executable_directory`: where an "rg" is preferred to any other (the
    // running executable's directory, `grep::infer_bin_dir`). `probe` decides
    // between "rg" on the search path and "grep"; tests replace it.
    GrepTool(std::filesystem::path base_directory,
             std::optional<std::filesystem::path> executable_directory,
             grep::ProgramProbe probe = grep::command_exists);

    std::string_view name() const override { return "grep"; }
    std::string description() const override;
    nlohmann::json parameters() const override;
    // Runs the search program and waits for it at most 30 seconds or until
    // `cancel` fires; a search still running then is left to end on its own.
    ToolResult execute(nlohmann::json input, const platform::CancellationToken* cancel,
                       const ProgressCallback& progress) const override;

private:
    std::filesystem::path base_directory_;
    std::optional<std::filesystem::path> executable_directory_;
    grep::ProgramProbe probe_;
};

namespace grep {

// The directory of the running executable; none when it cannot be found.
std::optional<std::filesystem::path> infer_bin_dir();

// The argument lists of the two programs. The pattern always follows "-e" and
// the target follows "--", so neither can be taken for an option.
std::vector<std::string> build_rg_args(std::string_view pattern, std::string_view target,
                                       const std::optional<std::string>& include, bool ignore_case);
std::vector<std::string> build_grep_args(std::string_view pattern, std::string_view target,
                                         const std::optional<std::string>& include,
                                         bool ignore_case);

// Shapes a search program's standard output as it arrives: non-empty lines
// only, each clipped for display, at most 100 lines and 16 KB kept, counting
// the rest for the notices. Memory stays bounded by the kept lines.
class SearchOutputShaper {
public:
    void feed(std::string_view bytes);
    // The shaped text; empty when the output held no non-empty line.
    std::string finish();
    // True while every line so far is white space; counts a last line without
    // its line feed only once `finish` has run.
    bool blank() const { return blank_; }

private:
    void add_line(std::string_view raw);

    std::string partial_;            // the bytes of the line not yet ended
    std::vector<std::string> kept_;  // the first 100 lines, clipped
    std::uint64_t total_ = 0;
    std::uint64_t clipped_ = 0;
    bool blank_ = true;
};

// The whole of `output` through a `SearchOutputShaper`.
std::string format_search_output(std::string_view output);

using tools::clip_line_for_display;

}  // namespace grep
}  // namespace tools
