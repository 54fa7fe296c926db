/*
 * Sets the process-wide SIGPIPE and logging state, and lists the descriptors a child could inherit
 * by reading /proc/self/fd and keeping those whose close-on-exec flag is clear.
 */
#include "platform/process_setup.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "platform/log.h"

namespace platform {

void setup_process() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    silence_default_logger();
}

std::vector<int> descriptors_without_cloexec() {
    std::vector<int> found;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return found;
    int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips names that are not whole numbers (such as "." and ".."), the standard streams, and
        // the listing's own directory descriptor, which is open only while it runs.
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) found.push_back(static_cast<int>(fd));
    }
    ::closedir(directory);
    std::ranges::sort(found);
    return found;
}

}  // namespace platform
