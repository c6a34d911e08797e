// ICC conversion through Little CMS.
#include "pdf/images/colour_profiles.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <lcms2.h>

namespace velloma {
namespace {

// Profile and transform handles are void pointers, so these let unique_ptr<void> release them
// through Little CMS.
struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformCloser {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformCloser>;

// A sample this many levels from the standard space's own is still sRGB-like: profiles of
// sRGB from different makers agree this closely, other tone curves or primaries do not.
constexpr int srgb_like_tolerance = 2;

// Refuses empty input and sizes beyond Little CMS's 32-bit length; a null result means the profile
// is unreadable.
Profile open_profile(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return nullptr;
    return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// sGray: the gray of sRGB's tone curve under D50, as DeviceGray is shown.
Profile standard_profile(std::uint32_t channels) {
    // Any count other than 3 gets the gray profile. The callers here pass only 1 or 3.
    if (channels == 3)
        return Profile(cmsCreate_sRGBProfile());
    // Parametric type 4 is the sRGB curve: Y = (aX + b)^g for X at or above d = 0.04045, and Y =
    // cX below it, with g = 2.4, a = 1/1.055, b = 0.055/1.055 and c = 1/12.92.
    const cmsFloat64Number srgb_curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
    if (!curve)
        return nullptr;
    Profile gray(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    // Little CMS keeps its own copy of the curve in the profile, so the curve is freed here.
    cmsFreeToneCurve(curve);
    return gray;
}

// The profile's data space must fit the channel count, gray for 1 and RGB for 3; anything else,
// such as CMYK or Lab, yields no transform.
bool matches(void* profile, std::uint32_t channels) {
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    return (channels == 1 && space == cmsSigGrayData) || (channels == 3 && space == cmsSigRgbData);
}

// PDF's default rendering intent.
Transform open_transform(void* profile, std::uint32_t channels, cmsUInt32Number format) {
    // Input and output share one format, so the buffer is converted in place with its layout
    // unchanged, and cmsFLAGS_COPY_ALPHA carries the extra channel through. The result is null
    // when the profile does not match or the target cannot be built.
    Profile target = standard_profile(channels);
    if (!target || !matches(profile, channels))
        return nullptr;
    return Transform(cmsCreateTransform(profile, format, target.get(), format,
                                        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA));
}

// Maps each layout to the Little CMS format with the same channels and sample width, so a
// transform reads and writes the image buffer directly.
cmsUInt32Number lcms_format(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Gray8:
            return TYPE_GRAY_8;
        case PixelLayout::GrayAlpha8:
            return TYPE_GRAYA_8;
        case PixelLayout::Rgb8:
            return TYPE_RGB_8;
        case PixelLayout::RgbAlpha8:
            return TYPE_RGBA_8;
        case PixelLayout::Gray16:
            return TYPE_GRAY_16;
        case PixelLayout::GrayAlpha16:
            return TYPE_GRAYA_16;
        case PixelLayout::Rgb16:
            return TYPE_RGB_16;
        case PixelLayout::RgbAlpha16:
            return TYPE_RGBA_16;
    }
    return 0;
}

// Every gray level, or a 16-step cube of RGB with its corners.
std::vector<std::uint8_t> test_samples(std::uint32_t channels) {
    std::vector<std::uint8_t> samples;
    if (channels == 1) {
        for (int v = 0; v < 256; ++v)
            samples.push_back(static_cast<std::uint8_t>(v));
        return samples;
    }
    for (int r = 0; r <= 255; r += 17)
        for (int g = 0; g <= 255; g += 17)
            for (int b = 0; b <= 255; b += 17)
                samples.insert(samples.end(),
                               {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                static_cast<std::uint8_t>(b)});
    return samples;
}

}  // namespace

// Always returns an object; a failure leaves the fit unreadable, so callers can cache the outcome
// too. The profile is judged by pushing test_samples through its 8-bit transform. If no byte moves
// by more than srgb_like_tolerance the fit is srgb_like, otherwise convert; for example, 128
// coming back as 131 differs by 3 and makes it convert.
std::shared_ptr<const ColourProfile> ColourProfile::open(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t channels) {
    std::shared_ptr<ColourProfile> opened(new ColourProfile());
    Profile profile = open_profile(bytes);
    // A readable profile with an unsupported channel count is closed here by the Profile guard.
    if (!profile || (channels != 1 && channels != 3))
        return opened;
    // Ownership passes to the object, whose destructor closes the profile.
    opened->profile_ = profile.release();
    opened->memory_bytes_ = bytes.size();
    const cmsUInt32Number format = channels == 1 ? TYPE_GRAY_8 : TYPE_RGB_8;
    // Built through the cache, so conversions of this format reuse the 8-bit transform later.
    void* transform = opened->transform(channels, format);
    if (!transform)
        return opened;
    std::vector<std::uint8_t> samples = test_samples(channels);
    std::vector<std::uint8_t> converted(samples.size());
    cmsDoTransform(transform, samples.data(), converted.data(),
                   static_cast<cmsUInt32Number>(samples.size() / channels));
    opened->fit_ = ProfileFit::srgb_like;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(int(samples[i]) - int(converted[i])) > srgb_like_tolerance)
            opened->fit_ = ProfileFit::convert;
    // The converted gray values can index the table directly because the gray test samples are 0
    // to 255 in order.
    if (channels == 1) {
        std::copy(converted.begin(), converted.end(), opened->gray_table_);
        opened->has_gray_table_ = true;
    }
    return opened;
}

// Closes every cached transform, skipping the null entries left by failed builds, and then the
// profile.
ColourProfile::~ColourProfile() {
    for (auto& [format, transform] : transforms_)
        if (transform)
            cmsDeleteTransform(transform);
    if (profile_)
        cmsCloseProfile(profile_);
}

// The mutex guards both the map and the build.
void* ColourProfile::transform(std::uint32_t colours, std::uint32_t format) const {
    if (!profile_)
        return nullptr;
    // Building reads the profile's tags, which Little CMS does not share between threads.
    std::lock_guard lock(mutex_);
    // try_emplace records the format even when building fails, so a format that does not fit is
    // tried once and gives null from then on.
    auto [entry, added] = transforms_.try_emplace(format, nullptr);
    if (added)
        entry->second = open_transform(profile_, colours, format).release();
    return entry->second;
}

Status ColourProfile::convert(PixelImage& image) const {
    const std::uint64_t row = std::uint64_t{image.width} * layout_bytes_per_pixel(image.layout);
    // A zero width is refused, which also keeps the band size below from dividing by zero.
    if (image.width == 0 || image.data.size() < row * image.height)
        return fail("pixel data shorter than the image");
    if (!profile_)
        return fail("ICC profile cannot be read");
    const std::uint32_t colours = layout_is_gray_family(image.layout) ? 1 : 3;
    // Only 8-bit gray goes through the table; every other layout, 16-bit gray included, uses a
    // cached transform applied in place.
    if (image.layout == PixelLayout::Gray8 || image.layout == PixelLayout::GrayAlpha8) {
        if (!has_gray_table_)
            return fail("ICC profile does not fit the image's samples");
        const std::size_t step = layout_channels(image.layout);
        // For GrayAlpha8 the step is 2, so only the gray byte of each pair is looked up and alpha
        // stays as it is.
        for (std::size_t i = 0; i < image.data.size(); i += step)
            image.data[i] = gray_table_[image.data[i]];
        return {};
    }
    void* transform = this->transform(colours, lcms_format(image.layout));
    if (!transform)
        return fail("ICC profile does not fit the image's samples");
    // lcms counts pixels in 32 bits: large images go a band of rows at a time.
    const std::uint32_t rows_per_band = std::max<std::uint32_t>(1, (1u << 30) / image.width);
    for (std::uint32_t y = 0; y < image.height; y += rows_per_band) {
        const std::uint32_t rows = std::min(rows_per_band, image.height - y);
        std::uint8_t* band = image.data.data() + row * y;
        cmsDoTransform(transform, band, band, rows * image.width);
    }
    return {};
}

Status ColourProfile::convert(std::span<std::uint8_t> samples, std::uint32_t channels) const {
    // Wraps the samples in a one-row image, converts it, and copies the bytes back only on
    // success. A span shorter than one sample gives width 0 and is left untouched.
    PixelImage image{static_cast<std::uint32_t>(samples.size() / channels), 1,
                     channels == 1 ? PixelLayout::Gray8 : PixelLayout::Rgb8,
                     std::vector<std::uint8_t>(samples.begin(), samples.end())};
    if (image.width == 0)
        return {};
    if (auto converted = convert(image); !converted)
        return converted;
    std::copy(image.data.begin(), image.data.end(), samples.begin());
    return {};
}

}  // namespace velloma
