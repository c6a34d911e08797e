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

void make_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    const std::string command = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost "
        "-keyout '{}' -out '{}' >/dev/null 2>&1",
        key.string(), cert.string());
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl req failed");
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer(const std::filesystem::path& work_dir)
    : cert_(work_dir / "cert.pem"), routes_(work_dir / "routes.json") {
    const auto key = work_dir / "key.pem";
    make_certificate(cert_, key);
    set_routes("{}");

    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const std::string script = VELLOMA_SOURCE_DIR "/tests/updater/loopback_https_server.py";
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // Debian's interpreter starts faster than a version manager's shim in PATH.
        const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        execlp(python, python, script.c_str(), cert_.c_str(), key.c_str(), routes_.c_str(), "120",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd ready{.fd = out[0], .events = POLLIN, .revents = 0};
    char c = 0;
    while (poll(&ready, 1, 30000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0)
        throw std::runtime_error("the loopback server did not start");
    origin_ = fmt::format("https://127.0.0.1:{}", port_);
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void LoopbackHttpsServer::set_routes(const std::string& routes_json) const {
    const auto staged = routes_.string() + ".new";
    std::ofstream(staged) << routes_json;
    std::filesystem::rename(staged, routes_);
}
