// Finds the language runtimes a process run can use: node, bun, Python 3 and uv on
// PATH, and the bun, uv and Python bundled beside our executable. A runtime counts
// as found when it answers with a version.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::runtime_detection {

// One runtime that answered.
struct RuntimeInfo {
    // The program as it was started: the bare name for node, bun and uv on the
    // search path, the full path for bundled ones, the interpreter's own canonical
    // executable for the search-path Python.
    std::string path;
    std::string version;  // for bun always beginning with "v"
    bool bundled = false;
    bool operator==(const RuntimeInfo&) const = default;
};

// The seven runtimes; absent means not found.
struct DetectedRuntimes {
    std::optional<RuntimeInfo> node, bun, python, uv;
    std::optional<RuntimeInfo> bundled_bun, bundled_python, bundled_uv;

    // The runtimes found by the first call of the process, with the directory that
    // call passed (later calls get a copy, whatever they pass). The first call runs
    // the seven probes in parallel and blocks until all have ended; callers that
    // arrive meanwhile wait for the same result. Thread-safe.
    static DetectedRuntimes detect(const std::optional<std::filesystem::path>& bin_dir);
};

// Every probe run afresh, in parallel, without the process-wide cache.
DetectedRuntimes detect_uncached(const std::optional<std::filesystem::path>& bin_dir);

// The directory holding the running executable; none when it cannot be told.
std::optional<std::filesystem::path> infer_bin_dir();

// Runs `program` with `args` (standard input empty, at most 5 s) and reads a
// version word from its standard output, else its standard error. Absent when it
// cannot start, fails, runs too long or prints no version word.
std::optional<RuntimeInfo> probe(const std::string& program, const std::vector<std::string>& args);

// The first word of `text` that, stripped of surrounding "(", ")", "," and ";",
// starts with an ASCII digit or "v" and holds a ".".
std::optional<std::string> version_word(std::string_view text);

std::optional<RuntimeInfo> detect_node();
std::optional<RuntimeInfo> detect_bun();
std::optional<RuntimeInfo> detect_uv();
// "python3", then "python": the first that runs Python 3 from an existing file.
std::optional<RuntimeInfo> detect_python();
std::optional<RuntimeInfo> detect_bundled_bun(const std::filesystem::path& bin_dir);
std::optional<RuntimeInfo> detect_bundled_uv(const std::filesystem::path& bin_dir);
std::optional<RuntimeInfo> detect_bundled_python(const std::filesystem::path& bin_dir);

}  // namespace tools::runtime_detection
