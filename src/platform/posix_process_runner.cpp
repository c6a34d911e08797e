#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/process_runner.h"

extern char** environ;

namespace velloma::platform {

namespace {

// How often a running process is checked for a stop request.
constexpr int stop_poll_ms = 50;

std::string error_text(int error) {
    return std::strerror(error);
}

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int* out() { return &fd_; }

  private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read, write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(error_text(errno));
    Pipe p;
    *p.read.out() = fds[0];
    *p.write.out() = fds[1];
    return p;
}

class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }

    // Standard input from /dev/null, both outputs into the pipes, every other descriptor
    // closed (even ones other threads opened without close-on-exec); the child leads its own
    // process group so a kill also reaches what it started; default signal handling.
    int prepare(int out_fd, int err_fd) {
        if (int e = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0))
            return e;
        if (int e = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, 1))
            return e;
        if (int e = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, 2))
            return e;
        if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3))
            return e;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none))
            return e;
        if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &all))
            return e;
        if (int e = ::posix_spawnattr_setpgroup(&attributes_, 0))
            return e;
        return ::posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }

    int spawn(pid_t& pid, const std::string& program, char* const argv[]) {
        const bool search = program.find('/') == std::string::npos;
        return search
                   ? ::posix_spawnp(&pid, program.c_str(), &actions_, &attributes_, argv, environ)
                   : ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv, environ);
    }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(error_text(errno));
    }
    return status;
}

// A child may close its outputs and keep running, so its end is awaited under the same
// deadline and stop request: answers the wait status, or how the waiting ended.
struct Awaited {
    std::optional<int> status;
    ProcessOutcome::End end = ProcessOutcome::End::exited;
};

Result<Awaited> await_end(pid_t pid, std::chrono::steady_clock::time_point deadline,
                          const std::stop_token& stop) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return Awaited{status};
        if (r < 0 && errno != EINTR)
            return fail(error_text(errno));
        if (stop.stop_requested())
            return Awaited{std::nullopt, ProcessOutcome::End::stopped};
        if (std::chrono::steady_clock::now() >= deadline)
            return Awaited{std::nullopt, ProcessOutcome::End::timed_out};
        ::usleep(10'000);
    }
}

// Reads both pipes until they close, the deadline passes or a stop is requested; answers
// how the reading ended.
ProcessOutcome::End drain(int out_fd, int err_fd, ProcessOutcome& outcome,
                          std::chrono::steady_clock::time_point deadline,
                          const std::stop_token& stop) {
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::string* sinks[] = {&outcome.standard_output, &outcome.standard_error};
    char buffer[65536];
    int open = 2;
    while (open > 0) {
        if (stop.stop_requested())
            return ProcessOutcome::End::stopped;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ProcessOutcome::End::timed_out;
        const int wait_ms = static_cast<int>(std::min<long long>(left.count(), stop_poll_ms));
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return ProcessOutcome::End::timed_out;  // cannot happen with valid descriptors
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open;
            }
        }
    }
    return ProcessOutcome::End::exited;
}

}  // namespace

Result<ProcessOutcome> run_process(const ProcessRequest& request) {
    auto out = make_pipe();
    if (!out)
        return fail(out.error());
    auto err = make_pipe();
    if (!err)
        return fail(err.error());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& a : request.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (int e = setup.prepare(out->write.get(), err->write.get()))
        return fail(error_text(e));
    pid_t pid = 0;
    if (int e = setup.spawn(pid, request.program, argv.data()))
        return fail(error_text(e));
    out->write.reset();
    err->write.reset();

    ProcessOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + request.time_limit;
    outcome.end = drain(out->read.get(), err->read.get(), outcome, deadline, request.stop);
    int status = 0;
    if (outcome.end == ProcessOutcome::End::exited) {
        auto awaited = await_end(pid, deadline, request.stop);
        if (!awaited)
            return fail(awaited.error());
        if (awaited->status) {
            status = *awaited->status;
        } else {
            outcome.end = awaited->end;
        }
    }
    if (outcome.end != ProcessOutcome::End::exited) {
        ::kill(-pid, SIGKILL);
        auto waited = wait_for(pid);
        if (!waited)
            return fail(waited.error());
    }
    if (outcome.end != ProcessOutcome::End::exited)
        return outcome;
    if (WIFSIGNALED(status)) {
        outcome.end = ProcessOutcome::End::signalled;
        outcome.code = WTERMSIG(status);
    } else {
        outcome.code = WEXITSTATUS(status);
    }
    return outcome;
}

}  // namespace velloma::platform
