/*
 * Checks that setup_process leaves SIGPIPE ignored, so writing to a pipe with no reader fails with
 * EPIPE instead of ending the process, and that descriptors_without_cloexec lists exactly the
 * descriptors that lack close-on-exec.
 */
#include "platform/process_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {
namespace {

TEST(ProcessSetup, WritingToAClosedPipeFailsInsteadOfEndingTheProcess) {
    setup_process();
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    // Clearing errno makes sure that EPIPE comes from this write.
    errno = 0;
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

TEST(ProcessSetup, ListsDescriptorsThatChildrenWouldInherit) {
    std::vector<int> before = descriptors_without_cloexec();
    int leaked = ::open("/dev/null", O_RDONLY);
    int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> after = descriptors_without_cloexec();
    ::close(leaked);
    ::close(kept);
    // The leaked descriptor appears only once it is open, the close-on-exec one never does, and
    // after both are closed the list matches the first one again.
    EXPECT_EQ(std::ranges::count(before, leaked), 0);
    EXPECT_EQ(std::ranges::count(after, leaked), 1);
    EXPECT_EQ(std::ranges::count(after, kept), 0);
    EXPECT_EQ(descriptors_without_cloexec(), before);
}

}  // namespace
}  // namespace platform
