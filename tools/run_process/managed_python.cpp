/*
 * Provides the fallback `ManagedPython`, which never supplies an isolated Python environment, and
 * a test for interpreter paths inside a virtual environment. `UnmanagedPython::execution_context`
 * always fails and chooses its text by whether any base Python was detected. `shell_environment`
 * builds PATH from the user's python-tools bin, the inferred bin directory and the inherited PATH,
 * in that order. `unmanaged_python` hands out one shared instance.
 */
#include "tools/run_process/managed_python.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/ascii.h"
#include "platform/unicode.h"
#include "tools/path_util.h"
#include "tools/run_process/runtime_detection.h"

namespace tools::run_process {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoBaseRuntime =
    "unable to create an isolated Python environment because no base Python runtime is "
    "available";
constexpr std::string_view kNoEnvironment =
    "unable to resolve an isolated Python environment; execution was blocked to avoid falling "
    "back to a system Python";

class UnmanagedPython final : public ManagedPython {
public:
    std::expected<PythonExecutionContext, std::string> execution_context(
        const RunPlace&) const override {
        const auto runtimes =
            runtime_detection::DetectedRuntimes::detect(runtime_detection::infer_bin_dir());
        // Both outcomes refuse execution; the first text only marks the case where no Python was
        // detected at all.
        if (!runtimes.bundled_python && !runtimes.python)
            return std::unexpected(std::string(kNoBaseRuntime));
        return std::unexpected(std::string(kNoEnvironment));
    }

    EnvPairs shell_environment(const RunPlace&) const override {
        std::string path;
        // Entries are joined with ':' in order, and no separator is placed before the first one.
        const auto add = [&path](std::string_view entry) {
            if (!path.empty()) path += ':';
            path += entry;
        };
        if (const auto tools_bin = path::kestrune_user_dir("python-tools/bin"))
            add(tools_bin->string());
        if (const auto bin_dir = runtime_detection::infer_bin_dir()) add(bin_dir->string());
        if (const char* inherited = std::getenv("PATH")) add(inherited);
        // A PATH that is not valid UTF-8 is replaced by an empty one rather than passed on.
        if (!platform::is_valid_utf8(path)) path.clear();
        return {{"PATH", path}};
    }
};

}  // namespace

std::shared_ptr<const ManagedPython> unmanaged_python() {
    // Built on the first call and shared by every caller after that.
    static const auto instance = std::make_shared<const UnmanagedPython>();
    return instance;
}

bool is_venv_python_path(std::string_view program, const fs::path& cwd) {
    const std::string_view trimmed = platform::trim_white_space(program);
    const fs::path path(trimmed);
    const std::string name = platform::ascii_lowercase(path.filename().string());
    // Only these interpreter names count, compared in lowercase, so "Python3.EXE" matches.
    if (!platform::is_valid_utf8(name) ||
        (name != "python" && name != "python3" && name != "python.exe" && name != "python3.exe" &&
         name != "py.exe")) {
        return false;
    }
    // Relative paths are taken against `cwd`: "venv/bin/python" in /w makes /w/venv/pyvenv.cfg the
    // file checked.
    const fs::path resolved = path.is_absolute() ? path : cwd / path;
    // The interpreter's directory must itself have a parent, since pyvenv.cfg is looked for there.
    if (!resolved.parent_path().has_parent_path()) return false;
    struct stat info {};
    // lstat does not follow a final link, so a symlinked pyvenv.cfg counts as present even when
    // its target is gone; any lstat failure means no venv.
    return ::lstat((resolved.parent_path().parent_path() / "pyvenv.cfg").c_str(), &info) == 0;
}

}  // namespace tools::run_process
