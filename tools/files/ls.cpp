/*
 * Lists one directory for the "ls" tool. `execute` checks that the path is a directory, runs
 * `ls::list_directory` on a detached thread, and waits up to 5 seconds for the outcome in a shared
 * `PendingListing`; `format_listing` then joins the lines and adds notices. `list_stream` reads
 * every entry, skips "." and "..", stats each one without following links, sorts the entries by
 * lowercased name and cuts the list at the limit. Cancellation is checked before each read and
 * before each output line, and ends the listing with the text "Aborted".
 */
#include "tools/files/ls.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/cancellation_token.h"
#include "platform/os_error.h"
#include "platform/unicode.h"
#include "tools/files/display_text.h"
#include "tools/files/text_file.h"
#include "tools/framework/tool_params.h"
#include "tools/truncate.h"

namespace tools {
namespace {

// The default entry count, also stated in the description.
constexpr std::uint64_t kDefaultLimit = 500;
// The 50 KB byte cap named in the description.
constexpr std::size_t kOutputBytes = 51200;
constexpr auto kTimeLimit = std::chrono::seconds(5);

struct Entry {
    std::string name;
    // The sort key; `name` is what is shown.
    std::string lower_name;
    // Taken without following links, so a link to a directory is false.
    bool is_directory;
};

// A null token never cancels.
bool cancelled(const platform::CancellationToken* cancel) {
    return cancel != nullptr && cancel->is_cancelled();
}

// The listing's outcome, handed from its thread to the waiting call. The
// thread may outlive the call (the time limit), so both share it.
struct PendingListing {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<ls::LsOutput, std::string>> result;  // guarded by mutex
    // The thread assigns both fields together under the lock: `result` when the listing returned,
    // a success or an error, and `failure` when it threw; the wait ends when either is set.
    std::optional<std::string> failure;                              // guarded by mutex
};

// `output.lines` can be empty only when no entry was listed, because `limit` is at least 1. The
// byte cap alone applies here, since the line count is already bounded by `limit`.
ToolResult format_listing(ls::LsOutput output, std::uint64_t limit) {
    if (output.lines.empty()) return ToolResult::text("(empty directory)");
    auto kept = truncate::truncate_head(fmt::format("{}", fmt::join(output.lines, "\n")),
                                        std::numeric_limits<std::size_t>::max(), kOutputBytes);
    std::vector<std::string> notices;
    if (output.limit_reached) {
        // Saturates instead of overflowing; limit 500 suggests "limit=1000".
        const std::uint64_t doubled = limit > std::numeric_limits<std::uint64_t>::max() / 2
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : limit * 2;
        notices.push_back(
            fmt::format("{} entries limit reached. Use limit={} for more", limit, doubled));
    }
    if (kept.truncated)
        notices.push_back(fmt::format("{} limit reached", truncate::format_size(kOutputBytes)));
    return ToolResult::text(with_notices(std::move(kept.content), notices));
}

}  // namespace

LsTool::LsTool(std::filesystem::path base_directory) : base_directory_(std::move(base_directory)) {}

std::string LsTool::description() const {
    return "List directory contents. Returns entries sorted alphabetically, with '/' suffix for "
           "directories. "
           "Includes dotfiles. Output is truncated to 500 entries or 50KB (whichever is hit "
           "first).";
}

nlohmann::json LsTool::parameters() const {
    return {
        {"type", "object"},
        {"properties",
         {
             {"path",
              {{"type", "string"},
               {"description", "Directory to list (default: current working directory)"}}},
             {"limit",
              {{"type", "integer"},
               {"description", "Maximum number of entries to return (default: 500)"}}},
         }},
    };
}

std::optional<std::vector<std::string>> LsTool::prompt_guidelines() const {
    return std::vector<std::string>{"Use ls to view directory contents instead of bash ls."};
}

ToolResult LsTool::execute(nlohmann::json input, const platform::CancellationToken* cancel,
                           const ProgressCallback&) const {
    const auto directory = directory_param(input, "path", base_directory_);
    const std::uint64_t limit =
        std::max<std::uint64_t>(count_param(input, "limit").value_or(kDefaultLimit), 1);

    const auto info = file_info(directory);
    // Any `file_info` failure is reported as "Path not found".
    if (!info) return ToolResult::error(fmt::format("Path not found: {}", directory.string()));
    if (info->kind != FileKind::directory) {
        return ToolResult::error(fmt::format("Not a directory: {}", directory.string()));
    }

    // A detached thread, not std::async: a listing that overruns the limit must
    // not hold up the call (an async future would wait for it on destruction).
    auto pending = std::make_shared<PendingListing>();
    std::optional<platform::CancellationToken> token;
    // The thread gets its own token rather than the caller's pointer, which it may outlive.
    if (cancel != nullptr) token = *cancel;
    // `pending`, `directory` and `limit` are captured by value, so a thread left running after a
    // timeout still holds everything it writes to.
    const auto list = [pending, directory, limit, token] {
        std::optional<std::expected<ls::LsOutput, std::string>> listed;
        std::optional<std::string> failure;
        try {
            listed = ls::list_directory(directory, limit, token ? &*token : nullptr);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        const std::lock_guard lock(pending->mutex);
        pending->result = std::move(listed);
        pending->failure = std::move(failure);
        pending->done.notify_all();
    };
    try {
        // Creating a thread can throw `std::system_error`, which becomes an error result.
        std::thread(list).detach();
    } catch (const std::system_error& error) {
        return ToolResult::error(fmt::format("List directory failed: {}", error.what()));
    }

    std::unique_lock lock(pending->mutex);
    // On timeout the call returns, while the thread keeps running and later stores into the
    // `pending` it shares.
    if (!pending->done.wait_for(lock, kTimeLimit,
                                [&] { return pending->result || pending->failure; })) {
        return ToolResult::error("List directory timed out (5s limit). Try a smaller directory.");
    }
    if (pending->failure)
        return ToolResult::error(fmt::format("List directory failed: {}", *pending->failure));
    auto& listed = *pending->result;
    if (!listed) {
        // "Aborted" is the exact text `list_stream` returns on cancellation.
        if (listed.error() == "Aborted") return ToolResult::error("Aborted");
        return ToolResult::error(fmt::format("Cannot read directory: {}", listed.error()));
    }
    return format_listing(std::move(*listed), limit);
}

namespace ls {

std::expected<LsOutput, std::string> list_directory(const std::filesystem::path& directory,
                                                    std::uint64_t limit,
                                                    const platform::CancellationToken* cancel) {
    // `closedir` runs on every return path; an `opendir` failure reports the text for `errno`.
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
    if (!stream) return std::unexpected(platform::os_error_text(errno));
    return list_stream(*stream, limit, cancel);
}

std::expected<LsOutput, std::string> list_stream(DIR& stream, std::uint64_t limit,
                                                 const platform::CancellationToken* cancel) {
    std::vector<Entry> entries;
    while (true) {
        if (cancelled(cancel)) return std::unexpected(std::string("Aborted"));
        // `readdir` returns null both at the end and on an error; only a cleared `errno` tells
        // them apart.
        errno = 0;
        const dirent* item = ::readdir(&stream);
        if (item == nullptr) {
            // A listing cut short by an error is not complete: report the error.
            if (errno != 0) return std::unexpected(platform::os_error_text(errno));
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // Stats relative to the open stream and does not follow links; an entry that cannot be
        // stat'ed, for example one removed since it was read, is skipped.
        if (::fstatat(::dirfd(&stream), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string shown = platform::decode_utf8_lossy(name);
        std::string lower = platform::to_lower(shown);
        entries.push_back({std::move(shown), std::move(lower), S_ISDIR(info.st_mode)});
    }
    // Ties on the lowercased name fall back to raw bytes, so "README" sorts before "readme".
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        return std::tie(a.lower_name, a.name) < std::tie(b.lower_name, b.name);
    });

    LsOutput output;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (cancelled(cancel)) return std::unexpected(std::string("Aborted"));
        // Set only when an entry beyond the limit exists: 3 entries with limit 3 end the loop
        // normally with `limit_reached` false.
        if (index == limit) {
            output.limit_reached = true;
            break;
        }
        output.lines.push_back(entries[index].name + (entries[index].is_directory ? "/" : ""));
    }
    return output;
}

}  // namespace ls
}  // namespace tools
