/*
 * Checks how tool results are rewritten before they enter model history, and how deferred tools
 * are discovered from search results. Image blocks are replaced by a note that counts them. Text
 * from non-read tools that is over the limit is written to a file in a per-user directory under
 * TMPDIR and replaced by a note with its path and a preview. Each fixture test points TMPDIR at a
 * fresh temporary directory, so the saved files land in a directory named from it and the
 * effective uid. The directory tests check four things: mode 0700, refusal of another user's
 * directory, not following a symlink in its place, and a failed save that still leaves the preview
 * and the reason.
 */
#include "agent/history_tool_results.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "agent/tests/fake_provider.h"
#include "testkit/temp_dir.h"
#include "tools/tests/scoped_env.h"

namespace agent {
namespace {

ai::UserContentBlock result_block(std::string id, ai::ToolResultContent content,
                                  bool is_error = false) {
    return ai::ToolResultUserBlock{std::move(id), std::move(content), is_error};
}

// Wraps the text as a one-block list; other tests pass a bare string, so both content forms are
// exercised.
ai::UserContentBlock text_result(std::string id, std::string text) {
    return result_block(
        std::move(id),
        ai::ToolResultContent{std::vector<ai::ToolResultBlock>{ai::TextBlock{std::move(text)}}});
}

// Reads either form: a bare string, or the first block of a list, which must be text.
std::string single_text_of(const ai::UserContentBlock& block) {
    const auto& content = std::get<ai::ToolResultUserBlock>(block).content;
    if (const auto* text = std::get_if<std::string>(&content.value)) return *text;
    return std::get<ai::TextBlock>(std::get<std::vector<ai::ToolResultBlock>>(content.value).at(0))
        .text;
}

// Ids are call0, call1, …, which never match the results' ids, so names pair with results by
// position.
std::vector<ai::ToolUseBlock> uses(std::vector<std::string> names) {
    std::vector<ai::ToolUseBlock> blocks;
    for (std::size_t i = 0; i < names.size(); ++i) {
        blocks.push_back({"call" + std::to_string(i), names[i], nlohmann::json::object()});
    }
    return blocks;
}

std::string saved_path(const std::string& note) {
    std::istringstream lines(note);
    std::string line;
    while (std::getline(lines, line)) {
        // 22 is the length of the prefix, so the rest of the line is the path; the result is empty
        // when no line has the prefix.
        if (line.starts_with("Full output saved to: ")) return line.substr(22);
    }
    return {};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HistoryToolResults : public ::testing::Test {
protected:
    // The user's private temporary directory and the results directory in it.
    std::filesystem::path private_dir() const {
        // Named from the effective uid, so each user gets a separate directory under TMPDIR.
        return temp.path() / fmt::format("kestrune-{}", ::geteuid());
    }
    std::filesystem::path results_dir() const { return private_dir() / "tool-results"; }

    // Declared before tmpdir, so it exists when TMPDIR is pointed at it and is destroyed only
    // after the old value is restored.
    testkit::TempDir temp;
    tools::ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
};

TEST_F(HistoryToolResults, ImagesAreReplacedByACountingNote) {
    // One image between texts a and b: the note counts 1 and keeps a and b, while image_only has
    // no preserved-text section.
    std::vector<ai::ToolResultBlock> mixed{ai::TextBlock{"a"}, ai::ImageBlock{},
                                           ai::TextBlock{"b"}};
    std::vector<ai::ToolResultBlock> image_only{ai::ImageBlock{}};
    auto out = prepare_tool_results_for_history(
        uses({"read", "x"}), {result_block("1", ai::ToolResultContent{mixed}),
                              result_block("2", ai::ToolResultContent{image_only})});
    EXPECT_EQ(single_text_of(out[0]),
              "<persisted-output>\nThis tool result contained 1 non-text block(s); binary payloads "
              "were omitted from model history.\nThe live tool event still carried the original "
              "payload.\n\nPreserved text blocks:\na\nb\n</persisted-output>");
    EXPECT_EQ(single_text_of(out[1]),
              "<persisted-output>\nThis tool result contained 1 non-text block(s); binary payloads "
              "were omitted from model history.\nThe live tool event still carried the original "
              "payload.\n</persisted-output>");
}

TEST_F(HistoryToolResults, OversizedTextIsSavedInAPrivateDirectory) {
    // The limit is 100000 characters: exactly 100000 stays inline, and 100001 is saved.
    std::string limit(100000, 'a');
    std::string over(100001, 'b');
    auto read = prepare_tool_results_for_history(uses({"read"}), {text_result("r", over)});
    EXPECT_EQ(single_text_of(read[0]), over);  // read results are exempt
    auto out = prepare_tool_results_for_history(
        uses({"grep", "grep"}),
        {text_result("keep", limit), result_block("id/1", ai::ToolResultContent{over})});
    EXPECT_EQ(single_text_of(out[0]), limit);
    std::string note =
        std::get<std::string>(std::get<ai::ToolResultUserBlock>(out[1]).content.value);
    std::string path = saved_path(note);
    EXPECT_EQ(note,
              "<persisted-output>\nThis non-read tool result was too large (100001 "
              "characters).\nFull output saved to: " +
                  path +
                  "\nThis is a tool-result preview, not a source-file/read pagination "
                  "signal.\nUse the read tool on this saved path with offset/limit only if a "
                  "specific section is needed.\n\nPreview (first 1500 chars):\n" +
                  std::string(1500, 'b') + "\n...\n</persisted-output>");
    auto dir = results_dir();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir);
    // The id id/1 appears as id_1 in the file name, so the slash does not create a subdirectory.
    EXPECT_TRUE(std::filesystem::path(path).filename().string().find("-id_1-") !=
                std::string::npos);
    EXPECT_EQ(read_file(path), over);
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    // The results directory is readable only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(HistoryToolResults, ADirectoryPlantedByAnotherUserIsNeverUsed) {
    // Giving a directory to another uid with chown requires root.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory away needs root";
    const auto plant = [](const std::filesystem::path& dir) {
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    };
    // A directory of the name every user shared once stands in nobody's way.
    plant(temp.path() / "kestrune-tool-results");
    // replace_tool_result_text saves whatever the length, so five characters are enough to
    // exercise a save.
    ai::UserContentBlock saved = text_result("id", "short");
    replace_tool_result_text(saved, TextResultMode::plain, "short");
    EXPECT_EQ(std::filesystem::path(saved_path(single_text_of(saved))).parent_path(),
              results_dir());
    // The shared-name directory, world-writable and owned by another uid, is left untouched; the
    // file goes to the per-user directory.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "kestrune-tool-results"));

    // The user's own directory made first by another user is refused.
    std::filesystem::remove_all(private_dir());
    plant(private_dir());
    ai::UserContentBlock refused = text_result("id", "short");
    replace_tool_result_text(refused, TextResultMode::plain, "short");
    EXPECT_NE(single_text_of(refused).find("saving the full output failed: refusing " +
                                           private_dir().string() +
                                           ": not a private directory of the current user."),
              std::string::npos)
        << single_text_of(refused);
    // Nothing is written into the refused directory.
    EXPECT_TRUE(std::filesystem::is_empty(private_dir()));
}

TEST_F(HistoryToolResults, PreviewEndsAtALateLineBreak) {
    // With a break at 900 of 1500, the preview ends just after it (901 chars); with a break at
    // 700, it is too early and the full 1500 chars are kept.
    std::string late = std::string(900, 'x') + "\n" + std::string(1099, 'y');
    std::string early = std::string(700, 'x') + "\n" + std::string(1299, 'y');
    for (const auto& [text, preview] :
         {std::pair{late, late.substr(0, 901)}, std::pair{early, early.substr(0, 1500)}}) {
        ai::UserContentBlock block = text_result("id", text);
        replace_tool_result_text(block, TextResultMode::single_item, text);
        std::string note = single_text_of(block);
        EXPECT_NE(note.find("Preview (first " + std::to_string(preview.size()) + " chars):\n" +
                            preview + "\n...\n</persisted-output>"),
                  std::string::npos);
    }
}

TEST_F(HistoryToolResults, SavingFailureKeepsThePreviewAndSaysWhy) {
    // A file where the directory should be.
    std::filesystem::create_directory(private_dir());
    std::filesystem::permissions(private_dir(), std::filesystem::perms::owner_all);
    // A regular file where the results directory should be, so saving fails with error 20.
    std::ofstream(results_dir()) << "x";
    ai::UserContentBlock block = text_result("id", "short");
    replace_tool_result_text(block, TextResultMode::plain, "short");
    // The note keeps the size, the reason and the preview, but has no path and no read hint, and
    // no ellipsis because all 5 chars fit.
    EXPECT_EQ(single_text_of(block),
              "<persisted-output>\nThis non-read tool result was too large (5 characters), but "
              "saving the full output failed: Not a directory (os error 20).\nThis is a "
              "tool-result preview, not a source-file/read pagination signal.\n\nPreview (first 5 "
              "chars):\nshort\n</persisted-output>");
}

TEST_F(HistoryToolResults, ALinkInPlaceOfTheDirectoryIsNotFollowed) {
    testkit::TempDir elsewhere;
    std::filesystem::create_directory(private_dir());
    std::filesystem::permissions(private_dir(), std::filesystem::perms::owner_all);
    // A symlink to another directory at the results path is treated as not a directory, and
    // nothing is written to its target.
    std::filesystem::create_directory_symlink(elsewhere.path(), results_dir());
    ai::UserContentBlock block = text_result("id", "short");
    replace_tool_result_text(block, TextResultMode::plain, "short");
    EXPECT_NE(
        single_text_of(block).find("saving the full output failed: Not a directory (os error 20)."),
        std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST_F(HistoryToolResults, TurnCapSavesTheLargestFirstInResultOrder) {
    // Each result is under the per-result limit, but together they exceed the turn cap; saving the
    // first brings the total under it, so equal sizes are saved in result order.
    std::string big(90000, 'c');
    auto out = prepare_tool_results_for_history(
        uses({"a", "b", "c"}),
        {text_result("1", big), text_result("2", big), text_result("3", big)});
    EXPECT_TRUE(single_text_of(out[0]).starts_with("<persisted-output>"));
    EXPECT_EQ(single_text_of(out[1]), big);
    EXPECT_EQ(single_text_of(out[2]), big);
}

TEST(DiscoveredDeferredTools, AddsKnownNamesFromSuccessfulSearchesOnce) {
    ToolMap deferred{{"web_fetch", testing::echo_tool("web_fetch")},
                     {"ocr", testing::echo_tool("ocr")}};
    std::vector<std::string> discovered{"ocr"};
    // Of these names, nope is unknown, the empty name is ignored, and ocr is already present.
    std::string matches =
        R"({"matches":[{"name":"web_fetch"},{"name":"nope"},{"name":"ocr"},{"name":""}]})";
    record_discovered_deferred_tools(
        uses({"tool_search", "tool_search", "grep"}),
        {text_result("1", matches), result_block("2", ai::ToolResultContent{matches}, true),
         text_result("3", matches)},
        deferred, discovered);
    // Only web_fetch is new; it is appended after the existing entries.
    EXPECT_EQ(discovered, (std::vector<std::string>{"ocr", "web_fetch"}));
    // Text that is not JSON adds nothing and does not throw.
    record_discovered_deferred_tools(uses({"tool_search"}), {text_result("1", "not json")},
                                     deferred, discovered);
    EXPECT_EQ(discovered.size(), 2u);
}

}  // namespace
}  // namespace agent
