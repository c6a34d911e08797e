#include "commands/updater/update_source.h"

#include "commands/updater/update_build_settings.h"

namespace velloma::updater {

namespace {

// A base configured with a final "/" would double it in every installer address.
std::string without_final_slash(std::string url) {
    while (url.ends_with('/'))
        url.pop_back();
    return url;
}

}  // namespace

UpdateSource built_in_update_source() {
    return UpdateSource{
        .manifest_url = VELLOMA_BUILD_RELEASE_MANIFEST_URL,
        .release_base_url = without_final_slash(VELLOMA_BUILD_RELEASE_BASE_URL),
        .keys = {.x64 = VELLOMA_BUILD_PLATFORM_KEY_X64, .arm64 = VELLOMA_BUILD_PLATFORM_KEY_ARM64},
        .ca_file = {},
        .limits = {},
    };
}

std::string_view current_version() {
    return VELLOMA_BUILD_VERSION;
}

}  // namespace velloma::updater
