/*
 * Recognizes the "<final name>.<pid>.<seq>.tmp" names of interrupted store writes and removes the
 * ones that are left-overs. A name is parsed from the right: first the ".tmp" suffix, then the
 * sequence number, then the pid, each written without leading zeros. The sweep filters each listed
 * entry by its name, the store-name test and a dead writer before it looks at the file itself with
 * fstatat. It unlinks only what passes every test.
 */
#include "session/temporary_sweep.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/ascii.h"
#include "platform/unique_fd.h"
#include "session/dir_entries.h"

namespace session {
namespace {

// Process ids stay below the kernel's largest pid_max (2^22).
constexpr long kPidLimit = long{1} << 22;

// A decimal number as std::to_string writes it: digits only, no leading zero.
std::optional<long> written_number(std::string_view text) {
    // The 18-digit cap keeps the value below 10^18, so from_chars cannot overflow, and its result
    // needs no check once every character is a digit. "0" alone passes, "007" does not.
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    for (char c : text) {
        if (!platform::is_ascii_digit(c)) return std::nullopt;
    }
    long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Splits "<head>.<number>" at its last dot.
std::optional<std::pair<std::string_view, long>> split_number(std::string_view text) {
    // Splitting at the last dot lets the head keep dots of its own: "a.jsonl.12" gives ("a.jsonl",
    // 12).
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto number = written_number(text.substr(dot + 1));
    if (!number) return std::nullopt;
    return std::pair{text.substr(0, dot), *number};
}

// Only ESRCH means there is no such process; EPERM, a process of another user, counts as running,
// so its file stays.
bool is_running(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// Whether the entry is a left-over of ours to take away: a regular file (not a link),
// the current user's, and unwritten for the quiet time.
std::expected<bool, int> is_quiet_own_file(int dir_fd, const char* name) {
    struct stat status {};
    if (fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry removed between the listing and this look is simply not one to remove.
        if (errno == ENOENT) return false;
        return std::unexpected(errno);
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) return false;
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    // A modification time in the future gives a negative age, so it never counts as quiet.
    return std::chrono::system_clock::now() - written >= kLeftoverQuietTime;
}

}  // namespace

std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
    if (!name.ends_with(".tmp")) return std::nullopt;
    name.remove_suffix(4);
    // Worked example: "log.jsonl.123.4.tmp" loses ".tmp", splits into sequence 4 and
    // "log.jsonl.123", then into pid 123 and final name "log.jsonl". final_name views the caller's
    // string, which must outlive it.
    const auto sequence = split_number(name);
    if (!sequence) return std::nullopt;
    const auto pid = split_number(sequence->first);
    if (!pid || pid->first.empty() || pid->second <= 0 || pid->second >= kPidLimit)
        return std::nullopt;
    return TemporaryName{pid->first, static_cast<int>(pid->second)};
}

bool is_publish_temporary_name(std::string_view name) {
    return parse_temporary_name(name).has_value();
}

std::expected<void, int> remove_stale_publish_temporaries(const std::filesystem::path& dir,
                                                          const StoreNameTest& is_store_name) {
    // The directory stays open so that each stat and unlink names its entry relative to this same
    // directory.
    platform::UniqueFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!dir_fd.valid()) {
        if (errno == ENOENT) return {};
        return std::unexpected(errno);
    }
    auto entries = list_dir_entries(dir);
    if (!entries) return std::unexpected(entries.error());
    for (const DirEntry& entry : *entries) {
        const auto temporary = parse_temporary_name(entry.name);
        // Cheap name and process checks come first; only entries that pass them are stat'ed.
        if (!entry.is_file || !temporary || !is_store_name(temporary->final_name) ||
            is_running(temporary->pid)) {
            continue;
        }
        auto quiet = is_quiet_own_file(dir_fd.get(), entry.name.c_str());
        if (!quiet) return std::unexpected(quiet.error());
        // A file already gone counts as removed. Any other failure stops the sweep, leaving later
        // entries unvisited.
        if (*quiet && unlinkat(dir_fd.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT) {
            return std::unexpected(errno);
        }
    }
    return {};
}

}  // namespace session
