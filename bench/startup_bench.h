// A `kestrune stdio` child for the start-up and throughput benchmarks: pipes on its
// standard input and output, its lock file in a private temporary directory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/write_all.h"

extern char** environ;

namespace bench {

class StdioChild {
public:
    // Starts `program` with `args`; KESTRUNE_LOCK_FILE points into a fresh directory.
    StdioChild(const std::string& program, std::vector<std::string> args) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        to_child_ = input[1];
        from_child_ = output[0];
        if (spawned != 0) throw std::runtime_error("spawn failed");
    }

    ~StdioChild() {
        close_input();
        ::close(from_child_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    StdioChild(const StdioChild&) = delete;
    StdioChild& operator=(const StdioChild&) = delete;

    void write_all(std::string_view bytes) {
        if (!platform::write_all(to_child_, bytes)) throw std::runtime_error("write failed");
    }

    pid_t pid() const { return pid_; }

    // Reads until a line containing `marker` has arrived; false at the end of output.
    bool read_until(std::string_view marker) {
        char chunk[65536];
        std::size_t scanned = 0;  // pending_ before this holds no line feed
        while (true) {
            const std::size_t line_end = pending_.find('\n', scanned);
            if (line_end != std::string::npos) {
                const bool found = std::string_view(pending_).substr(0, line_end).find(marker) !=
                                   std::string_view::npos;
                pending_.erase(0, line_end + 1);
                scanned = 0;
                if (found) return true;
                continue;
            }
            scanned = pending_.size();
            const ssize_t count = ::read(from_child_, chunk, sizeof chunk);
            if (count <= 0) return false;
            pending_.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // Bytes read by read_lines so far.
    std::size_t bytes_read() const { return bytes_read_; }

    void close_input() {
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
    }

    // Reads until `lines` line feeds have arrived; false at the end of output.
    bool read_lines(std::size_t lines) {
        char chunk[65536];
        while (lines > 0) {
            const ssize_t count = ::read(from_child_, chunk, sizeof chunk);
            if (count <= 0) return false;
            bytes_read_ += static_cast<std::size_t>(count);
            for (ssize_t i = 0; i < count; ++i) lines -= chunk[i] == '\n' ? 1 : 0;
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string pending_;  // read by read_until, not yet split into lines
    std::size_t bytes_read_ = 0;
};

// Times a fresh child from its start to its answer to `line` (ending it is not timed).
template <class State>
void time_first_answer(State& state, const std::string& program, std::vector<std::string> args,
                       std::string_view line) {
    for (auto _ : state) {
        {
            StdioChild child(program, args);
            child.write_all(line);
            if (!child.read_lines(1)) state.SkipWithError("no answer");
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

// Times `line` (ending in "\n") to its answer through one child of `program`, once per
// iteration.
template <class State>
void time_answers(State& state, const std::string& program, const std::string& line) {
    StdioChild child(program, {"stdio"});
    for (auto _ : state) {
        child.write_all(line);
        if (!child.read_lines(1)) state.SkipWithError("no answer");
    }
}

// Points the server's lock file into a private directory for the benchmark's life.
inline void use_private_lock_file() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrune-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("KESTRUNE_LOCK_FILE", (dir / "kestrune.lock").c_str(), 1);
}

}  // namespace bench
