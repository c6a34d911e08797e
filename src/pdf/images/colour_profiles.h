#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"
#include "pdf/images/codecs/pixel_image.h"

namespace velloma {

// What an ICC profile of gray or RGB samples asks of an image whose colour space is replaced
// by DeviceGray or DeviceRGB, which readers show as sGray and sRGB.
enum class ProfileFit {
    srgb_like,   // the samples stay as they are
    convert,     // the samples go through the profile first
    unreadable,  // not a gray or RGB input profile of `channels` that Little CMS can use
};
ProfileFit profile_fit(std::span<const std::uint8_t> profile, std::uint32_t channels);

// The samples from the profile's colours to sRGB (gray ones to sGray), in place: gray or RGB
// layouts, alpha kept.
Status convert_to_standard_colours(PixelImage& image, std::span<const std::uint8_t> profile);
// The same for packed 8-bit samples of `channels` (1 or 3) each, such as a palette.
Status convert_to_standard_colours(std::span<std::uint8_t> samples, std::uint32_t channels,
                                   std::span<const std::uint8_t> profile);

}  // namespace velloma
