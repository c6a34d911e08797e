#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// A python3 HTTPS server on 127.0.0.1 with a certificate made for this run, serving a route
// table the test writes. Stopped when destroyed, and by itself after two minutes.
class LoopbackHttpsServer {
  public:
    explicit LoopbackHttpsServer(const std::filesystem::path& work_dir);
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    // Replaces the route table (JSON object from path to route).
    void set_routes(const std::string& routes_json) const;

    // "https://127.0.0.1:PORT"
    const std::string& origin() const { return origin_; }
    int port() const { return port_; }
    const std::filesystem::path& ca_file() const { return cert_; }

  private:
    std::filesystem::path cert_;
    std::filesystem::path routes_;
    std::string origin_;
    int port_ = 0;
    pid_t pid_ = -1;
};
