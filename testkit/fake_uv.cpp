/*
 * Installs a Python script named uv in a temporary directory and puts that directory first on
 * PATH. The object then steers the script through files it reads: failures.json for scripted
 * failures and hold for blocking. It reads log.jsonl back in runs(). The destructor restores PATH
 * as it was found, or unsets it if it was absent.
 */
#include "testkit/fake_uv.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/json_writer.h"
#include "testkit/files.h"

namespace testkit {
namespace {

// A run is logged before it waits on hold, so a held run already shows in runs(). The failure
// lookup tries the UV_DEFAULT_INDEX value first, then the first argument.
constexpr std::string_view kScript = R"PY(#!/usr/bin/env python3
import fcntl, json, os, subprocess, sys, time
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
if args == ["--version"]:
    print("uv 0.5.0 (fake)")
    sys.exit(0)
entry = {"argv": args, "cwd": os.getcwd(),
         "env": {k: v for k, v in os.environ.items() if k.startswith("UV_")}}
with open(os.path.join(here, "log.jsonl"), "a") as log:
    log.write(json.dumps(entry) + "\n")
while os.path.exists(os.path.join(here, "hold")):
    time.sleep(0.01)
# One run at a time, as uv's own cache lock has it.
guard = open(os.path.join(here, "lock"), "w")
fcntl.flock(guard, fcntl.LOCK_EX)
try:
    with open(os.path.join(here, "failures.json")) as f:
        failures = json.load(f)
except OSError:
    failures = {}
failure = failures.get(os.environ.get("UV_DEFAULT_INDEX", "")) or failures.get(args[0] if args else "")
if failure:
    sys.stderr.write(failure["stderr"])
    sys.stdout.write(failure["stdout"])
    sys.exit(failure["code"])
def option(name):
    return args[args.index(name) + 1]
if args[:1] == ["lock"]:
    with open(os.path.join(option("--directory"), "uv.lock"), "w") as f:
        f.write("version = 1\n")
elif args[:1] == ["venv"]:
    sys.exit(subprocess.call([option("--python"), "-m", "venv", "--without-pip", args[1]]))
)PY";

constexpr std::string_view kSystemPython = "/usr/bin/python3";

}  // namespace

FakeUv::FakeUv() {
    write_text_file(program(), kScript);
    ::chmod(program().c_str(), 0755);
    // The system's own interpreter answers at once and has its venv module; a
    // version manager's wrapper in front of it on PATH can take seconds.
    std::error_code error;
    // Errors from the check and the link land in error and are ignored; without a system
    // interpreter, the python3 that PATH finds is used.
    if (std::filesystem::exists(kSystemPython, error))
        std::filesystem::create_symlink(kSystemPython, dir() / "python3", error);
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    const std::string path = dir().string() + (saved_path_ ? ":" + *saved_path_ : "");
    ::setenv("PATH", path.c_str(), 1);
}

FakeUv::~FakeUv() {
    if (saved_path_) {
        ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

void FakeUv::fail(std::string_view key, int exit_code, std::string_view stderr_text,
                  std::string_view stdout_text) {
    // failures_ keeps every key set so far and the whole object is rewritten each call, so a later
    // call for the same key replaces it.
    failures_[std::string(key)] = {
        {"code", exit_code}, {"stderr", stderr_text}, {"stdout", stdout_text}};
    write_text_file(dir() / "failures.json", platform::write_json(failures_));
}

void FakeUv::hold() { write_text_file(dir() / "hold", ""); }

void FakeUv::release() { std::filesystem::remove(dir() / "hold"); }

std::vector<nlohmann::json> FakeUv::runs() const {
    std::vector<nlohmann::json> runs;
    // A missing log yields an empty list, and a line that is not valid JSON makes parse throw.
    std::ifstream log(dir() / "log.jsonl");
    for (std::string line; std::getline(log, line);) runs.push_back(nlohmann::json::parse(line));
    return runs;
}

std::size_t FakeUv::count(std::string_view first_arg) const {
    std::size_t found = 0;
    for (const auto& run : runs()) {
        if (!run["argv"].empty() && run["argv"][0] == first_arg) ++found;
    }
    return found;
}

}  // namespace testkit
