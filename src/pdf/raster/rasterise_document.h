#pragma once

#include <chrono>
#include <cstdint>

#include "pdf/job/preset_context.h"
#include "pdf/pdfium/pdfium_document.h"
#include "pdf/pdfium/pdfium_library.h"

namespace velloma {

// How ultra bounds one page's render.
struct RasteriseLimits {
    std::chrono::steady_clock::duration page_time_limit = default_render_time_limit;
    // A page whose bitmap needs more is drawn and encoded in bands of about band_bytes.
    std::uint64_t one_piece_bytes = render_bitmap_limit;
    std::uint64_t band_bytes = 64ull << 20;
    // The rendering library; the process's own when null.
    const PdfiumLibrary* library = nullptr;
};

// The first form reads the input itself; the second takes it as the job read it.
Result<PresetCounts> rasterise_document(const PresetContext& context, std::uint8_t quality,
                                        double dpi, const RasteriseLimits& limits);
Result<PresetCounts> rasterise_document(const PresetContext& context, InputDocument& input,
                                        std::uint8_t quality, double dpi,
                                        const RasteriseLimits& limits);

}  // namespace velloma
