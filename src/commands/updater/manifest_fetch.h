#pragma once

#include "commands/updater/release_manifest.h"
#include "commands/updater/update_source.h"
#include "common/result.h"

namespace velloma::updater {

inline constexpr std::size_t manifest_size_limit = 1024 * 1024;

// One GET of the manifest, read strictly. Errors: "Failed to fetch release manifest: {}"
// (nothing answered), "Release manifest request failed: {}" (status outside 2xx, "404 Not
// Found"), "Failed to parse release manifest: {}" (body broken, too large or unreadable).
Result<ReleaseManifest> fetch_release_manifest(const UpdateSource& source);

}  // namespace velloma::updater
