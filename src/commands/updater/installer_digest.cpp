/*
 * Finds the expected SHA-256 for an installer address by walking the platform keys offered on this
 * machine and matching each key's manifest file, resolved against the release base, to the
 * address.
 */
#include "commands/updater/installer_digest.h"

#include <fmt/format.h>

#include "commands/updater/download_choice.h"
#include "commands/updater/release_address.h"

namespace velloma::updater {

namespace {

// Folds only ASCII A-Z; every other byte stays as it is.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

Result<std::optional<std::string>> installer_digest(const ReleaseManifest& manifest,
                                                    std::string_view url,
                                                    std::string_view native_arch,
                                                    const UpdateSource& source) {
    // A manifest without a digest map means no check: success with an empty optional.
    if (!manifest.sha256)
        return std::optional<std::string>{};
    // The first key whose address equals url decides; a matching file with no digest fails at once
    // instead of trying later keys.
    for (const std::string& key : offered_platform_keys(native_arch, source.keys)) {
        auto file = manifest.files.find(key);
        if (file == manifest.files.end() ||
            installer_address(source.release_base_url, file->second) != url) {
            continue;
        }
        auto digest = manifest.sha256->find(key);
        if (digest == manifest.sha256->end())
            return fail(fmt::format("Download failed: no checksum for {}", file->second));
        // Lower-cased, so callers see lower-case hex whatever case the manifest used.
        return lower_ascii(digest->second);
    }
    auto name = installer_file_name(url);
    // Falls back to the raw address when no file name can be read from it.
    return fail(fmt::format("Download failed: no checksum for {}", name ? *name : url));
}

}  // namespace velloma::updater
