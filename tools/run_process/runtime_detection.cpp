/*
 * Finds the node, bun, Python 3 and uv runtimes, both on the search path and bundled beside the
 * executable, by running each candidate program and reading a version from its output. Every probe
 * goes through run_probe, which allows five seconds and 1 MiB of output and accepts only a clean
 * exit. Search-path Python gets its own probe script, which reports the interpreter's real
 * executable path. detect_uncached runs the seven detections on parallel threads that write
 * separate fields of one DetectedRuntimes; detect keeps the first result in a function-local
 * static for the rest of the process.
 */
#include "tools/run_process/runtime_detection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/ascii.h"
#include "platform/cancellation_token.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace tools::runtime_detection {
namespace {

namespace fs = std::filesystem;

// A probe that has not answered by then counts as absent.
constexpr auto kProbeLimit = std::chrono::seconds(5);

// The probe prints a single JSON line. The executable path it reports replaces the name that was
// started.
constexpr std::string_view kPythonProbeScript =
    "import json, sys; print(json.dumps({\"executable\": sys.executable, \"version\": "
    "sys.version.split()[0]}))";

bool metadata_readable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The program's trimmed standard output, else its trimmed standard error; none
// when it cannot start, fails or runs too long.
struct ProbeOutput {
    std::string stdout_text;
    std::string stderr_text;
};

std::optional<ProbeOutput> run_probe(const std::string& program,
                                     const std::vector<std::string>& args) {
    platform::ProcessCommand command;
    command.program = program;
    command.args = args;
    platform::ProcessWait wait;
    wait.deadline = platform::deadline_after(kProbeLimit);
    // The output limit is 1 MiB (1 << 20 bytes).
    wait.output_limit = std::size_t{1} << 20;
    const auto finished = platform::run_process(command, wait);
    // A probe counts only if it could start, ended by exiting rather than by the deadline, and
    // exited with a successful status. Any other ending makes the runtime count as absent.
    if (!finished || finished->end != platform::RunEnd::Exited || !finished->status ||
        !finished->status->success()) {
        return std::nullopt;
    }
    return ProbeOutput{platform::decode_utf8_lossy(finished->stdout_output.bytes),
                       platform::decode_utf8_lossy(finished->stderr_output.bytes)};
}

RuntimeInfo with_v_prefix(RuntimeInfo info) {
    if (!info.version.starts_with('v')) info.version = "v" + info.version;
    return info;
}

RuntimeInfo as_bundled(RuntimeInfo info) {
    info.bundled = true;
    return info;
}

std::optional<RuntimeInfo> probe_bundled(const fs::path& program) {
    // The stat check skips starting a program whose file is missing. The probe then uses the full
    // path as the program name.
    if (!metadata_readable(program)) return std::nullopt;
    auto info = probe(platform::decode_utf8_lossy(program.string()), {"--version"});
    if (!info) return std::nullopt;
    return as_bundled(std::move(*info));
}

// The last line of `output` that reads as {"executable": ..., "version": ...}.
std::optional<std::pair<std::string, std::string>> python_probe_answer(std::string_view output) {
    // The search runs backwards one line at a time. For "warn\n{json}\n", the first line tried is
    // the empty text after the final newline; its parse fails, end moves to that newline, and the
    // JSON line is tried next.
    std::size_t end = output.size();
    while (true) {
        const auto start_at = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
        const std::size_t start = start_at == std::string_view::npos ? 0 : start_at + 1;
        const auto line = platform::trim_white_space(output.substr(start, end - start));
        // With exceptions disabled, parsing a non-JSON line gives a discarded value instead of
        // throwing, so that line is simply skipped.
        const auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_object() && value.contains("executable") && value.contains("version") &&
            value["executable"].is_string() && value["version"].is_string()) {
            return std::pair{value["executable"].get<std::string>(),
                             value["version"].get<std::string>()};
        }
        // Once the first line has been tried, no line matched, including when the output is empty.
        if (start == 0) return std::nullopt;
        end = start - 1;
    }
}

std::optional<RuntimeInfo> python_candidate(const std::string& program) {
    const auto output = run_probe(program, {"-c", std::string(kPythonProbeScript)});
    if (!output) return std::nullopt;
    const auto answer = python_probe_answer(output->stdout_text);
    // Only versions beginning with "3." are accepted, so a Python 2 interpreter named "python" is
    // skipped.
    if (!answer || !answer->second.starts_with("3.")) return std::nullopt;
    std::error_code error;
    // If canonicalizing fails, the reported path is used as given, and it must still exist.
    fs::path executable = fs::canonical(answer->first, error);
    if (error) executable = answer->first;
    if (!metadata_readable(executable)) return std::nullopt;
    const std::string text = platform::decode_utf8_lossy(executable.string());
    std::string folded = platform::ascii_lowercase(text);
    // The path is lowercased and its slashes are turned into backslashes, so a single pattern
    // matches both separator styles. Executables under an AppData WindowsApps folder are rejected.
    std::ranges::replace(folded, '/', '\\');
    if (folded.contains("\\appdata\\local\\microsoft\\windowsapps\\")) return std::nullopt;
    return RuntimeInfo{text, answer->second, false};
}

// Runs every job on a thread of its own (on the calling thread when one cannot
// be started) and waits for all.
void run_in_parallel(std::vector<std::function<void()>>& jobs) {
    std::vector<std::thread> threads;
    for (auto& job : jobs) {
        try {
            // The thread receives a copy of the job. If the system cannot start a thread, the job
            // runs right here, so every job still runs before this function returns.
            threads.emplace_back(job);
        } catch (const std::system_error&) {
            job();
        }
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace

// Words are split on Unicode white space, decoded one character at a time. For "tool 1.2 (build)",
// "tool" starts with neither a digit nor "v", so "1.2" is returned.
std::optional<std::string> version_word(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size()) {
            const auto c = platform::decode_char(text, pos);
            if (!platform::is_white_space(c.value)) break;
            pos += c.length;
        }
        std::size_t end = pos;
        while (end < text.size()) {
            const auto c = platform::decode_char(text, end);
            if (platform::is_white_space(c.value)) break;
            end += c.length;
        }
        std::string_view word = text.substr(pos, end - pos);
        pos = end;
        const auto first = word.find_first_not_of("(),;");
        // A word made only of the stripped punctuation, such as "(", is skipped.
        if (first == std::string_view::npos) continue;
        word = word.substr(first, word.find_last_not_of("(),;") - first + 1);
        const bool digit = word.front() >= '0' && word.front() <= '9';
        if (!digit && word.front() != 'v') continue;
        if (!word.contains('.')) continue;
        return std::string(word);
    }
    return std::nullopt;
}

std::optional<RuntimeInfo> probe(const std::string& program, const std::vector<std::string>& args) {
    const auto output = run_probe(program, args);
    if (!output) return std::nullopt;
    std::string_view text = platform::trim_white_space(output->stdout_text);
    // Standard error is read only when standard output is empty after trimming, for programs that
    // print their version there.
    if (text.empty()) text = platform::trim_white_space(output->stderr_text);
    auto version = version_word(text);
    if (!version) return std::nullopt;
    return RuntimeInfo{program, std::move(*version), false};
}

std::optional<RuntimeInfo> detect_node() { return probe("node", {"--version"}); }

std::optional<RuntimeInfo> detect_uv() { return probe("uv", {"--version"}); }

std::optional<RuntimeInfo> detect_bun() {
    // Bun versions get a "v" prefix, which makes them match the "v1.2"-style text that node
    // prints.
    auto info = probe("bun", {"--version"});
    if (!info) return std::nullopt;
    return with_v_prefix(std::move(*info));
}

std::optional<RuntimeInfo> detect_python() {
    // "python3" is tried before "python". The first candidate that passes every check wins, and
    // the second is not probed.
    for (const char* candidate : {"python3", "python"}) {
        if (auto info = python_candidate(candidate)) return info;
    }
    return std::nullopt;
}

std::optional<RuntimeInfo> detect_bundled_bun(const fs::path& bin_dir) {
    auto info = probe_bundled(bin_dir / "bun");
    if (!info) return std::nullopt;
    return with_v_prefix(std::move(*info));
}

std::optional<RuntimeInfo> detect_bundled_uv(const fs::path& bin_dir) {
    return probe_bundled(bin_dir / "uv");
}

std::optional<RuntimeInfo> detect_bundled_python(const fs::path& bin_dir) {
    // Bundled Python is looked for beside the bin directory, not inside it. For bin_dir
    // "/opt/app/bin" the path tried is "/opt/app/runtime/python/bin/python3", then ".../python".
    const fs::path base = bin_dir.has_parent_path() ? bin_dir.parent_path() : bin_dir;
    for (const char* name : {"python3", "python"}) {
        if (auto info = probe_bundled(base / "runtime" / "python" / "bin" / name)) return info;
    }
    return std::nullopt;
}

DetectedRuntimes detect_uncached(const std::optional<fs::path>& bin_dir) {
    DetectedRuntimes found;
    std::vector<std::function<void()>> jobs;
    if (bin_dir) {
        // Each job writes a different member of `found`, so the parallel threads never write the
        // same field. `found` outlives them because run_in_parallel joins every thread before the
        // return.
        jobs.emplace_back([&] { found.bundled_bun = detect_bundled_bun(*bin_dir); });
        jobs.emplace_back([&] { found.bundled_python = detect_bundled_python(*bin_dir); });
        jobs.emplace_back([&] { found.bundled_uv = detect_bundled_uv(*bin_dir); });
    }
    jobs.emplace_back([&] { found.node = detect_node(); });
    jobs.emplace_back([&] { found.bun = detect_bun(); });
    jobs.emplace_back([&] { found.python = detect_python(); });
    jobs.emplace_back([&] { found.uv = detect_uv(); });
    run_in_parallel(jobs);
    return found;
}

DetectedRuntimes DetectedRuntimes::detect(const std::optional<fs::path>& bin_dir) {
    // The static is initialized once, under the language's thread-safe initialization, so the
    // first caller's bin_dir decides the result for every later call.
    static const DetectedRuntimes cache = detect_uncached(bin_dir);
    return cache;
}

std::optional<fs::path> infer_bin_dir() {
    std::error_code error;
    // This reads the /proc/self/exe link, which exists only where /proc is mounted. Without it,
    // the bin directory is unknown.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) return std::nullopt;
    return executable.parent_path();
}

}  // namespace tools::runtime_detection
