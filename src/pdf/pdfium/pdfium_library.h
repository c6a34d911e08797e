#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "common/result.h"
#include "pdf/pdfium/pdfium_api.h"

namespace velloma {

// The loaded rendering library with its exports bound. PDFium must never be called from two
// threads at once, and two jobs may render at the same time: every sequence of calls holds
// the library's lock.
class PdfiumLibrary {
  public:
    PdfiumLibrary(std::filesystem::path path, const pdfium::Api& api)
        : path_(std::move(path)), api_(api) {}

    const std::filesystem::path& path() const { return path_; }
    const pdfium::Api& api() const { return api_; }
    [[nodiscard]] std::unique_lock<std::mutex> lock() const {
        return std::unique_lock<std::mutex>(mutex_);
    }

  private:
    std::filesystem::path path_;
    pdfium::Api api_;
    mutable std::mutex mutex_;
};

// Loads the library file and binds every export the program calls; FPDF_InitLibrary is not
// called. Error: "Failed to bind libpdfium at {}: {}".
Result<std::unique_ptr<PdfiumLibrary>> bind_pdfium(const std::filesystem::path& path);

// Locates, binds and initialises the library. Never throws: its outcome is stored once.
Result<std::unique_ptr<PdfiumLibrary>> init_pdfium() noexcept;

// The process's one rendering library, made ready on first use. A failure is stored and
// answered again on every use; nothing is retried.
Result<const PdfiumLibrary*> pdfium_instance();

}  // namespace velloma
