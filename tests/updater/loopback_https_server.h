#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A python3 helper script under tests/updater that prints the port it listens on; stopped
// when destroyed, and by itself after two minutes.
class LoopbackProcess {
  public:
    LoopbackProcess(const std::string& script, const std::vector<std::string>& args);
    ~LoopbackProcess();
    LoopbackProcess(const LoopbackProcess&) = delete;
    LoopbackProcess& operator=(const LoopbackProcess&) = delete;

    int port() const { return port_; }

  private:
    int port_ = 0;
    pid_t pid_ = -1;
};

// An HTTPS server on a loopback address (127.0.0.1 unless told otherwise) with a certificate
// for that address made for this run, serving a route table the test writes. Files go to
// `work_dir` under names that start with `host`.
class LoopbackHttpsServer {
  public:
    explicit LoopbackHttpsServer(const std::filesystem::path& work_dir,
                                 const std::string& host = "127.0.0.1");

    // Replaces the route table (JSON object from path to route) and forgets the requests.
    void set_routes(const std::string& routes_json) const;
    // The paths requested since the routes were last set, in order.
    std::vector<std::string> requests() const;

    // "https://HOST:PORT"
    const std::string& origin() const { return origin_; }
    int port() const { return process_->port(); }
    const std::filesystem::path& ca_file() const { return cert_; }

  private:
    std::filesystem::path cert_;
    std::filesystem::path routes_;
    std::unique_ptr<LoopbackProcess> process_;
    std::string origin_;
};

// A plain CONNECT proxy on 127.0.0.1 that logs each tunnel's target to `log`.
class LoopbackConnectProxy {
  public:
    explicit LoopbackConnectProxy(const std::filesystem::path& log);
    // "http://127.0.0.1:PORT"
    std::string address() const;

  private:
    LoopbackProcess process_;
};
