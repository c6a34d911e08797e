/*
 * Runs the updater commands end to end through invoke_handler against a loopback HTTPS server.
 * Each test gets a fresh temporary folder, which also holds TMPDIR. Its server serves a manifest
 * listing only a linux-x64 build, plus that build's three-byte body. A RecordingAppHandle manages
 * UpdaterOverrides that point the commands at this server and record installer paths instead of
 * launching them. run() sends one command with JSON arguments and returns its answer, and the
 * tests compare answers, errors, opened paths and emitted progress events.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/command_call.h"
#include "commands/updater/update_overrides.h"
#include "common/json_writer.h"
#include "loopback_https_server.h"
#include "platform/native_arch.h"
#include "recording_app_handle.h"

using namespace velloma;
using velloma::testing::AnswerRecorder;
using velloma::testing::make_call;
using velloma::testing::RecordingAppHandle;
namespace fs = std::filesystem;

namespace {

class UpdateCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/velloma-update-commands-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern must be a writable array; dir_ keeps
        // the name it created.
        dir_ = mkdtemp(pattern);
        fs::create_directory(dir_ / "tmp");
        // Downloads go under TMPDIR once XDG_RUNTIME_DIR is cleared, which is what puts the
        // installer under dir_/tmp in the first test's path check.
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        server_ = std::make_unique<LoopbackHttpsServer>(dir_);
        base_ = server_->origin() + "/velloma/releases";
        // The manifest is itself JSON, so json::quote turns it into a string value inside the
        // route table; doubled braces escape fmt's placeholders.
        server_->set_routes(fmt::format(
            R"({{"/velloma/releases/latest.json":{{"body":{}}},)"
            R"("/velloma/releases/v.deb":{{"body":"abc"}}}})",
            json::quote(R"({"version":"2.0","date":"d","files":{"linux-x64":"v.deb"}})")));
        app_ = std::make_shared<RecordingAppHandle>();
        // The commands read these overrides from the app's managed state, so every call in the
        // fixture talks to the loopback server and trusts its CA file. native_arch is left unset
        // here; the second test swaps in one that throws.
        app_->manage(std::make_shared<updater::UpdaterOverrides>(updater::UpdaterOverrides{
            .source = {.manifest_url = base_ + "/latest.json",
                       .release_base_url = base_,
                       .keys = {.x64 = "linux-x64", .arm64 = "linux-arm64"},
                       .ca_file = server_->ca_file().string(),
                       .limits = {}},
            .open_installer = [this](const fs::path& path) -> Status {
                // Records the path and reports success instead of launching anything.
                opened_.push_back(path);
                return {};
            },
            .native_arch = {}}));
    }
    void TearDown() override {
        // The server is stopped before the folder it was given is removed.
        server_.reset();
        unsetenv("TMPDIR");
        fs::remove_all(dir_);
    }

    // Sends one command and waits for its single answer. A handler that refuses the call, or never
    // answers, fails the test, and run then yields the error "no answer".
    Result<std::string> run(const std::string& name, std::string_view args) {
        AnswerRecorder recorder;
        CommandCall call = make_call(name, args, app_, recorder);
        EXPECT_TRUE(invoke_handler(call)) << name;
        auto answer = recorder.wait();
        EXPECT_TRUE(answer) << name;
        return answer ? *answer : fail("no answer");
    }

    fs::path dir_;
    std::unique_ptr<LoopbackHttpsServer> server_;
    std::string base_;
    std::shared_ptr<RecordingAppHandle> app_;
    // Every path handed to open_installer, in call order.
    std::vector<fs::path> opened_;
};

}  // namespace

TEST_F(UpdateCommands, AnswerThroughTheDispatcher) {
    // compiledArch is fixed at x86_64 in the expected answer, so mismatch is true exactly when the
    // machine's native architecture string is not x86_64.
    const std::string native(platform::native_arch());
    EXPECT_EQ(run("check_arch_mismatch", "{}").value(),
              fmt::format(R"({{"mismatch":{},"compiledArch":"x86_64","nativeArch":"{}"}})",
                          native != "x86_64", native));

    // The manifest lists only the x64 build: the update check falls back to it on any machine,
    // the native build never does.
    EXPECT_EQ(run("check_for_updates", "{}").value(),
              fmt::format(R"({{"updateAvailable":true,"currentVersion":"1.3.0",)"
                          R"("latestVersion":"2.0","downloadUrl":"{}/v.deb",)"
                          R"("releaseNotes":"","releaseDate":"d"}})",
                          base_));
    // Only where the native build is arm64 does this fail, because the manifest has no linux-arm64
    // entry.
    const auto native_build = run("get_native_download_url", "{}");
    if (platform::native_build_is_arm64(platform::system_arch_probes())) {
        EXPECT_EQ(native_build.error(), "No linux-arm64 build available");
    } else {
        EXPECT_EQ(native_build.value(), json::quote(base_ + "/v.deb"));
    }

    // The answer is the opened path as a JSON string, and open_installer is called exactly once.
    const auto installer =
        run("download_update", fmt::format(R"({{"url":{}}})", json::quote(base_ + "/v.deb")));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(installer.value(), json::quote(opened_[0].string()));
    EXPECT_EQ(opened_[0].filename(), "v.deb");
    // The file sits in a folder of its own inside the per-user updates folder under TMPDIR.
    EXPECT_EQ(opened_[0].parent_path().parent_path(),
              dir_ / "tmp" / ("velloma-" + std::to_string(::geteuid())) / "velloma-updates");
    const auto events = app_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "download-update-progress");
    // One event for the three-byte body: its length is known, so percent reaches 100.0 with 3 of 3
    // bytes.
    EXPECT_EQ(events[0].payload, R"({"percent":100.0,"downloadedBytes":3,"totalBytes":3})");
}

TEST_F(UpdateCommands, RefuseBadArgumentsAndKeepManifestErrors) {
    // Argument errors name the key and the command, and a missing key gets a different reason from
    // a wrongly typed one.
    EXPECT_EQ(run("download_update", "{}").error(),
              "invalid args `url` for command `download_update`: command download_update "
              "missing required key url");
    EXPECT_EQ(run("download_update", R"({"url":5})").error(),
              "invalid args `url` for command `download_update`: invalid type: integer `5`, "
              "expected a string");
    // A URL on a host other than the configured release server is refused.
    EXPECT_EQ(
        run("download_update", R"({"url":"https://elsewhere.example/velloma/releases/a"})").error(),
        "Download failed: address is not on the release server");

    // Work that throws still answers the record of a check that found nothing.
    auto overrides = app_->state<updater::UpdaterOverrides>();
    // While native_arch throws, check_for_updates still answers the empty record, while
    // download_update reports the failed background task.
    overrides->native_arch = []() -> std::string { throw std::runtime_error("no answer"); };
    EXPECT_EQ(run("check_for_updates", "{}").value(),
              R"({"updateAvailable":false,"currentVersion":"1.3.0","latestVersion":"",)"
              R"("downloadUrl":"","releaseNotes":"","releaseDate":""})");
    EXPECT_EQ(run("download_update", fmt::format(R"({{"url":{}}})", json::quote(base_ + "/v.deb")))
                  .error(),
              "Download failed: background task failed");
    // Reset so the remaining calls do not throw.
    overrides->native_arch = nullptr;

    // A 404 manifest: get_native_download_url passes the request error on, while check_for_updates
    // again answers the empty record.
    server_->set_routes(R"({"/velloma/releases/latest.json":{"status":404}})");
    EXPECT_EQ(run("get_native_download_url", "{}").error(),
              "Release manifest request failed: 404 Not Found");
    EXPECT_EQ(run("check_for_updates", "{}").value(),
              R"({"updateAvailable":false,"currentVersion":"1.3.0","latestVersion":"",)"
              R"("downloadUrl":"","releaseNotes":"","releaseDate":""})");
}
