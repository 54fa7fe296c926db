// `ConfigStore`: finds, creates, reads and writes "config.toml".
//
// A store holds nothing but its path; every load reads the file anew and every save
// writes it whole. Saves (and the template written by a load) replace the file through
// a temporary file and a rename with mode 0600, since the file holds API keys; a
// symbolic link at the path stays, and its target is replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.h"

namespace config {

struct ConfigError {
    enum class Kind { Io, Parse, Serialize };
    Kind kind;
    std::string detail;  // the carried error's text

    // "IO error: …", "Parse error: …" or "Serialize error: …".
    std::string message() const;
};

// "config.toml" in the user's ".kestrune" directory (`platform::home_kestrune_dir`);
// `ConfigError::Io` when there is no place of the user's own for it.
[[nodiscard]] std::expected<std::filesystem::path, ConfigError> default_config_path();

class ConfigStore {
public:
    // On `path` exactly as given (no "~" expansion; relative to the working directory).
    explicit ConfigStore(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // The configuration of the file. When the path cannot be stat'ed (following links),
    // creates the parent directories, writes the commented template and returns the
    // defaults without parsing it. An empty file reads as the defaults; a file that does
    // not parse is left as it is.
    [[nodiscard]] std::expected<AppConfig, ConfigError> load() const;

    // Writes `config` over the file (creating parent directories). A configuration that
    // cannot be written as TOML fails before the file is touched.
    [[nodiscard]] std::expected<void, ConfigError> save(const AppConfig& config) const;

private:
    std::filesystem::path path_;
};

// The store on `path` when given, else on `default_config_path()`, whose error it
// returns.
[[nodiscard]] std::expected<ConfigStore, ConfigError> open_config_store(
    const std::optional<std::string>& path);

// The process-wide lock around configuration changes: the config.* and hooks.* methods
// hold it from their load to their save, so concurrent changes never lose each other.
// `load` and `save` take it too (it is recursive), so a template written by a load never
// lands over a concurrent save.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock_config_writes();

}  // namespace config
