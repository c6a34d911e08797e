#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "pdf/content/predictor.h"
#include "pdf/images/codecs/pixel_image.h"
#include "pdf/images/colour_spaces.h"

namespace velloma {

// What the Flate path reads of an image dictionary, taken on the job thread so the decoding
// itself never touches QPDF.
struct FlateParameters {
    std::int32_t bits_per_component = 8;
    std::int64_t predictor = 1;
    PredictorGeometry geometry;
};
FlateParameters flate_parameters(QPDFObjectHandle image_dictionary);

// Undoes a TIFF (2) or PNG (3 and above) predictor in place, with the rows the parameters
// describe. Errors are the predictor's own texts.
Status undo_predictor(std::vector<std::uint8_t>& data, std::int64_t predictor,
                      const PredictorGeometry& geometry);

// Single-precision CMYK to RGB, truncated; see flate_image.cpp.
void cmyk_to_rgb(const std::uint8_t cmyk[4], std::uint8_t rgb[3]);

// Inflated samples of a width x height image into 8-bit gray or RGB. Takes the data by
// value: the predictor and, where possible, the pixels reuse its buffer.
Result<PixelImage> decode_flate_image(std::vector<std::uint8_t> inflated, std::uint32_t width,
                                      std::uint32_t height, const FlateParameters& parameters,
                                      const std::optional<ColourInfo>& colour);

}  // namespace velloma
