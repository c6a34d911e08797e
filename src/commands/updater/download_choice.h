#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/updater/release_manifest.h"
#include "commands/updater/update_source.h"
#include "common/result.h"

namespace velloma::updater {

// The platform keys whose installer the update check may offer on this machine, in the order
// it prefers them.
std::vector<std::string> offered_platform_keys(std::string_view native_arch,
                                               const PlatformKeys& keys);

// The installer file name the update check offers: the ARM64 build on ARM64 machines, falling
// back to the x86-64 build, which runs there emulated; never the ARM64 build elsewhere.
std::optional<std::string> select_download_url(const ReleaseManifest& manifest,
                                               std::string_view native_arch,
                                               const PlatformKeys& keys);

// The release base, one "/", then the file name.
std::string installer_address(std::string_view release_base_url, std::string_view file_name);

// The native build's address for the architecture notice, with no fallback:
// "No {} build available" when the manifest lacks the key.
Result<std::string> native_download_url(const ReleaseManifest& manifest, bool arm64,
                                        const UpdateSource& source);

}  // namespace velloma::updater
