#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"

namespace velloma::e2e {

extern const bool automation_build;
extern const char* const program_path;
extern const char* const drag_source_path;

// A child process that is stopped by its id when this object goes.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    Status start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::filesystem::path& log);
    void stop();
    bool running();
    // Waits for the process to end by itself; stops it when the limit passes.
    bool wait(std::chrono::seconds limit);
    pid_t pid() const { return pid_; }
    // The exit status once it ended by itself; -1 for a signal or while running.
    int exit_code() const { return exit_code_; }

  private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

// The real program under a private Xvfb display with openbox, driven by WebKitWebDriver on
// loopback. Everything it starts is stopped when it goes.
class DesktopSession {
  public:
    ~DesktopSession();

    // Fails with the reason when the display, the window manager, the driver or the
    // program cannot be had.
    // Settings, when given, are the program's stored settings before it first starts.
    Status start(const std::filesystem::path& work_folder, std::string_view settings_json = "");
    // Variables (NAME=value) the program is started with, for the next start of it.
    void set_program_environment(std::vector<std::string> assignments) {
        program_env_ = std::move(assignments);
    }
    const std::filesystem::path& work() const { return work_; }

    // Ends the program (its data folder stays) and starts it again.
    Status restart_program();
    // The program ended by itself: the session must not be closed through it again.
    void forget_program();
    // The program's process, or -1.
    pid_t program_pid() const;

    Result<json::Value> command(std::string_view method, std::string_view path,
                                std::string_view body = "");
    // Runs an async script (its last argument is the callback) and answers its value.
    Result<json::Value> run_script(std::string_view script);
    // window.__VELLOMA__.invoke(cmd, args) as {ok, value, keys} (keys: the answer's own key
    // order, which the driver's JSON does not keep) or {ok: false, message}.
    Result<json::Value> invoke(std::string_view cmd, std::string_view args_json);

    const std::filesystem::path& data_home() const { return data_home_; }
    // Addresses handed to the desktop's default browser, in order.
    std::vector<std::string> opened_urls() const;
    std::string display() const { return display_; }
    // The environment of everything started on the session's display.
    std::vector<std::string> display_env() const;

  private:
    Status open_program();
    Status start_display();
    void install_stand_in_browser();
    std::filesystem::path opened_log() const { return work_ / "opened-urls.txt"; }
    Status wait_for_driver(std::chrono::seconds limit);

    std::filesystem::path work_;
    std::filesystem::path data_home_;
    std::string display_;
    int port_ = 0;
    std::string session_;
    ChildProcess xvfb_;
    ChildProcess openbox_;
    ChildProcess driver_;
    std::vector<std::string> program_env_;
};

std::vector<std::uint8_t> decode_base64(std::string_view text);
// The running children of a process whose name (as the kernel keeps it) is the given one.
std::vector<pid_t> children_of(pid_t parent, std::string_view name);

}  // namespace velloma::e2e
