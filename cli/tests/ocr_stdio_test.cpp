// The ocr.* methods over the stdio server of the built binary, against a runtime
// seeded in a temporary HOME whose interpreter is a small script run through the
// real kestrune-python-shim.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "testkit/files.h"
#include "testkit/stdio_harness.h"
#include "testkit/temp_dir.h"
#include "tools/ocr/ocr_runner.h"
#include "tools/ocr/ocr_runtime.h"
#include "tools/python/tool_runtime_owner.h"
#include "tools/tests/fresh_index_health.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// How long each read of a reply line waits before ask gives up. The bounds that tests check on
// slow runners (10 s) stay below it.
constexpr auto kTimeout = 20s;
// Put on PYTHONPATH by server(), so the modules that the runner imports are found in this test
// data directory first.
const std::string kStubs = KESTRUNE_TEST_DATA "/../../../tools/tests/data/ocr_stubs";

// Fixture for a spawned server. home_ is passed to the server as its home and holds the OCR
// runtime, and work_ holds input files and fake tools. Each test gets new, empty directories.
class OcrOverStdio : public ::testing::Test {
protected:
    // Where the server looks for the OCR runtime under the temporary home. The status replies
    // quote runnerPath and venvPath below this directory.
    fs::path root() const { return home_.path() / ".kestrune/python-tools/runtimes/kestrune-ocr"; }

    // A runtime whose manifest matches and whose interpreter runs `python_body`.
    void seed_runtime(const std::string& python_body) {
        // ASSERT in a void helper only returns from the helper, so a failed seed records a fatal
        // failure but the calling test keeps running.
        ASSERT_TRUE(tools::ocr::write_runner_script(root()));
        const fs::path python = root() / ".venv/bin/python";
        // The interpreter is a shell script, so python_body is shell code: "exec python3 \"$@\""
        // forwards to a real interpreter, while "cat" echoes back whatever it is sent on stdin.
        testkit::write_text_file(python, "#!/bin/sh\n" + python_body + "\n");
        // owner_all gives the owner read, write and execute, which is enough for the server to run
        // the script.
        fs::permissions(python, fs::perms::owner_all);
        const auto manifest = tools::python::owner_manifest_value(tools::ocr::ocr_owner(root()));
        // owner_manifest_value returns a value-or-error. On an error its text is printed, and no
        // manifest is written.
        ASSERT_TRUE(manifest) << manifest.error();
        testkit::write_text_file(root() / "manifest.json", platform::write_json_pretty(*manifest));
    }

    // Starts the built binary in stdio mode with home_ as its home. The caller's overrides come
    // first and these three are appended after them.
    testkit::StdioHarness server(std::vector<testkit::EnvOverride> overrides = {}) {
        overrides.push_back({"KESTRUNE_LOG", std::nullopt});
        // Keeps the lock file inside the temporary home, so it is deleted along with it.
        overrides.push_back({"KESTRUNE_LOCK_FILE", (home_.path() / "k.lock").string()});
        overrides.push_back({"PYTHONPATH", kStubs});
        return testkit::start_kestrune({"stdio"}, home_.path(), overrides);
    }

    // Sends one request and returns its response line.
    std::string ask(testkit::StdioHarness& child, const std::string& request) {
        EXPECT_TRUE(child.write_line(request));
        // On timeout the placeholder text makes the caller's EXPECT_EQ fail with a readable value
        // instead of dereferencing an empty optional.
        return child.read_line(kTimeout).value_or("<no answer>");
    }

    // Parses the reply and returns its "result" member. An error reply or an unparsable line
    // records a failure and yields a null json, so chained lookups such as ["installed"] still
    // evaluate.
    json result_of(testkit::StdioHarness& child, const std::string& request) {
        const std::string line = ask(child, request);
        auto value = platform::parse_json(line);
        EXPECT_TRUE(value && value->contains("result")) << line;
        return value && value->contains("result") ? (*value)["result"] : json();
    }

    testkit::TempDir home_;
    testkit::TempDir work_;
};

// A server on an empty home reports the runtime as absent. Malformed methods and params get
// distinct error codes.
TEST_F(OcrOverStdio, FreshHomeAnswersStatusAndRefusals) {
    testkit::StdioHarness child = server();
    const std::string root_text = root().string();
    // The comparison is exact. Keys come out in alphabetical order, error is null, and both paths
    // are built from root() even though nothing exists there yet.
    EXPECT_EQ(ask(child, R"({"id":"1","method":"ocr.status"})"),
              R"({"id":"1","result":{"engine":"rapidocr","error":null,"installed":false,"modelType":"mobile",)"
              R"("ocrVersion":"PP-OCRv5","onnxruntimeVersion":"1.23.2","ownerId":"kestrune-ocr",)"
              R"("rapidocrVersion":"3.8.1","ready":false,"runnerPath":")" + root_text +
                  R"(/rapidocr-runner.py","runtime":"onnxruntime-cpu","venvPath":")" + root_text + R"(/.venv"}})");
    const std::string work = work_.path().string();
    // Method names match case-sensitively and "ocr." alone is unknown (-1). Params that are absent
    // or not an object give -2. A null path gives -3 with a different text, and a relative path is
    // joined to cwd before the existence check.
    const std::vector<std::pair<std::string, std::string>> exchanges = {
        {R"({"id":"2","method":"ocr.Status"})",
         R"({"id":"2","error":{"code":-1,"message":"unknown OCR method: ocr.Status"}})"},
        {R"({"id":"3","method":"ocr."})", R"({"id":"3","error":{"code":-1,"message":"unknown OCR method: ocr."}})"},
        {R"({"id":"4","method":"ocr.recognize"})",
         R"({"id":"4","error":{"code":-2,"message":"missing params.path"}})"},
        {R"({"id":"5","method":"ocr.recognize","params":["a.png"]})",
         R"({"id":"5","error":{"code":-2,"message":"missing params.path"}})"},
        {R"({"id":"6","method":"ocr.recognize","params":{"path":null}})",
         R"({"id":"6","error":{"code":-3,"message":"Missing required parameter: path"}})"},
        {R"({"id":"7","method":"ocr.recognize","params":{"path":"a.png","cwd":")" + work + R"("}})",
         R"({"id":"7","error":{"code":-3,"message":"Error: file not found: )" + work +
             R"j(/a.png (No such file or directory (os error 2))"}})j"},
    };
    // Every request goes to the same child, so each reply is read in the order its request was
    // sent.
    for (const auto& [request, response] : exchanges) EXPECT_EQ(ask(child, request), response) << request;
    // The method decides the action: this is still a status.
    EXPECT_EQ(result_of(child, R"({"id":"8","method":"ocr.status","params":{"action":"install"}})")["installed"],
              false);
    EXPECT_FALSE(fs::exists(home_.path() / ".kestrune/python-tools"));  // status writes nothing
}

TEST_F(OcrOverStdio, SeededRuntimeChecksAndRecognisesThroughTheShim) {
    // Forwards to a real python3, so the runner script actually runs, reached through the shim.
    seed_runtime("exec python3 \"$@\"");
    // The "image" holds an engine-shaped result: txts, scores and elapse in seconds. The
    // expectations below read these back as text, elapsedMs (0.5 s becomes 500) and one amountLike
    // entry.
    testkit::write_text_file(work_.path() / "scan.png", R"({"txts": ["合计 ¥12.00"], "scores": [0.97], "elapse": 0.5})");
    testkit::StdioHarness child = server();
    // check ignores params.path and answers with ok true plus the fixed engine and version set.
    EXPECT_EQ(ask(child, R"({"id":"c","method":"ocr.check","params":{"path":"ignored.png"}})"),
              R"({"id":"c","result":{"engine":"rapidocr","modelType":"mobile","ocrVersion":"PP-OCRv5",)"
              R"("ok":true,"onnxruntimeVersion":"1.23.2","rapidocrVersion":"3.8.1","runtime":"onnxruntime-cpu"}})");
    const json reply = result_of(child, R"({"id":"r","method":"ocr.recognize","params":{"path":"scan.png","cwd":")" +
                                            work_.path().string() + R"("}})");
    EXPECT_EQ(reply["text"], "合计 ¥12.00");
    EXPECT_EQ(reply["elapsedMs"], 500);
    EXPECT_EQ(reply["review"]["amountLike"].size(), 1u);
    const json status = result_of(child, R"({"id":"s","method":"ocr.status"})");
    EXPECT_EQ(status["installed"], true);
    EXPECT_EQ(status["ready"], true);
    // After these calls the runtime's bin entry is a symlink whose target is named
    // kestrune-python-shim.
    EXPECT_EQ(fs::read_symlink(root() / "bin/kestrune-ocr").filename(), "kestrune-python-shim");
}

TEST_F(OcrOverStdio, ToolReadsOnlyIntegerCountsAndTrueBooleans) {
    seed_runtime("cat");  // answers the request it was sent
    testkit::write_text_file(work_.path() / "a.PNG", "");
    testkit::StdioHarness child = server();
    const std::string path = (work_.path() / "a.PNG").string();
    // Each case pairs extra params with the request fields that differ from the defaults. Only a
    // positive integer max_text_chars replaces 12000, so 0, 5000.0 and "5000" keep the default
    // while 7 is used. Booleans count only as a literal true, so the string "true" leaves
    // includeBoxes false. A timeout never shows up in the request.
    const std::vector<std::pair<std::string, json>> cases = {
        {R"("max_text_chars":0,"include_boxes":"true")", {{"includeBoxes", false}, {"maxTextChars", 12000}}},
        {R"("max_text_chars":5000.0,"table":true)", {{"maxTextChars", 12000}, {"table", true}}},
        {R"("max_text_chars":"5000","include_boxes":true)", {{"includeBoxes", true}, {"maxTextChars", 12000}}},
        {R"("max_text_chars":7,"timeout":"30")", {{"maxTextChars", 7}}},
    };
    for (const auto& [extra, expected] : cases) {
        // The baseline that a recognize request carries. update overwrites only the keys a case
        // expects to differ.
        json sent = {{"action", "recognize"}, {"path", path}, {"includeBoxes", false}, {"maxTextChars", 12000},
                     {"table", false}};
        sent.update(expected);
        // The path is absolute, so no cwd is needed. Because the interpreter is cat, the result
        // equals the request the server wrote to the runner.
        EXPECT_EQ(result_of(child, R"({"id":"r","method":"ocr.recognize","params":{"path":")" + path + "\"," +
                                       extra + "}}"),
                  sent)
            << extra;
    }
    // check sends a null path, maxTextChars 0 and table false, whatever params were given.
    EXPECT_EQ(result_of(child, R"({"id":"c","method":"ocr.check","params":{"path":"x.png","table":true}})"),
              json({{"action", "check"}, {"path", nullptr}, {"includeBoxes", false}, {"maxTextChars", 0},
                    {"table", false}}));
}

TEST_F(OcrOverStdio, RunnerFailuresAnswerWithTheirTexts) {
    // An existing empty file passes the server's file check, so each case reaches the runner.
    testkit::write_text_file(work_.path() / "a.png", "");
    const std::string recognize =
        R"({"id":"r","method":"ocr.recognize","params":{"path":")" + (work_.path() / "a.png").string() + "\"}}";
    // Stderr is preferred over stdout and is trimmed ("  boom  " becomes "boom"). With no stderr,
    // the stdout text is used. A zero exit with no output is its own error, and stdout that is not
    // JSON yields the decoder's message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"echo partial; echo '  boom  ' >&2; exit 1", "OCR runner failed: boom"},
        {"echo only-stdout; exit 1", "OCR runner failed: only-stdout"},
        {"exit 0", "OCR runner returned empty output"},
        {"echo not json", "failed to decode OCR response: expected ident at line 1 column 2"},
    };
    for (const auto& [body, message] : cases) {
        // seed_runtime overwrites the interpreter script, and each body is then tried on a new
        // server.
        seed_runtime(body);
        testkit::StdioHarness child = server();
        EXPECT_EQ(ask(child, recognize), R"({"id":"r","error":{"code":-3,"message":")" + message + "\"}}") << body;
    }
}

// Whether `pid` is gone or a zombie.
bool not_running(pid_t pid) {
    // A stat line reads "pid (comm) state ...". The state letter comes two characters after the
    // last ')', because the command name may itself contain parentheses.
    const std::string stat = testkit::read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    // An empty read counts as gone, and the state letter "Z" counts as a zombie.
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// The pid a runner wrote to `file` once its line is whole, or none.
std::optional<pid_t> written_pid(const fs::path& file) {
    const std::string text = testkit::read_text_file(file);
    // Requires the trailing newline, so a line still being written is not parsed. stoi stops at
    // the newline.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return std::stoi(text);
}

// The same, waiting up to a minute for a loaded machine to start the runner.
std::optional<pid_t> await_written_pid(const fs::path& file) {
    // 6000 polls of 10 ms each come to about a minute. One last read follows the loop.
    for (int i = 0; i < 6000; ++i) {
        if (auto pid = written_pid(file)) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return written_pid(file);
}

TEST_F(OcrOverStdio, TimeoutAndCancelStopTheRunner) {
    const fs::path pid_file = home_.path() / "runner.pid";
    // The runner would sleep 30 s: answers well before that come from the limit or the
    // cancellation (a loaded machine adds seconds of preparation, so no tighter bound).
    seed_runtime("sleep 30 & echo $! > '" + pid_file.string() + "'; wait");
    testkit::write_text_file(work_.path() / "a.png", "");
    const std::string params = R"("path":")" + (work_.path() / "a.png").string() + "\"";
    testkit::StdioHarness child = server();

    const auto start = std::chrono::steady_clock::now();
    // A one-second limit must produce the timeout error well within 10 s, not after the 30 s
    // sleep.
    EXPECT_EQ(ask(child, R"({"id":"t","method":"ocr.recognize","params":{)" + params + R"(,"timeout":1}})"),
              R"({"id":"t","error":{"code":-3,"message":"OCR runner timed out"}})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // A runner stopped before it wrote its pid leaves nothing to look for.
    const std::optional<pid_t> timed_out = written_pid(pid_file);
    // Removed so that the wait below sees only the pid written by the second runner.
    fs::remove(pid_file);

    // Written without reading, so request q stays pending while the cancel is sent.
    ASSERT_TRUE(child.write_line(R"({"id":"q","method":"ocr.recognize","params":{)" + params + "}}"));
    // Waiting for the pid makes sure the runner is running before it is cancelled.
    const std::optional<pid_t> cancelled = await_written_pid(pid_file);
    ASSERT_TRUE(cancelled);
    const auto cancelled_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.write_line(R"({"id":"x","method":"request.cancel","params":{"target_id":"q"}})"));
    // The two replies may arrive in either order. Sorting puts the "q" line before the "x" line,
    // since 'q' sorts before 'x'.
    std::vector<std::string> lines = {child.read_line(kTimeout).value_or(""), child.read_line(kTimeout).value_or("")};
    std::ranges::sort(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"id":"q","error":{"code":-3,"message":"OCR runner cancelled"}})",
                         R"({"id":"x","result":"cancelled"})"}));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s);
    const auto stopped = [&] { return (!timed_out || not_running(*timed_out)) && not_running(*cancelled); };
    // Polls for up to about 10 s (1000 × 10 ms) until both recorded processes are gone or zombies.
    for (int i = 0; i < 1000 && !stopped(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(stopped());
}

TEST_F(OcrOverStdio, ConcurrentInstallsRunUvOnce) {
    const fs::path fake_bin = work_.path() / "bin";
    const fs::path log = work_.path() / "uv.log";
    // A fake uv on PATH. --version answers, venv logs a line and sleeps 0.3 s before creating a
    // python that forwards to python3, and pip logs its arguments plus UV_DEFAULT_INDEX. The sleep
    // keeps the first install busy while the second request arrives.
    testkit::write_text_file(
        fake_bin / "uv",
        "#!/bin/sh\n"
        "case \"$1\" in\n"
        "--version) echo 'uv 0.5.0' ;;\n"
        "venv) echo venv >> '" + log.string() + "'; sleep 0.3; mkdir -p \"$2/bin\";\n"
        "  printf '#!/bin/sh\\nexec python3 \"$@\"\\n' > \"$2/bin/python\"; chmod +x \"$2/bin/python\" ;;\n"
        "pip) echo \"$* on $UV_DEFAULT_INDEX\" >> '" + log.string() + "' ;;\n"
        "esac\n");
    fs::permissions(fake_bin / "uv", fs::perms::owner_all);
    // Seeds the index health data in the temporary home before the server starts. Afterwards the
    // pip line is expected on the tuna index, and that source's probe status is expected to be
    // success.
    tools::python::seed_fresh_index_health(home_.path());
    // Prepends the fake bin directory, so this uv is found before any real one.
    testkit::StdioHarness child = server({{"PATH", fake_bin.string() + ":" + std::getenv("PATH")}});
    ASSERT_TRUE(child.write_line(R"({"id":"1","method":"ocr.install"})"));
    // Still an install, because the method and not the action decides. Both replies must report
    // the runtime as installed and ready.
    ASSERT_TRUE(child.write_line(R"({"id":"2","method":"ocr.install","params":{"action":"status"}})"));
    for (int i = 0; i < 2; ++i) {
        const auto line = child.read_line(kTimeout);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find(R"("installed":true)"), std::string::npos) << *line;
        EXPECT_NE(line->find(R"("ready":true)"), std::string::npos) << *line;
    }
    // Exactly one venv line and one pip line show that the two requests shared a single install.
    EXPECT_EQ(testkit::read_text_file(log),
              "venv\npip install --python " + (root() / ".venv/bin/python").string() +
                  " rapidocr==3.8.1 onnxruntime==1.23.2 on " +
                  tools::python::public_index_url("tuna") + "\n");
    const auto health =
        tools::python::read_json_file(home_.path() / ".kestrune/pypi-index-health.json");
    ASSERT_TRUE(health);
    EXPECT_EQ(tools::python::find_source(*health, "tuna")->last_probe_status, "success");
    // Only the prefix is compared: the reply is a result, not an error.
    EXPECT_EQ(ask(child, R"({"id":"c","method":"ocr.check"})").substr(0, 28), R"({"id":"c","result":{"engine")");
}

}  // namespace

namespace {

// The render_ui and preview_media tools answer through tool.execute, with their JSON output as the
// text of the first content item.
TEST_F(OcrOverStdio, DisplayToolsAnswerThroughToolExecute) {
    testkit::write_text_file(work_.path() / "Clip.MP4", "1234");
    testkit::StdioHarness child = server();
    const std::string cwd = work_.path().string();
    // Checks that the result is not an error and returns the text of its first content item.
    const auto text_of = [](const json& result) {
        EXPECT_EQ(result["is_error"], false) << result;
        return result["content"][0]["text"].get<std::string>();
    };
    // render_ui echoes its params back as compact JSON with keys in sorted order.
    EXPECT_EQ(text_of(result_of(child, R"({"id":"u","method":"tool.execute","params":{"name":"render_ui","cwd":")" +
                                           cwd + R"(","params":{"type":"mermaid","title":"T","code":"graph TD"}}})")),
              R"({"code":"graph TD","title":"T","type":"mermaid"})");
    // preview_media resolves the path against cwd and reports the size of "1234" as 4 bytes. The
    // uppercase .MP4 extension still maps to video/mp4.
    EXPECT_EQ(text_of(result_of(child, R"({"id":"p","method":"tool.execute","params":{"name":"preview_media","cwd":")" +
                                           cwd + R"(","workspace":")" + cwd + R"(","params":{"path":"Clip.MP4"}}})")),
              R"({"fileName":"Clip.MP4","mediaType":"video","mimeType":"video/mp4","path":")" + cwd +
                  R"(/Clip.MP4","size":4})");
}

}  // namespace
