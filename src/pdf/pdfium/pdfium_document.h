#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "pdf/images/codecs/pixel_image.h"
#include "pdf/job/cancel_flag.h"
#include "pdf/pdfium/pdfium_api.h"
#include "pdf/pdfium/pdfium_library.h"
#include "platform/spill_file.h"

namespace velloma {

// Pixels along a page side of `points` at `dpi`: points x dpi / 72 in double, rounded half
// away from zero, saturated to the 32-bit range, NaN as 0.
std::int32_t render_extent(float points, double dpi);

// A bitmap needing more than this is refused before anything is allocated.
inline constexpr std::uint64_t render_bitmap_limit = 536'870'912;
inline constexpr const char* page_too_large_text = "page too large to render";

// A page that takes longer than this to draw fails: some never finish.
inline constexpr std::chrono::seconds default_render_time_limit{120};

// What ends a render early: the job's cancel, polled while the page is drawn, and a time
// limit counted from when the limits were made (so the bands of one page share it).
struct RenderLimits {
    CancelToken cancel;
    std::chrono::steady_clock::duration time_limit = default_render_time_limit;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Why rendering failed: drawing the page, reading the drawn bitmap, or a cancel.
struct RenderFailure {
    enum class Stage { render, decode, cancelled } stage;
    std::string message;
};

class PdfiumPage;

// A document opened by PDFium from a file the program holds open. Every call into the
// library holds the library's lock.
class PdfiumDocument {
  public:
    // The error describes why the file could not be read as a PDF.
    static Result<std::unique_ptr<PdfiumDocument>> open(const PdfiumLibrary& library,
                                                        const std::string& path);
    // The same over bytes already read, which must outlive the document: what the library
    // reads later cannot change under it.
    static Result<std::unique_ptr<PdfiumDocument>> open_bytes(const PdfiumLibrary& library,
                                                              std::string_view bytes);
    // The same over a private temporary file, which must outlive the document.
    static Result<std::unique_ptr<PdfiumDocument>> open_spilled(const PdfiumLibrary& library,
                                                                const platform::SpillFile& file);
    ~PdfiumDocument();
    PdfiumDocument(const PdfiumDocument&) = delete;
    PdfiumDocument& operator=(const PdfiumDocument&) = delete;

    std::uint32_t page_count() const;
    // Index from 0; the error describes why the page could not be loaded.
    Result<PdfiumPage> load_page(std::uint32_t index) const;

  private:
    explicit PdfiumDocument(const PdfiumLibrary& library) : library_(library) {}
    static int read_block(void* param, unsigned long position, unsigned char* buffer,
                          unsigned long size);
    static int read_held_block(void* param, unsigned long position, unsigned char* buffer,
                               unsigned long size);
    static int read_spilled_block(void* param, unsigned long position, unsigned char* buffer,
                                  unsigned long size);
    // Loads the document through access_, set up by the caller.
    static Result<std::unique_ptr<PdfiumDocument>> load(std::unique_ptr<PdfiumDocument> doc);

    const PdfiumLibrary& library_;
    std::ifstream file_;
    std::string_view held_;
    pdfium::FileAccess access_{};
    pdfium::Document document_ = nullptr;
    pdfium::FormFillInfo form_info_;
    pdfium::FormHandle form_ = nullptr;  // only when the document has form fields
    friend class PdfiumPage;
};

// A loaded page; released when the object goes.
class PdfiumPage {
  public:
    PdfiumPage(PdfiumPage&& other) noexcept;
    PdfiumPage& operator=(PdfiumPage&&) = delete;
    ~PdfiumPage();

    // Width and height in points, as PDFium reports them.
    float width() const { return width_; }
    float height() const { return height_; }

    // The page drawn over opaque white into width x height pixels, annotations and form
    // fields included, as RgbAlpha8. `storage` may hand in the memory of an earlier render for
    // reuse. A bitmap beyond render_bitmap_limit is refused with page_too_large_text.
    std::expected<PixelImage, RenderFailure> render(std::int32_t width, std::int32_t height,
                                                    const RenderLimits& limits = {},
                                                    std::vector<std::uint8_t> storage = {}) const;

    // Rows top to top + rows.height of the same drawing, into `rows`: RgbAlpha8, `width`
    // pixels wide, its data sized. The size is not limited here: the caller bounds the band.
    std::expected<void, RenderFailure> render_rows(std::int32_t width, std::int32_t height,
                                                   std::int32_t top, PixelImage& rows,
                                                   const RenderLimits& limits = {}) const;

  private:
    PdfiumPage(const PdfiumDocument& document, pdfium::Page page);
    const PdfiumDocument* document_;
    pdfium::Page page_;
    float width_ = 0, height_ = 0;
    friend class PdfiumDocument;
};

}  // namespace velloma
