/*
 * Shapes one turn's tool results before they enter the history. prepare_tool_results_for_history
 * walks the results in call order and replaces image items with a note. It sends every non-read
 * single-text result over the per-result limit to replace_tool_result_text, which writes the full
 * text to a new file in a per-user directory and leaves a <persisted-output> note with a preview.
 * cap_turn_total then saves the largest remaining texts until the turn's total fits. The marker
 * stops a note from being saved again. Separately, record_discovered_deferred_tools reads
 * tool_search results for the names of deferred tools.
 */
#include "agent/history_tool_results.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <expected>
#include <optional>

#include "platform/json_reader.h"
#include "platform/os_error.h"
#include "platform/private_dirs.h"
#include "platform/unicode.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace agent {

namespace {

// All limits count characters through platform::count_chars, not bytes.
constexpr std::size_t SINGLE_RESULT_LIMIT = 100000;
constexpr std::size_t TURN_TOTAL_LIMIT = 200000;
constexpr std::size_t PREVIEW_CHARS = 1500;
// This is compared with a byte offset inside the preview. A preview ends at its last newline only
// when that newline lies past this offset; otherwise the preview keeps the full character cut.
constexpr std::size_t PREVIEW_CUT_OFFSET = 750;
// Any text that contains this marker is treated as a note already and is never saved again.
constexpr std::string_view MARKER = "<persisted-output>";

// Makes file names unique within the process even when the id and the timestamp repeat.
std::atomic<std::uint64_t> TOOL_RESULT_PERSIST_COUNTER{0};

ai::ToolResultUserBlock* as_tool_result(ai::UserContentBlock& block) {
    return std::get_if<ai::ToolResultUserBlock>(&block);
}

// The single text of a block and its form, when it has one.
std::optional<std::pair<std::string_view, TextResultMode>> single_text(
    const ai::UserContentBlock& block) {
    const auto* result = std::get_if<ai::ToolResultUserBlock>(&block);
    if (result == nullptr) return std::nullopt;
    // A plain string is the single text itself.
    if (const auto* text = std::get_if<std::string>(&result->content.value)) {
        return std::pair{std::string_view(*text), TextResultMode::plain};
    }
    // Otherwise the content is a list of items, and it counts as single text only when it holds
    // exactly one text item.
    const auto& items = std::get<std::vector<ai::ToolResultBlock>>(result->content.value);
    if (items.size() != 1) return std::nullopt;
    const auto* text = std::get_if<ai::TextBlock>(&items.front());
    if (text == nullptr) return std::nullopt;
    return std::pair{std::string_view(text->text), TextResultMode::single_item};
}

std::string preview_of(std::string_view text) {
    std::string_view preview = platform::cut_to_chars(text, PREVIEW_CHARS);
    // A text within the limit is kept whole.
    if (preview.size() == text.size()) return std::string(text);
    std::size_t newline = preview.rfind('\n');
    // For example, a newline at byte 1200 of the cut cuts the preview to 1201 bytes, while a
    // newline at byte 500 leaves the full cut.
    if (newline != std::string_view::npos && newline > PREVIEW_CUT_OFFSET) {
        preview = preview.substr(0, newline + 1);
    }
    return std::string(preview);
}

std::string file_id(std::string_view tool_use_id) {
    // An empty id falls back to a fixed stem.
    if (tool_use_id.empty()) return "tool-result";
    std::string id(tool_use_id);
    for (char& c : id) {
        // Every byte other than an ASCII letter, digit or hyphen becomes '_', so the id cannot put
        // a slash or a dot into the file name; for example, "call/1.x" becomes "call_1_x".
        bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!keep) c = '_';
    }
    return id;
}

std::uint64_t epoch_nanos() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before the epoch gives 0.
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

std::unexpected<std::string> os_failure(int error_number) {
    return std::unexpected(platform::os_error_text(error_number));
}

// The results directory, created 0700 when missing and refused when it is a link or
// belongs to another user.
std::expected<platform::UniqueFd, std::string> open_results_dir(const std::filesystem::path& dir) {
    if (auto made = platform::create_private_directories(dir); !made) return os_failure(made.error());
    // O_NOFOLLOW makes the open fail when the directory path itself is a symbolic link.
    platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return os_failure(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_failure(errno);
    // A directory owned by another user is refused with EACCES.
    if (info.st_uid != ::geteuid()) return os_failure(EACCES);
    return fd;
}

// Writes `text` to a new file (never an existing one, never through a link); its full path.
std::expected<std::string, std::string> save_result_text(std::string_view tool_use_id,
                                                         std::string_view text) {
    auto results_dir = tool_results_dir();
    if (!results_dir) return std::unexpected(std::move(results_dir.error()));
    const std::filesystem::path& dir = *results_dir;
    auto dir_fd = open_results_dir(dir);
    if (!dir_fd) return std::unexpected(std::move(dir_fd.error()));
    // The name joins the process id, the cleaned id, the nanosecond time and the counter.
    std::string name = fmt::format("{}-{}-{}-{}.txt", ::getpid(), file_id(tool_use_id),
                                   epoch_nanos(), TOOL_RESULT_PERSIST_COUNTER.fetch_add(1));
    // O_EXCL fails when the name exists, so an existing file is never overwritten; the file is
    // created with mode 0600 relative to the opened directory.
    platform::UniqueFd file(::openat(dir_fd->get(), name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return os_failure(errno);
    if (auto written = platform::write_all(file.get(), text); !written) {
        ::unlinkat(dir_fd->get(), name.c_str(), 0);
        return os_failure(written.error().error_number);
    }
    // The returned path is the directory joined with the name, for the model to read later.
    return (dir / name).string();
}

std::string persisted_note(std::size_t chars, const std::expected<std::string, std::string>& saved,
                           std::string_view preview) {
    constexpr std::string_view NOT_PAGINATION =
        "This is a tool-result preview, not a source-file/read pagination signal.";
    std::string head =
        saved ? fmt::format(
                    "This non-read tool result was too large ({} characters).\n"
                    "Full output saved to: {}\n{}\n"
                    "Use the read tool on this saved path with offset/limit only if a "
                    "specific section is needed.",
                    chars, *saved, NOT_PAGINATION)
              : fmt::format(
                    "This non-read tool result was too large ({} characters), but saving "
                    "the full output failed: {}.\n{}",
                    chars, saved.error(), NOT_PAGINATION);
    // The note gives the preview's own character count and ends with "..." whenever the original
    // text exceeds PREVIEW_CHARS, even when the preview was cut shorter at a newline.
    return fmt::format("{}\n{}\n\nPreview (first {} chars):\n{}{}\n</persisted-output>", MARKER,
                       head, platform::count_chars(preview), preview,
                       chars > PREVIEW_CHARS ? "\n..." : "");
}

void set_single_text(ai::ToolResultUserBlock& block, TextResultMode mode, std::string text) {
    if (mode == TextResultMode::plain) {
        block.content.value = std::move(text);
    } else {
        block.content.value = std::vector<ai::ToolResultBlock>{ai::TextBlock{std::move(text)}};
    }
}

// Replaces image payloads by a note that counts them and keeps the texts.
void omit_binary_payloads(ai::ToolResultUserBlock& block) {
    auto* items = std::get_if<std::vector<ai::ToolResultBlock>>(&block.content.value);
    // Plain string content cannot hold images.
    if (items == nullptr) return;
    auto images = static_cast<std::size_t>(
        std::count_if(items->begin(), items->end(), [](const ai::ToolResultBlock& item) {
            return std::holds_alternative<ai::ImageBlock>(item);
        }));
    if (images == 0) return;
    std::string texts = block.content.as_text();
    std::string preserved = texts.empty() ? "" : "\n\nPreserved text blocks:\n" + texts;
    // The note starts with MARKER, so savable_text will not save it again.
    set_single_text(block, TextResultMode::single_item,
                    fmt::format("{}\nThis tool result contained {} non-text block(s); binary "
                                "payloads were omitted from model history.\nThe live tool event "
                                "still carried the original payload.{}\n</persisted-output>",
                                MARKER, images, preserved));
}

bool is_read_call(const std::vector<ai::ToolUseBlock>& tool_uses, std::size_t index) {
    // An index past the calls counts as a non-read call.
    return index < tool_uses.size() &&
           (tool_uses[index].name == "read" || tool_uses[index].name == "read_file");
}

// The block's single text when it may be saved: present and not already a note.
std::optional<std::pair<std::string, TextResultMode>> savable_text(
    const ai::UserContentBlock& block) {
    auto text = single_text(block);
    if (!text || text->first.find(MARKER) != std::string_view::npos) return std::nullopt;
    return std::pair{std::string(text->first), text->second};
}

// Saves the largest texts until the turn's total is within the limit.
void cap_turn_total(const std::vector<ai::ToolUseBlock>& tool_uses,
                    std::vector<ai::UserContentBlock>& results) {
    std::size_t total = 0;
    // Only single-text results add to the total; results with several items count 0.
    for (const auto& block : results) total += text_result_char_count(block);
    if (total <= TURN_TOTAL_LIMIT) return;
    struct Candidate {
        std::size_t index;
        std::size_t chars;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (is_read_call(tool_uses, i) || !savable_text(results[i])) continue;
        candidates.push_back({i, text_result_char_count(results[i])});
    }
    // stable_sort keeps call order among results of equal size.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.chars > b.chars; });
    for (const auto& candidate : candidates) {
        if (total <= TURN_TOTAL_LIMIT) break;
        auto [text, mode] = *savable_text(results[candidate.index]);
        replace_tool_result_text(results[candidate.index], mode, text);
        // The total is updated with the note's own size. For example, three 90,000-character
        // results make 270,000; saving the first brings the total to about 182,000 plus the note,
        // and the loop stops there.
        total = total - candidate.chars + text_result_char_count(results[candidate.index]);
    }
}

std::vector<std::string> match_names(const std::string& text) {
    std::vector<std::string> names;
    // Blank text, invalid JSON or an unexpected shape yields no names.
    if (platform::is_blank(text)) return names;
    auto parsed = platform::parse_json(text);
    if (!parsed || !parsed->is_object()) return names;
    auto matches = parsed->find("matches");
    if (matches == parsed->end() || !matches->is_array()) return names;
    for (const auto& entry : *matches) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        // Entries without a non-empty string name are skipped.
        if (name != entry.end() && name->is_string() &&
            !name->get_ref<const std::string&>().empty()) {
            names.push_back(name->get<std::string>());
        }
    }
    return names;
}

}  // namespace

std::expected<std::filesystem::path, std::string> tool_results_dir() {
    auto private_dir = platform::user_temp_dir();
    if (!private_dir) return std::unexpected(std::move(private_dir.error()));
    return *private_dir / "tool-results";
}

std::size_t text_result_char_count(const ai::UserContentBlock& block) {
    auto text = single_text(block);
    return text ? platform::count_chars(text->first) : 0;
}

void replace_tool_result_text(ai::UserContentBlock& block, TextResultMode mode,
                              const std::string& text) {
    auto* result = as_tool_result(block);
    // Blocks that are not tool results are left unchanged.
    if (result == nullptr) return;
    // The preview is taken from the original text before saving, so a failed save still keeps it.
    std::string preview = preview_of(text);
    auto saved = save_result_text(result->tool_use_id, text);
    set_single_text(*result, mode, persisted_note(platform::count_chars(text), saved, preview));
}

std::vector<ai::UserContentBlock> prepare_tool_results_for_history(
    const std::vector<ai::ToolUseBlock>& tool_uses, std::vector<ai::UserContentBlock> results) {
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto* result = as_tool_result(results[i]);
        if (result == nullptr) continue;
        // Images are omitted from every result, read calls included.
        omit_binary_payloads(*result);
        // Read results are also skipped in cap_turn_total, so they are never saved.
        if (is_read_call(tool_uses, i)) continue;
        auto text = savable_text(results[i]);
        // Only texts strictly over 100,000 characters are saved here; smaller ones may still be
        // saved by the turn cap.
        if (text && platform::count_chars(text->first) > SINGLE_RESULT_LIMIT) {
            replace_tool_result_text(results[i], text->second, text->first);
        }
    }
    cap_turn_total(tool_uses, results);
    return results;
}

void record_discovered_deferred_tools(const std::vector<ai::ToolUseBlock>& tool_uses,
                                      const std::vector<ai::UserContentBlock>& results,
                                      const ToolMap& deferred,
                                      std::vector<std::string>& discovered) {
    // Calls and results are paired by position, and any extra entries on either side are ignored.
    std::size_t count = std::min(tool_uses.size(), results.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (tool_uses[i].name != "tool_search") continue;
        const auto* result = std::get_if<ai::ToolResultUserBlock>(&results[i]);
        // Results marked as errors are not read for names.
        if (result == nullptr || result->is_error) continue;
        for (auto& name : match_names(result->content.as_text())) {
            bool known = deferred.contains(name);
            bool seen = std::find(discovered.begin(), discovered.end(), name) != discovered.end();
            // Names keep the order in which they were first found, and none appears twice.
            if (known && !seen) discovered.push_back(std::move(name));
        }
    }
}

}  // namespace agent
