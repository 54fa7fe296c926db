/*
 * Tests the OCR tool as seen from outside: its metadata and schema, the status report built from
 * files under a temporary home's runtime directory, refusal of bad input before any process or
 * directory is created, and the image checks. The fixture's `TempHome` redirects the home
 * directory, so `root()` is where the runtime would be installed. Each `run` builds a new tool
 * over the temp workspace with no cancellation token. The last two tests check the encoded runner
 * request and the owner description that install and status both rely on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/ocr/ocr_runner.h"
#include "tools/ocr/ocr_runtime.h"
#include "tools/ocr/ocr_tool.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns the first content item as text; `at` and `std::get` throw if the reply is empty or holds
// something else.
std::string text_of(const ToolResult& result) {
    return std::get<ToolContent::Text>(result.content.at(0).item).text;
}

// Builds the status reply exactly as the tool prints it: two-space indented JSON with keys in
// fixed order. Only the two flags and the two paths under `root` vary.
std::string status_text(bool installed, bool ready, const fs::path& root) {
    return "{\n"
           "  \"installed\": " + std::string(installed ? "true" : "false") + ",\n"
           "  \"ready\": " + std::string(ready ? "true" : "false") + ",\n"
           "  \"ownerId\": \"kestrune-ocr\",\n"
           "  \"engine\": \"rapidocr\",\n"
           "  \"runtime\": \"onnxruntime-cpu\",\n"
           "  \"rapidocrVersion\": \"3.8.1\",\n"
           "  \"onnxruntimeVersion\": \"1.23.2\",\n"
           "  \"ocrVersion\": \"PP-OCRv5\",\n"
           "  \"modelType\": \"mobile\",\n"
           "  \"runnerPath\": \"" + (root / "rapidocr-runner.py").string() + "\",\n"
           "  \"venvPath\": \"" + (root / ".venv").string() + "\",\n"
           "  \"error\": null\n"
           "}";
}

class OcrToolTest : public ::testing::Test {
protected:
    // The runtime directory the tool derives from the home directory.
    fs::path root() const { return home_.path() / ".kestrune/python-tools/runtimes/kestrune-ocr"; }
    ToolResult run(const json& input) const { return OcrTool(dir_.path()).execute(input, nullptr, {}); }

    testkit::TempHome home_;
    testkit::TempDir dir_;
};

TEST_F(OcrToolTest, DescribesItselfAsADeferredTool) {
    const OcrTool tool(dir_.path());
    EXPECT_EQ(tool.name(), "ocr");
    EXPECT_TRUE(tool.deferred());
    // The tags must include these three, among them a Chinese tag for image recognition; other
    // tags may be present.
    EXPECT_THAT(tool.tags(), testing::IsSupersetOf({"ocr", "screenshot", "图片识别"}));
    EXPECT_EQ(tool.prompt_guidelines(), std::nullopt);
    const json schema = tool.parameters();
    // No parameter is required by the schema itself; `path` is checked at run time only for
    // recognize.
    EXPECT_FALSE(schema.contains("required"));
    EXPECT_EQ(schema["properties"].size(), 6u);
    EXPECT_EQ(schema["properties"]["action"]["enum"], json({"recognize", "status", "install", "check"}));
}

TEST_F(OcrToolTest, StatusOnAFreshHomeIsNotInstalledAndWritesNothing) {
    // An empty input, an explicit status with a stray `path`, and a non-string action all give the
    // same status report.
    for (const json& input : {json::object(), json{{"path", "x.png"}, {"action", "status"}}, json{{"action", 5}}}) {
        const auto result = run(input);
        EXPECT_FALSE(result.is_error);
        EXPECT_EQ(text_of(result), status_text(false, false, root())) << input;
    }
    // Checking status must not create the `.kestrune` tree in the home directory.
    EXPECT_FALSE(fs::exists(home_.path() / ".kestrune"));
}

TEST_F(OcrToolTest, ReadyNeedsAMatchingManifestAndEveryFileItLinksTo) {
    fs::create_directories(root() / ".venv");
    fs::create_directories(root() / "bin");
    ASSERT_TRUE(ocr::write_runner_script(root()));
    testkit::write_text_file(dir_.path() / "shim", "");
    fs::create_symlink(dir_.path() / "shim", root() / "bin/kestrune-ocr");
    // The venv, script and entry link exist, but without a manifest the runtime counts as not
    // installed.
    EXPECT_EQ(text_of(run(json::object())), status_text(false, false, root()));

    // The manifest is built from the same owner description the tool uses, so it matches by
    // construction.
    const auto manifest = python::owner_manifest_value(ocr::ocr_owner(root()));
    ASSERT_TRUE(manifest) << manifest.error();
    testkit::write_text_file(root() / "manifest.json", platform::write_json_pretty(*manifest));
    EXPECT_EQ(text_of(run(json::object())), status_text(true, true, root()));

    // The manifest names the runner script by its canonical path, so without the
    // script it no longer matches.
    fs::remove(root() / "rapidocr-runner.py");
    EXPECT_EQ(text_of(run(json::object())), status_text(false, false, root()));
    ASSERT_TRUE(ocr::write_runner_script(root()));
    fs::remove(dir_.path() / "shim");  // a dangling entry link is not ready
    // Installed but not ready: the manifest still matches, but the entry link's target is gone.
    EXPECT_EQ(text_of(run(json::object())), status_text(true, false, root()));
}

TEST_F(OcrToolTest, RefusesBadInputBeforeStartingAnything) {
    fs::create_directories(dir_.path() / "folder.png");
    testkit::write_text_file(dir_.path() / "anim.gif", "");
    testkit::write_text_file(dir_.path() / "noext", "");
    const std::string base = dir_.path().string();
    // With no action, a present `path` selects recognize, so a non-string `path` reports as
    // missing. Action names are case-sensitive, relative paths resolve under the workspace, and a
    // folder named like an image is refused.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"path", 5}}, "Missing required parameter: path"},
        {{{"path", nullptr}, {"action", "recognize"}}, "Missing required parameter: path"},
        {{{"action", "Recognize"}}, "Invalid action: Recognize. Expected recognize, status, install, or check"},
        {{{"path", "missing.png"}},
         "Error: file not found: " + base + "/missing.png (No such file or directory (os error 2))"},
        {{{"path", "folder.png"}}, "Error: not a file: " + base + "/folder.png"},
        {{{"path", "anim.gif"}}, "Error: unsupported OCR image type: .gif"},
        {{{"path", base + "/noext"}}, "Error: unsupported OCR image type: ."},
    };
    for (const auto& [input, error] : cases) EXPECT_EQ(run(input), ToolResult::error(error)) << input;
    // None of these failures may create the runtime directory.
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(OcrToolTest, ImageChecksTakeTheSizeLimitAndAsciiCaseOfExtensions) {
    const fs::path exact = dir_.path() / "exact.PNG";
    testkit::write_text_file(exact, "");
    // A file of exactly `kMaxImageBytes` passes, and the upper-case ".PNG" is accepted after ASCII
    // lower-casing.
    fs::resize_file(exact, ocr::kMaxImageBytes);
    EXPECT_TRUE(ocr::validate_image_path(exact));
    const fs::path large = dir_.path() / "large.tiff";
    testkit::write_text_file(large, "");
    // One byte over the limit is refused, and the message gives both sizes. ".tiff" passes the
    // type check and fails only on size.
    fs::resize_file(large, ocr::kMaxImageBytes + 1);
    EXPECT_EQ(ocr::validate_image_path(large).error(),
              "Error: image is too large for OCR (26214401 bytes, max 26214400)");
    // The Kelvin sign is not ASCII, so ASCII-only lower-casing leaves it, and the extension is not
    // recognised.
    const fs::path kelvin = dir_.path() / "a.m\u212Av";  // not ASCII: not lower-cased
    testkit::write_text_file(kelvin, "");
    EXPECT_EQ(ocr::validate_image_path(kelvin).error(), "Error: unsupported OCR image type: .m\u212Av");
}

TEST(OcrRunnerRequest, EncodesCompactlyInDeclaredOrder) {
    // Fields are written in declared order with no spaces; an empty path is written as null.
    EXPECT_EQ(ocr::encode_runner_request({"check", std::nullopt, false, 0, false}),
              R"({"action":"check","path":null,"includeBoxes":false,"maxTextChars":0,"table":false})");
    EXPECT_EQ(ocr::encode_runner_request({"recognize", "/a b.png", true, 12000, true}),
              R"({"action":"recognize","path":"/a b.png","includeBoxes":true,"maxTextChars":12000,"table":true})");
}

TEST(OcrOwner, DescribesOneScriptWithThePinnedEngine) {
    const auto hint = ocr::ocr_owner("/rt");
    EXPECT_EQ(hint.id, "kestrune-ocr");
    EXPECT_EQ(hint.label, "Kestrune Local OCR");
    EXPECT_EQ(hint.source, "agent");
    EXPECT_EQ(hint.source_root, "/rt");
    EXPECT_TRUE(hint.tools.empty());
    ASSERT_EQ(hint.scripts.size(), 1u);
    EXPECT_EQ(hint.scripts[0].name, "kestrune-ocr");
    EXPECT_EQ(hint.scripts[0].script_path, "rapidocr-runner.py");
    // The requirements pin the same versions the status report names.
    EXPECT_EQ(hint.scripts[0].requirements, (std::vector<std::string>{"rapidocr==3.8.1", "onnxruntime==1.23.2"}));
}

}  // namespace
}  // namespace tools
