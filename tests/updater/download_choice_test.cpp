/*
 * Checks how the updater picks a download from a release manifest, running each case for both the
 * Linux and Windows key pairs so that a rule holding for one platform's key names alone would
 * fail.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/updater/download_choice.h"

using namespace velloma::updater;

namespace {

const PlatformKeys linux_keys{"linux-x64", "linux-arm64"};
const PlatformKeys windows_keys{"win-x64", "win-arm64"};

ReleaseManifest manifest_with(std::map<std::string, std::string> files) {
    ReleaseManifest m;
    m.version = "1.4.0";
    m.files = std::move(files);
    return m;
}

}  // namespace

TEST(DownloadChoice, UpdateCheckFallsBackFromArmToX64ButNeverTheOtherWay) {
    struct Case {
        const char* arch;
        bool has_x64;
        bool has_arm64;
        std::optional<std::string> expected;
    };
    // An arm64 machine falls back to the x64 file when the manifest has no arm64 entry, while an
    // x86_64 machine gets nothing from an arm64-only manifest.
    const Case cases[] = {
        {"x86_64", true, true, "x64-file"},    {"x86_64", false, true, std::nullopt},
        {"x86_64", true, false, "x64-file"},   {"arm64", true, true, "arm-file"},
        {"arm64", true, false, "x64-file"},    {"arm64", false, true, "arm-file"},
        {"arm64", false, false, std::nullopt}, {"x86_64", false, false, std::nullopt},
    };
    for (const PlatformKeys& keys : {linux_keys, windows_keys}) {
        for (const Case& c : cases) {
            // The unrelated entry is there in every case, so a selector that took any entry would
            // answer other-file where nullopt is expected.
            std::map<std::string, std::string> files{{"unrelated", "other-file"}};
            if (c.has_x64)
                files[keys.x64] = "x64-file";
            if (c.has_arm64)
                files[keys.arm64] = "arm-file";
            EXPECT_EQ(select_download_url(manifest_with(files), c.arch, keys), c.expected)
                << keys.x64 << " " << c.arch << " " << c.has_x64 << c.has_arm64;
        }
    }
}

TEST(DownloadChoice, NativeDownloadNamesTheMissingKeyWithoutFallback) {
    for (const PlatformKeys& keys : {linux_keys, windows_keys}) {
        UpdateSource source{.manifest_url = "",
                            .release_base_url = "https://r.example/velloma/releases",
                            .keys = keys,
                            .ca_file = "",
                            .limits = {}};
        const auto only_x64 = manifest_with({{keys.x64, "setup x64.exe"}});
        // With only the x64 entry, asking for the arm64 build fails instead of falling back, and
        // the error names the arm64 key.
        auto arm = native_download_url(only_x64, true, source);
        ASSERT_FALSE(arm);
        EXPECT_EQ(arm.error(), "No " + keys.arm64 + " build available");
        // The file name is percent-encoded when joined to the release base, so the space in setup
        // x64.exe becomes %20.
        EXPECT_EQ(native_download_url(only_x64, false, source).value(),
                  "https://r.example/velloma/releases/setup%20x64.exe");
        EXPECT_EQ(native_download_url(manifest_with({}), false, source).error(),
                  "No " + keys.x64 + " build available");
    }
}
