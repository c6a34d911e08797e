#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velloma::updater {

// Manifest keys of the two installers this build can offer.
struct PlatformKeys {
    std::string x64;
    std::string arm64;
};

// How long one GET may take in all, from the request to the end of the body. Until the final
// head, and always without a rate, the ceiling is `base`. With a rate, an announced length adds
// the time it takes at that rate, counting no more than `largest_body` (the caller refuses
// longer bodies), and a body of unannounced length gets `unannounced`.
struct TimeCeiling {
    std::chrono::milliseconds base{0};
    std::uint64_t slowest_bytes_per_second = 0;
    std::chrono::milliseconds unannounced{0};
    std::uint64_t largest_body = UINT64_MAX;
};

// Bounds on a transfer, so neither a stalled nor a dribbling server can hang a command for
// ever.
struct TransferLimits {
    std::chrono::seconds connect_timeout{30};
    long low_speed_bytes_per_second = 1;
    std::chrono::seconds low_speed_time{30};
    TimeCeiling manifest{.base = std::chrono::seconds(60)};
    // 16 KiB/s is a slow mobile link: a 100 MB installer may take about 1 h 45 min. No
    // installer comes near 2 GiB, which takes some 36 h at that rate.
    TimeCeiling download{.base = std::chrono::minutes(2),
                         .slowest_bytes_per_second = 16 * 1024,
                         .unannounced = std::chrono::hours(2),
                         .largest_body = std::uint64_t{2} << 30};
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
