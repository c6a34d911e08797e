#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/updater/http_client.h"
#include "commands/updater/installer_download.h"
#include "commands/updater/manifest_fetch.h"
#include "commands/updater/update_check.h"
#include "common/json_writer.h"
#include "loopback_https_server.h"

using namespace velloma;
using namespace velloma::updater;
namespace fs = std::filesystem;

namespace {

// The manifest's path on server_; both source_.manifest_url and serve() use it.
constexpr const char* manifest_path = "/velloma/releases/latest.json";

// Progress sink for download(): every event must be the download progress event, and each payload
// is kept in order for later checks.
struct RecordedEvents : EventEmitter {
    std::vector<std::string> payloads;
    Status emit(std::string_view event, std::string_view payload) override {
        EXPECT_EQ(event, download_progress_event);
        payloads.emplace_back(payload);
        return {};
    }
};

// The bytes received so far, as a progress event reports them.
std::uint64_t downloaded_bytes(std::string_view payload) {
    // 18 is the length of the "downloadedBytes": marker, and stoull stops at the following comma.
    // A payload without the marker counts as 0.
    const auto at = payload.find(R"("downloadedBytes":)");
    return at == std::string_view::npos ? 0 : std::stoull(std::string(payload.substr(at + 18)));
}

// Lets a second download start once the first has written `bytes`.
struct WrittenSignal : EventEmitter {
    explicit WrittenSignal(std::uint64_t bytes) : bytes(bytes) {}
    std::uint64_t bytes;
    std::promise<void> reached;
    bool signalled = false;
    // The promise may be fulfilled only once, because a second set_value throws. signalled holds
    // later payloads off.
    Status emit(std::string_view, std::string_view payload) override {
        if (!signalled && downloaded_bytes(payload) >= bytes) {
            signalled = true;
            reached.set_value();
        }
        return {};
    }
};

// A route of the loopback server as JSON.
std::string route(std::string_view body, std::string_view mode = "length", int status = 200) {
    // Builds one route object. The body is quoted as a JSON string, and mode tells the server how
    // to send it: the tests use length, chunked, close, cut, stall and dribble.
    return fmt::format(R"({{"status":{},"body":{},"mode":{}}})", status, json::quote(body),
                       json::quote(mode));
}

// A route that answers with status, 302 unless given, and this location.
std::string redirect(std::string_view location, int status = 302) {
    return fmt::format(R"({{"status":{},"location":{}}})", status, json::quote(location));
}

// Reads the whole file in binary mode so the bytes come back unchanged.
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
    // The servers start once for the whole suite. A start failure is kept as text rather than
    // thrown, so SetUp can fail every test with it.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/velloma-updater-server-XXXXXX";
        server_dir_ = mkdtemp(pattern);
        try {
            server_ = std::make_unique<LoopbackHttpsServer>(server_dir_);
            // A second host, as release hosting hands downloads to a storage host.
            cdn_ = std::make_unique<LoopbackHttpsServer>(server_dir_, "127.0.0.2");
            // bundle.pem joins both servers' certificates, so source_.ca_file trusts either host.
            // A test that passes only server_'s file leaves the second host untrusted.
            std::ofstream(server_dir_ / "bundle.pem")
                << read_file(server_->ca_file()) << read_file(cdn_->ca_file());
        } catch (const std::exception& e) {
            server_error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        server_.reset();
        cdn_.reset();
        fs::remove_all(server_dir_);
    }

    void SetUp() override {
        // A failed start must fail the tests, not skip them.
        ASSERT_TRUE(server_ && cdn_) << server_error_;
        // The second host's routes are reset each test, so no test inherits another's routes.
        cdn_->set_routes("{}");
        char pattern[] = "/tmp/velloma-updater-tmp-XXXXXX";
        temp_ = mkdtemp(pattern);
        setenv("TMPDIR", temp_.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        // Limits: 5 s to connect, and a transfer slower than 1 byte/s over 2 s is abandoned, which
        // the stall routes rely on.
        source_ = UpdateSource{
            .manifest_url = server_->origin() + manifest_path,
            .release_base_url = server_->origin() + "/velloma/releases",
            .keys = {.x64 = "linux-x64", .arm64 = "linux-arm64"},
            .ca_file = (server_dir_ / "bundle.pem").string(),
            .limits = {.connect_timeout = std::chrono::seconds(5),
                       .low_speed_bytes_per_second = 1,
                       .low_speed_time = std::chrono::seconds(2)},
        };
    }
    void TearDown() override {
        unsetenv("TMPDIR");
        // temp_ is still empty when the ASSERT above stopped SetUp before mkdtemp, and then there
        // is nothing to remove.
        if (!temp_.empty())
            fs::remove_all(temp_);
    }

    // Routes: the manifest plus the given "path": route pairs.
    void serve(const std::string& manifest_route, const std::string& more = "") const {
        // Builds {"<manifest_path>":<route>,<more>}, so more must already be comma-separated
        // "path":route pairs.
        std::string routes = fmt::format(R"({{"{}":{})", manifest_path, manifest_route);
        if (!more.empty())
            routes += "," + more;
        server_->set_routes(routes + "}");
    }

    // The base plus / plus name exactly as given, without percent encoding, which is how the tests
    // write addresses and the check's offers.
    std::string release(std::string_view name) const {
        return source_.release_base_url + "/" + std::string(name);
    }
    // Under this user's own folder in $TMPDIR: the fixture leaves no session runtime folder.
    fs::path folder() const {
        return temp_ / ("velloma-" + std::to_string(::geteuid())) / "velloma-updates";
    }

    // Every path under the download folder: empty when a download left nothing behind.
    std::vector<fs::path> left_behind() const {
        std::vector<fs::path> found;
        if (fs::exists(folder())) {
            for (const auto& entry : fs::recursive_directory_iterator(folder()))
                found.push_back(entry.path());
        }
        return found;
    }

    // A download's own file: the installer's name in a folder of its own in the download folder.
    void expect_saved_as(const fs::path& path, std::string_view name) const {
        // Beyond the name, the file's folder must sit directly in folder() and be owner-only, that
        // is 0700.
        EXPECT_EQ(path.filename(), name);
        EXPECT_EQ(path.parent_path().parent_path(), folder()) << path;
        EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all,
                  fs::perms::owner_all);
    }

    // Each call uses the current arch_ and events_. The opener records the path, then fails with
    // open_result_ when that is set.
    Result<std::string> download(const std::string& url) {
        return download_update(url, source_, arch_, events_,
                               [this](const fs::path& path) -> Status {
                                   opened_.push_back(path);
                                   if (!open_result_.empty())
                                       return fail(open_result_);
                                   return {};
                               });
    }

    static inline fs::path server_dir_;
    static inline std::unique_ptr<LoopbackHttpsServer> server_;
    static inline std::unique_ptr<LoopbackHttpsServer> cdn_;
    static inline std::string server_error_;
    // Architecture passed to download_update; the digest cases switch it between x86_64 and arm64.
    std::string arch_ = "x86_64";
    fs::path temp_;
    UpdateSource source_;
    RecordedEvents events_;
    std::vector<fs::path> opened_;
    // Empty means the opener succeeds.
    std::string open_result_;
};

// files is the inner text of the files object, and extra is pasted after it, so extra must begin
// with a comma.
std::string manifest_json(std::string_view version, std::string_view files,
                          std::string_view extra = "") {
    return fmt::format(R"({{"version":"{}","date":"2026-02-01","files":{{{}}}{}}})", version, files,
                       extra);
}

// The manifest's extra key listing one digest.
std::string sha256_entry(std::string_view key, std::string_view digest) {
    return fmt::format(R"(,"sha256":{{"{}":"{}"}})", key, digest);
}

}  // namespace

// The manifest is read in full in each of the server's three body modes, and a 301 to another path
// on the same server is followed.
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

// Each message begins with the step that failed. HTTP statuses get the request-failed wording,
// transport failures the fetch prefix, and unreadable bodies the parse prefix; only these prefixes
// are compared.
TEST_F(UpdateNetwork, ManifestFailuresNameTheStepTheyBelongTo) {
    const std::string good = manifest_json("1.4.0", "");
    const std::string fetch = "Failed to fetch release manifest: ";
    const std::string parse = "Failed to parse release manifest: ";
    struct Case {
        std::string manifest_route;
        std::string extra_routes;
        std::string expected_prefix;
    };
    // A redirect to the manifest itself loops until the limit of 10, and an http redirect fails by
    // protocol. A cut body, trailing text, a null changelog and an empty body fail parsing. A body
    // one byte over manifest_size_limit is refused in both length and chunked mode. A single brace
    // followed by an 8 s stall trips the 2 s low-speed window and ends under the parse prefix.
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
    // A test server's certificate is in no system bundle, so the handshake fails under the fetch
    // prefix.
    UpdateSource untrusted = source_;
    untrusted.ca_file = "/etc/ssl/certs/ca-certificates.crt";
    EXPECT_TRUE(fetch_release_manifest(untrusted).error().starts_with(fetch));
    UpdateSource closed = source_;
    closed.manifest_url = "https://127.0.0.1:1/velloma/releases/latest.json";
    EXPECT_TRUE(fetch_release_manifest(closed).error().starts_with(fetch));
}

// check_for_updates returns an UpdateInfo, never a Result. The manifest has no linux-arm64 entry,
// so both architectures are offered the linux-x64 file; 1.4.0 is newer than the current 1.3.0.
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
    // The current version itself: no update, and an empty download URL although an arm64 file is
    // listed.
    serve(route(manifest_json("1.3.0", R"("linux-arm64":"arm.deb")")));
    const UpdateInfo same = check_for_updates(source_, "x86_64");
    EXPECT_FALSE(same.updateAvailable);
    EXPECT_EQ(same.downloadUrl, "");

    // A 500 gives the empty record, with only currentVersion filled in.
    serve(route("down", "length", 500));
    const UpdateInfo failed = check_for_updates(source_, "x86_64");
    EXPECT_EQ(write_update_info(failed),
              R"({"updateAvailable":false,"currentVersion":"1.3.0","latestVersion":"",)"
              R"("downloadUrl":"","releaseNotes":"","releaseDate":""})");
}

// The second argument asks for the arm64 build. With no linux-arm64 entry that is an error, while
// false resolves the linux-x64 file against the release base.
TEST_F(UpdateNetwork, NativeDownloadUrlPassesManifestErrorsOn) {
    serve(route("gone", "length", 404));
    EXPECT_EQ(get_native_download_url(source_, false).error(),
              "Release manifest request failed: 404 Not Found");
    serve(route(manifest_json("1.4.0", R"("linux-x64":"x.deb")")));
    EXPECT_EQ(get_native_download_url(source_, true).error(), "No linux-arm64 build available");
    EXPECT_EQ(get_native_download_url(source_, false).value(), release("x.deb"));
}

// A 200,000-byte body is saved whole and opened once in each body mode.
TEST_F(UpdateNetwork, DownloadStreamsEveryBodyFormIntoTheFolderAndOpensIt) {
    const std::string body(200'000, 'x');
    for (const char* mode : {"length", "chunked", "close"}) {
        serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")")),
              fmt::format(R"("/velloma/releases/v.deb":{})", route(body, mode)));
        events_.payloads.clear();
        opened_.clear();
        auto path = download(release("v.deb"));
        ASSERT_TRUE(path) << mode << ": " << path.error();
        expect_saved_as(*path, "v.deb");
        EXPECT_EQ(read_file(*path), body) << mode;
        // The first entry in the download's own folder is the saved file itself.
        EXPECT_EQ(fs::directory_iterator(fs::path(*path).parent_path())->path(), *path);
        ASSERT_EQ(opened_.size(), 1u);
        EXPECT_EQ(opened_[0], *path);
        // The shared download folder is owner-only too.
        EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
        ASSERT_FALSE(events_.payloads.empty());
        // Only a known length fills percent and totalBytes; chunked and close bodies report 0 for
        // both, while downloadedBytes still counts 200,000.
        const bool known = std::string_view(mode) == "length";
        EXPECT_EQ(events_.payloads.back(),
                  known ? R"({"percent":100.0,"downloadedBytes":200000,"totalBytes":200000})"
                        : R"({"percent":0.0,"downloadedBytes":200000,"totalBytes":0})")
            << mode;
    }
}

// Which digest applies depends on which platform key names the address, on the key the check would
// offer on this architecture, and on whether the sha256 map can be read.
TEST_F(UpdateNetwork, DownloadChecksTheDigestOfThePlatformKeyWhoseAddressItIs) {
    std::string wrong(installer_digest);
    // wrong differs from the real digest only in its first character: 0 becomes 1, anything else
    // becomes 0.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    // The upper-case form of the real digest, which the second case accepts as a match.
    std::string upper(installer_digest);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto digests = [](std::string_view map) { return fmt::format(R"(,"sha256":{})", map); };
    const auto one = [](std::string_view key, std::string_view digest) {
        return fmt::format(R"({{"{}":"{}"}})", key, digest);
    };
    const std::string nested = R"("linux-x64":"1.4.0/Velloma-1.4.0.deb")";
    struct Case {
        std::string arch;
        std::string files;
        std::string extra;   // the manifest's sha256 key(s), if any
        std::string path;    // the address below the release base, as sent
        std::string answer;  // the error, or the saved file's name
    };
    // A digest under another key, or an address no key names, gives no checksum. On x86_64 only
    // the linux-x64 digest counts. On arm64, x.deb is the linux-x64 file and is checked against
    // that digest, so the wrong arm64 digest does not matter. An encoded space matches the decoded
    // file name. An unreadable or repeated sha256 map vouches for nothing.
    const std::vector<Case> cases = {
        {"x86_64", nested, digests(one("linux-x64", installer_digest)), "1.4.0/Velloma-1.4.0.deb",
         "Velloma-1.4.0.deb"},
        {"x86_64", nested, digests(one("linux-x64", upper)), "1.4.0/Velloma-1.4.0.deb",
         "Velloma-1.4.0.deb"},
        {"x86_64", nested, digests(one("linux-x64", wrong)), "1.4.0/Velloma-1.4.0.deb",
         "Download failed: checksum mismatch"},
        {"x86_64", nested, digests(one("linux-arm64", installer_digest)), "1.4.0/Velloma-1.4.0.deb",
         "Download failed: no checksum for 1.4.0/Velloma-1.4.0.deb"},
        // Without a digest map the installer runs unverified, as release servers without
        // digests expect.
        {"x86_64", nested, "", "1.4.0/Velloma-1.4.0.deb", "Velloma-1.4.0.deb"},
        {"x86_64", nested, digests(one("linux-x64", installer_digest)), "other.deb",
         "Download failed: no checksum for other.deb"},
        // The check never offers the ARM64 build off ARM64, so its digest vouches for nothing.
        {"x86_64", R"("linux-x64":"x.deb","linux-arm64":"x.deb")",
         digests(one("linux-arm64", installer_digest)), "x.deb",
         "Download failed: no checksum for x.deb"},
        {"arm64", R"("linux-x64":"x.deb","linux-arm64":"a.deb")",
         digests(
             fmt::format(R"({{"linux-arm64":"{}","linux-x64":"{}"}})", wrong, installer_digest)),
         "x.deb", "x.deb"},
        {"x86_64", R"("linux-x64":"Velloma Setup.deb")",
         digests(one("linux-x64", installer_digest)), "Velloma%20Setup.deb", "Velloma Setup.deb"},
        // A digest map that cannot be read hides no update, but vouches for no file either.
        {"x86_64", R"("linux-x64":"v.deb")", R"(,"sha256":"abc")", "v.deb",
         "Download failed: no checksum for v.deb"},
        {"x86_64", R"("linux-x64":"v.deb")", R"(,"sha256":{"linux-x64":5})", "v.deb",
         "Download failed: no checksum for v.deb"},
        {"x86_64", R"("linux-x64":"v.deb")",
         digests(one("linux-x64", installer_digest)) + digests(one("linux-x64", installer_digest)),
         "v.deb", "Download failed: no checksum for v.deb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files + c.extra + " " + c.arch);
        // Each case starts without a download folder, so left_behind() sees only this case's
        // files.
        fs::remove_all(folder());
        opened_.clear();
        arch_ = c.arch;
        const std::string path = "/velloma/releases/" + c.path;
        serve(route(manifest_json("1.4.0", c.files, c.extra)),
              fmt::format(R"("{}":{})", path, route(installer_body)));
        auto got = download(release(c.path));
        // Answers without the failure prefix are the names the files are saved under.
        if (!c.answer.starts_with("Download failed: ")) {
            ASSERT_TRUE(got) << got.error();
            expect_saved_as(*got, c.answer);
            EXPECT_EQ(read_file(*got), installer_body);
            EXPECT_EQ(opened_.size(), 1u);
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.answer);
        EXPECT_TRUE(opened_.empty());
        // Only a mismatch requests the installer. Every other refusal comes after the manifest and
        // before any installer request.
        const std::vector<std::string> fetched = c.answer.ends_with("mismatch")
                                                     ? std::vector<std::string>{manifest_path, path}
                                                     : std::vector<std::string>{manifest_path};
        EXPECT_EQ(server_->requests(), fetched);
        // Nothing is left that could be run: a mismatch removes what it wrote.
        EXPECT_EQ(left_behind(), std::vector<fs::path>{});
    }
}

// Whatever address check_for_updates offers must be one download_update takes. File names are
// percent-encoded in the offered URL and decoded again for the saved name, while some offered
// addresses are refused only at download or at saving.
TEST_F(UpdateNetwork, CheckOffersWhatTheDownloadAccepts) {
    struct Case {
        std::string files;
        std::string extra;
        std::string offered;  // path below the base
        std::string answer;   // the error, or the saved file's name
    };
    // Space, braces, # and ? are encoded in the offered path, and the decoded name containing ? is
    // refused when the file is created. The non-ASCII name travels as its UTF-8 bytes. A size of
    // 1e-400 still parses, unlike 1e400 below. A ../ entry and encoded slashes are offered but
    // refused at download.
    const std::vector<Case> cases = {
        {R"("linux-x64":"Velloma Setup.deb")", "", "Velloma%20Setup.deb", "Velloma Setup.deb"},
        {R"("linux-x64":"1.4.0/Velloma {x}#1.deb")", "", "1.4.0/Velloma%20%7Bx%7D%231.deb",
         "Velloma {x}#1.deb"},
        // Offered and fetched, but a name Windows forbids is saved nowhere.
        {R"("linux-x64":"1.4.0/Velloma {x}#1?.deb")", "", "1.4.0/Velloma%20%7Bx%7D%231%3F.deb",
         "Failed to create file: \"Velloma {x}#1?.deb\" is not a plain file name"},
        {R"("linux-x64":"Vell\u00f6ma.deb")", "", "Vell%C3%B6ma.deb", "Vell\u00f6ma.deb"},
        {R"("linux-x64":"v.deb")", R"(,"sha256":"abc")", "v.deb",
         "Download failed: no checksum for v.deb"},
        {R"("linux-x64":"v.deb")", R"(,"sha256":{},"sha256":{})", "v.deb",
         "Download failed: no checksum for v.deb"},
        {R"("linux-x64":"v.deb")", R"(,"size":1e-400)", "v.deb", "v.deb"},
        {R"("linux-x64":"../v.deb")", "", "../v.deb",
         "Download failed: address is outside the release folder"},
        {R"("linux-x64":"a%2F..%2F..%2Fv.deb")", "", "a%2F..%2F..%2Fv.deb",
         "Download failed: address path holds an encoded dot, slash or backslash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files + c.extra);
        serve(route(manifest_json("1.4.0", c.files, c.extra)),
              fmt::format(R"("/velloma/releases/{}":{})", c.offered, route(installer_body)));
        const UpdateInfo info = check_for_updates(source_, "x86_64");
        EXPECT_TRUE(info.updateAvailable);
        EXPECT_EQ(info.latestVersion, "1.4.0");
        EXPECT_EQ(info.downloadUrl, release(c.offered));
        auto got = download(info.downloadUrl);
        // Error answers contain ": ", and none of the saved names here do.
        if (c.answer.find(": ") == std::string::npos) {
            ASSERT_TRUE(got) << got.error();
            expect_saved_as(*got, c.answer);
            EXPECT_EQ(read_file(*got), installer_body);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.answer);
        }
    }
    // Overflow still makes the manifest unreadable.
    serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")", R"(,"size":1e400)")));
    EXPECT_FALSE(check_for_updates(source_, "x86_64").updateAvailable);
}

// With a sha256 digest in the manifest, both the manifest and the installer may be redirected to
// the second host, as long as it is reached over https, within 10 hops, and trusted by ca_file.
TEST_F(UpdateNetwork, RedirectsMayLeadToAnyHttpsHostWithAVerifiedCertificate) {
    const std::string stored = cdn_->origin() + "/store/v.deb";
    const std::string manifest = route(manifest_json(
        "1.4.0", R"("linux-x64":"v.deb")",
        fmt::format(R"(,"sha256":{{"linux-x64":"{}"}})", std::string(installer_digest))));
    // The second host serves the installer, a copy of the manifest and a route that redirects to
    // itself.
    cdn_->set_routes(fmt::format(R"({{"/store/v.deb":{},"/store/latest.json":{},"/loop":{}}})",
                                 route(installer_body), manifest, redirect("/loop")));

    // The installer and the manifest both come from the other host.
    serve(redirect(cdn_->origin() + "/store/latest.json"),
          fmt::format(R"("/velloma/releases/v.deb":{})", redirect(stored, 307)));
    auto path = download(release("v.deb"));
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(*path), installer_body);
    // The second host saw exactly the manifest and then the installer.
    EXPECT_EQ(cdn_->requests(), (std::vector<std::string>{"/store/latest.json", "/store/v.deb"}));

    struct Case {
        std::string url;
        std::string location;
        std::string ca_file;
        std::string expected_prefix;
    };
    // The same host and port over plain http.
    const std::string http_cdn = fmt::format("http://127.0.0.2:{}/store/v.deb", cdn_->port());
    const std::vector<Case> cases = {
        {release("v.deb"), http_cdn, source_.ca_file,
         "Download failed: Protocol \"http\" not supported"},
        {release("v.deb"), cdn_->origin() + "/loop", source_.ca_file,
         "Download failed: Maximum (10) redirects followed"},
        // The other host's certificate is checked like the release server's.
        {release("v.deb"), stored, server_->ca_file().string(), "Download failed: "},
        // The first address must be the release server's: refused before any request.
        {stored, stored, source_.ca_file, "Download failed: address is not on the release server"},
    };
    // Every refused case must leave no download folder at all.
    fs::remove_all(folder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " -> " + c.location);
        serve(manifest, fmt::format(R"("/velloma/releases/v.deb":{})", redirect(c.location)));
        cdn_->set_routes(fmt::format(R"({{"/store/v.deb":{},"/loop":{}}})", route(installer_body),
                                     redirect("/loop")));
        // The CA file is put back before the assertions below, so an ASSERT that ends the test
        // early cannot carry the narrowed file into later cases.
        source_.ca_file = c.ca_file;
        auto got = download(c.url);
        source_.ca_file = (server_dir_ / "bundle.pem").string();
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with(c.expected_prefix)) << got.error();
        EXPECT_FALSE(fs::exists(folder()));
        // An address off the release server is refused before any request, so the second host sees
        // none.
        if (c.url == stored) {
            EXPECT_TRUE(cdn_->requests().empty());
        }
    }

    // The manifest follows the same rules.
    serve(redirect(fmt::format("http://127.0.0.2:{}/store/latest.json", cdn_->port())));
    EXPECT_TRUE(fetch_release_manifest(source_).error().starts_with(
        "Failed to fetch release manifest: Protocol \"http\" not supported"));
}

// Dribble routes stay above the low-speed limit, so only the overall time ceiling can end them.
TEST_F(UpdateNetwork, TransfersAreBoundedInAllEvenWhileDataDribbles) {
    // One byte every 0.15 s keeps above the low-speed limit (1 byte/s over 2 s) for good.
    source_.limits.manifest = {.base = std::chrono::seconds(2)};
    // Download ceiling: 1 s base, plus the announced length at slowest_bytes_per_second; with no
    // length announced it is 2 s in all.
    source_.limits.download = {.base = std::chrono::seconds(1),
                               .unannounced = std::chrono::seconds(2)};
    const auto dribble = [](std::size_t bytes, bool announce) {
        return fmt::format(R"({{"mode":"dribble","body":"{}","interval":0.15,"announce":{}}})",
                           std::string(bytes, 'z'), announce);
    };
    const std::string manifest = route(manifest_json("1.4.0", R"("linux-x64":"v.deb")"));

    // 2,000 bytes at one per 0.15 s would need 300 s; the 2 s manifest ceiling ends it, well
    // within the 6 s bound.
    serve(dribble(2000, true));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_release_manifest(source_).error(),
              "Failed to parse release manifest: the transfer took longer than 2 s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));

    struct Case {
        std::string route;
        std::uint64_t slowest_bytes_per_second;
        std::string answer;  // "" when the download must complete
    };
    // The allowances come to 1 s + 12 / 4 s = 4 s against 1.8 s needed; 1 s + 2,000 / 400 s = 6 s;
    // and 2 s when nothing is announced.
    const std::vector<Case> cases = {
        // 12 bytes take 1.8 s: beyond the base, within the base plus 12 bytes at 4 bytes/s.
        {dribble(12, true), 4, ""},
        // 2000 bytes at 400 bytes/s: 6 s allowed, 300 s needed.
        {dribble(2000, true), 400, "Download stream error: the transfer took longer than 6 s"},
        {dribble(2000, false), 400, "Download stream error: the transfer took longer than 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route.substr(0, 60));
        source_.limits.download.slowest_bytes_per_second = c.slowest_bytes_per_second;
        serve(manifest, fmt::format(R"("/velloma/releases/v.deb":{})", c.route));
        started = std::chrono::steady_clock::now();
        auto got = download(release("v.deb"));
        if (c.answer.empty()) {
            EXPECT_TRUE(got) << got.error();
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.answer);
        }
        // Even the failing cases end within 12 s, so the ceiling, not the 300 s body, ends them.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
    }
}

// The second argument controls whether the length counts. false keeps only base; true adds length
// divided by slowest_bytes_per_second, or takes unannounced when no length is known.
TEST(TimeCeiling, ScalesWithTheAnnouncedLength) {
    const TimeCeiling download{.base = std::chrono::seconds(120),
                               .slowest_bytes_per_second = 1000,
                               .unannounced = std::chrono::hours(2)};
    const TimeCeiling manifest{.base = std::chrono::seconds(60)};
    using std::chrono::milliseconds;
    // With the second argument false, only the 120 s base counts: 120,000 ms.
    EXPECT_EQ(time_ceiling(download, false, std::nullopt), milliseconds(120'000));
    EXPECT_EQ(time_ceiling(download, true, 0), milliseconds(120'000));
    // 1,500 bytes at 1,000 bytes/s add 1.5 s: 120,000 + 1,500 = 121,500 ms.
    EXPECT_EQ(time_ceiling(download, true, 1'500), milliseconds(121'500));
    EXPECT_EQ(time_ceiling(download, true, 100'000'000), milliseconds(100'120'000));
    // No length is known, so unannounced applies: 2 h = 7,200,000 ms.
    EXPECT_EQ(time_ceiling(download, true, std::nullopt), milliseconds(7'200'000));
    // Even the largest length must not wrap the ceiling to zero or below.
    EXPECT_GT(time_ceiling(download, true, UINT64_MAX), milliseconds(0));
    // Without slowest_bytes_per_second the ceiling stays at base whatever the length.
    EXPECT_EQ(time_ceiling(manifest, true, 100'000'000), milliseconds(60'000));
    EXPECT_EQ(time_ceiling(manifest, true, std::nullopt), milliseconds(60'000));

    // A length beyond the largest body counts as the largest: the installer's 2 GiB at
    // 16 KiB/s after 2 min, some 36 h, where 10^12 bytes would give 706 days.
    TimeCeiling bounded = download;
    // 10^12 bytes are capped at 2,000,000, and 2,000,000 / 1,000 = 2,000 s, plus 120 s, gives
    // 2,120,000 ms.
    bounded.largest_body = 2'000'000;
    EXPECT_EQ(time_ceiling(bounded, true, 1'000'000'000'000), milliseconds(2'120'000));
    EXPECT_EQ(time_ceiling(bounded, true, 1'500), milliseconds(121'500));
    // The default download limits: 131,072 s for the largest body plus 120 s = 131,192,000 ms.
    EXPECT_EQ(time_ceiling(TransferLimits{}.download, true, 1'000'000'000'000),
              milliseconds(131'192'000));
}

// Each refusal here comes before any file is made, with no event and no open. The refusals cover
// HTTP errors, a redirect loop, an http redirect, a host named otherwise than the release base, a
// .. segment and plain http.
TEST_F(UpdateNetwork, RefusedAnswersCreateNothing) {
    const std::string manifest = route(manifest_json("1.4.0", R"("linux-x64":"v.deb")"));
    // The same server and port reached by another host name, which does not match the release
    // base's host.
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
        {localhost_url, route("x"), "Download failed: address is not on the release server"},
        {server_->origin() + "/velloma/releases/../v.deb", route("x"),
         "Download failed: address is outside the release folder"},
        {fmt::format("http://127.0.0.1:{}/velloma/releases/v.deb", server_->port()), route("x"),
         "Download failed: address is not https"},
    };
    for (const Case& c : cases) {
        // The other two routes answer with a body, so a refusal cannot come from a missing route.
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

    // A manifest failure during a download is reported under the download prefix.
    serve(route("gone", "length", 404));
    EXPECT_EQ(download(release("v.deb")).error(),
              "Download failed: Release manifest request failed: 404 Not Found");
}

TEST_F(UpdateNetwork, BrokenTransfersLeaveNothingBehind) {
    const std::string body(300'000, 'y');
    for (const char* mode : {"cut", "stall"}) {
        // The cut mode ends the 300,000-byte body early; the stall route sends three bytes and
        // then waits 8 s, beyond the 2 s low-speed window.
        serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")")),
              fmt::format(R"("/velloma/releases/v.deb":{})",
                          mode == std::string_view("cut")
                              ? route(body, "cut")
                              : R"({"mode":"stall","body":"abc","seconds":8})"));
        events_.payloads.clear();
        auto got = download(release("v.deb"));
        ASSERT_FALSE(got) << mode;
        EXPECT_TRUE(got.error().starts_with("Download stream error: ")) << got.error();
        EXPECT_EQ(left_behind(), std::vector<fs::path>{}) << mode;
        // Pieces had been written before the break.
        ASSERT_FALSE(events_.payloads.empty()) << mode;
        // The last event reports a nonzero byte count, so writing had begun before the break.
        EXPECT_EQ(events_.payloads.back().find(R"("downloadedBytes":0,)"), std::string::npos);
    }
    EXPECT_TRUE(opened_.empty());
}

// An empty body is saved and opened without any progress event. An address ending in / names no
// file. A failed open removes its own file, while the earlier download's file stays.
TEST_F(UpdateNetwork, EmptyBodiesNamelessAddressesAndOpenFailures) {
    serve(route(manifest_json("1.4.0", "")),
          fmt::format(R"("/velloma/releases/empty.deb":{},"/velloma/releases/":{})", route(""),
                      route("listing")));
    auto empty = download(release("empty.deb"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(fs::file_size(*empty), 0u);
    EXPECT_TRUE(events_.payloads.empty());
    ASSERT_EQ(opened_.size(), 1u);
    // What the first download left, compared after each later failure.
    const std::vector<fs::path> first_download = left_behind();

    // The release base with a trailing slash is refused before any file is made, even though the
    // server has a route for it.
    auto nameless = download(release(""));
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error(), "Failed to create file: the address names no file");
    EXPECT_EQ(left_behind(), first_download);

    // The same installer again gets a file of its own, removed when it cannot be opened; the
    // earlier one stays as it was.
    open_result_ = "no application opens this file";
    auto unopened = download(release("empty.deb"));
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error(), "Failed to open installer: no application opens this file");
    ASSERT_EQ(opened_.size(), 2u);
    // A second download of the same name gets a distinct path.
    EXPECT_NE(opened_[1], opened_[0]);
    EXPECT_EQ(opened_[1].filename(), "empty.deb");
    EXPECT_EQ(left_behind(), first_download);
}

// https_proxy sends both requests through the CONNECT proxy, whose log records the tunnelled host
// and port. Both no_proxy spellings are cleared so loopback is not exempted.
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
    // Cleared right after the calls, before any assertion can end the test early.
    unsetenv("https_proxy");

    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.4.0");
    // The proxy's "200 Connection established" must not pass for the server's answer.
    EXPECT_EQ(refused.error(), "Download failed: HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(folder()));
    // The log names the server's address and port, so the tunnel was used.
    EXPECT_NE(read_file(log).find(fmt::format("127.0.0.1:{}", server_->port())), std::string::npos);
}

// Two concurrent downloads of one address must each get a file of their own, and each file must
// hold the full, verified body at the moment its opener reads it.
TEST_F(UpdateNetwork, OverlappingDownloadsOfOneInstallerEachLaunchTheirOwnVerifiedFile) {
    // 1,024 blocks of 4 KiB, sent in pieces of 64 KiB over about 1.3 s.
    const std::string body(4 << 20, 'x');
    constexpr const char* body_digest =
        "baa7a6d36ffa957552df230235c2d51d735f28d49c58a5f3438a3a973a25a37d";
    serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")",
                              sha256_entry("linux-x64", body_digest))),
          fmt::format(R"("/velloma/releases/v.deb":{{"mode":"dribble","body":"{}",)"
                      R"("piece":65536,"interval":0.02}})",
                      body));
    std::mutex launched_lock;
    // The opener reads the file when it is launched, and the lock guards the map because both
    // downloads may open at once.
    std::map<std::string, std::string> launched;  // path -> its bytes when it was launched
    const InstallerOpener opener = [&](const fs::path& path) -> Status {
        std::string bytes = read_file(path);
        const std::lock_guard lock(launched_lock);
        launched[path.string()] = std::move(bytes);
        return {};
    };
    // The second starts when the first is past the middle of its file.
    WrittenSignal first_events(body.size() * 5 / 8);
    RecordedEvents second_events;
    // The first download runs on its own thread. The second starts here once the signal fires, and
    // the test gives up if that takes more than 30 s.
    auto first = std::async(std::launch::async, [&] {
        return download_update(release("v.deb"), source_, arch_, first_events, opener);
    });
    auto writing = first_events.reached.get_future();
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto second = download_update(release("v.deb"), source_, arch_, second_events, opener);
    auto first_path = first.get();

    for (const auto* got : {&first_path, &second}) {
        ASSERT_TRUE(*got) << got->error();
        const std::string& path = **got;
        SCOPED_TRACE(path);
        expect_saved_as(path, "v.deb");
        ASSERT_TRUE(launched.contains(path));
        const std::string& bytes = launched[path];
        // The count of all-zero 4 KiB blocks only describes a mismatch in the failure message.
        std::size_t zero_blocks = 0;
        for (std::size_t at = 0; at + 4096 <= bytes.size(); at += 4096)
            zero_blocks += bytes.compare(at, 4096, std::string(4096, '\0')) == 0;
        EXPECT_TRUE(bytes == body)
            << bytes.size() << " bytes, " << zero_blocks << " blocks of 4 KiB zero";
    }
    // Two distinct paths, and the opener saw both.
    EXPECT_NE(*first_path, *second);
    EXPECT_EQ(launched.size(), 2u);
}

// Without a sha256 map, a redirect to another host is refused before that host is contacted, while
// a 307 to another path on the release server is followed.
TEST_F(UpdateNetwork, WithoutADigestRedirectsStayOnTheReleaseServer) {
    cdn_->set_routes(fmt::format(R"({{"/store/v.deb":{}}})", route("the other host's bytes")));
    serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")")),
          fmt::format(R"("/velloma/releases/v.deb":{},"/velloma/releases/w.deb":{},)"
                      R"("/velloma/store/w.deb":{})",
                      redirect(cdn_->origin() + "/store/v.deb"),
                      redirect(server_->origin() + "/velloma/store/w.deb", 307),
                      route(installer_body)));
    auto away = download(release("v.deb"));
    ASSERT_FALSE(away) << *away;
    EXPECT_EQ(away.error(), "Download failed: redirect to another server refused");
    // The other host was never asked.
    EXPECT_EQ(cdn_->requests(), std::vector<std::string>{});
    EXPECT_TRUE(opened_.empty());
    EXPECT_FALSE(fs::exists(folder()));

    // On the release server itself a redirect is followed, even out of the release folder.
    auto near = download(release("w.deb"));
    ASSERT_TRUE(near) << near.error();
    expect_saved_as(*near, "w.deb");
    EXPECT_EQ(read_file(*near), installer_body);
}

// A length announced above largest_body is refused from the head alone, before any file is made,
// and exactly the limit is accepted. A body without a length, or a chunked one, is cut at
// largest_body. Each case must end within 4 s, remove what it wrote and open nothing.
TEST_F(UpdateNetwork, AnnouncedAndEndlessLengthsAreBoundedAndLeaveNothingBehind) {
    // 2,147,483,648 bytes, the default largest_body checked below.
    const std::uint64_t two_gib = std::uint64_t{2} << 30;
    const auto announcing = [](std::uint64_t length) {
        return fmt::format(R"({{"body":"abc","length":{}}})", length);
    };
    struct Case {
        std::string route;
        std::uint64_t largest_body;
        std::string answer;
        bool creates;  // whether the head was taken and a file made
    };
    // A body of abc against an announced 2,147,483,648 bytes leaves 2,147,483,648 - 3 =
    // 2,147,483,645 bytes unread. A length of 9 takes only the first 9 of 15 bytes, which do not
    // match the digest.
    const std::vector<Case> cases = {
        {announcing(1'000'000'000'000), two_gib,
         "Download failed: the server announces 1000000000000 bytes, more than 2147483648", false},
        {announcing(two_gib + 1), two_gib,
         "Download failed: the server announces 2147483649 bytes, more than 2147483648", false},
        // Exactly the largest length is taken; this body then ends far too soon.
        {announcing(two_gib), two_gib,
         "Download stream error: transfer closed with 2147483645 bytes remaining to read", true},
        // More bytes than announced: only the announced ones are taken, and they are not the
        // installer the digest names.
        {R"({"body":"installer bytes","length":9})", two_gib, "Download failed: checksum mismatch",
         true},
        // No length: the body stops at the largest length, here 1 MiB.
        {R"({"mode":"endless","seconds":5})", 1 << 20,
         "Download stream error: the installer is larger than 1048576 bytes", true},
        // A length beside chunked coding is not what the client goes by.
        {R"({"mode":"chunked","body":"0123456789abcdef","length":3})", 10,
         "Download stream error: the installer is larger than 10 bytes", true},
    };
    ASSERT_EQ(source_.limits.download.largest_body, two_gib);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route.substr(0, 60));
        serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")",
                                  sha256_entry("linux-x64", installer_digest))),
              fmt::format(R"("/velloma/releases/v.deb":{})", c.route));
        // Set in every case, since the value would otherwise carry into the next one.
        source_.limits.download.largest_body = c.largest_body;
        events_.payloads.clear();
        const auto started = std::chrono::steady_clock::now();
        auto got = download(release("v.deb"));
        ASSERT_FALSE(got) << *got;
        EXPECT_EQ(got.error(), c.answer);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
        // creates says whether the download folder exists afterwards; even when it does, it must
        // be empty.
        EXPECT_EQ(fs::exists(folder()), c.creates);
        EXPECT_EQ(left_behind(), std::vector<fs::path>{});
        EXPECT_TRUE(opened_.empty());
        // Progress never reports more bytes than the limit allows.
        if (!events_.payloads.empty()) {
            EXPECT_LE(downloaded_bytes(events_.payloads.back()), c.largest_body)
                << events_.payloads.back();
        }
    }
}

// The saved name is the percent-decoded last path segment. Decoded names holding NUL, newline or
// colon are refused when the file is created. Encoded slashes, backslashes or dots are refused
// before the download starts.
TEST_F(UpdateNetwork, InstallersAreSavedUnderTheirDecodedNamesWhichMustStayPlain) {
    const std::string not_plain = "Failed to create file: ";
    const std::string encoded =
        "Download failed: address path holds an encoded dot, slash or "
        "backslash";
    struct Case {
        std::string path;    // below the release base, as sent
        std::string answer;  // the saved name, or the start of the error
    };
    // %2B, %25 and %7e decode to +, % and ~, which stay in the saved name.
    const std::vector<Case> cases = {
        {"Velloma%20Setup.deb", "Velloma Setup.deb"},
        {"Vell%C3%B6ma%2Bx%25%7e.deb", "Vell\u00f6ma+x%~.deb"},
        {"a%00.deb", not_plain},
        {"a%0A.deb", not_plain},
        {"a%3A.deb", not_plain + "\"a:.deb\" is not a plain file name"},
        {"a%2Fb.deb", encoded},
        {"a%5Cb.deb", encoded},
        {"%2E%2E", encoded},
        {".%2e", encoded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = "/velloma/releases/" + c.path;
        serve(route(manifest_json("1.4.0", R"("linux-x64":"v.deb")")),
              fmt::format(R"("{}":{})", path, route(installer_body)));
        opened_.clear();
        auto got = download(release(c.path));
        // Answers starting with either error prefix are failures; anything else is a saved name.
        if (!c.answer.starts_with(not_plain) && !c.answer.starts_with("Download failed: ")) {
            ASSERT_TRUE(got) << got.error();
            expect_saved_as(*got, c.answer);
            // Opened exactly once, with the saved path.
            EXPECT_EQ(opened_, std::vector<fs::path>{*got});
            continue;
        }
        ASSERT_FALSE(got) << *got;
        EXPECT_TRUE(got.error().starts_with(c.answer)) << got.error();
        EXPECT_TRUE(opened_.empty());
    }
}
