/*
 * Tests the two display tools against tables of JSON inputs and expected results. The render tool
 * must echo only its type, title and code strings as compact JSON with sorted keys, and report the
 * first missing parameter in that order. The preview tool is rooted at a temporary directory and
 * classifies files by extension, ignoring case. It reports name, media type, MIME type, joined
 * path and byte size, and returns errors for directories, unknown extensions and missing files.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "tools/display/preview_media.h"
#include "tools/display/render_ui.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(RenderUi, EchoesItsThreeStringsCompactlyAndSorted) {
    const RenderUiTool tool;
    // The extra "other" field must not appear in the output. Empty strings still count as present,
    // but a numeric code is reported as missing, so a parameter is present only when it holds a
    // string.
    const std::vector<std::pair<json, ToolResult>> cases = {
        {{{"type", "html"}, {"title", "T"}, {"code", "x"}, {"other", 1}},
         ToolResult::text(R"({"code":"x","title":"T","type":"html"})")},
        {{{"type", "chart"}, {"title", ""}, {"code", ""}}, ToolResult::text(R"({"code":"","title":"","type":"chart"})")},
        {json::object(), ToolResult::error("Missing required parameter: type")},
        {{{"type", "svg"}, {"code", "<svg/>"}}, ToolResult::error("Missing required parameter: title")},
        {{{"type", "svg"}, {"title", "t"}, {"code", 5}}, ToolResult::error("Missing required parameter: code")},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(tool.execute(input, nullptr, {}), expected) << input;
    EXPECT_EQ(tool.parameters()["required"], json({"type", "title", "code"}));
    // Pins the guideline count at 7, so adding or removing a guideline must update this test.
    EXPECT_EQ(tool.prompt_guidelines()->size(), 7u);
    EXPECT_FALSE(tool.deferred());
}

TEST(PreviewMedia, DescribesMediaFilesByTheirExtension) {
    testkit::TempDir dir;
    const PreviewMediaTool tool(dir.path());
    const std::string base = dir.path().string();
    // The upper-case extension shows that matching ignores case, while fileName keeps the spelling
    // as given.
    testkit::write_text_file(dir.path() / "Photo.JPG", "abc");
    testkit::write_text_file(dir.path() / "empty.mp3", "");
    testkit::write_text_file(dir.path() / "clip.m\u212Av", "12");  // Kelvin sign lower-cases to k
    testkit::write_text_file(dir.path() / "notes.TXT", "");
    testkit::write_text_file(dir.path() / "noext", "");
    fs::create_directories(dir.path() / "dir.png");
    // Relative paths come back joined to the root, and an absolute path is kept as given. A name
    // without an extension is reported as ".". A missing file's error appends the system message
    // with its errno. The gone.png case passes the extension check before failing on existence.
    const std::vector<std::pair<json, ToolResult>> cases = {
        {{{"path", "Photo.JPG"}},
         ToolResult::text(R"({"fileName":"Photo.JPG","mediaType":"image","mimeType":"image/jpeg","path":")" +
                          base + R"(/Photo.JPG","size":3})")},
        {{{"path", base + "/empty.mp3"}},
         ToolResult::text(R"({"fileName":"empty.mp3","mediaType":"audio","mimeType":"audio/mpeg","path":")" +
                          base + R"(/empty.mp3","size":0})")},
        {{{"path", "clip.m\u212Av"}},
         ToolResult::text(R"({"fileName":"clip.m)" "\u212A" R"(v","mediaType":"video","mimeType":"video/x-matroska","path":")" +
                          base + "/clip.m\u212Av\",\"size\":2}")},
        {json::object(), ToolResult::error("Error: path is required")},
        {{{"path", "notes.TXT"}}, ToolResult::error("Error: unsupported file type: .TXT")},
        {{{"path", "noext"}}, ToolResult::error("Error: unsupported file type: .")},
        {{{"path", "dir.png"}}, ToolResult::error("Error: not a file: " + base + "/dir.png")},
        {{{"path", "gone.png"}},
         ToolResult::error("Error: file not found: " + base + "/gone.png (No such file or directory (os error 2))")},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(tool.execute(input, nullptr, {}), expected) << input;
}

TEST(PreviewMedia, ReportsTheFullSizeOfLargeFiles) {
    testkit::TempDir dir;
    const fs::path video = dir.path() / "big.mp4";
    testkit::write_text_file(video, "");
    // Shifting 4 left by 30 gives 4294967296 bytes, one past the largest 32-bit value. A size held
    // in 32 bits would therefore read 0.
    fs::resize_file(video, std::uintmax_t{4} << 30);  // sparse
    const auto result = PreviewMediaTool(dir.path()).execute({{"path", video.string()}}, nullptr, {});
    // Only the size field is searched, because the rest of the text depends on the temporary path.
    EXPECT_NE(std::get<ToolContent::Text>(result.content[0].item).text.find("\"size\":4294967296"), std::string::npos);
}

}  // namespace
}  // namespace tools
