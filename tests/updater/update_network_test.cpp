#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/updater/installer_download.h"
#include "commands/updater/manifest_fetch.h"
#include "commands/updater/update_check.h"
#include "common/json_writer.h"
#include "loopback_https_server.h"

using namespace velloma;
using namespace velloma::updater;
namespace fs = std::filesystem;

namespace {

constexpr const char* manifest_path = "/velloma/releases/latest.json";

struct RecordedEvents : EventEmitter {
    std::vector<std::string> payloads;
    Status emit(std::string_view event, std::string_view payload) override {
        EXPECT_EQ(event, download_progress_event);
        payloads.emplace_back(payload);
        return {};
    }
};

// A route of the loopback server as JSON.
std::string route(std::string_view body, std::string_view mode = "length", int status = 200) {
    return fmt::format(R"({{"status":{},"body":{},"mode":{}}})", status, json::quote(body),
                       json::quote(mode));
}

std::string redirect(std::string_view location, int status = 302) {
    return fmt::format(R"({{"status":{},"location":{}}})", status, json::quote(location));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// sha256 of "installer bytes"
constexpr const char* installer_body = "installer bytes";
constexpr const char* installer_digest =
    "e34210a6de4f653edf588301431c3d69a633638cbf587345cc50a7fed9f38f4c";

class UpdateNetwork : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/velloma-updater-server-XXXXXX";
        server_dir_ = mkdtemp(pattern);
        try {
            server_ = std::make_unique<LoopbackHttpsServer>(server_dir_);
        } catch (const std::exception& e) {
            server_error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        server_.reset();
        fs::remove_all(server_dir_);
    }

    void SetUp() override {
        // A failed start must fail the tests, not skip them.
        ASSERT_TRUE(server_) << server_error_;
        char pattern[] = "/tmp/velloma-updater-tmp-XXXXXX";
        temp_ = mkdtemp(pattern);
        setenv("TMPDIR", temp_.c_str(), 1);
        source_ = UpdateSource{
            .manifest_url = server_->origin() + manifest_path,
            .release_base_url = server_->origin() + "/velloma/releases",
            .keys = {.x64 = "linux-x64", .arm64 = "linux-arm64"},
            .ca_file = server_->ca_file().string(),
            .limits = {.connect_timeout = std::chrono::seconds(5),
                       .low_speed_bytes_per_second = 1,
                       .low_speed_time = std::chrono::seconds(2)},
        };
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        if (!temp_.empty())
            fs::remove_all(temp_);
    }

    // Routes: the manifest plus the given "path": route pairs.
    void serve(const std::string& manifest_route, const std::string& more = "") const {
        std::string routes = fmt::format(R"({{"{}":{})", manifest_path, manifest_route);
        if (!more.empty())
            routes += "," + more;
        server_->set_routes(routes + "}");
    }

    std::string release(std::string_view name) const {
        return source_.release_base_url + "/" + std::string(name);
    }
    fs::path folder() const { return temp_ / "velloma-updates"; }

    Result<std::string> download(const std::string& url) {
        return download_update(url, source_, events_, [this](const fs::path& path) -> Status {
            opened_.push_back(path);
            if (!open_result_.empty())
                return fail(open_result_);
            return {};
        });
    }

    static inline fs::path server_dir_;
    static inline std::unique_ptr<LoopbackHttpsServer> server_;
    static inline std::string server_error_;
    fs::path temp_;
    UpdateSource source_;
    RecordedEvents events_;
    std::vector<fs::path> opened_;
    std::string open_result_;
};

std::string manifest_json(std::string_view version, std::string_view files,
                          std::string_view extra = "") {
    return fmt::format(R"({{"version":"{}","date":"2026-02-01","files":{{{}}}{}}})", version, files,
                       extra);
}

}  // namespace

TEST_F(UpdateNetwork, ManifestIsReadFromEveryBodyFormAndThroughRedirects) {
    const std::string body = manifest_json("1.4.0", R"("linux-x64":"v.deb")");
    for (const char* mode : {"length", "chunked", "close"}) {
        serve(route(body, mode));
        auto manifest = fetch_release_manifest(source_);
        ASSERT_TRUE(manifest) << mode << ": " << manifest.error();
        EXPECT_EQ(manifest->version, "1.4.0") << mode;
    }
    serve(redirect("/velloma/releases/moved.json", 301),
          fmt::format(R"("/velloma/releases/moved.json":{})", route(body)));
    auto moved = fetch_release_manifest(source_);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->files.at("linux-x64"), "v.deb");
}

TEST_F(UpdateNetwork, ManifestFailuresNameTheStepTheyBelongTo) {
    const std::string good = manifest_json("1.4.0", "");
    const std::string fetch = "Failed to fetch release manifest: ";
    const std::string parse = "Failed to parse release manifest: ";
    struct Case {
        std::string manifest_route;
        std::string extra_routes;
        std::string expected_prefix;
    };
    const std::vector<Case> cases = {
        {route("gone", "length", 404), "", "Release manifest request failed: 404 Not Found"},
        {route("oops", "length", 500), "",
         "Release manifest request failed: 500 Internal Server Error"},
        {route("?", "length", 599), "",
         "Release manifest request failed: 599 <unknown status code>"},
        {redirect(manifest_path), "", fetch + "Maximum (10) redirects followed"},
        {redirect("http://127.0.0.1:1/velloma/releases/latest.json"), "",
         fetch + "Protocol \"http\" not supported"},
        {route(good, "cut"), "", parse},
        {route(good + " {}"), "", parse},
        {route(manifest_json("1.4.0", "", R"(,"changelog":null)")), "", parse},
        {route(""), "", parse},
        {route(std::string(manifest_size_limit + 1, ' ')), "",
         parse + "the manifest is larger than 1 MiB"},
        {route(std::string(manifest_size_limit + 1, ' '), "chunked"), "",
         parse + "the manifest is larger than 1 MiB"},
        {R"({"mode":"stall","body":"{","seconds":8})", "", parse},
    };
    for (const Case& c : cases) {
        serve(c.manifest_route, c.extra_routes);
        auto got = fetch_release_manifest(source_);
        ASSERT_FALSE(got) << c.manifest_route.substr(0, 80);
        EXPECT_TRUE(got.error().starts_with(c.expected_prefix))
            << c.manifest_route.substr(0, 80) << " -> " << got.error();
    }
    // A certificate the client does not trust, and a port nobody listens on.
    serve(route(good));
    UpdateSource untrusted = source_;
    untrusted.ca_file = "/etc/ssl/certs/ca-certificates.crt";
    EXPECT_TRUE(fetch_release_manifest(untrusted).error().starts_with(fetch));
    UpdateSource closed = source_;
    closed.manifest_url = "https://127.0.0.1:1/velloma/releases/latest.json";
    EXPECT_TRUE(fetch_release_manifest(closed).error().starts_with(fetch));
}

TEST_F(UpdateNetwork, UpdateCheckAnswersTheRecordAndNeverAnError) {
    serve(route(
        manifest_json("1.4.0", R"("linux-x64":"Velloma-1.4.0.deb")", R"(,"changelog":"Faster")")));
    for (const char* arch : {"x86_64", "arm64"}) {
        const UpdateInfo info = check_for_updates(source_, arch);
        EXPECT_TRUE(info.updateAvailable);
        EXPECT_EQ(info.currentVersion, "1.3.0");
        EXPECT_EQ(info.latestVersion, "1.4.0");
        EXPECT_EQ(info.downloadUrl, release("Velloma-1.4.0.deb")) << arch;
        EXPECT_EQ(info.releaseNotes, "Faster");
        EXPECT_EQ(info.releaseDate, "2026-02-01");
    }
    serve(route(manifest_json("1.3.0", R"("linux-arm64":"arm.deb")")));
    const UpdateInfo same = check_for_updates(source_, "x86_64");
    EXPECT_FALSE(same.updateAvailable);
    EXPECT_EQ(same.downloadUrl, "");

    serve(route("down", "length", 500));
    const UpdateInfo failed = check_for_updates(source_, "x86_64");
    EXPECT_EQ(write_update_info(failed),
              R"({"updateAvailable":false,"currentVersion":"1.3.0","latestVersion":"",)"
              R"("downloadUrl":"","releaseNotes":"","releaseDate":""})");
}

TEST_F(UpdateNetwork, NativeDownloadUrlPassesManifestErrorsOn) {
    serve(route("gone", "length", 404));
    EXPECT_EQ(get_native_download_url(source_, false).error(),
              "Release manifest request failed: 404 Not Found");
    serve(route(manifest_json("1.4.0", R"("linux-x64":"x.deb")")));
    EXPECT_EQ(get_native_download_url(source_, true).error(), "No linux-arm64 build available");
    EXPECT_EQ(get_native_download_url(source_, false).value(), release("x.deb"));
}

TEST_F(UpdateNetwork, DownloadStreamsEveryBodyFormIntoTheFolderAndOpensIt) {
    const std::string body(200'000, 'x');
    for (const char* mode : {"length", "chunked", "close"}) {
        serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")")),
              fmt::format(R"("/velloma/releases/v.deb":{})", route(body, mode)));
        events_.payloads.clear();
        opened_.clear();
        auto path = download(release("v.deb"));
        ASSERT_TRUE(path) << mode << ": " << path.error();
        EXPECT_EQ(*path, (folder() / "v.deb").string());
        EXPECT_EQ(read_file(*path), body) << mode;
        EXPECT_FALSE(fs::exists(folder() / "v.deb.part"));
        ASSERT_EQ(opened_.size(), 1u);
        EXPECT_EQ(opened_[0], folder() / "v.deb");
        EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
        ASSERT_FALSE(events_.payloads.empty());
        const bool known = std::string_view(mode) == "length";
        EXPECT_EQ(events_.payloads.back(),
                  known ? R"({"percent":100.0,"downloadedBytes":200000,"totalBytes":200000})"
                        : R"({"percent":0.0,"downloadedBytes":200000,"totalBytes":0})")
            << mode;
    }
}

TEST_F(UpdateNetwork, DownloadVerifiesTheManifestDigest) {
    const std::string installer_route =
        fmt::format(R"("/velloma/releases/v.deb":{})", route(installer_body));
    serve(route(manifest_json(
              "1.4.0", R"("linux-x64":"v.deb")",
              fmt::format(R"(,"sha256":{{"linux-x64":"{}"}})", std::string(installer_digest)))),
          installer_route);
    ASSERT_TRUE(download(release("v.deb")));

    std::string wrong(installer_digest);
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    serve(route(manifest_json("1.4.0", R"("linux-x64":"w.deb")",
                              fmt::format(R"(,"sha256":{{"linux-x64":"{}"}})", wrong))),
          fmt::format(R"("/velloma/releases/w.deb":{})", route(installer_body)));
    opened_.clear();
    auto refused = download(release("w.deb"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Download failed: checksum mismatch");
    EXPECT_FALSE(fs::exists(folder() / "w.deb"));
    EXPECT_FALSE(fs::exists(folder() / "w.deb.part"));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateNetwork, RefusedAnswersCreateNothing) {
    const std::string manifest = route(manifest_json("1.4.0", R"("linux-x64":"v.deb")"));
    const std::string localhost_url =
        fmt::format("https://localhost:{}/velloma/releases/real.deb", server_->port());
    struct Case {
        std::string url;
        std::string installer_route;
        std::string expected_prefix;
    };
    const std::vector<Case> cases = {
        {release("v.deb"), route("gone", "length", 404), "Download failed: HTTP 404 Not Found"},
        {release("v.deb"), route("oops", "length", 500),
         "Download failed: HTTP 500 Internal Server Error"},
        {release("v.deb"), redirect("/velloma/releases/v.deb"),
         "Download failed: Maximum (10) redirects followed"},
        {release("v.deb"), redirect("http://127.0.0.1:1/velloma/releases/v.deb"),
         "Download failed: Protocol \"http\" not supported"},
        {release("v.deb"), redirect(localhost_url),
         "Download failed: redirected outside the release location: address is not on the "
         "release server"},
        {release("v.deb"), redirect("/elsewhere/v.deb"),
         "Download failed: redirected outside the release location: address is outside the "
         "release folder"},
        {localhost_url, route("x"), "Download failed: address is not on the release server"},
        {server_->origin() + "/velloma/releases/../v.deb", route("x"),
         "Download failed: address is outside the release folder"},
        {fmt::format("http://127.0.0.1:{}/velloma/releases/v.deb", server_->port()), route("x"),
         "Download failed: address is not https"},
    };
    for (const Case& c : cases) {
        serve(manifest, fmt::format(R"("/velloma/releases/v.deb":{},"/elsewhere/v.deb":{},)"
                                    R"("/velloma/releases/real.deb":{})",
                                    c.installer_route, route("x"), route("x")));
        auto got = download(c.url);
        ASSERT_FALSE(got) << c.url << " " << c.installer_route;
        EXPECT_TRUE(got.error().starts_with(c.expected_prefix))
            << c.installer_route << " -> " << got.error();
        EXPECT_FALSE(fs::exists(folder())) << c.installer_route;
    }
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(events_.payloads.empty());

    serve(route("gone", "length", 404));
    EXPECT_EQ(download(release("v.deb")).error(),
              "Download failed: Release manifest request failed: 404 Not Found");
}

TEST_F(UpdateNetwork, BrokenTransfersKeepWhatWasWrittenUnderThePartName) {
    const std::string body(300'000, 'y');
    for (const char* mode : {"cut", "stall"}) {
        serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")")),
              fmt::format(R"("/velloma/releases/v.deb":{})",
                          mode == std::string_view("cut")
                              ? route(body, "cut")
                              : R"({"mode":"stall","body":"abc","seconds":8})"));
        events_.payloads.clear();
        auto got = download(release("v.deb"));
        ASSERT_FALSE(got) << mode;
        EXPECT_TRUE(got.error().starts_with("Download stream error: ")) << got.error();
        EXPECT_FALSE(fs::exists(folder() / "v.deb")) << mode;
        const auto written = fs::file_size(folder() / "v.deb.part");
        EXPECT_GT(written, 0u) << mode;
        ASSERT_FALSE(events_.payloads.empty());
        EXPECT_NE(events_.payloads.back().find(fmt::format(R"("downloadedBytes":{},)", written)),
                  std::string::npos)
            << events_.payloads.back();
    }
    EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateNetwork, EmptyBodiesNamelessAddressesAndOpenFailures) {
    serve(route(manifest_json("1.4.0", "")),
          fmt::format(R"("/velloma/releases/empty.deb":{},"/velloma/releases/":{})", route(""),
                      route("listing")));
    auto empty = download(release("empty.deb"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(fs::file_size(*empty), 0u);
    EXPECT_TRUE(events_.payloads.empty());
    ASSERT_EQ(opened_.size(), 1u);

    auto nameless = download(release(""));
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error(), "Failed to create file: the address names no file");
    EXPECT_TRUE(fs::is_directory(folder()));

    // The earlier file is replaced; a launch failure keeps the complete file.
    std::ofstream(folder() / "empty.deb") << "old installer";
    open_result_ = "no application opens this file";
    auto unopened = download(release("empty.deb"));
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error(), "Failed to open installer: no application opens this file");
    EXPECT_EQ(fs::file_size(folder() / "empty.deb"), 0u);
}

TEST_F(UpdateNetwork, ProxiesFromTheEnvironmentTunnelWithoutTheirHeadReachingTheSink) {
    const fs::path log = temp_ / "proxy.log";
    LoopbackConnectProxy proxy(log);
    setenv("https_proxy", proxy.address().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")")),
          fmt::format(R"("/velloma/releases/v.deb":{})", route("abc", "length", 404)));
    auto manifest = fetch_release_manifest(source_);
    auto refused = download(release("v.deb"));
    unsetenv("https_proxy");

    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.4.0");
    // The proxy's "200 Connection established" must not pass for the server's answer.
    EXPECT_EQ(refused.error(), "Download failed: HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_NE(read_file(log).find(fmt::format("127.0.0.1:{}", server_->port())), std::string::npos);
}
