#pragma once

#include <filesystem>

#include "common/result.h"

namespace velloma {

inline constexpr const char* ocr_pages_folder_name = "velloma-ocr-pages";

// A folder of one OCR pass's page images: new, private, with a random name inside the
// private folder "velloma-ocr-pages", so no other user or job can plant or overwrite a page
// image. Removed with its contents when the object goes.
class OcrPagesFolder {
  public:
    static Result<OcrPagesFolder> create();
    OcrPagesFolder(OcrPagesFolder&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    OcrPagesFolder& operator=(OcrPagesFolder&&) = delete;
    ~OcrPagesFolder();

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit OcrPagesFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace velloma
