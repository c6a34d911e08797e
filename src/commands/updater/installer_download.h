#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands/updater/update_source.h"
#include "common/event_emitter.h"
#include "common/result.h"

namespace velloma::updater {

inline constexpr std::string_view download_progress_event = "download-update-progress";
inline constexpr std::string_view download_folder_name = "velloma-updates";
inline constexpr std::string_view checksum_mismatch_text = "Download failed: checksum mismatch";

using InstallerOpener = std::function<Status(const std::filesystem::path&)>;

// Streams the installer at `url` into a file of its own in "velloma-updates" in the temporary
// folder (download_file), one progress event per piece, and opens exactly that file. The
// address must lie under the release location. When the manifest carries a SHA-256 map, the
// closed file must match the digest listed for the platform key of this address
// (installer_digest) and redirects may lead to any https host; without one, only to the
// release server. A body announced or running longer than the download limits' largest is
// refused. Every failure removes what was written. Answers the path.
Result<std::string> download_update(std::string_view url, const UpdateSource& source,
                                    std::string_view native_arch, EventEmitter& events,
                                    const InstallerOpener& open);

}  // namespace velloma::updater
