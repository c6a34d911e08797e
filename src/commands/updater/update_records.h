#pragma once

#include <cstdint>
#include <string>

namespace velloma::updater {

struct UpdateInfo {
    bool updateAvailable = false;
    std::string currentVersion;
    std::string latestVersion;
    std::string downloadUrl;  // "" when the manifest has no build for this machine
    std::string releaseNotes;
    std::string releaseDate;
};

// Payload of "download-update-progress".
struct DownloadProgress {
    double percent = 0;  // 0 when the length is unknown
    std::uint64_t downloadedBytes = 0;
    std::uint64_t totalBytes = 0;  // 0 when the server sends no length
};

struct ArchMismatch {
    bool mismatch = false;
    std::string compiledArch;
    std::string nativeArch;
};

std::string write_update_info(const UpdateInfo& info);
std::string write_download_progress(const DownloadProgress& progress);
std::string write_arch_mismatch(const ArchMismatch& record);

// Downloaded / total x 100 in that order, or 0 without a total.
DownloadProgress download_progress(std::uint64_t downloaded, std::uint64_t total);

}  // namespace velloma::updater
