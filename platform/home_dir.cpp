/*
 * Finds the user's home directory, from HOME and then from the password database entry for the
 * real user id, and builds the program's fixed subdirectory under it. When neither gives a home,
 * the subdirectory goes in the user's private temporary directory instead.
 */
#include "platform/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/private_dirs.h"

namespace platform {
namespace {

std::optional<std::filesystem::path> password_database_home() {
    std::vector<char> buffer(1024);
    while (true) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // getpwuid_r reports ERANGE when the buffer is too small. The buffer grows fourfold (1024,
        // 4096, … 262144, 1048576) while it is under 1 MiB; an ERANGE at 1 MiB ends the lookup
        // with none.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
            return std::nullopt;
        }
        return std::filesystem::path(found->pw_dir);
    }
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home);
    return password_database_home();
}

std::expected<std::filesystem::path, std::string> home_kestrune_dir() {
    if (const auto home = home_dir()) return *home / ".kestrune";
    auto private_dir = user_temp_dir();
    if (!private_dir) return std::unexpected("no home directory, and " + private_dir.error());
    return *private_dir / ".kestrune";
}

}  // namespace platform
