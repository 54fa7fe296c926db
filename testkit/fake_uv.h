// A stand-in for the uv program in tests: a small Python script named "uv" in a
// temporary directory that is put in front of PATH for the object's lifetime.
//
// "--version" answers "uv 0.5.0 (fake)" unlogged. Every other run appends one JSON line to the log: {"argv": [...], "cwd": ..., "env":
// {every UV_* variable}}. "lock" writes uv.lock in its --directory; "venv" makes the
// venv with the --python interpreter's own venv module (without pip); anything else
// ("pip install", ...) only succeeds. While the hold file exists a run waits before
// doing anything. Failures are scripted per UV_DEFAULT_INDEX value, else per first
// argument: such a run prints the given texts and exits with the given code.
// The directory also holds "python3", a link to /usr/bin/python3 when there is one,
// so that the base interpreter and the fake itself start quickly.
// Changing PATH is not thread-safe: create it before starting threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testkit/temp_dir.h"

namespace testkit {

class FakeUv {
  public:
    FakeUv();
    ~FakeUv();
    FakeUv(const FakeUv&) = delete;
    FakeUv& operator=(const FakeUv&) = delete;

    // The directory holding "uv" (already on PATH).
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path program() const { return dir() / "uv"; }

    // Runs whose UV_DEFAULT_INDEX is `key`, else whose first argument is `key`, print
    // `stderr_text` and `stdout_text` and exit with `exit_code`.
    void fail(std::string_view key, int exit_code, std::string_view stderr_text = "",
              std::string_view stdout_text = "");

    // Makes runs wait until `release()`.
    void hold();
    void release();

    // Every run logged so far, oldest first.
    std::vector<nlohmann::json> runs() const;
    // How many runs had `first_arg` as their first argument.
    std::size_t count(std::string_view first_arg) const;

  private:
    TempDir dir_;
    nlohmann::json failures_ = nlohmann::json::object();
    std::optional<std::string> saved_path_;
};

}  // namespace testkit
