/*
 * Points HOME at a temporary directory in this process and builds HOME-adjusted environments for
 * child processes. TempHome saves HOME and USERPROFILE first, so the destructor can restore a
 * value or remove a variable that was unset. environment_with_home copies environ and applies each
 * change by removing every entry of that name before appending the new one.
 */
#include "testkit/temp_home.h"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace testkit {
namespace {

std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// The text before the first '=', or the whole entry if it has none; "A=b=c" gives "A".
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

void apply(std::vector<std::string>& environment, const EnvOverride& change) {
    std::erase_if(environment,
                  [&](const std::string& entry) { return name_of(entry) == change.first; });
    // A nullopt value only removes. Duplicates are removed as well, so a later override of the
    // same name wins.
    if (change.second) environment.push_back(change.first + "=" + *change.second);
}

}  // namespace

TempHome::TempHome() : saved_home_(read_env("HOME")), saved_userprofile_(read_env("USERPROFILE")) {
    setenv("HOME", dir_.path().c_str(), 1);
    unsetenv("USERPROFILE");
}

TempHome::~TempHome() {
    restore_env("HOME", saved_home_);
    restore_env("USERPROFILE", saved_userprofile_);
}

std::vector<std::string> environment_with_home(const std::filesystem::path& home,
                                               const std::vector<EnvOverride>& overrides) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    apply(environment, {"HOME", home.string()});
    apply(environment, {"USERPROFILE", std::nullopt});
    for (const EnvOverride& change : overrides) apply(environment, change);
    return environment;
}

}  // namespace testkit
