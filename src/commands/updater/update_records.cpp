/*
 * Serializes the updater's three records to JSON objects with json::Writer, each with its keys in
 * a fixed order and named as the interface reads them, and builds a DownloadProgress from two byte
 * counts.
 */
#include "commands/updater/update_records.h"

#include "common/json_writer.h"

namespace velloma::updater {

// Every field is written, empty texts included, so the reader always finds all six keys.
std::string write_update_info(const UpdateInfo& info) {
    json::Writer w;
    // clang-format off
    w.begin_object()
        .key("updateAvailable").boolean(info.updateAvailable)
        .key("currentVersion").string(info.currentVersion)
        .key("latestVersion").string(info.latestVersion)
        .key("downloadUrl").string(info.downloadUrl)
        .key("releaseNotes").string(info.releaseNotes)
        .key("releaseDate").string(info.releaseDate)
        .end_object();
    // clang-format on
    return std::move(w).text();
}

std::string write_download_progress(const DownloadProgress& progress) {
    json::Writer w;
    // clang-format off
    w.begin_object()
        .key("percent").double_number(progress.percent)
        .key("downloadedBytes").unsigned_number(progress.downloadedBytes)
        .key("totalBytes").unsigned_number(progress.totalBytes)
        .end_object();
    // clang-format on
    return std::move(w).text();
}

std::string write_arch_mismatch(const ArchMismatch& record) {
    json::Writer w;
    // clang-format off
    w.begin_object()
        .key("mismatch").boolean(record.mismatch)
        .key("compiledArch").string(record.compiledArch)
        .key("nativeArch").string(record.nativeArch)
        .end_object();
    // clang-format on
    return std::move(w).text();
}

DownloadProgress download_progress(std::uint64_t downloaded, std::uint64_t total) {
    DownloadProgress p{.percent = 0, .downloadedBytes = downloaded, .totalBytes = total};
    // Without a total the percent stays 0 instead of dividing by zero.
    if (total > 0) {
        // e.g. 512 of 2048 bytes gives 0.25 x 100 = 25, and 1 of 3 gives 33.33.
        p.percent = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    }
    return p;
}

}  // namespace velloma::updater
