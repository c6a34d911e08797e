#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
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

Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail(error_text(errno));
    }
    return status;
}

// The program's file: a name without a slash is looked up on PATH, as a shell would.
Result<std::string> program_path(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = ::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    int error = ENOENT;
    for (;;) {
        const std::size_t end = std::min(dirs.find(':'), dirs.size());
        std::string candidate(dirs.substr(0, end));
        candidate = (candidate.empty() ? "." : candidate) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (errno == EACCES)
            error = EACCES;
        if (end == dirs.size())
            return fail(error_text(error));
        dirs.remove_prefix(end + 1);
    }
}

// Tells the parent why the child could not start, and ends the child.
[[noreturn]] void give_up(int report) {
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// In the new child, until exec: only async-signal-safe calls. The child dies with the thread
// that started it (a killed program takes its recognisers along: the script hands this on to
// what it starts); the parent is checked after the request, so a parent that died just before
// it is not missed. Standard input from /dev/null, both outputs into the pipes, every other
// descriptor closed (even ones other threads opened without close-on-exec); the child leads
// its own process group so a kill also reaches what it started; default signal handling. A
// failure before exec goes to the parent as errno through `report`.
[[noreturn]] void start_child(pid_t parent, int out_fd, int err_fd, int report, const char* path,
                              char* const argv[]) {
#ifdef __linux__
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        give_up(report);
    if (::getppid() != parent)
        ::_exit(127);
#else
    (void)parent;
#endif
    if (::setpgid(0, 0) != 0)
        give_up(report);
    // Out of the way of 0 to 2 first: a parent without standard streams has pipes there.
    out_fd = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
    err_fd = ::fcntl(err_fd, F_DUPFD_CLOEXEC, 3);
    report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out_fd < 0 || err_fd < 0 || report < 0 || in < 0 || ::dup2(in, 0) < 0 ||
        ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
        give_up(report);
    // The report pipe, closed by exec, as descriptor 3; everything else above 2 goes now.
    if (report != 3 && ::dup3(report, 3, O_CLOEXEC) < 0)
        give_up(report);
    report = 3;
    ::close_range(4, ~0U, 0);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, environ);
    give_up(report);
}

// Starts the program; answers its pid, or why it could not be started.
Result<pid_t> start_process(const std::string& program, char* const argv[], int out_fd,
                            int err_fd) {
    auto path = program_path(program);
    if (!path)
        return fail(path.error());
    auto report = make_pipe();
    if (!report)
        return fail(report.error());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return fail(error_text(errno));
    if (pid == 0)
        start_child(parent, out_fd, err_fd, report->write.get(), path->c_str(), argv);
    report->write.reset();
    int error = 0;
    ssize_t n;
    while ((n = ::read(report->read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof error)) {
        (void)wait_for(pid);
        return fail(error_text(error));
    }
    return pid;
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
    if (auto checked = check_process_request(request); !checked)
        return fail(checked.error());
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

    auto started = start_process(request.program, argv.data(), out->write.get(), err->write.get());
    if (!started)
        return fail(started.error());
    const pid_t pid = *started;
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
