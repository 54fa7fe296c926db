/*
 * Checks write_all against pipes. One test makes a 1 MiB write that completes only while a reader
 * thread drains the pipe. The other uses a full non-blocking pipe, where the error carries EAGAIN
 * and the byte count already written.
 */
#include "platform/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace platform {
namespace {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
    Pipe() {
        int fds[2];
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a
        // constructor.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
    }
};

TEST(WriteAll, WritesMoreThanThePipeHoldsWhileTheReaderDrains) {
    Pipe pipe;
    const std::string data(1 << 20, 'x');
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t count;
        while ((count = ::read(pipe.read_end.get(), buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(count));
    });
    EXPECT_TRUE(write_all(pipe.write_end.get(), data).has_value());
    // Closing the write end makes the reader's read return 0; without it join would block forever.
    pipe.write_end.reset();
    reader.join();
    EXPECT_EQ(received, data);
}

TEST(WriteAll, FullNonBlockingPipeReportsEagainAndWhatWasWritten) {
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK), 0);
    // Linux-specific query of the pipe's buffer size: capacity + 1 bytes fill it exactly and leave
    // one byte that the non-blocking write refuses.
    const int capacity = ::fcntl(pipe.write_end.get(), F_GETPIPE_SZ);
    const auto result =
        write_all(pipe.write_end.get(), std::string(static_cast<std::size_t>(capacity) + 1, 'y'));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error_number, EAGAIN);
    EXPECT_EQ(result.error().written, static_cast<std::size_t>(capacity));
}

}  // namespace
}  // namespace platform
