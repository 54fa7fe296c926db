// python_execute through tool.execute over the stdio server of the built binary: the
// fake uv makes the managed environment of a session scratch directory from the
// real python3 and stands in for package installs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "testkit/fake_uv.h"
#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"
#include "tools/tests/fresh_index_health.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class PythonExecuteOverStdio : public ::testing::Test {
protected:
    PythonExecuteOverStdio() {
        fs::create_directories(scratch);
        tools::python::seed_fresh_index_health(home.path());
    }

    // The result of python_execute with `params`, run in the scratch directory; the
    // host allows the run when asked.
    json execute(const std::string& id, const json& params) {
        const json request = {{"id", id},
                              {"method", "tool.execute"},
                              {"params",
                               {{"name", "python_execute"},
                                {"cwd", scratch.string()},
                                {"session_id", "s"},
                                {"params", params}}}};
        EXPECT_TRUE(child.write_line(platform::write_json(request)));
        while (const auto line = child.read_line(60s)) {
            const json parsed = platform::parse_json(*line).value_or(json());
            if (parsed.value("event", json()) == "permission_request") {
                const json allow = {
                    {"id", "allow-" + id},
                    {"method", "permission.respond"},
                    {"params", {{"request_id", parsed["id"]}, {"decision", "allow"}}}};
                EXPECT_TRUE(child.write_line(platform::write_json(allow)));
            } else if (parsed.value("id", json()) == id && !parsed.contains("event")) {
                return parsed.value("result", json());
            }
        }
        ADD_FAILURE() << "no answer to " << id << ": " << child.read_stderr_all(1s);
        return json();
    }

    static json text_result(const std::string& text, bool is_error) {
        return {{"content", {{{"type", "text"}, {"text", text}}}}, {"is_error", is_error}};
    }

    testkit::FakeUv uv;
    testkit::TempDir home;
    testkit::TempDir temp;
    fs::path scratch = fs::canonical(temp.path()) / "scratch" / "s1";
    testkit::StdioHarness child =
        testkit::start_kestrune({"stdio"}, home.path(),
                                {{"KESTRUNE_LOG", std::nullopt},
                                 {"KESTRUNE_LOCK_FILE", (home.path() / "k.lock").string()}});
};

TEST_F(PythonExecuteOverStdio, RunsCodeWithItsArgumentsAndOneOffPackages) {
    // The code and its arguments reach Python as given: not trimmed, joined or unquoted.
    const std::string code = "import sys\nprint(sys.argv)\nprint('Grüße, 世界')\n";
    EXPECT_EQ(execute("1", {{"code", code}, {"args", {"a b", " 'c'", "ü"}}}),
              text_result("['-c', 'a b', \" 'c'\", 'ü']\nGrüße, 世界\n", false));
    EXPECT_EQ(uv.count("pip"), 0u);

    // A one-off package installs on the first built-in index, then only the code's
    // output answers.
    EXPECT_EQ(execute("2", {{"code", "print('done')"}, {"packages", {"requests>=2,<3"}}}),
              text_result("done\n", false));
    std::vector<json> installs;
    for (const auto& run : uv.runs())
        if (run["argv"][0] == "pip") installs.push_back(run);
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0]["argv"],
              json({"pip", "install", "--python", (scratch / ".venv").string(), "requests>=2,<3"}));
    EXPECT_EQ(installs[0]["env"]["UV_DEFAULT_INDEX"], tools::python::public_index_url("tuna"));

    // A failed install answers its own output under a prefix, and the code never runs.
    uv.fail("pip", 1, "No solution found when resolving dependencies\n");
    const json failed = execute("3", {{"code", "open('ran', 'w')"}, {"packages", {"nonsense==0"}}});
    ASSERT_EQ(failed["is_error"], true) << failed;
    EXPECT_EQ(failed["content"][0]["text"],
              "Package installation failed:\nNo solution found when resolving dependencies\n\n"
              "[Exit code: 1]");
    EXPECT_FALSE(fs::exists(scratch / "ran"));
}

}  // namespace
