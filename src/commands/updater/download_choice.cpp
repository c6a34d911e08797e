/*
 * Picks installer file names from a release manifest by architecture and builds a download address
 * from the release base and a percent-encoded file name.
 */
#include "commands/updater/download_choice.h"

#include <fmt/format.h>

#include "commands/updater/release_address.h"

namespace velloma::updater {

namespace {

std::optional<std::string> file_for(const ReleaseManifest& manifest, const std::string& key) {
    auto it = manifest.files.find(key);
    if (it == manifest.files.end())
        return std::nullopt;
    return it->second;
}

}  // namespace

std::vector<std::string> offered_platform_keys(std::string_view native_arch,
                                               const PlatformKeys& keys) {
    // Only the exact text "arm64" puts the ARM64 key first; any other architecture gets the x86-64
    // key alone.
    if (native_arch == "arm64")
        return {keys.arm64, keys.x64};
    return {keys.x64};
}

std::optional<std::string> select_download_url(const ReleaseManifest& manifest,
                                               std::string_view native_arch,
                                               const PlatformKeys& keys) {
    // The first key listed in the manifest wins, so an ARM64 machine gets the x86-64 file only
    // when no ARM64 file is listed.
    for (const std::string& key : offered_platform_keys(native_arch, keys)) {
        if (auto file = file_for(manifest, key))
            return file;
    }
    return std::nullopt;
}

std::string installer_address(std::string_view release_base_url, std::string_view file_name) {
    // Only the file name is percent-encoded; the base is used as given.
    return fmt::format("{}/{}", release_base_url, percent_encode_path(file_name));
}

Result<std::string> native_download_url(const ReleaseManifest& manifest, bool arm64,
                                        const UpdateSource& source) {
    // The flag picks exactly one key, with no fallback to the other build.
    const std::string& key = arm64 ? source.keys.arm64 : source.keys.x64;
    auto file = file_for(manifest, key);
    if (!file)
        return fail(fmt::format("No {} build available", key));
    return installer_address(source.release_base_url, *file);
}

}  // namespace velloma::updater
