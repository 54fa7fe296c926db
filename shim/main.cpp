// kestrune-python-shim: runs one entry of a tool-owned Python runtime.
//
// It is started through a symbolic link <runtime root>/bin/<entry name>. The runtime
// root holds "manifest.json", whose "entries" name what each entry runs ("kind"
// "script" with a "target" file, or "module" with a "module" name) and the variables
// it gets ("env"), and whose "runtime" "python" is the interpreter relative to the
// root. The shim replaces itself with that interpreter, so standard streams and the
// exit status pass straight through. Its own failures print one line on standard
// error and exit with status 127.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_contents.h"

namespace {

namespace fs = std::filesystem;

constexpr int kShimFailure = 127;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "kestrune-python-shim: %s\n", message.c_str());
    std::exit(kShimFailure);
}

// The link this process was started through: argv[0] as given when it holds a "/",
// else the first match on PATH.
fs::path invoked_path(std::string_view argv0) {
    if (argv0.find('/') != std::string_view::npos) return fs::absolute(argv0);
    const char* path_value = std::getenv("PATH");
    std::stringstream entries(path_value != nullptr ? path_value : "");
    for (std::string dir; std::getline(entries, dir, ':');) {
        const fs::path candidate = fs::absolute(fs::path(dir.empty() ? "." : dir) / argv0);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    fail("cannot find the entry link " + std::string(argv0) + " on PATH");
}

// Far more than any runtime's manifest holds.
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{4} << 20;

nlohmann::json read_manifest(const fs::path& path) {
    const auto text = platform::read_regular_file(path, kMaxManifestBytes);
    if (!text) fail("cannot read " + path.string() + ": " + text.error().message());
    nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
    if (!manifest.is_object()) fail("invalid manifest " + path.string());
    return manifest;
}

const nlohmann::json& find_entry(const nlohmann::json& manifest, const std::string& name) {
    const auto entries = manifest.find("entries");
    if (entries != manifest.end() && entries->is_array())
        for (const auto& entry : *entries)
            if (entry.is_object() && entry.contains("name") && entry["name"] == name) return entry;
    fail("no entry " + name + " in the runtime's manifest");
}

std::string text_field(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        fail(std::string("manifest field ") + key + " is missing");
    return found->get<std::string>();
}

// The interpreter's arguments after its own path.
std::vector<std::string> entry_arguments(const nlohmann::json& entry) {
    const std::string kind = text_field(entry, "kind");
    if (kind == "script") return {text_field(entry, "target")};
    if (kind == "module") return {"-m", text_field(entry, "module")};
    fail("unknown entry kind " + kind);
}

void apply_environment(const nlohmann::json& entry) {
    const auto env = entry.find("env");
    if (env == entry.end() || !env->is_object()) return;
    for (const auto& [name, value] : env->items())
        if (value.is_string()) ::setenv(name.c_str(), value.get_ref<const std::string&>().c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path link = invoked_path(argc > 0 ? argv[0] : "");
    const fs::path root = link.parent_path().parent_path();
    const nlohmann::json manifest = read_manifest(root / "manifest.json");
    const nlohmann::json& entry = find_entry(manifest, link.filename().string());
    const auto runtime = manifest.find("runtime");
    if (runtime == manifest.end() || !runtime->is_object()) fail("manifest field runtime is missing");
    const std::string python = (root / text_field(*runtime, "python")).string();

    std::vector<std::string> args = {python};
    for (auto& arg : entry_arguments(entry)) args.push_back(std::move(arg));
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    apply_environment(entry);

    std::vector<char*> exec_args;
    for (auto& arg : args) exec_args.push_back(arg.data());
    exec_args.push_back(nullptr);
    ::execv(python.c_str(), exec_args.data());
    fail("cannot run " + python + ": " + std::strerror(errno));
}
