// What the runtime created in a runtime host directory H, and so may rewrite, rebuild
// or remove: the names listed one a line in the marker H/.kestrune/runtime-created.
//
// A repository can carry a marker of its own, which would make its files count as the
// runtime's. So the marker is trusted only as the runtime last wrote it: after each
// write its device, inode and change time go into a private record of the user's,
// outside every workspace (".kestrune/python-runtime-markers" in the home directory,
// else below the per-user temporary directory). A marker that is another file (one
// checked out or copied), another user's, or changed since, lists nothing.
//
// Blocking, on the caller's thread; no lock: callers serialise work on one host
// directory.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace tools::python {

// The names the trusted marker of `host_dir` lists; none when there is no marker, it
// cannot be read, or it is not trusted.
std::set<std::string> created_entries(const std::filesystem::path& host_dir);

// Adds `name` to the marker (making the state directory when missing) and records the
// marker as the runtime's. A text that names the step when either cannot be written.
[[nodiscard]] std::expected<void, std::string> record_created(const std::filesystem::path& host_dir,
                                                              std::string_view name);

// Drops the record of `host_dir`'s marker, once what it listed is removed.
void forget_created_entries(const std::filesystem::path& host_dir);

}  // namespace tools::python
