/*
 * Validates and describes a tool-owned Python runtime. It checks an owner hint: its id and source,
 * an absolute source root that must resolve, tool and script entries, and script targets that must
 * stay inside the canonical root. It maps the owner id to a runtime id and lays out that runtime's
 * directories under the persistent tools directory. The package list is the tools' packages
 * followed by the scripts' requirements, duplicates dropped in first-seen order; both the
 * manifest's install list and the stored-manifest check use this list, so order matters for
 * matching. Stored manifests of up to 1 MiB are read either for a full, kind-aware comparison or
 * for just the schema version and the requirements.
 */
#include "tools/python/tool_runtime_owner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "platform/debug_quoted.h"
#include "platform/file_contents.h"
#include "platform/json_reader.h"
#include "platform/os_error.h"
#include "platform/unicode.h"
#include "tools/python/env_environment.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

// An owner manifest names a runtime and its requirements; anything larger is not ours.
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;

// Only lowercase ASCII letters and digits; '-' is allowed separately, and only between them.
bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Example: "py-tools" passes, while "py--tools", "-py" and "Py" are refused.
bool is_valid_runtime_id(std::string_view id) {
    if (id.empty() || id.find("--") != std::string_view::npos) return false;
    if (!is_id_char(id.front()) || !is_id_char(id.back())) return false;
    return std::ranges::all_of(id, [](char c) { return is_id_char(c) || c == '-'; });
}

// C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text) {
    // The text is decoded into characters first, so a C1 code point encoded as two UTF-8 bytes is
    // still caught.
    return std::ranges::any_of(platform::characters_of(text), is_control);
}

bool has_white_space(std::string_view text) {
    return std::ranges::any_of(platform::characters_of(text), platform::is_white_space);
}

std::string invalid(std::string_view label, std::string_view value) {
    // debug_quoted keeps control characters in the rejected value readable in the message.
    return fmt::format("invalid {}: {}", label, platform::debug_quoted(value));
}

std::string system_text(const std::error_code& error) { return platform::os_error_text(error.value()); }

// Whether `path` begins with all components of `root`.
bool starts_with_components(const fs::path& path, const fs::path& root) {
    // Comparison stops at the first differing component or at the end of either path. Example:
    // root /a/b against /a/bc/x differs at "bc", so this is false where a plain string prefix test
    // would say true; a path shorter than the root is also false.
    auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

std::expected<void, std::string> validate_tool(const PythonRuntimeOwnerToolHint& tool) {
    if (auto name = validate_owner_entry_name("tool executable", tool.executable); !name) return name;
    // A package or module name must be non-empty and contain no control or white-space character
    // anywhere.
    if (tool.package.empty() || has_control(tool.package) || has_white_space(tool.package))
        return std::unexpected(fmt::format("invalid tool package/module: {}",
                                           platform::debug_quoted(tool.package)));
    return {};
}

std::expected<void, std::string> validate_script(const PythonRuntimeOwnerHint& hint,
                                                 const PythonRuntimeOwnerScriptHint& script) {
    if (auto name = validate_owner_entry_name("script name", script.name); !name) return name;
    if (auto target = validate_owner_script_target(hint, script); !target)
        return std::unexpected(std::move(target.error()));
    for (const auto& requirement : script.requirements) {
        const auto trimmed = platform::trim_white_space(requirement);
        // A requirement may have inner spaces, as in "requests >= 2", but no leading or trailing
        // white space; comparing the trimmed size with the original size catches that.
        if (trimmed.empty() || trimmed.size() != requirement.size() || has_control(requirement))
            return std::unexpected(fmt::format("invalid script requirement: {}",
                                               platform::debug_quoted(requirement)));
    }
    return {};
}

nlohmann::json string_array(const std::vector<std::string>& texts) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& text : texts) array.push_back(text);
    return array;
}

// Equality where numbers also agree in kind: integers with integers, doubles with
// doubles (nlohmann's own == takes 1 and 1.0 as equal).
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
    // Integers and doubles must agree in kind: 1 and 1.0 differ here. Signed and unsigned integers
    // still compare by value through ==.
    if (a.is_number() && b.is_number()) return a.is_number_float() == b.is_number_float() && a == b;
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        // ranges::equal also checks the lengths, so arrays of different lengths never match.
        return std::ranges::equal(a, b, same_value);
    }
    if (a.is_object()) {
        // Object keys are unique, so equal sizes plus every key of `a` found in `b` with the same
        // value means the key sets are the same.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto found = b.find(key);
            if (found == b.end() || !same_value(value, *found)) return false;
        }
        return true;
    }
    return a == b;
}

std::optional<nlohmann::json> read_json_file(const fs::path& path) {
    // Any read failure (missing, too large, unreadable) or parse failure gives none, and the
    // callers treat none as a mismatch.
    auto text = platform::read_regular_file(path, kMaxManifestBytes);
    if (!text) return std::nullopt;
    auto value = platform::parse_json(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace

std::expected<fs::path, std::string> python_tools_dir() {
    auto directories = persistent_python_tool_directories();
    if (!directories) return std::unexpected(std::move(directories.error()));
    // The tools directory is the parent of the persistent bin directory.
    return directories->bin.parent_path();
}

std::expected<PythonScriptRuntimeEnvironment, std::string> python_script_runtime_environment(
    std::string_view runtime_id) {
    // The id must already be valid; callers pass the sanitised owner id.
    if (!is_valid_runtime_id(runtime_id))
        return std::unexpected(fmt::format("invalid python runtime id: {}", runtime_id));
    const auto tools_dir = python_tools_dir();
    if (!tools_dir) return std::unexpected(tools_dir.error());
    // Layout: <tools>/runtimes/<id>, containing .venv, bin and manifest.json.
    const fs::path root = *tools_dir / "runtimes" / runtime_id;
    return PythonScriptRuntimeEnvironment{std::string(runtime_id), root, root / ".venv", root / "bin",
                                          root / "manifest.json"};
}

std::string sanitize_python_owner_id(std::string_view id) {
    std::string mapped;
    for (const char32_t c : platform::characters_of(id))
        mapped += (c < 0x80 && is_id_char(static_cast<char>(c))) ? static_cast<char>(c) : '-';
    const auto first = mapped.find_first_not_of('-');
    // An id made only of hyphens gives the empty string, which is_valid_runtime_id refuses.
    if (first == std::string::npos) return {};
    const std::string_view trimmed =
        std::string_view(mapped).substr(first, mapped.find_last_not_of('-') - first + 1);
    std::string sanitized;
    for (std::size_t pos = 0; pos < trimmed.size();) {
        sanitized += trimmed[pos];
        // A '-' followed by another '-' is copied once and the pair is skipped.
        pos += trimmed.substr(pos, 2) == "--" ? 2 : 1;
    }
    return sanitized;
}

std::expected<void, std::string> validate_owner_text_field(std::string_view label,
                                                           std::string_view value) {
    // Blank text and text with control characters are refused.
    if (platform::is_blank(value) || has_control(value)) return std::unexpected(invalid(label, value));
    return {};
}

std::expected<void, std::string> validate_owner_entry_name(std::string_view label,
                                                           std::string_view name) {
    // ASCII letters of either case, digits, '.', '_' and '-'. No separator can pass, so a name
    // stays one component inside the bin directory; "." and ".." are refused separately.
    const bool allowed = std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
    if (name.empty() || name == "." || name == ".." || !allowed)
        return std::unexpected(invalid(label, name));
    return {};
}

std::expected<fs::path, std::string> validate_owner_source_root(const PythonRuntimeOwnerHint& hint) {
    if (auto text = validate_owner_text_field("owner source root", hint.source_root); !text)
        return std::unexpected(std::move(text.error()));
    const fs::path root(hint.source_root);
    // The root must be absolute, because canonical would otherwise resolve it against the current
    // directory.
    if (!root.is_absolute())
        return std::unexpected(
            fmt::format("owner source root must be absolute: {}", hint.source_root));
    std::error_code error;
    // canonical resolves links and ".." and fails on a missing path, so the root must exist.
    fs::path canonical = fs::canonical(root, error);
    if (error)
        return std::unexpected(fmt::format("failed to resolve owner source root {}: {}",
                                           hint.source_root, system_text(error)));
    return canonical;
}

std::expected<fs::path, std::string> validate_owner_script_target(
    const PythonRuntimeOwnerHint& hint, const PythonRuntimeOwnerScriptHint& script) {
    if (auto text = validate_owner_text_field("script path", script.script_path); !text)
        return std::unexpected(std::move(text.error()));
    // The script path must be relative, since it is joined onto the canonical root.
    if (fs::path(script.script_path).is_absolute())
        return std::unexpected(fmt::format("script path must be relative: {}", script.script_path));
    auto root = validate_owner_source_root(hint);
    if (!root) return root;
    std::error_code error;
    // The target is canonicalised after the join, so ".." and links are resolved before the
    // containment check. Example: root /src with "../etc/x" becomes /etc/x, which is refused.
    fs::path target = fs::canonical(*root / script.script_path, error);
    if (error)
        return std::unexpected(fmt::format("failed to resolve script target {} under {}: {}",
                                           script.script_path, hint.source_root,
                                           system_text(error)));
    if (!starts_with_components(target, *root))
        return std::unexpected(
            fmt::format("script target escapes owner source root: {}", target.string()));
    return target;
}

std::expected<void, std::string> validate_python_runtime_owner(const PythonRuntimeOwnerHint& hint) {
    // Checked on the sanitised id, so "My_Tool" passes, while an id with no letter or digit
    // sanitises to empty and fails.
    if (!is_valid_runtime_id(sanitize_python_owner_id(hint.id)))
        return std::unexpected(fmt::format("invalid python runtime owner id: {}", hint.id));
    if (auto source = validate_owner_text_field("owner source", hint.source); !source) return source;
    if (auto root = validate_owner_source_root(hint); !root)
        return std::unexpected(std::move(root.error()));
    for (const auto& tool : hint.tools)
        if (auto valid = validate_tool(tool); !valid) return valid;
    for (const auto& script : hint.scripts)
        if (auto valid = validate_script(hint, script); !valid) return valid;
    return {};
}

// Deduplication keeps first-seen order; the list is compared in order against a stored manifest.
std::vector<std::string> owner_runtime_packages(const PythonRuntimeOwnerHint& hint) {
    std::vector<std::string> packages;
    const auto add = [&packages](const std::string& package) {
        if (std::ranges::find(packages, package) == packages.end()) packages.push_back(package);
    };
    for (const auto& tool : hint.tools) add(tool.package);
    for (const auto& script : hint.scripts)
        for (const auto& requirement : script.requirements) add(requirement);
    return packages;
}

nlohmann::json owner_entry_environment() {
    // Forces UTF-8 standard streams and UTF-8 mode for each entry.
    return {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
}

std::expected<nlohmann::json, std::string> owner_manifest_value(const PythonRuntimeOwnerHint& hint) {
    // Validates again so this can be called on its own. Script targets are stored as resolved
    // absolute paths, and owner.id keeps the raw id, not the sanitised one.
    if (auto valid = validate_python_runtime_owner(hint); !valid)
        return std::unexpected(std::move(valid.error()));
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& tool : hint.tools) {
        entries.push_back({{"env", owner_entry_environment()},
                           {"kind", "module"},
                           {"module", tool.package},
                           {"name", tool.executable},
                           {"requirements", string_array({tool.package})}});
    }
    for (const auto& script : hint.scripts) {
        auto target = validate_owner_script_target(hint, script);
        if (!target) return std::unexpected(std::move(target.error()));
        entries.push_back({{"env", owner_entry_environment()},
                           {"kind", "script"},
                           {"name", script.name},
                           {"requirements", string_array(script.requirements)},
                           {"target", target->string()}});
    }
    // The interpreter and venv paths are relative to the runtime root. schemaVersion is the
    // unsigned 1 that owner_manifest_requirements_match demands.
    return nlohmann::json{
        {"entries", std::move(entries)},
        {"install", {{"requirements", string_array(owner_runtime_packages(hint))}}},
        {"owner",
         {{"id", hint.id}, {"label", hint.label}, {"source", hint.source},
          {"sourceRoot", hint.source_root}}},
        {"runtime",
         {{"kind", "python-venv"},
          {"python", (fs::path(".venv") / "bin" / "python").string()},
          {"venv", ".venv"}}},
        {"schemaVersion", 1u}};
}

bool owner_manifest_contract_match(const PythonScriptRuntimeEnvironment& environment,
                                   const PythonRuntimeOwnerHint& hint) {
    // A full contract match requires a stored manifest equal to a freshly built one. An unreadable
    // file or an invalid hint gives false.
    const auto stored = read_json_file(environment.manifest_path);
    if (!stored) return false;
    const auto expected = owner_manifest_value(hint);
    return expected && same_value(*stored, *expected);
}

bool owner_manifest_requirements_match(const fs::path& manifest_path,
                                       const PythonRuntimeOwnerHint& hint) {
    const auto stored = read_json_file(manifest_path);
    // Only schemaVersion (unsigned 1) and install.requirements are checked; the rest of the
    // manifest is ignored.
    if (!stored || !stored->is_object()) return false;
    const auto version = stored->find("schemaVersion");
    if (version == stored->end() || !version->is_number_unsigned() || *version != 1u) return false;
    const auto install = stored->find("install");
    if (install == stored->end() || !install->is_object()) return false;
    const auto requirements = install->find("requirements");
    if (requirements == install->end() || !requirements->is_array()) return false;
    std::vector<std::string> listed;
    // Non-string items are dropped, and the rest must equal the wanted list in order. Example:
    // stored ["a","b"] against wanted ["b","a"] gives false.
    for (const auto& item : *requirements)
        if (item.is_string()) listed.push_back(item.get<std::string>());
    return listed == owner_runtime_packages(hint);
}

}  // namespace tools::python
