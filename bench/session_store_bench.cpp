// The session store against plain reads of the same files: loading a 100 MB
// transcript (beside cat) in the store and over stdio through the release binary
// (from the request line to the end of the response line, with the server's peak
// resident set), a cold listing of 5,000 sessions (beside find | xargs cat) and
// prompt-history walks over those 5,000 sessions. The stores are generated once under
// the system temporary directory and removed at exit.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/startup_bench.h"
#include "platform/process.h"
#include "session/session_store.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBigTranscriptBytes = 100u << 20;
constexpr int kSessions = 5000;

// One exchange of a coding conversation: a prompt, a reply with a tool call, and the
// tool's result; about 7.5 KB as stored.
std::vector<ai::Message> exchange(int n) {
    const std::string prompt = fmt::format("Please look at module {} and fix the failing test. ", n) +
                               std::string(250, 'p');
    const std::string reply = std::string(800, 'r');
    const platform::Json input = {{"file_path", fmt::format("src/module_{}.cpp", n)},
                                  {"content", std::string(2000, 'c')}};
    const std::string output = std::string(4000, 'o');
    return {ai::UserMessage{prompt},
            ai::AssistantMessage{{ai::TextBlock{reply}, ai::ToolUseBlock{"call", "write", input}},
                                 ai::StopReason::ToolUse, ai::TokenUsage{1000, 200, {}, {}}},
            ai::UserMessage{std::vector<ai::UserContentBlock>{
                ai::ToolResultUserBlock{"call", {output}, false}}}};
}

class Stores {
public:
    Stores()
        : root_(fs::temp_directory_path() / fmt::format("kestrune-session-bench-{}", ::getpid())),
          big_(root_ / "big"),
          many_(root_ / "many") {
        for (int n = 0; fs::exists(big_.file_path("big")) == false ||
                        fs::file_size(big_.file_path("big")) < kBigTranscriptBytes;
             ++n) {
            std::vector<ai::Message> batch;
            for (int i = 0; i < 100; ++i) {
                for (auto& message : exchange(n * 100 + i)) batch.push_back(std::move(message));
            }
            (void)big_.append_all("big", batch);
        }
        for (int s = 0; s < kSessions; ++s) {
            std::vector<ai::Message> messages;
            for (int i = 0; i < 2; ++i) {
                for (auto& message : exchange(s)) messages.push_back(std::move(message));
            }
            (void)many_.append_all(fmt::format("session-{:04}", s), messages);
        }
    }
    ~Stores() { fs::remove_all(root_); }

    const session::SessionStore& big() const { return big_; }
    const session::SessionStore& many() const { return many_; }

private:
    fs::path root_;
    session::SessionStore big_;
    session::SessionStore many_;
};

const Stores& stores() {
    static const Stores instance;
    return instance;
}

void run_shell(const std::string& script) {
    platform::ProcessCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    platform::ProcessWait wait;
    wait.output_limit = 0;
    benchmark::DoNotOptimize(platform::run_process(command, wait));
}

// The resident set's high-water mark in kB, after resetting it when `reset`.
long resident_peak_kb(bool reset) {
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
}

void BM_LoadBigTranscript(benchmark::State& state) {
    const auto& store = stores().big();
    const auto bytes = static_cast<std::int64_t>(fs::file_size(store.file_path("big")));
    long extra_kb = 0;
    std::size_t messages = 0;
    for (auto _ : state) {
        const long before = resident_peak_kb(true);
        auto loaded = store.load("big");
        extra_kb = std::max(extra_kb, resident_peak_kb(false) - before);
        messages = loaded ? loaded->size() : 0;
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["peak_extra_MB"] = static_cast<double>(extra_kb) / 1024;
    state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_LoadBigTranscript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The VmHWM line of /proc/<pid>/status in kB.
long peak_resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
}

// A fresh server per iteration; only the request line and the response are timed.
void BM_SessionLoadOverStdio(benchmark::State& state) {
    bench::use_private_lock_file();
    const auto& store = stores().big();
    const auto bytes = static_cast<std::int64_t>(fs::file_size(store.file_path("big")));
    const std::string request = fmt::format(
        R"({{"id":"1","method":"session.load","params":{{"session_id":"big","sessions_dir":"{}"}}}})""\n",
        store.sessions_dir().string());
    long peak_kb = 0;
    std::size_t response_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            bench::StdioChild child(KESTRUNE_BINARY, {"stdio"});
            state.ResumeTiming();
            child.write_all(request);
            if (!child.read_lines(1)) state.SkipWithError("no answer");
            state.PauseTiming();
            peak_kb = std::max(peak_kb, peak_resident_kb(child.pid()));
            response_bytes = child.bytes_read();
        }
        state.ResumeTiming();
    }
    // The messages without their record ids and times: a little less than the file.
    if (response_bytes < static_cast<std::size_t>(bytes) / 2) state.SkipWithError("answer too short");
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["response_MB"] = static_cast<double>(response_bytes) / (1 << 20);
    state.counters["server_peak_MB"] = static_cast<double>(peak_kb) / 1024;
}
BENCHMARK(BM_SessionLoadOverStdio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CatBigTranscript(benchmark::State& state) {
    const auto path = stores().big().file_path("big");
    for (auto _ : state) run_shell("cat '" + path.string() + "' > /dev/null");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_CatBigTranscript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColdListing(benchmark::State& state) {
    const auto& store = stores().many();
    for (auto _ : state) {
        store.invalidate_cache();
        auto listed = store.list();
        if (!listed || listed->size() != kSessions) state.SkipWithError("listing failed");
    }
}
BENCHMARK(BM_ColdListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindAndCatSessions(benchmark::State& state) {
    const auto dir = stores().many().sessions_dir();
    for (auto _ : state) {
        run_shell("find '" + dir.string() + "' -name '*.jsonl' -print0 | xargs -0 cat > /dev/null");
    }
}
BENCHMARK(BM_FindAndCatSessions)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every prompt of every session, newest first, one step per prompt (10,000 steps).
void BM_PromptHistoryWalk(benchmark::State& state) {
    const auto& store = stores().many();
    std::int64_t steps = 0;
    for (auto _ : state) {
        session::PromptHistoryStepInput input;
        while (true) {
            auto entry = store.prompt_history_step(input);
            if (!entry || !*entry) break;
            input.cursor = (*entry)->cursor;
            ++steps;
        }
    }
    state.counters["steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PromptHistoryWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
