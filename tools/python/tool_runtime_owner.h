// A Python runtime owned by a built-in tool: the owner's description, the rules it
// must satisfy, the runtime's directories and its "manifest.json".
//
// Everything here is synchronous, touches only the file system (reads and
// canonicalisation; nothing is written) and fails with plain error texts. Safe from
// any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tools::python {

// A package installed for the runtime whose module an entry runs.
struct PythonRuntimeOwnerToolHint {
    std::string package;     // installed, and the module the entry runs
    std::string executable;  // the entry's name, also its shim link's name
};

// A script of the owner that an entry runs.
struct PythonRuntimeOwnerScriptHint {
    std::string name;                       // the entry's name and shim link name
    std::string script_path;                // relative to the owner's source root
    std::vector<std::string> requirements;  // in the package installer's syntax
};

// Who owns a runtime, what it installs and which entries it exposes.
struct PythonRuntimeOwnerHint {
    std::string id;           // the runtime id is derived from it; stored as given
    std::string label;        // display label, never validated
    std::string source;       // who declared the runtime
    std::string source_root;  // absolute directory holding the owner's scripts
    std::vector<PythonRuntimeOwnerToolHint> tools;
    std::vector<PythonRuntimeOwnerScriptHint> scripts;
};

// The directories of one runtime.
struct PythonScriptRuntimeEnvironment {
    std::string id;
    std::filesystem::path root_dir;       // <python-tools>/runtimes/<id>
    std::filesystem::path venv_dir;       // root/.venv
    std::filesystem::path bin_dir;        // root/bin: the entries' shim links
    std::filesystem::path manifest_path;  // root/manifest.json
};

// ".kestrune/python-tools" in the home directory; without a home directory
// "python-tools" in the per-user temporary directory (made private when missing; an
// error when it is refused).
[[nodiscard]] std::expected<std::filesystem::path, std::string> python_tools_dir();

// The directories of runtime `runtime_id`; "invalid python runtime id: {}" when it
// is not a valid id (non-empty, only a–z, 0–9 and "-", no "--", starting and ending
// with a letter or digit), or when `python_tools_dir` fails. Creates nothing else.
[[nodiscard]] std::expected<PythonScriptRuntimeEnvironment, std::string>
python_script_runtime_environment(std::string_view runtime_id);

// Every character outside a–z and 0–9 becomes "-", leading and trailing "-" go, and
// each "--" becomes "-" in one left-to-right pass ("My Tool" gives "y-ool").
std::string sanitize_python_owner_id(std::string_view id);

// The owner's rules, stopping at the first failure (see the .cpp for the texts).
[[nodiscard]] std::expected<void, std::string> validate_python_runtime_owner(
    const PythonRuntimeOwnerHint& hint);

// Non-empty once trimmed, no control character: else "invalid {label}: {quoted}".
[[nodiscard]] std::expected<void, std::string> validate_owner_text_field(std::string_view label,
                                                                         std::string_view value);

// Only ASCII letters, digits, ".", "_" and "-", and neither "." nor "..": else
// "invalid {label}: {quoted}".
[[nodiscard]] std::expected<void, std::string> validate_owner_entry_name(std::string_view label,
                                                                         std::string_view name);

// The canonical source root (it must exist and be absolute).
[[nodiscard]] std::expected<std::filesystem::path, std::string> validate_owner_source_root(
    const PythonRuntimeOwnerHint& hint);

// The canonical path of `script`, which must exist and lie below the source root.
[[nodiscard]] std::expected<std::filesystem::path, std::string> validate_owner_script_target(
    const PythonRuntimeOwnerHint& hint, const PythonRuntimeOwnerScriptHint& script);

// Every tool's package, then every script requirement, each text once, first
// occurrence first.
std::vector<std::string> owner_runtime_packages(const PythonRuntimeOwnerHint& hint);

// {"PYTHONIOENCODING": "utf-8", "PYTHONUTF8": "1"}: every entry's environment.
nlohmann::json owner_entry_environment();

// The manifest of a valid owner (keys sorted), or the validation's failure text.
[[nodiscard]] std::expected<nlohmann::json, std::string> owner_manifest_value(
    const PythonRuntimeOwnerHint& hint);

// Whether the stored manifest equals the one `hint` gives, numbers compared by kind
// (1 is not 1.0). Any read, parse or build failure gives false.
bool owner_manifest_contract_match(const PythonScriptRuntimeEnvironment& environment,
                                   const PythonRuntimeOwnerHint& hint);

// Whether the manifest at `manifest_path` has "schemaVersion" the integer 1 and its
// "install" "requirements" strings (others skipped) equal the owner's package list.
bool owner_manifest_requirements_match(const std::filesystem::path& manifest_path,
                                       const PythonRuntimeOwnerHint& hint);

}  // namespace tools::python
