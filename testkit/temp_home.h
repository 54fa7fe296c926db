// A temporary home directory for tests, in this process and in child processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testkit/temp_dir.h"

namespace testkit {

// Points HOME at a fresh temporary directory and clears USERPROFILE for the object's
// lifetime; the destructor restores both variables as they were and removes the
// directory. Changing the environment is not thread-safe: create it before starting
// threads that read the environment.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_userprofile_;
};

// One environment variable for a child: a value to set, or nullopt to remove it.
using EnvOverride = std::pair<std::string, std::optional<std::string>>;

// This process's environment as "NAME=value" strings for a child process, with HOME
// set to `home`, USERPROFILE removed and then `overrides` applied in order.
std::vector<std::string> environment_with_home(const std::filesystem::path& home,
                                               const std::vector<EnvOverride>& overrides = {});

}  // namespace testkit
