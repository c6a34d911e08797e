#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/updater/release_manifest.h"
#include "commands/updater/update_source.h"
#include "common/result.h"

namespace velloma::updater {

// The SHA-256 digest (lower-case hex) that the installer at `url` must have: the manifest's
// entry for the platform key whose address `url` is, among the keys the update check may
// offer on this machine. None when the manifest carries no digest map at all. With a map but
// no entry for that key, or an address that is none of the offered ones: "Download failed: no
// checksum for {file}", the file being the manifest's name for it or the address's last
// segment.
Result<std::optional<std::string>> installer_digest(const ReleaseManifest& manifest,
                                                    std::string_view url,
                                                    std::string_view native_arch,
                                                    const UpdateSource& source);

}  // namespace velloma::updater
