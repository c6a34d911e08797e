/*
 * Turns the inflated samples of a Flate image into 8-bit gray or RGB pixels. flate_parameters
 * reads the bits per component and the first filter's predictor parameters off the dictionary.
 * decode_flate_image then undoes the TIFF or PNG predictor inside the buffer it owns and checks
 * the length against width, height and channel count. It then expands a palette, hands gray and
 * RGB samples over as they are, or folds CMYK into RGB in the same buffer. The colour info must be
 * resolved beforehand; without it decoding fails.
 */
#include "pdf/images/flate_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace velloma {
namespace {

// Each byte after a row's first pixel adds the byte bpp places before it, modulo 256, so
// differences accumulate left to right. With bpp 3, the row 10 20 30 5 5 5 becomes 10 20 30 15 25
// 35. Data that are not a whole number of rows are refused rather than partly restored.
Status undo_tiff_predictor(std::vector<std::uint8_t>& data, std::int64_t bits, std::uint64_t bpp,
                           std::uint64_t row) {
    // Below or above 8 bits the differences are taken per sample, not per byte.
    if (bits != 8)
        return fail(fmt::format("TIFF predictor: {} bits per component unsupported", bits));
    // A zero row length would make the loop below never advance, and the modulo would divide by
    // zero, so it fails here first.
    if (row == 0 || data.size() % row != 0)
        return fail(
            fmt::format("TIFF predictor: input {} not divisible by row {}", data.size(), row));
    for (std::uint64_t start = 0; start < data.size(); start += row)
        for (std::uint64_t i = bpp; i < row; ++i)
            data[start + i] = static_cast<std::uint8_t>(data[start + i] + data[start + i - bpp]);
    return {};
}

// The PNG Paeth predictor without forming a + b - c: pa, pb and pc are its distances to a, b and
// c, and ties go to a, then to b. With a 10, b 20 and c 15 the distances are 5, 5 and 0, so c is
// returned.
std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Rows are restored in place: row r moves from r * stride + 1 to r * row, which never
// overtakes bytes still to be read, and the previous restored row stays intact behind it.
Status undo_png_predictor(std::vector<std::uint8_t>& data, std::int64_t predictor,
                          std::uint64_t bpp, std::uint64_t row) {
    // A row length of UINT64_MAX would wrap to a zero stride, so it is kept as it is, and the
    // modulo test below then refuses any non-empty data.
    const std::uint64_t stride = row == UINT64_MAX ? row : row + 1;
    if (data.size() % stride != 0)
        return fail(fmt::format("PNG predictor {}: input {} not divisible by stride {}", predictor,
                                data.size(), stride));
    const std::uint64_t rows = data.size() / stride;
    // rows > 0 means a row fits in the data, so the zero row costs no more than the data.
    std::vector<std::uint8_t> zero_row(rows > 0 ? row : 0, 0);
    for (std::uint64_t r = 0; r < rows; ++r) {
        // Each stored row starts with its own filter type byte. Type 0 leaves the bytes as they
        // are through the switch's default; 1 to 4 are Sub, Up, Average and Paeth. The predictor
        // number itself only appears in messages.
        const std::uint8_t type = data[r * stride];
        if (type > 4)
            return fail(fmt::format("Unknown PNG filter type {}", type));
        const std::uint8_t* x = data.data() + r * stride + 1;
        std::uint8_t* out = data.data() + r * row;
        // The first row is predicted as if a row of zeros preceded it.
        const std::uint8_t* prior = r == 0 ? zero_row.data() : data.data() + (r - 1) * row;
        for (std::uint64_t i = 0; i < row; ++i) {
            // Left neighbours before the first pixel count as zero; a comes from bytes of this row
            // that are already restored.
            const int a = i >= bpp ? out[i - bpp] : 0;
            const int b = prior[i];
            const int c = i >= bpp ? prior[i - bpp] : 0;
            int predicted = 0;
            switch (type) {
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    // Average is floored: a of 7 and b of 8 predict 7.
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    break;
            }
            // The sum wraps modulo 256, as PNG prescribes.
            out[i] = static_cast<std::uint8_t>(x[i] + predicted);
        }
    }
    // Drops the filter bytes. Empty input yields zero rows and empty data, without a failure.
    data.resize(rows * row);
    return {};
}

// Saturates instead of wrapping, so an overflowing width x height x channels never passes as a
// small need: 2^32 times 2^32 gives UINT64_MAX.
std::uint64_t product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;  // larger than any data
    return a * b;
}

// Replaces each one-byte index with its palette entry: gray for a base of 1, RGB for a base of 3.
// A trailing partial entry is ignored, and an index past the last entry takes the last one: with
// two RGB entries, index 7 yields entry 1. The caller guarantees at least count indices.
Result<PixelImage> expand_palette(const std::vector<std::uint8_t>& indices, std::uint64_t count,
                                  PixelImage image, const Palette& palette) {
    const std::uint32_t base = palette.base_channels;
    if (base != 1 && base != 3)
        return fail(fmt::format("Indexed base channels {} unsupported", base));
    const std::size_t entries = palette.bytes.size() / base;
    if (entries == 0)
        return fail("Indexed palette has no entries");
    const std::size_t last = entries - 1;
    image.layout = base == 1 ? PixelLayout::Gray8 : PixelLayout::Rgb8;
    // A huge count can make the allocation throw; the exception becomes an ordinary failure.
    try {
        image.data.resize(count * base);
    } catch (const std::bad_alloc&) {
        return fail(base == 1 ? "Indexed\u2192Gray failed" : "Indexed\u2192RGB failed");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t index = std::min<std::size_t>(indices[i], last);
        std::copy_n(palette.bytes.data() + index * base, base, image.data.data() + i * base);
    }
    return image;
}

}  // namespace

// Only a direct integer replaces the default of 8 bits. When /DecodeParms is an array, the
// predictor parameters come from its first element.
FlateParameters flate_parameters(QPDFObjectHandle dictionary) {
    FlateParameters p;
    QPDFObjectHandle bpc = dictionary.getKey("/BitsPerComponent");
    if (!bpc.isIndirect() && bpc.isInteger())
        p.bits_per_component =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(bpc.getIntValue()));
    QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
    if (!parms.isIndirect() && parms.isArray() && parms.getArrayNItems() > 0)
        parms = parms.getArrayItem(0);
    const PredictorParameters predictor = predictor_parameters(parms);
    p.predictor = predictor.predictor;
    p.geometry = predictor.geometry;
    return p;
}

Status undo_predictor(std::vector<std::uint8_t>& data, std::int64_t predictor,
                      const PredictorGeometry& geometry) {
    // Predictor 1, the default, and anything lower leave the data alone.
    if (predictor < 2)
        return {};
    // predictor_rows yields the bytes per pixel and per row. Without a result, Colors,
    // BitsPerComponent and Columns describe no usable row.
    const auto rows = predictor_rows(geometry);
    if (!rows)
        return fail(
            fmt::format("predictor parameters Colors {}, BitsPerComponent {}, Columns {} "
                        "are not valid",
                        geometry.colors, geometry.bits_per_component, geometry.columns));
    if (predictor == 2)
        return undo_tiff_predictor(data, geometry.bits_per_component, rows->bytes_per_pixel,
                                   rows->row_bytes);
    // Every value from 3 up takes the PNG path, where each row's own type byte decides the filter.
    return undo_png_predictor(data, predictor, rows->bytes_per_pixel, rows->row_bytes);
}

// The product is taken in float in the written order; a double version differs in
// hundreds of sample pairs.
void cmyk_to_rgb(const std::uint8_t cmyk[4], std::uint8_t rgb[3]) {
    // k is the share of light the black ink lets through. Each colour channel is scaled by its own
    // share and by k, then clamped and truncated, so no ink gives 255 and full ink of either kind
    // gives 0.
    const float k = 1.0f - static_cast<float>(cmyk[3]) / 255.0f;
    for (int c = 0; c < 3; ++c) {
        float v = (1.0f - static_cast<float>(cmyk[c]) / 255.0f) * 255.0f * k;
        v = std::fmin(std::fmax(v, 0.0f), 255.0f);
        rgb[c] = static_cast<std::uint8_t>(v);
    }
}

Result<PixelImage> decode_flate_image(std::vector<std::uint8_t> data, std::uint32_t width,
                                      std::uint32_t height, const FlateParameters& parameters,
                                      const std::optional<ColourInfo>& colour) {
    // Raw samples cannot be read without a channel count, and that count comes from the colour
    // space resolved beforehand.
    if (!colour)
        return fail("Color info not pre-resolved");
    // Only 8-bit samples are handled; other depths fail rather than being misread.
    if (parameters.bits_per_component != 8)
        return fail(fmt::format("Unsupported BPC: {}", parameters.bits_per_component));
    const std::uint64_t channels = colour->channels;
    // The predictor runs before the length check because its filter bytes and row layout change
    // the length.
    if (auto undone = undo_predictor(data, parameters.predictor, parameters.geometry); !undone)
        return fail("Predictor: " + undone.error());
    const std::uint64_t pixels = product(width, height);
    const std::uint64_t need = product(pixels, channels);
    // Extra trailing bytes are allowed and trimmed below. Too few bytes fail, and so does a need
    // that saturated.
    if (data.size() < need)
        return fail("Data too short after predictor");

    PixelImage image{width, height, PixelLayout::Gray8, {}};
    // A palette image is expanded from one index byte per pixel.
    if (colour->palette)
        return expand_palette(data, pixels, std::move(image), *colour->palette);
    switch (channels) {
        case 1:
        case 3:
            image.layout = channels == 1 ? PixelLayout::Gray8 : PixelLayout::Rgb8;
            data.resize(need);
            image.data = std::move(data);
            return image;
        case 4: {
            image.layout = PixelLayout::Rgb8;
            // Converted in place: pixel i's RGB lands at 3i, behind the CMYK still to be read.
            for (std::uint64_t i = 0; i < pixels; ++i) {
                std::uint8_t rgb[3];
                // rgb is filled before anything is written, so writing bytes 3i to 3i+2 can only
                // overlap pixel i's CMYK after it has been read; at i = 2 the write covers byte 8,
                // which was just read.
                cmyk_to_rgb(data.data() + i * 4, rgb);
                std::copy_n(rgb, 3, data.data() + i * 3);
            }
            data.resize(pixels * 3);
            image.data = std::move(data);
            return image;
        }
        // Two channels, or five and more, have no conversion here.
        default:
            return fail("Unsupported channels");
    }
}

}  // namespace velloma
