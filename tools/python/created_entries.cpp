/*
 * Keeps the list of names the runtime created in a host directory, in a marker file of its state
 * directory, together with a per-user record that vouches for that marker. record_created reads
 * the current trusted list, adds the name, rewrites the marker, reads it back for its stat data
 * and stores its stamp in the record, which is named by a SipHash of the host directory's
 * canonical path. created_entries accepts the marker only when the effective user owns it and its
 * stamp equals the record; forget_created_entries deletes the record so that any marker left
 * behind lists nothing.
 */
#include "tools/python/created_entries.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/file_contents.h"
#include "platform/private_dirs.h"
#include "platform/siphash.h"
#include "tools/path_util.h"
#include "tools/python/env_environment.h"
#include "tools/python/env_files.h"
#include "tools/python/state_dir.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCreatedMarker = "runtime-created";
constexpr std::string_view kRecordDirName = "python-runtime-markers";
// A stamp of four decimal numbers and a newline fits well within this; the limit bounds how much
// reading a record may load.
constexpr std::uint64_t kMaxRecordBytes = 256;

// The private directory of the records.
std::expected<fs::path, std::string> record_dir() {
    // The home-directory location is used when available; the per-user temporary directory only
    // otherwise.
    if (auto dir = path::kestrune_user_dir(fs::path(kRecordDirName))) return *dir;
    auto temp = platform::user_temp_dir();
    if (!temp) return std::unexpected(std::move(temp.error()));
    return *temp / kRecordDirName;
}

// The record of `host_dir`'s marker, named by the hash of the directory's canonical path.
std::expected<fs::path, std::string> record_path(const fs::path& host_dir) {
    auto dir = record_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    // "{:016x}" pads the 64-bit hash to 16 hex digits. Hashing the canonical path lets two
    // spellings of one directory share a record.
    return *dir /
           fmt::format("{:016x}", platform::siphash13(canonical_or_given(host_dir).native()));
}

// What tells the marker as written from any other file: device, inode and change time
// (which no one can set by hand).
std::string stamp_of(const struct stat& info) {
    // Any write or metadata change moves the change time, and a copied or checked-out file has
    // another inode, so either way the stamp no longer matches.
    return fmt::format("{} {} {} {}\n", info.st_dev, info.st_ino, info.st_ctim.tv_sec,
                       info.st_ctim.tv_nsec);
}

bool is_trusted(const fs::path& host_dir, const StateFile& marker) {
    // Ownership is checked first, so another user's marker is refused without looking at the
    // record at all.
    if (marker.info.st_uid != ::geteuid()) return false;
    const auto record = record_path(host_dir);
    if (!record) return false;
    // Any failure to read the record, a missing one included, leaves the marker untrusted.
    const auto stamp =
        platform::read_regular_file(*record, kMaxRecordBytes, platform::FinalLink::refuse);
    return stamp && *stamp == stamp_of(marker.info);
}

std::expected<void, std::string> record_marker(const fs::path& host_dir, const StateFile& marker) {
    auto record = record_path(host_dir);
    if (!record) return std::unexpected(std::move(record.error()));
    const auto failed = [&](int error_number) {
        return std::unexpected(fmt::format("failed to record {}: {}", record->string(),
                                           platform::FileError{error_number}.message()));
    };
    // The record directory is made private before the stamp goes in with mode 0600, so that only
    // the user can read or replace stamps.
    if (auto made = platform::create_private_directories(record->parent_path()); !made)
        return failed(made.error());
    // Atomic replacement means a reader sees either the old stamp or the new one, never a partial
    // one.
    if (auto written = platform::replace_file_atomically(*record, stamp_of(marker.info), 0600);
        !written)
        return failed(written.error().error_number);
    return {};
}

}  // namespace

std::set<std::string> created_entries(const fs::path& host_dir) {
    std::set<std::string> names;
    auto dir = StateDir::open(host_dir, StateDir::Missing::absent);
    // An open error and an absent state directory both give the empty set.
    if (!dir || !*dir) return names;
    auto marker = (*dir)->read(kCreatedMarker);
    if (!marker || !*marker || !is_trusted(host_dir, **marker)) return names;
    // Splits on newlines: empty lines are skipped, and a last line without a newline is still
    // taken, so "a\n\nb" gives {a, b}.
    std::string_view rest = (*marker)->text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end > 0) names.emplace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return names;
}

std::expected<void, std::string> record_created(const fs::path& host_dir, std::string_view name) {
    // Only the trusted list is carried over, so names from an untrusted marker vanish when the
    // marker is rewritten. A name already listed returns at once, leaving both marker and record
    // untouched; the set keeps the rewritten names sorted, one per line.
    std::set<std::string> names = created_entries(host_dir);
    if (!names.emplace(name).second) return {};
    std::string text;
    for (const std::string& entry : names) text += entry + '\n';
    auto dir = StateDir::open(host_dir, StateDir::Missing::create);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (auto written = (*dir)->write_if_changed(kCreatedMarker, text); !written)
        return std::unexpected(std::move(written.error()));
    // The marker is read back because the stamp must describe the file as it now stands on disk.
    auto marker = (*dir)->read(kCreatedMarker);
    if (!marker) return std::unexpected(std::move(marker.error()));
    if (!*marker)
        return std::unexpected(
            fmt::format("failed to read {}", ((*dir)->path() / kCreatedMarker).string()));
    return record_marker(host_dir, **marker);
}

void forget_created_entries(const fs::path& host_dir) {
    // A failed unlink is ignored; a missing record has the same effect as a forgotten one.
    if (const auto record = record_path(host_dir)) ::unlink(record->c_str());
}

}  // namespace tools::python
