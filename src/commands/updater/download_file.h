#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/exclusive_file.h"

namespace velloma::updater {

// One download's own installer file: a folder made fresh for it inside the download folder,
// holding the file under the installer's name, created there exclusively. No other download
// can open, truncate or replace it. Unless kept, the file and its folder are removed when this
// ends, so a failed download leaves nothing behind.
class DownloadFile {
  public:
    DownloadFile() = default;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    // "Failed to create temp dir: {}" or "Failed to create file: {}" with the system's text.
    Status create(const std::filesystem::path& download_folder, std::string_view name);
    // The whole piece, continuing after partial writes; "Write error: {}".
    Status write(std::string_view piece);
    // Flushes to disk and closes; "Flush error: {}".
    Status close();
    void keep() { keep_ = true; }

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    std::optional<platform::ExclusiveFile> file_;
    bool keep_ = false;
};

}  // namespace velloma::updater
