#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "pdf/compress/colour_spaces.h"
#include "pdf/compress/flate_image.h"

namespace velloma {

inline constexpr const char* not_smaller_text = "Recompressed image not smaller";

// The object's id when it is an image worth trying: a stream, /Subtype /Image, 8 or more
// bits per component, at least 4 x 4, first filter DCT, JPX or Flate (values as stored).
std::optional<QPDFObjGen> is_recompress_candidate(QPDFObjGen id, QPDFObjectHandle object);

struct RecompressOptions {
    std::uint8_t quality = 60;
    double dpi = 150;
    bool force_grayscale = false;
    bool auto_grayscale = true;
};

// Everything the re-encoding needs of one image stream, copied out on the job thread (QPDF
// is not thread-safe) so the work itself can run anywhere.
struct ImageJob {
    std::string filter;
    std::vector<std::uint8_t> stored;     // the data as they stand in the file
    std::uint32_t width = 0, height = 0;  // 0: absent or not an integer
    FlateParameters flate;
    std::optional<ColourInfo> colour;
    std::optional<bool> color_transform;  // DCT: /ColorTransform of the parameters
};

struct ReencodedImage {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t width = 0, height = 0;
    bool one_component = false;
    bool gray = false;  // went through the grayscale conversion
};

// Reads the stream; fails for filters we cannot decode and for images that re-encoding
// would spoil (non-default /Decode, colour-key /Mask, Lab, JPEG 2000 with its own alpha).
Result<ImageJob> read_image_job(QPDFObjectHandle stream, std::optional<ColourInfo> colour);

// Decode, downscale below 72 DPI, gray decision, JPEG encode; fails when not smaller.
Result<ReencodedImage> reencode_image(ImageJob job, const RecompressOptions& options);

// Puts the JPEG in place of the stream's data and rewrites the image entries.
void replace_image(QPDFObjectHandle stream, const ReencodedImage& image);

// The three steps in one call: the gray flag, or the error (the stream then is untouched).
Result<bool> recompress_image(QPDFObjectHandle stream, const RecompressOptions& options,
                              std::optional<ColourInfo> colour);

// Bytes one image's work may hold at its peak, from its dictionary, for bounding the work
// in flight.
std::uint64_t work_memory_estimate(QPDFObjectHandle stream);

// The automatic gray test over at most 511 sampled pixels of an 8- or 16-bit RGB image.
bool looks_gray(const PixelImage& image);

}  // namespace velloma
