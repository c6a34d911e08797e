#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "pdf/images/colour_profiles.h"

namespace velloma {

struct Palette {
    std::vector<std::uint8_t> bytes;  // base_channels x (hival + 1)
    std::uint32_t base_channels = 0;
};

// Samples per pixel of an image's data (1 for an Indexed image) and its palette.
struct ColourInfo {
    std::uint32_t channels = 0;
    std::optional<Palette> palette;
    // Gray or RGB samples under an ICC profile that is not sRGB-like: the profile, to convert
    // the samples through before the space is replaced; one for all images that share it.
    std::shared_ptr<const ColourProfile> icc_profile = nullptr;
};

// Channel count of the dictionary's /ColorSpace (one reference followed).
Result<std::uint32_t> resolve_colour_space(QPDFObjectHandle dictionary, QPDF& document);
// The same for a colour-space object standing alone (an Indexed base).
Result<std::uint32_t> colour_space_channels(QPDFObjectHandle colour_space, QPDF& document);
Result<ColourInfo> image_colour_info(QPDFObjectHandle image_dictionary, QPDF& document);

// True when the image's samples are Lab values, directly or through an Indexed base:
// re-encoding them as RGB would shift every colour.
bool uses_lab_colour_space(QPDFObjectHandle image_dictionary);

// Settles the ICC profile of an ICCBased space (or Indexed base) of gray or RGB samples:
// nothing for an sRGB-like one, a palette converted in place or the profile kept in the info
// for another, a failure for one that cannot be read (the image is then kept as it is).
// CMYK profiles are left as they are. Each profile stream is read and opened once per cache,
// however many images share it.
using ProfileCache =
    std::map<std::pair<QPDFObjGen, std::uint32_t>, std::shared_ptr<const ColourProfile>>;
Status apply_icc_profile(QPDFObjectHandle image_dictionary, QPDF& document, ColourInfo& info,
                         ProfileCache& cache);

}  // namespace velloma
