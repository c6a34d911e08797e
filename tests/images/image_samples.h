#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pdf/images/codecs/pixel_image.h"

namespace velloma::test {

// A smooth colour gradient: compresses well, so lossy round trips stay close.
inline PixelImage gradient_rgb8(std::uint32_t width, std::uint32_t height) {
    PixelImage image{width, height, PixelLayout::Rgb8, {}};
    image.data.resize(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.data.data() + (std::size_t{y} * width + x) * 3;
            p[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = 128;
        }
    return image;
}

inline PixelImage filled(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                         std::vector<std::uint8_t> pixel) {
    PixelImage image{width, height, layout, {}};
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
        image.data.insert(image.data.end(), pixel.begin(), pixel.end());
    return image;
}

inline double mean_abs_difference(const std::vector<std::uint8_t>& a,
                                  const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// Rows of `row` bytes filtered the way an encoder does with PNG Sub (a filter byte 1 before
// each row) or the TIFF difference: each byte less the one bpp before it in its row. A short
// last row is filtered as far as it goes.
inline std::vector<std::uint8_t> predicted(const std::vector<std::uint8_t>& samples,
                                           std::size_t row, std::size_t bpp, bool png) {
    std::vector<std::uint8_t> out;
    for (std::size_t start = 0; start < samples.size(); start += row) {
        if (png)
            out.push_back(1);
        for (std::size_t i = 0; i < row && start + i < samples.size(); ++i) {
            const std::uint8_t left = i >= bpp ? samples[start + i - bpp] : 0;
            out.push_back(static_cast<std::uint8_t>(samples[start + i] - left));
        }
    }
    return out;
}

}  // namespace velloma::test
