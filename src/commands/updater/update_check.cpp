/*
 * Fetches the release manifest from an UpdateSource and turns it into what the update commands
 * answer. check_for_updates fills an UpdateInfo by comparing the program's version with the
 * manifest's and building an installer address when the manifest names a file for this machine;
 * get_native_download_url hands the manifest to native_download_url.
 */
#include "commands/updater/update_check.h"

#include "commands/updater/download_choice.h"
#include "commands/updater/manifest_fetch.h"
#include "commands/updater/version_compare.h"

namespace velloma::updater {

UpdateInfo check_for_updates(const UpdateSource& source, std::string_view native_arch) {
    UpdateInfo info;
    // Set before the fetch, so even a failed fetch reports the running version.
    info.currentVersion = current_version();
    auto manifest = fetch_release_manifest(source);
    if (!manifest)
        return info;

    // Only a strictly newer manifest version counts, by read_version's triples.
    info.updateAvailable = version_less_than(info.currentVersion, manifest->version);
    if (auto file = select_download_url(*manifest, native_arch, source.keys)) {
        info.downloadUrl = installer_address(source.release_base_url, *file);
    }
    info.latestVersion = manifest->version;
    info.releaseNotes = manifest->changelog;
    info.releaseDate = manifest->date;
    return info;
}

Result<std::string> get_native_download_url(const UpdateSource& source, bool arm64) {
    auto manifest = fetch_release_manifest(source);
    if (!manifest)
        return fail(manifest.error());
    return native_download_url(*manifest, arm64, source);
}

}  // namespace velloma::updater
