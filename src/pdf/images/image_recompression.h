#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "pdf/images/codecs/image_codecs.h"
#include "pdf/images/colour_spaces.h"
#include "pdf/images/flate_image.h"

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
    // The decoder: DCTDecode, JPXDecode, or FlateDecode for raw samples.
    std::string filter;
    // When not empty, the stored data first pass through these generic filters, given as a
    // dictionary in PDF syntax (/Filter and /DecodeParms): the rest of a filter chain.
    std::string chain;
    std::vector<std::uint8_t> stored;     // the data as they stand in the file
    std::uint32_t width = 0, height = 0;  // 0: absent or not an integer
    FlateParameters flate;
    std::optional<ColourInfo> colour;
    std::optional<bool> color_transform;  // DCT: /ColorTransform of the parameters
    // DCT and JPX: the channels the image's colour space gives the samples, when it has one.
    std::optional<std::uint32_t> colour_channels;
    bool jpx_cmyk = false;  // JPX: four components are inks
    // DCT and JPX: the size the data's own header declares, when read before decoding.
    std::optional<ImageHeader> header;
};

struct ReencodedImage {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t width = 0, height = 0;
    bool one_component = false;
    bool gray = false;  // went through the grayscale conversion
};

// Reads the stream; fails for filters we cannot decode and for images that re-encoding
// would spoil (non-default /Decode, colour-key /Mask, Lab, JPEG 2000 with its own alpha, JPEG
// or JPEG 2000 data under a colour space they cannot carry, data whose header disagrees with
// the dictionary's size).
Result<ImageJob> read_image_job(QPDFObjectHandle stream, std::optional<ColourInfo> colour);

// The pixels the page shows, decoded at the dictionary's size, under sRGB or sGray when the
// colour information holds a profile; `straight_to_gray` lets a JPEG decode to gray at once.
// The job's data are used up.
Result<PixelImage> decode_job_pixels(ImageJob& job, bool straight_to_gray);

// Decode, downscale below 72 DPI, gray decision, JPEG encode; fails when not smaller.
Result<ReencodedImage> reencode_image(ImageJob job, const RecompressOptions& options);

// Puts the JPEG in place of the stream's data and rewrites the image entries.
void replace_image(QPDFObjectHandle stream, const ReencodedImage& image);

// The three steps in one call: the gray flag, or the error (the stream then is untouched).
Result<bool> recompress_image(QPDFObjectHandle stream, const RecompressOptions& options,
                              std::optional<ColourInfo> colour);

// Bytes one image's work may hold at its peak, for bounding the work in flight: from the
// data's own header where one was read, else from the dictionary.
std::uint64_t work_memory_estimate(const ImageJob& job);

// The automatic gray test over at most 511 sampled pixels of an 8- or 16-bit RGB image: 95 %
// of them near gray, and none strongly coloured (two channels strong_colour_8bit or more
// apart, scaled for 16 bits).
inline constexpr std::uint32_t strong_colour_8bit = 64;
bool looks_gray(const PixelImage& image);

}  // namespace velloma
