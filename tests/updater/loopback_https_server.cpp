/*
 * Runs the python helper scripts as child processes for the updater tests and works with them
 * through files. LoopbackProcess forks the interpreter, takes the port from the first line the
 * script prints and terminates the child when destroyed. LoopbackHttpsServer makes a throwaway
 * certificate and an empty route table before starting its script, then reads requests back from a
 * log next to the route file.
 */
#include "loopback_https_server.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// Passed as the script's last argument; the helper stops by itself after this many seconds even if
// the destructor never runs.
constexpr const char* lifetime_seconds = "120";

void make_certificate(const std::filesystem::path& cert, const std::filesystem::path& key,
                      const std::string& host) {
    const std::string names = host == "127.0.0.1" ? "IP:127.0.0.1,DNS:localhost" : "IP:" + host;
    const std::string command = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN={} -addext subjectAltName={} -keyout '{}' -out '{}' >/dev/null 2>&1",
        host, names, key.string(), cert.string());
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl req failed");
}

}  // namespace

LoopbackProcess::LoopbackProcess(const std::string& script, const std::vector<std::string>& args) {
    const std::string path = VELLOMA_SOURCE_DIR "/tests/updater/" + script;
    // Debian's interpreter starts faster than a version manager's shim in PATH.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<const char*> argv{python, path.c_str()};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(lifetime_seconds);
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        // The child's standard output becomes the write end of the pipe, which is how the port
        // line reaches the parent.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execvp(python, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd ready{.fd = out[0], .events = POLLIN, .revents = 0};
    char c = 0;
    // Reads one byte at a time up to the first newline, waiting up to 30 s for each byte; an early
    // end or a timeout leaves a partial or empty line, which atoi turns into 0 and the check below
    // refuses.
    while (poll(&ready, 1, 30000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0)
        throw std::runtime_error(fmt::format("{} did not start", script));
}

LoopbackProcess::~LoopbackProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

LoopbackHttpsServer::LoopbackHttpsServer(const std::filesystem::path& work_dir,
                                         const std::string& host)
    : cert_(work_dir / (host + "-cert.pem")), routes_(work_dir / (host + "-routes.json")) {
    const auto key = work_dir / (host + "-key.pem");
    make_certificate(cert_, key, host);
    set_routes("{}");
    process_ = std::make_unique<LoopbackProcess>(
        "loopback_https_server.py",
        std::vector<std::string>{cert_.string(), key.string(), routes_.string(), host});
    origin_ = fmt::format("https://{}:{}", host, process_->port());
}

void LoopbackHttpsServer::set_routes(const std::string& routes_json) const {
    // The table is written to a side file and renamed over the old one, so the server never reads
    // it half-written; removing the log makes requests() start again from empty.
    const auto staged = routes_.string() + ".new";
    std::ofstream(staged) << routes_json;
    std::filesystem::rename(staged, routes_);
    std::filesystem::remove(routes_.string() + ".log");
}

std::vector<std::string> LoopbackHttpsServer::requests() const {
    std::vector<std::string> paths;
    std::ifstream log(routes_.string() + ".log");
    for (std::string line; std::getline(log, line);)
        paths.push_back(line);
    return paths;
}

LoopbackConnectProxy::LoopbackConnectProxy(const std::filesystem::path& log)
    : process_("loopback_connect_proxy.py", {log.string()}) {}

std::string LoopbackConnectProxy::address() const {
    return fmt::format("http://127.0.0.1:{}", process_.port());
}
