/*
 * Sizes and encodes page images for the recogniser. It picks a render DPI from the page size in
 * points, caps the pixel size at 4096 a side, and writes a fast gray PNG carrying the effective
 * DPI.
 */
#include "pdf/ocr/ocr_page_image.h"

#include <algorithm>
#include <cmath>

#include "pdf/images/codecs/image_codecs.h"

namespace velloma {

namespace {

// The recogniser reads the file back at once; compressing harder only costs time.
constexpr int ocr_png_compression_level = 1;

std::uint32_t truncated_side(double value) {
    // Clamping to the uint32 range before truncating keeps the cast in range; negative values
    // become 0.
    return static_cast<std::uint32_t>(std::trunc(std::clamp(value, 0.0, 4294967295.0)));
}

}  // namespace

double ocr_render_dpi(float width, float height) {
    const double longer = std::max(static_cast<double>(width), static_cast<double>(height));
    // A zero, negative, NaN or infinite page size falls back to 300 DPI; `!(longer > 0)` also
    // catches NaN.
    if (!(longer > 0) || !std::isfinite(longer))
        return ocr_dpi;
    // At 72 points per inch, a 792-point side gives 372, so 300 is kept. A 3370-point side gives
    // about 87.5.
    return std::min(ocr_dpi, ocr_image_side_limit * 72.0 / longer);
}

PixelSize ocr_image_size(PixelSize rendered) {
    const std::uint32_t longer = std::max(rendered.width, rendered.height);
    if (longer <= ocr_image_side_limit)
        return rendered;
    const double s = static_cast<double>(ocr_image_side_limit) / static_cast<double>(longer);
    // For 8500 x 11000, s = 4096/11000. Width 8500·s ≈ 3165.1 becomes 3165. Height 11000·s lands
    // just under 4096 in floating point and truncates to 4095.
    return {truncated_side(rendered.width * s), truncated_side(rendered.height * s)};
}

Result<std::vector<std::uint8_t>> ocr_page_png(PixelImage rendered, double dpi) {
    PixelImage gray = to_gray8(rendered);
    rendered = PixelImage{};
    const PixelSize size = ocr_image_size({gray.width, gray.height});
    if (size != PixelSize{gray.width, gray.height}) {
        // The DPI is scaled by the same ratio as the longer side: 300 DPI at 11000 → 4095 becomes
        // about 111.7.
        dpi *= static_cast<double>(std::max(size.width, size.height)) /
               std::max(gray.width, gray.height);
        auto resized = resize_lanczos3(gray, size.width, size.height);
        if (!resized)
            return fail(resized.error());
        gray = std::move(*resized);
    }
    return encode_png(gray, ocr_png_compression_level, dpi);
}

}  // namespace velloma
