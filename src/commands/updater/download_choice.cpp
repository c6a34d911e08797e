#include "commands/updater/download_choice.h"

#include <fmt/format.h>

namespace velloma::updater {

namespace {

std::optional<std::string> file_for(const ReleaseManifest& manifest, const std::string& key) {
    auto it = manifest.files.find(key);
    if (it == manifest.files.end())
        return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<std::string> select_download_url(const ReleaseManifest& manifest,
                                               std::string_view native_arch,
                                               const PlatformKeys& keys) {
    if (native_arch == "arm64") {
        if (auto arm = file_for(manifest, keys.arm64))
            return arm;
    }
    return file_for(manifest, keys.x64);
}

std::string installer_address(std::string_view release_base_url, std::string_view file_name) {
    return fmt::format("{}/{}", release_base_url, file_name);
}

Result<std::string> native_download_url(const ReleaseManifest& manifest, bool arm64,
                                        const UpdateSource& source) {
    const std::string& key = arm64 ? source.keys.arm64 : source.keys.x64;
    auto file = file_for(manifest, key);
    if (!file)
        return fail(fmt::format("No {} build available", key));
    return installer_address(source.release_base_url, *file);
}

}  // namespace velloma::updater
