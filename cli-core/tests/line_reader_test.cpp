/*
 * Tests LineReader over a pipe fed by a writer thread. next() must return each line exactly,
 * without its newline, and then EndOfInput.
 */
#include "cli-core/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace cli_core {
namespace {

// Lines around the read size and far beyond it, in one stream, the last without "\n".
TEST(LineReader, SplitsLinesOfAnyLengthExactly) {
    std::vector<std::string> lines;
    // The sizes are empty, around 8192 and up to 3 MiB; the final 5-byte line loses its newline to
    // stream.pop_back.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8191},
                                   std::size_t{8192}, std::size_t{8193}, std::size_t{100000},
                                   std::size_t{3} << 20, std::size_t{5}}) {
        // Each line uses its own letter, so bytes that spill into a neighbouring line break the
        // comparison.
        lines.push_back(std::string(size, static_cast<char>('a' + lines.size())));
    }
    std::string stream;
    for (const std::string& line : lines) stream += line + "\n";
    stream.pop_back();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The stream far exceeds what a pipe holds, so writing runs on its own thread; closing the
    // write end is what produces end of input.
    std::thread writer([&] {
        for (std::size_t at = 0; at < stream.size();) {
            const ssize_t written = ::write(pipe_fds[1], stream.data() + at, stream.size() - at);
            if (written <= 0) break;
            at += static_cast<std::size_t>(written);
        }
        ::close(pipe_fds[1]);
    });
    LineReader reader(pipe_fds[0]);
    for (const std::string& line : lines) {
        LineOrEnd next = reader.next();
        ASSERT_TRUE(std::holds_alternative<std::string>(next));
        // Comparing with == inside EXPECT_TRUE makes a failure print only the size, not megabytes
        // of text.
        EXPECT_TRUE(std::get<std::string>(next) == line) << line.size();
    }
    EXPECT_TRUE(std::holds_alternative<EndOfInput>(reader.next()));
    writer.join();
    ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace cli_core
