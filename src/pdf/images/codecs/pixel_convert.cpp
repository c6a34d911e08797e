/*
 * Converts a PixelImage of any layout to 8-bit gray or 8-bit RGB. SampleReader reduces every
 * sample to 8 bits, rounding 16-bit values. pixel_count limits each loop to the pixels the buffer
 * actually holds, while the output is sized from width times height, so pixels past a short buffer
 * stay zero. The rvalue overloads rewrite Rgb8 or RgbAlpha8 input inside its own buffer and hand
 * every other layout to the copying overloads. Only the copying Rgb8-to-gray path is split across
 * threads.
 */
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

// Reads channel c of pixel i as an 8-bit value, whatever the sample width.
struct SampleReader {
    const PixelImage& image;
    std::uint32_t channels = layout_channels(image.layout);
    bool wide = layout_is_16bit(image.layout);

    std::uint32_t at(std::size_t pixel, std::uint32_t c) const {
        const std::size_t index = pixel * channels + c;
        if (!wide)
            return image.data[index];
        std::uint16_t v;
        std::memcpy(&v, image.data.data() + index * 2, 2);
        return (std::uint32_t{v} * 255 + 32767) / 65535;
    }
};

// Runs body(begin, end) over [0, n) in parts on several threads once n is large enough to
// pay for them; a part whose thread cannot be started runs here.
template <class Body>
void over_pixel_ranges(std::size_t n, const Body& body) {
    // Each thread needs at least 16 Mi pixels, so splitting starts at 32 Mi. For example, n = 40
    // Mi on 8 cores gives 2 parts of 20 Mi: one worker does [20 Mi, 40 Mi) and this thread does
    // [0, 20 Mi). hardware_concurrency may report 0, hence the max with 1.
    constexpr std::size_t per_thread = std::size_t{16} << 20;
    const std::size_t parts =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), n / per_thread);
    if (parts < 2) {
        body(0, n);
        return;
    }
    const std::size_t step = (n + parts - 1) / parts;
    std::vector<std::jthread> workers;
    workers.reserve(parts - 1);
    for (std::size_t begin = step; begin < n; begin += step) {
        const std::size_t end = std::min(n, begin + step);
        try {
            workers.emplace_back([&body, begin, end] { body(begin, end); });
        } catch (const std::system_error&) {
            body(begin, end);
        }
    }
    // The calling thread takes the first part. The jthreads join when workers is destroyed at
    // return, so every part has finished before the function returns, and body, held by reference,
    // is still alive while they run.
    body(0, std::min(n, step));
}

std::size_t pixel_count(const PixelImage& image) {
    const std::size_t n = std::size_t{image.width} * image.height;
    // A buffer shorter than width times height limits the count to the whole pixels it holds.
    const std::size_t have = image.data.size() / layout_bytes_per_pixel(image.layout);
    return n < have ? n : have;
}

}  // namespace

PixelImage to_gray8(const PixelImage& image) {
    if (image.layout == PixelLayout::Gray8)
        return image;
    PixelImage out{image.width, image.height, PixelLayout::Gray8, {}};
    const std::size_t n = pixel_count(image);
    out.data.resize(std::size_t{image.width} * image.height);
    if (image.layout == PixelLayout::Rgb8) {  // the common case, without per-sample dispatch
        const std::uint8_t* in = image.data.data();
        std::uint8_t* gray = out.data.data();
        // Each part writes only gray[begin, end) and reads only its own RGB, so the parts never
        // overlap.
        over_pixel_ranges(n, [in, gray](std::size_t begin, std::size_t end) {
            const std::uint8_t* p = in + 3 * begin;
            for (std::size_t i = begin; i < end; ++i, p += 3)
                gray[i] =
                    static_cast<std::uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000);
        });
        return out;
    }
    const SampleReader in{image};
    // Gray and gray-with-alpha keep channel 0 and drop alpha; for RGBA, the loop below also
    // ignores alpha.
    if (in.channels <= 2) {
        for (std::size_t i = 0; i < n; ++i)
            out.data[i] = static_cast<std::uint8_t>(in.at(i, 0));
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t luma =
            (2126 * in.at(i, 0) + 7152 * in.at(i, 1) + 722 * in.at(i, 2)) / 10000;
        out.data[i] = static_cast<std::uint8_t>(luma);
    }
    return out;
}

PixelImage to_gray8(PixelImage&& image) {
    if (image.layout != PixelLayout::Rgb8)
        return to_gray8(static_cast<const PixelImage&>(image));
    // Pixel i's luma lands at i, never ahead of the RGB still to be read at 3i.
    const std::size_t n = pixel_count(image);
    std::uint8_t* p = image.data.data();
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<std::uint8_t>(
            (2126u * p[3 * i] + 7152u * p[3 * i + 1] + 722u * p[3 * i + 2]) / 10000);
    image.data.resize(std::size_t{image.width} * image.height);
    image.layout = PixelLayout::Gray8;
    return std::move(image);
}

PixelImage to_rgb8(const PixelImage& image) {
    if (image.layout == PixelLayout::Rgb8)
        return image;
    PixelImage out{image.width, image.height, PixelLayout::Rgb8, {}};
    const std::size_t n = pixel_count(image);
    out.data.resize(std::size_t{image.width} * image.height * 3);
    const SampleReader in{image};
    // A gray source value is copied into all three channels.
    const bool gray = in.channels <= 2;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::uint32_t c = 0; c < 3; ++c)
            out.data[i * 3 + c] = static_cast<std::uint8_t>(in.at(i, gray ? 0 : c));
    }
    return out;
}

PixelImage to_rgb8(PixelImage&& image) {
    if (image.layout == PixelLayout::Rgb8)
        return std::move(image);
    if (image.layout != PixelLayout::RgbAlpha8)
        return to_rgb8(static_cast<const PixelImage&>(image));
    // Pixel i's RGB lands at 3i, never ahead of the RGBA still to be read at 4i.
    const std::size_t n = pixel_count(image);
    std::uint8_t* p = image.data.data();
    // Only the first three of each four bytes are kept, so alpha is dropped.
    for (std::size_t i = 0; i < n; ++i) {
        p[3 * i] = p[4 * i];
        p[3 * i + 1] = p[4 * i + 1];
        p[3 * i + 2] = p[4 * i + 2];
    }
    image.data.resize(std::size_t{image.width} * image.height * 3);
    image.layout = PixelLayout::Rgb8;
    return std::move(image);
}

}  // namespace velloma
