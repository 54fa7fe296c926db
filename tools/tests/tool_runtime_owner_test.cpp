/*
 * Checks the rules for a Python runtime owner hint: how ids are sanitised and checked, where the
 * runtime directories lie, which hints validation refuses and with what text, and the manifest
 * built from a hint. It also checks the two ways a stored manifest is compared with a hint.
 * OwnerFixture writes a valid hint with one script under a temporary source root, and each test
 * changes only what it checks.
 */
#include "tools/python/tool_runtime_owner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_writer.h"
#include "platform/private_dirs.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/temp_home.h"
#include "tools/python/env_environment.h"
#include "tools/tests/scoped_env.h"

namespace tools::python {
namespace {

namespace fs = std::filesystem;

TEST(ToolRuntimeOwner, SanitizesOwnerIds) {
    // Upper-case and non-ASCII characters are dropped. '.', '_' and spaces become '-'. Runs of
    // dashes are cut to two, and dashes at either end are trimmed. For example "é-ok" loses "é",
    // leaving "-ok", which is trimmed to "ok".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My Tool", "y-ool"},  {"a---b", "a--b"},     {"kestrune-ocr", "kestrune-ocr"},
        {"--x--", "x"},        {"ÄÖ", ""},            {"a.b_c", "a-b-c"},
        {"é-ok", "ok"},        {"a----b", "a--b"},
    };
    for (const auto& [id, sanitized] : cases) EXPECT_EQ(sanitize_python_owner_id(id), sanitized) << id;
}

TEST(ToolRuntimeOwner, RuntimeDirectoriesLieBelowPythonTools) {
    testkit::TempHome home;
    const auto environment = python_script_runtime_environment("kestrune-ocr");
    ASSERT_TRUE(environment);
    const fs::path root = home.path() / ".kestrune/python-tools/runtimes/kestrune-ocr";
    EXPECT_EQ(environment->root_dir, root);
    EXPECT_EQ(environment->venv_dir, root / ".venv");
    EXPECT_EQ(environment->bin_dir, root / "bin");
    EXPECT_EQ(environment->manifest_path, root / "manifest.json");
    // A runtime id is refused unless it is already in a strict form: not empty, no upper case or
    // spaces, no dash at either end, and no double dash.
    for (const char* id : {"", "a--b", "-a", "a-", "A", "a b"})
        EXPECT_EQ(python_script_runtime_environment(id).error(),
                  std::string("invalid python runtime id: ") + id);
}

TEST(ToolRuntimeOwner, WithoutHomeRuntimesLieInTheTemporaryDirectory) {
    // Unsetting both variables removes the home directory, so the root falls back to the user temp
    // dir, without a ".kestrune" level.
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    const auto temp = platform::user_temp_dir();
    ASSERT_TRUE(temp);
    EXPECT_EQ(python_script_runtime_environment("x")->root_dir, *temp / "python-tools/runtimes/x");
}

class OwnerFixture : public ::testing::Test {
protected:
    OwnerFixture() {
        testkit::write_text_file(root() / "run.py", "print(1)\n");
        // The id "My Owner" is accepted by validation as it is, and the manifest keeps it
        // unsanitised as owner.id.
        hint_ = {"My Owner", "Label", "agent", root().string(), {}, {{"run", "run.py", {"a==1", "b"}}}};
    }
    fs::path root() const { return dir_.path() / "src"; }
    std::string validation_error() const { return validate_python_runtime_owner(hint_).error(); }

    testkit::TempDir dir_;
    PythonRuntimeOwnerHint hint_;
};

TEST_F(OwnerFixture, RefusesBadOwnersWithTheirTexts) {
    const fs::path outside = dir_.path() / "outside.py";
    testkit::write_text_file(outside, "");
    // link.py lies inside the root by name but resolves outside it, so the escape check must run
    // on the resolved target.
    fs::create_symlink(outside, root() / "link.py");
    struct Case {
        std::function<void(PythonRuntimeOwnerHint&)> change;
        std::string error;
    };
    const std::string src = root().string();
    const std::vector<Case> cases = {
        {[](auto& h) { h.id = "a---b"; }, "invalid python runtime owner id: a---b"},
        {[](auto& h) { h.id = "!!"; }, "invalid python runtime owner id: !!"},
        {[](auto& h) { h.source = " \t"; }, "invalid owner source: \" \\t\""},
        {[](auto& h) { h.source = "a\x01"; }, "invalid owner source: \"a\\u{1}\""},
        {[](auto& h) { h.source_root = "rel"; }, "owner source root must be absolute: rel"},
        {[&](auto& h) { h.source_root = src + "/missing"; },
         "failed to resolve owner source root " + src +
             "/missing: No such file or directory (os error 2)"},
        {[](auto& h) { h.tools = {{"pkg", "."}}; }, "invalid tool executable: \".\""},
        {[](auto& h) { h.tools = {{"pkg", "a/b"}}; }, "invalid tool executable: \"a/b\""},
        {[](auto& h) { h.tools = {{"pkg", "a b"}}; }, "invalid tool executable: \"a b\""},
        {[](auto& h) { h.tools = {{"a b", "x"}}; }, "invalid tool package/module: \"a b\""},
        {[](auto& h) { h.scripts[0].name = ".."; }, "invalid script name: \"..\""},
        {[](auto& h) { h.scripts[0].script_path = "/abs.py"; }, "script path must be relative: /abs.py"},
        {[&](auto& h) { h.scripts[0].script_path = "../outside.py"; },
         "script target escapes owner source root: " + outside.string()},
        {[&](auto& h) { h.scripts[0].script_path = "link.py"; },
         "script target escapes owner source root: " + outside.string()},
        {[&](auto& h) { h.scripts[0].script_path = "none.py"; },
         "failed to resolve script target none.py under " + src +
             ": No such file or directory (os error 2)"},
        {[](auto& h) { h.scripts[0].requirements = {" a"}; }, "invalid script requirement: \" a\""},
        {[](auto& h) { h.scripts[0].requirements = {""}; }, "invalid script requirement: \"\""},
    };
    const PythonRuntimeOwnerHint valid = hint_;
    EXPECT_TRUE(validate_python_runtime_owner(valid));
    for (const auto& c : cases) {
        // Each case starts again from the valid hint, so only one field is wrong at a time.
        hint_ = valid;
        c.change(hint_);
        EXPECT_EQ(validation_error(), c.error);
        // Building the manifest fails with the same text as validation, so the manifest is only
        // built from a hint that validates.
        EXPECT_EQ(owner_manifest_value(hint_).error(), c.error);
    }
    hint_ = valid;
    hint_.scripts[0].requirements = {"numpy >= 1"};  // inner spaces are allowed
    hint_.label = "";                                 // the label is not checked
    EXPECT_TRUE(validate_python_runtime_owner(hint_));
}

TEST_F(OwnerFixture, PackageListKeepsFirstOccurrences) {
    testkit::write_text_file(root() / "two.py", "");
    hint_.tools = {{"numpy", "np"}};
    hint_.scripts = {{"one", "run.py", {"numpy", "pandas"}}, {"two", "two.py", {"pandas", "numpy"}}};
    // Tool packages come first, then script requirements, and a repeated package keeps only its
    // first place: numpy, pandas.
    EXPECT_EQ(owner_runtime_packages(hint_), (std::vector<std::string>{"numpy", "pandas"}));
    const auto manifest = owner_manifest_value(hint_);
    ASSERT_TRUE(manifest);
    // Entry 0 is the tool module, so entry 2 is the second script, whose own list keeps its
    // original order.
    EXPECT_EQ((*manifest)["entries"][2]["requirements"], nlohmann::json({"pandas", "numpy"}));
}

TEST_F(OwnerFixture, ManifestHoldsEntriesInstallOwnerAndRuntime) {
    hint_.tools = {{"httpie", "http"}};
    const auto manifest = owner_manifest_value(hint_);
    ASSERT_TRUE(manifest);
    const nlohmann::json env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    // Module entries for tools come before script entries. Each entry carries the same UTF-8 env.
    // A script's target is its canonical path. install.requirements equals owner_runtime_packages.
    const nlohmann::json expected = {
        {"entries",
         {{{"env", env}, {"kind", "module"}, {"module", "httpie"}, {"name", "http"},
           {"requirements", {"httpie"}}},
          {{"env", env}, {"kind", "script"}, {"name", "run"}, {"requirements", {"a==1", "b"}},
           {"target", fs::canonical(root() / "run.py").string()}}}},
        {"install", {{"requirements", {"httpie", "a==1", "b"}}}},
        {"owner", {{"id", "My Owner"}, {"label", "Label"}, {"source", "agent"}, {"sourceRoot", root().string()}}},
        {"runtime", {{"kind", "python-venv"}, {"python", ".venv/bin/python"}, {"venv", ".venv"}}},
        {"schemaVersion", 1}};
    EXPECT_EQ(*manifest, expected);
}

TEST_F(OwnerFixture, ContractMatchComparesTheWholeManifestByKind) {
    PythonScriptRuntimeEnvironment environment{"x", dir_.path(), {}, {}, dir_.path() / "manifest.json"};
    EXPECT_FALSE(owner_manifest_contract_match(environment, hint_));  // no file
    const nlohmann::json manifest = *owner_manifest_value(hint_);
    // Pretty and compact text both match, so the file is compared as parsed JSON, not as text.
    testkit::write_text_file(environment.manifest_path, platform::write_json_pretty(manifest));
    EXPECT_TRUE(owner_manifest_contract_match(environment, hint_));

    auto label_changed = hint_;
    label_changed.label = "Other";
    EXPECT_FALSE(owner_manifest_contract_match(environment, label_changed));

    auto extra_key = manifest;
    extra_key["extra"] = true;
    testkit::write_text_file(environment.manifest_path, platform::write_json(extra_key));
    EXPECT_FALSE(owner_manifest_contract_match(environment, hint_));

    auto as_double = manifest;
    // 1.0 and 1 are different JSON number types here, so a float schemaVersion fails the match.
    as_double["schemaVersion"] = 1.0;
    testkit::write_text_file(environment.manifest_path, platform::write_json(as_double));
    EXPECT_FALSE(owner_manifest_contract_match(environment, hint_));

    testkit::write_text_file(environment.manifest_path, "{not json");
    EXPECT_FALSE(owner_manifest_contract_match(environment, hint_));

    // A moved source root changes the canonical target.
    testkit::write_text_file(environment.manifest_path, platform::write_json(manifest));
    // Moving the source makes the canonical script target unresolvable, so the rebuilt manifest no
    // longer equals the stored one.
    fs::rename(root(), dir_.path() / "moved");
    EXPECT_FALSE(owner_manifest_contract_match(environment, hint_));
}

TEST_F(OwnerFixture, RequirementsMatchComparesOnlyThePackageList) {
    const fs::path path = dir_.path() / "manifest.json";
    // Only schemaVersion as the integer 1 and install.requirements matter. Other keys are ignored,
    // and non-string items such as 7 are skipped. The remaining strings must equal the package
    // list in order. A string in place of the array fails.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"schemaVersion": 1, "install": {"requirements": ["a==1", "b"]}})", true},
        {R"({"schemaVersion": 1, "install": {"requirements": ["a==1", 7, "b"]}, "owner": 0})", true},
        {R"({"schemaVersion": 1, "install": {"requirements": ["b", "a==1"]}})", false},
        {R"({"schemaVersion": 1, "install": {"requirements": ["a==1"]}})", false},
        {R"({"schemaVersion": 2, "install": {"requirements": ["a==1", "b"]}})", false},
        {R"({"schemaVersion": "1", "install": {"requirements": ["a==1", "b"]}})", false},
        {R"({"schemaVersion": 1.0, "install": {"requirements": ["a==1", "b"]}})", false},
        {R"({"schemaVersion": 1, "install": {"requirements": "a==1"}})", false},
        {R"([1])", false},
    };
    // No file has been written yet at this point, so the match fails.
    EXPECT_FALSE(owner_manifest_requirements_match(path, hint_));
    for (const auto& [text, matches] : cases) {
        testkit::write_text_file(path, text);
        EXPECT_EQ(owner_manifest_requirements_match(path, hint_), matches) << text;
    }
}

}  // namespace
}  // namespace tools::python
