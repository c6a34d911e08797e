#pragma once

#include <chrono>
#include <string>

namespace velloma::updater {

// Manifest keys of the two installers this build can offer.
struct PlatformKeys {
    std::string x64;
    std::string arm64;
};

// Bounds on a transfer, so a stalled server cannot hang a command for ever.
struct TransferLimits {
    std::chrono::seconds connect_timeout{30};
    long low_speed_bytes_per_second = 1;
    std::chrono::seconds low_speed_time{30};
};

// Where releases come from. The program uses the build settings; tests point it at a
// loopback server with its own certificate.
struct UpdateSource {
    std::string manifest_url;
    std::string release_base_url;  // no "/" at the end
    PlatformKeys keys;
    std::string ca_file;  // empty: the system's certificate store
    TransferLimits limits;
};

UpdateSource built_in_update_source();

// The program's own version, compared with the manifest's.
std::string_view current_version();

}  // namespace velloma::updater
