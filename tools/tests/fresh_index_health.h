// Seeds a health file that was probed just now, so that package commands of a test
// choose among the built-in indexes without probing them (no request leaves the
// machine): never-probed records rank by priority, so installs start on the first.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/python/package_index_files.h"

namespace tools::python {

// The health file of a process whose home directory is `home`.
inline void seed_fresh_index_health(const std::filesystem::path& home) {
    auto health = fresh_global_index_health_state(default_public_index_candidates(),
                                                  network_fingerprint_hash());
    health.probed_at = now_unix_secs();
    ASSERT_TRUE(write_json_file(home / ".kestrune" / "pypi-index-health.json", health));
}

// The URL of the built-in index `id`.
inline std::string public_index_url(std::string_view id) {
    const auto candidates = default_public_index_candidates();
    return std::ranges::find(candidates, id, &PackageIndexCandidate::id)->index_url;
}

}  // namespace tools::python
