#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace velloma {

inline constexpr const char* ocr_pages_folder_name = "velloma-ocr-pages";

// A folder of one OCR pass's page images: new, private, with a random name inside the
// private folder "velloma-ocr-pages", so no other user or job can plant or overwrite a page
// image. Removed with its contents when the object goes.
//
// The pass holds a lock on its folder for as long as it runs; the system lets go of it when
// the process ends, however it ends. Making a folder first removes the folders whose lock
// nobody holds: those of runs that were killed. Folders of passes running in other processes
// stay.
class OcrPagesFolder {
  public:
    static Result<OcrPagesFolder> create();
    OcrPagesFolder(OcrPagesFolder&& other) noexcept
        : path_(std::move(other.path_)), lock_(other.lock_) {
        other.path_.clear();
        other.lock_ = -1;
    }
    OcrPagesFolder& operator=(OcrPagesFolder&&) = delete;
    ~OcrPagesFolder();

    const std::filesystem::path& path() const { return path_; }

  private:
    OcrPagesFolder(std::filesystem::path path, std::intptr_t lock)
        : path_(std::move(path)), lock_(lock) {}
    std::filesystem::path path_;
    std::intptr_t lock_ = -1;  // the open folder the lock is held on
};

}  // namespace velloma
