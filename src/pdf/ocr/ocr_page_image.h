#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "pdf/images/codecs/pixel_image.h"

namespace velloma {

inline constexpr std::uint32_t ocr_image_side_limit = 4096;

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

inline constexpr double ocr_dpi = 300;

// The resolution a page of width x height points is rendered at for recognition: 300 DPI, or
// less where that puts the longer side beyond ocr_image_side_limit pixels, so a large page
// costs no more pixels than a recogniser reads (an A0 page: about 88 DPI).
double ocr_render_dpi(float width, float height);

// The size a rendered page is recognised at: unchanged up to 4096 pixels a side, else scaled
// so the longer side is 4096, each side truncated (8500 x 11000 gives 3165 x 4095).
PixelSize ocr_image_size(PixelSize rendered);

// The rendered page as the PNG the recogniser reads: 8-bit gray (the recogniser reads gray
// anyway), scaled down by ocr_image_size with Lanczos3, written at the fastest compression
// level. It carries the resolution the page was rendered at (scaled with the image): without
// it the recogniser guesses one from the letters, and the guess can drop small text such as
// running heads. The rendered pixels are released as soon as the gray copy is made.
Result<std::vector<std::uint8_t>> ocr_page_png(PixelImage rendered, double dpi);

}  // namespace velloma
