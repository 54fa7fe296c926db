// Package commands of the process tools: which uv commands resolve or install
// packages, how a failed uv run's error text is labelled, and how the outcome of
// each attempt is recorded into the health file and the host directory's policy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/python/package_index_files.h"

namespace tools::python {

// What index policy a package command takes.
enum class PythonPackageCommandKind {
    Install,      // uv pip install: a sticky index plus failover candidates
    Lock,         // uv sync, lock, add, remove: the host directory's pinned index
    RuntimeExec,  // uv run, uv venv: no index at all
};

// "install", "lock" or "runtime-exec", for log fields.
std::string_view package_command_kind_name(PythonPackageCommandKind kind);

// The kind of `program` (trimmed, exactly "uv") with `args`; none for a command
// that is no package command. A program given as a path is never one.
std::optional<PythonPackageCommandKind> classify_python_package_process(
    std::string_view program, const std::vector<std::string>& args);

// The class of a failed uv run's error text: "semantic", "tls", "timeout", "dns" or
// "server", tested in that order so that a resolution failure is never taken for a
// network problem; none when nothing matches.
std::optional<std::string> classify_uv_failure(std::string_view text);

// Whether a failure class ("dns", "tls", "server", "network", "timeout", "connect")
// counts toward a source's consecutive failures.
bool is_network_failure_class(std::string_view failure_class);

// The outcome of one package command attempt against one index.
struct PackageCommandOutcome {
    PythonPackageCommandKind kind = PythonPackageCommandKind::Install;
    std::string source_id;
    std::string index_url;
    bool succeeded = false;
    std::optional<std::string> failure_class;
};

// The outcome of one attempt on one index; `failure` is the failed run's error text
// (none when it succeeded), which gives the failure class.
PackageCommandOutcome package_command_outcome(PythonPackageCommandKind kind, std::string source_id,
                                              std::string index_url,
                                              const std::optional<std::string>& failure);

// Records one attempt of a package command in the health file (whatever its version
// and fingerprint) and in the host directory's policy: a success resets the
// source's failure count and moves the sticky install index or the lock pin to it; a
// network-type failure counts against it.
void record_python_package_command_result(const std::optional<std::filesystem::path>& host_dir,
                                          const PackageCommandOutcome& outcome,
                                          const PackageIndexSetting& setting = {});

}  // namespace tools::python
