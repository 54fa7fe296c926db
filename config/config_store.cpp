/*
 * Turns a configuration path into load and save operations on one TOML file, with every write made
 * while holding the lock from lock_config_writes. A load checks whether the path resolves. If it
 * does not, the load takes the lock, checks again, creates the parent directories and writes the
 * template. Otherwise it reads the file under a size cap, requires valid UTF-8 and parses it. Each
 * write first follows the path's symbolic links to their final target and replaces that file with
 * owner-only permissions.
 */
#include "config/config_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "config/config_template.h"
#include "config/config_toml.h"
#include "platform/atomic_file.h"
#include "platform/file_contents.h"
#include "platform/home_dir.h"
#include "platform/os_error.h"
#include "platform/unicode.h"

namespace config {
namespace {

// Owner read and write only, applied to each replacement file.
constexpr mode_t kConfigFileMode = 0600;
// Far above any real configuration; a larger file is refused, not read.
constexpr std::uint64_t kMaxConfigFileBytes = std::uint64_t{4} << 20;

std::unexpected<ConfigError> io_error(std::string detail) {
    return std::unexpected(ConfigError{ConfigError::Kind::Io, std::move(detail)});
}

std::unexpected<ConfigError> io_errno(int error_number) {
    return io_error(platform::os_error_text(error_number));
}

// A bare file name has an empty parent (the working directory), so nothing is created; an existing
// directory is no error, but a non-directory standing in the way is.
std::expected<void, ConfigError> create_parent(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return io_errno(error.value());
    return {};
}

// The file that a write through `path` must replace: the end of its chain of symbolic
// links (also a dangling one), so that the links themselves stay.
std::filesystem::path write_target(std::filesystem::path path) {
    // The walk stops after at most 40 hops, so a loop of links ends instead of spinning. A
    // relative target is taken from the link's directory: "conf/cfg" pointing to "real.toml" gives
    // "conf/real.toml". A missing path or an unreadable link stops the walk at the current path.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) break;
        std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

std::expected<void, ConfigError> write_file(const std::filesystem::path& path,
                                            std::string_view text) {
    auto written = platform::replace_file_atomically(write_target(path), text, kConfigFileMode);
    if (!written) return io_error(written.error().message());
    return {};
}

std::expected<std::string, ConfigError> read_file(const std::filesystem::path& path) {
    auto text = platform::read_regular_file(path, kMaxConfigFileBytes);
    if (!text) return io_error(text.error().message());
    if (!platform::is_valid_utf8(*text)) return io_error("stream did not contain valid UTF-8");
    return std::move(*text);
}

// stat follows links, so a dangling link counts as absent, and so does any other stat failure.
bool exists_following_links(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::string ConfigError::message() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + detail;
        case Kind::Parse: return "Parse error: " + detail;
        case Kind::Serialize: return "Serialize error: " + detail;
    }
    return detail;
}

std::expected<std::filesystem::path, ConfigError> default_config_path() {
    auto dot_dir = platform::home_kestrune_dir();
    if (!dot_dir)
        return std::unexpected(ConfigError{ConfigError::Kind::Io, std::move(dot_dir.error())});
    return *dot_dir / "config.toml";
}

std::expected<ConfigStore, ConfigError> open_config_store(const std::optional<std::string>& path) {
    if (path) return ConfigStore(*path);
    auto default_path = default_config_path();
    if (!default_path) return std::unexpected(std::move(default_path.error()));
    return ConfigStore(std::move(*default_path));
}

ConfigStore::ConfigStore(std::filesystem::path path) : path_(std::move(path)) {}

std::expected<AppConfig, ConfigError> ConfigStore::load() const {
    // The unlocked check keeps the usual case free of the lock; the second check under the lock
    // stops a template from replacing a file that another thread wrote in between.
    if (!exists_following_links(path_)) {
        const auto lock = lock_config_writes();
        if (!exists_following_links(path_)) {
            if (auto made = create_parent(path_); !made) return std::unexpected(made.error());
            if (auto written = write_file(path_, kDefaultConfigTemplate); !written) {
                return std::unexpected(written.error());
            }
            return AppConfig{};
        }
    }
    // The read takes no lock: a concurrent save swaps the file by a rename, so the read sees one
    // whole version.
    auto text = read_file(path_);
    if (!text) return std::unexpected(text.error());
    auto config = parse_config_toml(*text);
    if (!config) {
        return std::unexpected(ConfigError{ConfigError::Kind::Parse, std::move(config.error())});
    }
    return std::move(*config);
}

std::expected<void, ConfigError> ConfigStore::save(const AppConfig& config) const {
    const auto lock = lock_config_writes();
    // Parents are created before serializing, so a serialize failure can still leave new
    // directories behind.
    if (auto made = create_parent(path_); !made) return made;
    auto text = write_config_toml(config);
    if (!text) {
        return std::unexpected(ConfigError{ConfigError::Kind::Serialize, std::move(text.error())});
    }
    return write_file(path_, *text);
}

std::unique_lock<std::recursive_mutex> lock_config_writes() {
    static std::recursive_mutex mutex;
    return std::unique_lock(mutex);
}

}  // namespace config
