#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "pdf/compress/pixel_image.h"

namespace velloma {

inline constexpr std::uint32_t ocr_image_side_limit = 4096;

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The size a rendered page is recognised at: unchanged up to 4096 pixels a side, else scaled
// so the longer side is 4096, each side truncated (8500 x 11000 gives 3165 x 4095).
PixelSize ocr_image_size(PixelSize rendered);

// The rendered page as the PNG the recogniser reads: 8-bit RGB, scaled down by
// ocr_image_size with Lanczos3, written at the fastest compression level.
Result<std::vector<std::uint8_t>> ocr_page_png(const PixelImage& rendered);

}  // namespace velloma
