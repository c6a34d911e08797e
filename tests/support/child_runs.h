#pragma once

// What the tests that run a writer in a child process share.

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace velloma::testing {

// Kills the child as soon as the inotify descriptor reports a new file: the first file a
// writer makes beside its target is its sibling. Waits up to a minute.
inline void kill_at_first_new_file(int watch, pid_t child) {
    char events[4096];
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 60'000) == 1 && ::read(watch, events, sizeof events) > 0)
        ::kill(child, SIGKILL);
}

// The last line of a program's output, line ends dropped: its answer.
inline std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (const auto line = text.rfind('\n'); line != std::string::npos)
        text.erase(0, line + 1);
    return text;
}

}  // namespace velloma::testing
