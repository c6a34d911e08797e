// A small separable Lanczos3 resampler: rows first, then columns, in float.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

// Lanczos window with a = 3: 3·sin(πx)·sin(πx/3)/(πx)², which is 1 at 0 and 0 at every other
// integer. Near zero it returns 1 directly because the formula would be 0/0, and from 3 outward it
// is 0.
double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position: the first input index and the normalised weights.
struct Taps {
    // first holds the first input index for each output, count its number of taps, and offset
    // where its weights start inside weights.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // count[i] entries per output position, at offset[i]
    std::vector<std::size_t> offset;
};

// Output position o is centred at (o + 0.5) * scale in input coordinates. When shrinking, the
// kernel is stretched by scale so it also averages away detail, and the weights are normalised to
// sum to 1 so that taps clipped at an edge keep brightness. Example: in 100, out 50 gives scale 2
// and support 6; o = 0 has centre 1, lo -5 and hi 7, clipped to inputs 0..6, each weighted by
// lanczos3((j + 0.5 - 1) / 2).
Taps make_taps(std::uint32_t in, std::uint32_t out) {
    Taps taps;
    const double scale = double(in) / out;
    const double stretch = std::max(scale, 1.0);
    const double support = 3.0 * stretch;
    taps.first.resize(out);
    taps.count.resize(out);
    taps.offset.resize(out);
    for (std::uint32_t o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t begin = std::max<std::int64_t>(lo, 0);
        const std::int64_t end = std::min<std::int64_t>(hi, in);
        taps.first[o] = static_cast<std::uint32_t>(begin);
        taps.offset[o] = taps.weights.size();
        double sum = 0;
        const std::size_t start = taps.weights.size();
        for (std::int64_t j = begin; j < end; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / stretch);
            taps.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (taps.weights.size() == start) {  // cannot happen for in > 0, but stay defined
            taps.weights.push_back(1.0f);
            sum = 1.0;
        }
        for (std::size_t k = start; k < taps.weights.size(); ++k)
            taps.weights[k] = static_cast<float>(taps.weights[k] / sum);
        taps.count[o] = static_cast<std::uint32_t>(taps.weights.size() - start);
    }
    return taps;
}

// Works in two passes. Each input row is first filtered horizontally into float rows of width
// out_w, and the input copy is freed. Each output row is then a weighted sum of those float rows,
// clamped to the sample's range before rounding, because negative lobes can overshoot past 255 or
// below 0 beside a hard edge.
template <typename Sample>
void resample(const PixelImage& image, PixelImage& out, std::uint32_t channels) {
    const std::uint32_t in_w = image.width, in_h = image.height;
    const std::uint32_t out_w = out.width, out_h = out.height;
    const Taps across = make_taps(in_w, out_w);
    const Taps down = make_taps(in_h, out_h);
    const float top = static_cast<float>(std::numeric_limits<Sample>::max());

    std::vector<Sample> src(std::size_t{in_w} * in_h * channels);
    // Copying into typed storage means 16-bit samples are read from aligned memory rather than
    // straight from the byte buffer.
    std::memcpy(src.data(), image.data.data(), src.size() * sizeof(Sample));
    std::vector<float> rows(std::size_t{out_w} * in_h * channels);
    for (std::uint32_t y = 0; y < in_h; ++y) {
        const Sample* line = src.data() + std::size_t{y} * in_w * channels;
        float* dst = rows.data() + std::size_t{y} * out_w * channels;
        for (std::uint32_t x = 0; x < out_w; ++x) {
            const float* w = across.weights.data() + across.offset[x];
            const Sample* s = line + std::size_t{across.first[x]} * channels;
            for (std::uint32_t c = 0; c < channels; ++c) {
                float acc = 0;
                for (std::uint32_t k = 0; k < across.count[x]; ++k)
                    acc += w[k] * s[k * channels + c];
                dst[x * channels + c] = acc;
            }
        }
    }
    src.clear();
    src.shrink_to_fit();

    std::vector<Sample> result(std::size_t{out_w} * out_h * channels);
    const std::size_t row_len = std::size_t{out_w} * channels;
    std::vector<float> acc(row_len);
    // acc holds one output row of sums and is cleared for each row.
    for (std::uint32_t y = 0; y < out_h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = down.weights.data() + down.offset[y];
        for (std::uint32_t k = 0; k < down.count[y]; ++k) {
            const float* line = rows.data() + (std::size_t{down.first[y]} + k) * row_len;
            for (std::size_t i = 0; i < row_len; ++i)
                acc[i] += w[k] * line[i];
        }
        Sample* dst = result.data() + std::size_t{y} * row_len;
        for (std::size_t i = 0; i < row_len; ++i)
            dst[i] = static_cast<Sample>(std::lround(std::clamp(acc[i], 0.0f, top)));
    }
    out.data.resize(result.size() * sizeof(Sample));
    std::memcpy(out.data.data(), result.data(), out.data.size());
}

}  // namespace

Result<PixelImage> resize_lanczos3(const PixelImage& image, std::uint32_t width,
                                   std::uint32_t height) {
    if (width == 0 || height == 0)
        return fail("cannot resize to an empty image");
    if (image.width == 0 || image.height == 0)
        return fail("cannot resize an empty image");
    const std::uint32_t bpp = layout_bytes_per_pixel(image.layout);
    // A buffer longer than needed is accepted; only a shorter one is refused.
    if (image.data.size() < pixel_bytes(image.width, image.height, bpp))
        return fail("pixel data shorter than the image");
    // The limit is checked against the output size, since that is what gets allocated.
    if (pixel_bytes(width, height, bpp) > decode_pixel_limit)
        return fail(fmt::format("resized image of {} x {} would be too large", width, height));
    // When the size is unchanged, a copy is returned without filtering.
    if (width == image.width && height == image.height)
        return image;
    PixelImage out{width, height, image.layout, {}};
    const std::uint32_t channels = layout_channels(image.layout);
    if (layout_is_16bit(image.layout))
        resample<std::uint16_t>(image, out, channels);
    else
        resample<std::uint8_t>(image, out, channels);
    return out;
}

}  // namespace velloma
