// Shared support for the file tools' tests: a temporary workspace and the text
// of a result.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "testkit/temp_dir.h"
#include "tools/framework/tool.h"

namespace tools {

// The one text item of a built-in tool's result.
inline std::string result_text(const ToolResult& result) {
    EXPECT_EQ(result.content.size(), 1u);
    if (result.content.empty()) return {};
    return std::get<ToolContent::Text>(result.content.front().item).text;
}

class FileToolTest : public ::testing::Test {
protected:
    const std::filesystem::path& root() const { return workspace_.path(); }

    // Writes `content` to `relative` under the workspace, creating directories.
    std::filesystem::path write_file(const std::filesystem::path& relative,
                                     std::string_view content) const {
        const auto path = root() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string read_back(const std::filesystem::path& relative) const {
        std::ifstream in(root() / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Runs `tool` without a token or progress callback.
    static ToolResult run(const Tool& tool, nlohmann::json input) {
        return tool.execute(std::move(input), nullptr, {});
    }

private:
    testkit::TempDir workspace_;
};

}  // namespace tools
