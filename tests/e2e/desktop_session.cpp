/*
 * Starts and drives the desktop program for end-to-end tests. ChildProcess runs helpers in their
 * own process groups and logs their output. DesktopSession chains a private Xvfb display, openbox
 * and a WebKitWebDriver on a free loopback port, then asks the driver to open the program. All
 * driver traffic goes through command, which builds the URL and turns driver errors into failures;
 * run_script and invoke build the page's async scripts and bridge calls on top of it. start must
 * succeed before other calls, and the destructor closes the driver session and stops the children
 * in reverse order.
 */
#include "desktop_session.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/json_writer.h"

// The parent's environment, copied into every spawned child before the extra variables.
extern char** environ;

namespace velloma::e2e {

namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

// Returns pointers into each string's buffer plus a terminating null, as spawn's argument arrays
// need. The strings must outlive the result and must not be resized.
std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (std::string& item : items)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

// Binding to port 0 lets the kernel choose a free loopback port, which is read back. The socket is
// then closed so the driver can bind that port. Answers 0 when bind or getsockname fails, which
// start reports.
int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA. Returning the
// full byte count tells curl that everything was taken.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Only transport failures such as a refused connection or a timeout fail here. An HTTP error
// status with a body still returns the body, so command can read the driver's error reply.
Result<std::string> http(std::string_view method, const std::string& url, std::string_view body,
                         long timeout_seconds) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return fail("curl: cannot start");
    std::string reply;
    const std::string payload(body);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // "*" keeps any proxy settings in the environment from routing loopback requests through a
    // proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // A body is sent only for POST. payload lives until after curl_easy_perform, which reads from
    // its pointer.
    if (method == "POST")
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        return fail(fmt::format("{} {}: {}", method, url, curl_easy_strerror(code)));
    return reply;
}

}  // namespace

Status ChildProcess::start(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::filesystem::path& log) {
    std::vector<std::string> args = argv;
    std::vector<std::string> environment;
    for (char** item = environ; *item != nullptr; ++item)
        environment.emplace_back(*item);
    environment.insert(environment.end(), env.begin(), env.end());
    auto arg_ptrs = c_strings(args);
    auto env_ptrs = c_strings(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null and stdout is truncated into the log. stderr is duplicated onto
    // that stdout only after the open, so both streams land in the one log.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a stop reaches what it starts too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Process group 0 means the child's own pid becomes the group id, which is the -pid that stop
    // signals.
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawnp searches PATH for bare names such as "Xvfb" and returns an error number instead
    // of setting errno.
    const int error = posix_spawnp(&pid_, args.front().c_str(), &actions, &attributes,
                                   arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        pid_ = -1;
        return fail(fmt::format("cannot start {}: {}", args.front(), std::strerror(error)));
    }
    return {};
}

// WNOHANG reaps the child only once it has ended. The exit code is recorded, or -1 after a signal,
// and pid_ is reset so later calls answer false without waiting again.
bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

// Polls every 50 ms until the deadline.
bool ChildProcess::wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    stop();
    return false;
}

// Sends SIGTERM to the whole group and allows up to 50 polls at 100 ms, about 5 s. After that it
// sends SIGKILL, and a blocking waitpid reaps the leader. Does nothing when the process was never
// started or has already been reaped.
void ChildProcess::stop() {
    if (pid_ <= 0)
        return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (!running())
            return;
        std::this_thread::sleep_for(100ms);
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// DELETE with an empty path targets /session/{id}, so the program is closed through the driver
// while the driver still runs. The members' own destructors then find pid -1.
DesktopSession::~DesktopSession() {
    if (!session_.empty())
        (void)command("DELETE", "");
    driver_.stop();
    openbox_.stop();
    xvfb_.stop();
}

Status DesktopSession::start(const std::filesystem::path& work_folder,
                             std::string_view settings_json) {
    work_ = work_folder;
    data_home_ = work_ / "data";
    // Wipes whatever an earlier run left in the work folder.
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(data_home_);
    if (!settings_json.empty()) {
        // These are the stored settings the program finds on its first start, in the same folder
        // its store writes to.
        std::filesystem::create_directories(data_home_ / "org.example.velloma");
        std::ofstream(data_home_ / "org.example.velloma" / "settings.json") << settings_json;
    }

    if (Status display = start_display(); !display)
        return display;
    // Runs before anything starts on the display, because display_env points the XDG folders at
    // the files it writes.
    install_stand_in_browser();

    const std::vector<std::string> env = display_env();
    if (Status wm = openbox_.start({"openbox"}, env, work_ / "openbox.log"); !wm)
        return wm;

    port_ = free_loopback_port();
    if (port_ == 0)
        return fail("no free loopback port");
    if (Status driver =
            driver_.start({"WebKitWebDriver", fmt::format("--port={}", port_), "--host=127.0.0.1"},
                          env, work_ / "driver.log");
        !driver) {
        return driver;
    }
    // Waits up to 15 s for the driver to answer /status.
    if (Status up = wait_for_driver(15s); !up)
        return up;

    return open_program();
}

// This build's program, or another build's named by VELLOMA_E2E_PROGRAM, so that a benchmark
// can drive two builds through the same session.
std::string program_to_start() {
    // An empty value counts as unset.
    const char* chosen = std::getenv("VELLOMA_E2E_PROGRAM");
    return chosen != nullptr && *chosen != '\0' ? chosen : program_path;
}

// The driver starts the program with its own environment: a script of the program's name
// sets the variables and becomes the program.
Result<std::string> program_with_environment(const fs::path& folder,
                                             const std::vector<std::string>& assignments) {
    // With no assignments the program path is used directly and no script is written.
    const std::string program = program_to_start();
    if (assignments.empty())
        return program;
    fs::create_directories(folder);
    // The script carries the program's file name, so program_pid, which matches the driver's
    // children by that name, still finds it.
    const fs::path script = folder / fs::path(program).filename();
    std::ofstream out(script);
    out << "#!/bin/sh\n";
    for (const std::string& assignment : assignments) {
        const auto equals = assignment.find('=');
        // Each value is wrapped in single quotes for sh, so an assignment without '=' or with a
        // quote is refused. For example, LANG=C becomes export LANG='C'.
        if (equals == std::string::npos || assignment.find('\'') != std::string::npos)
            return fail(fmt::format("not a plain assignment: {}", assignment));
        out << "export " << assignment.substr(0, equals) << "='" << assignment.substr(equals + 1)
            << "'\n";
    }
    // exec replaces the shell with the program, and "$@" passes on the driver's arguments such as
    // --automation.
    out << "exec '" << program << "' \"$@\"\n";
    out.close();
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

// Asks the driver for a new session whose browser binary is the program with --automation, nested
// as capabilities.alwaysMatch["webkitgtk:browserOptions"].
Status DesktopSession::open_program() {
    auto binary = program_with_environment(work_ / "program", program_env_);
    if (!binary)
        return fail(binary.error());
    json::Writer capabilities;
    capabilities.begin_object()
        .key("capabilities")
        .begin_object()
        .key("alwaysMatch")
        .begin_object();
    capabilities.key("webkitgtk:browserOptions").begin_object();
    capabilities.key("binary").string(*binary).key("args").begin_array().string("--automation");
    capabilities.end_array().end_object().end_object().end_object().end_object();
    // session_ is still empty here, so the POST goes to the driver's root /session.
    auto created = command("POST", "/session", capabilities.text());
    if (!created)
        return fail(created.error());
    const json::Value* id = created->find("sessionId");
    if (id == nullptr || id->kind != json::Kind::String)
        return fail("no session id in the answer");
    session_ = id->text;
    // Lets async scripts run up to 120000 ms, inside the 180 s HTTP limit that command uses.
    auto timeouts = command("POST", "/timeouts", R"({"script":120000})");
    if (!timeouts)
        return fail(timeouts.error());
    return {};
}

// The old pid is taken before the DELETE. kill(old, 0) succeeds while that process exists, so the
// loop waits up to 200 polls at 100 ms, 20 s in all. It does not wait when no pid was found.
Status DesktopSession::restart_program() {
    const pid_t old = program_pid();
    if (!session_.empty())
        (void)command("DELETE", "");
    session_.clear();
    // The next one starts on the same data folder only once this one has let it go.
    for (int i = 0; i < 200 && old > 0 && ::kill(old, 0) == 0; ++i)
        std::this_thread::sleep_for(100ms);
    return open_program();
}

// With session_ empty, the destructor and restart_program send no DELETE, and command addresses
// the driver's root.
void DesktopSession::forget_program() {
    session_.clear();
}

// The first running child of the driver that carries the program's file name, or -1 when there is
// none.
pid_t DesktopSession::program_pid() const {
    const std::vector<pid_t> found =
        children_of(driver_.pid(), fs::path(program_to_start()).filename().string());
    return found.empty() ? -1 : found.front();
}

// The desktop's default handler for web addresses becomes a script that only writes the
// address down, so nothing is fetched and the tests can see what was handed over.
void DesktopSession::install_stand_in_browser() {
    // The script appends its first argument, the address, as one line to opened_log.
    const fs::path script = work_ / "stand-in-browser.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_log().string()
                          << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(data_home_ / "applications");
    // The desktop entry declares http and https handling in XDG_DATA_HOME/applications, and
    // mimeapps.list in XDG_CONFIG_HOME makes it the default for both.
    std::ofstream(data_home_ / "applications" / "stand-in-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    fs::create_directories(work_ / "config");
    std::ofstream(work_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
        << "x-scheme-handler/https=stand-in-browser.desktop\n";
}

// One entry per line. If the log does not exist yet, the list is empty.
std::vector<std::string> DesktopSession::opened_urls() const {
    std::vector<std::string> urls;
    std::ifstream in(opened_log());
    for (std::string line; std::getline(in, line);)
        urls.push_back(line);
    return urls;
}

// A display number nobody holds, tried in turn until one Xvfb comes up on it.
Status DesktopSession::start_display() {
    // The base lies in 100..499 and depends on the pid, so parallel runs tend to try different
    // numbers. For example, pid 12345 gives 100 + 345 = 445 and tries :445 through :464.
    const int base = 100 + static_cast<int>(::getpid() % 400);
    for (int number = base; number < base + 20; ++number) {
        const std::string socket = fmt::format("/tmp/.X11-unix/X{}", number);
        // A socket or lock file means another server holds the number.
        if (fs::exists(socket) || fs::exists(fmt::format("/tmp/.X{}-lock", number)))
            continue;
        const std::string display = fmt::format(":{}", number);
        // Xvfb gets no extra environment, one 1280x900 screen at depth 24, and no TCP listening.
        if (Status started = xvfb_.start(
                {"Xvfb", display, "-screen", "0", "1280x900x24", "-nolisten", "tcp", "-noreset"},
                {}, work_ / "xvfb.log");
            !started) {
            return started;
        }
        // The display counts as up once its socket appears, waiting up to 30 s or until Xvfb ends.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (xvfb_.running() && !fs::exists(socket) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        if (xvfb_.running() && fs::exists(socket)) {
            display_ = display;
            return {};
        }
        xvfb_.stop();  // lost a race for this number, or too slow: try the next one
    }
    return fail("Xvfb could not start on any of 20 display numbers");
}

// If /proc cannot be listed, ec is set, the loop runs no iterations and the result is empty. Only
// numeric entries are processes.
std::vector<pid_t> children_of(pid_t parent, std::string_view name) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm is cut to 15 bytes.
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // The last ')' is used because the name itself may contain ')' or spaces.
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
            continue;
        // Zombies are skipped, and the given name is cut to 15 bytes before comparing, so only the
        // first 15 characters of a 20-character name must match.
        if (ppid == parent && state != 'Z' && std::string_view(name).substr(0, 15) == comm)
            found.push_back(static_cast<pid_t>(std::stol(id)));
    }
    return found;
}

// The XDG folders point under the work folder, so the program's data, cache, configuration and
// default applications belong to this session alone.
std::vector<std::string> DesktopSession::display_env() const {
    return {
        "DISPLAY=" + display_,
        "XDG_DATA_HOME=" + data_home_.string(),
        "XDG_CACHE_HOME=" + (work_ / "cache").string(),
        "XDG_CONFIG_HOME=" + (work_ / "config").string(),
        "GSETTINGS_BACKEND=memory",
        "NO_AT_BRIDGE=1",
    };
}

// Fails at once if the driver has ended. Otherwise each /status try gets 2 s, followed by a 100 ms
// pause.
Status DesktopSession::wait_for_driver(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!driver_.running())
            return fail("WebKitWebDriver ended at start");
        if (http("GET", fmt::format("http://127.0.0.1:{}/status", port_), "", 2))
            return {};
        std::this_thread::sleep_for(100ms);
    }
    return fail("WebKitWebDriver did not answer within the time limit");
}

Result<json::Value> DesktopSession::command(std::string_view method, std::string_view path,
                                            std::string_view body) {
    // /session, and any path before a session exists, go to the driver's root. Other paths are
    // prefixed with /session/{id}, and an empty path addresses the session itself.
    const std::string url =
        session_.empty() || path == "/session"
            ? fmt::format("http://127.0.0.1:{}{}", port_, path)
            : fmt::format("http://127.0.0.1:{}/session/{}{}", port_, session_, path);
    // The 180 s limit lets the 120 s script timeout fire first.
    auto reply = http(method, url, body, 180);
    if (!reply)
        return fail(reply.error());
    auto parsed = json::parse(*reply);
    if (!parsed)
        return fail(fmt::format("not JSON from the driver: {}", *reply));
    const json::Value* value = parsed->find("value");
    if (value == nullptr)
        return fail(fmt::format("no value from the driver: {}", *reply));
    // A value object with an "error" member is the WebDriver error shape, and the whole reply goes
    // into the failure text.
    if (value->kind == json::Kind::Object && value->find("error") != nullptr) {
        return fail(fmt::format("driver error: {}", *reply));
    }
    return *value;
}

// args is empty, so the driver's callback is both arguments[0] and the last argument.
Result<json::Value> DesktopSession::run_script(std::string_view script) {
    json::Writer body;
    body.begin_object().key("script").string(script).key("args").begin_array().end_array();
    return command("POST", "/execute/async", std::move(body.end_object()).text());
}

// cmd is quoted into a JavaScript string, but args_json is inserted as it is and must be a valid
// object expression. Doubled braces are literal braces in fmt. A refusal that is not text is
// prefixed with "not text: ".
Result<json::Value> DesktopSession::invoke(std::string_view cmd, std::string_view args_json) {
    return run_script(fmt::format(
        "const done = arguments[arguments.length - 1];"
        "window.__VELLOMA__.invoke({}, {}).then("
        "  (value) => done({{ok: true, value,"
        "    keys: value && typeof value === 'object' ? Object.keys(value) : []}}),"
        "  (failure) => done({{ok: false,"
        "    message: typeof failure === 'string' ? failure : 'not text: ' + String(failure)}}));",
        json::quote(cmd), args_json));
}

// Characters outside the alphabet, including '=' padding and line breaks, are skipped. For
// example, "TWE=" gives T=19 and W=22, which make the 12 bits 1238, and 1238 >> 4 = 77 'M'. Adding
// E=4 gives 79236, and (79236 >> 2) & 0xff = 97 'a'. Older bits shift out of the 32-bit buffer and
// are never read again.
std::vector<std::uint8_t> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        if (c == '+')
            value = 62;
        if (c == '/')
            value = 63;
        if (value < 0)
            continue;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace velloma::e2e
