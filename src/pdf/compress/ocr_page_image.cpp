/*
 * Prepares a rendered page for the recogniser. The page is converted to 8-bit RGB, scaled with
 * Lanczos3 when either side exceeds the limit, and written as PNG at the fastest compression
 * level.
 */
#include "pdf/compress/ocr_page_image.h"

#include <algorithm>
#include <cmath>

#include "pdf/compress/image_codecs.h"

namespace velloma {

namespace {

// The recogniser reads the file back at once; compressing harder only costs time.
constexpr int ocr_png_compression_level = 1;

std::uint32_t truncated_side(double value) {
    // Clamping into the uint32 range before truncating keeps the cast defined.
    return static_cast<std::uint32_t>(std::trunc(std::clamp(value, 0.0, 4294967295.0)));
}

}  // namespace

PixelSize ocr_image_size(PixelSize rendered) {
    const std::uint32_t longer = std::max(rendered.width, rendered.height);
    if (longer <= ocr_image_side_limit)
        return rendered;
    // Scales both sides by the same factor: 8192 x 6000 gives s = 0.5 and 4096 x 3000.
    const double s = static_cast<double>(ocr_image_side_limit) / static_cast<double>(longer);
    return {truncated_side(rendered.width * s), truncated_side(rendered.height * s)};
}

Result<std::vector<std::uint8_t>> ocr_page_png(const PixelImage& rendered) {
    // Converting first gives resize and PNG a single layout to handle.
    PixelImage rgb = to_rgb8(rendered);
    const PixelSize size = ocr_image_size({rgb.width, rgb.height});
    if (size != PixelSize{rgb.width, rgb.height}) {
        auto resized = resize_lanczos3(rgb, size.width, size.height);
        if (!resized)
            return fail(resized.error());
        rgb = std::move(*resized);
    }
    return encode_png(rgb, ocr_png_compression_level);
}

}  // namespace velloma
