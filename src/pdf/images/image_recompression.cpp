/*
 * Recompresses image XObjects as JPEG when that makes them smaller. is_recompress_candidate picks
 * the image streams worth trying. read_image_job copies out of QPDF everything the later steps
 * need (filter or filter chain, dimensions, predictor, colour info, stored bytes) and refuses
 * images whose Decode array, colour-key mask, Lab space or JPX soft mask would be lost.
 * decode_job_pixels and reencode_image work on that job alone: they decode, resize, optionally
 * turn gray and encode. replace_image then writes the JPEG and a DeviceGray or DeviceRGB
 * dictionary back, and recompress_image runs these steps in order.
 */
#include "pdf/images/image_recompression.h"

#include <cmath>
#include <cstring>

#include <qpdf/Buffer.hh>

#include <fmt/format.h>

#include "pdf/content/stream_reads.h"
#include "pdf/images/codecs/image_codecs.h"
#include "pdf/images/colour_profiles.h"
#include "pdf/images/stream_filters.h"

namespace velloma {
namespace {

// Only a direct integer counts. A reference is not resolved; like a missing or non-integer value,
// it gives no value.
std::optional<long long> stored_integer(QPDFObjectHandle dictionary, const char* key) {
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isIndirect() || !value.isInteger())
        return std::nullopt;
    return value.getIntValue();
}

// A missing value becomes 0, which read_image_job carries along and decode_job_pixels later
// refuses as no dimensions.
std::uint32_t stored_dimension(QPDFObjectHandle dictionary, const char* key) {
    const auto value = stored_integer(dictionary, key);
    return value ? static_cast<std::uint32_t>(static_cast<unsigned long long>(*value)) : 0;
}

// Names are compared as image_filter_name gives them, without the slash; these three are the ones
// with a decoder here.
bool is_decode_filter(const std::string& name) {
    return name == "DCTDecode" || name == "JPXDecode" || name == "FlateDecode";
}

// The default Decode maps every sample to itself: [0 1 ...] per channel, [0 2^bpc-1] for an
// Indexed image. Anything else would be lost when the entry is dropped.
bool has_default_decode(QPDFObjectHandle dictionary, const std::optional<ColourInfo>& colour) {
    if (!dictionary.hasKey("/Decode"))
        return true;
    QPDFObjectHandle decode = dictionary.getKey("/Decode");
    if (!decode.isArray())
        return false;
    std::vector<double> values;
    for (QPDFObjectHandle item : decode.aitems()) {
        // A reference or non-number entry cannot be compared without resolving it, so the array
        // counts as non-default.
        if (item.isIndirect() || !item.isNumber())
            return false;
        values.push_back(item.getNumericValue());
    }
    // For an Indexed image the only default is [0 2^bpc-1], with bpc defaulting to 8, so 8 bits
    // need exactly [0 255]. Depths outside 1 to 16 are refused, which also keeps the shift in
    // range.
    if (colour && colour->palette) {
        const long long bpc = stored_integer(dictionary, "/BitsPerComponent").value_or(8);
        if (bpc < 1 || bpc > 16)
            return false;
        return values.size() == 2 && values[0] == 0 && values[1] == double((1 << bpc) - 1);
    }
    // Otherwise every channel needs the pair 0 1, and when the channel count is known there must
    // be exactly one pair per channel. [0 1 0 1 0 1] passes for RGB; [1 0] inverts gray and fails.
    if (values.empty() || values.size() % 2 != 0)
        return false;
    if (colour && values.size() != 2 * colour->channels)
        return false;
    for (std::size_t i = 0; i < values.size(); i += 2)
        if (values[i] != 0 || values[i + 1] != 1)
            return false;
    return true;
}

// Each refusal guards something the JPEG replacement cannot carry. The Decode mapping is removed.
// A colour-key Mask array picks exact sample values that lossy samples no longer hit. Lab values
// would be re-read as RGB. A JPX image with a nonzero /SMaskInData holds a soft mask the new
// stream would lose.
Status check_keepable(QPDFObjectHandle dictionary, const std::string& filter,
                      const std::optional<ColourInfo>& colour) {
    if (!has_default_decode(dictionary, colour))
        return fail("Image has a non-default Decode array");
    if (dictionary.getKey("/Mask").isArray())
        return fail("Image has a colour-key Mask");
    if (uses_lab_colour_space(dictionary))
        return fail("Lab colour space kept as it is");
    if (filter == "JPXDecode") {
        QPDFObjectHandle in_data = dictionary.getKey("/SMaskInData");
        if (in_data.isNumber() && in_data.getNumericValue() != 0)
            return fail("JPEG 2000 image carries its own soft mask");
    }
    return {};
}

// The bytes of samples an image's pixels take.
std::uint64_t sample_need(const ImageJob& job) {
    // Without colour info four channels are assumed, the most decode_flate_image accepts. Samples
    // above 8 bits take two bytes.
    const std::uint64_t channels = job.colour ? job.colour->channels : 4;
    const std::uint64_t sample_bytes = job.flate.bits_per_component > 8 ? 2 : 1;
    return pixel_bytes(job.width, job.height, static_cast<std::uint32_t>(channels * sample_bytes));
}

// The samples and the PNG filter bytes of the predictor's own rows.
std::uint64_t inflation_need(const ImageJob& job) {
    const std::uint64_t samples = sample_need(job);
    std::uint64_t rows = job.height;
    // PNG predictors (10 and up) store one type byte per row, so one byte is added for each row of
    // row_bytes plus a spare; otherwise the height is added as slack. For 100 x 100 RGB, 30000
    // sample bytes in 300-byte rows give 101 rows and a need of 30101.
    if (job.flate.predictor >= 10)
        if (const auto geometry = predictor_rows(job.flate.geometry))
            rows = samples / geometry->row_bytes + 1;
    // Saturates rather than wrapping.
    return samples > UINT64_MAX - rows ? UINT64_MAX : samples + rows;
}

// The need with a margin for harmless trailing data, the margin going no further than the
// decoders' pixel limit.
std::size_t inflation_bound(std::uint64_t need) {
    // Above half of SIZE_MAX the margin sum could overflow, so the bound is left at its largest
    // value.
    if (need > SIZE_MAX / 2)
        return SIZE_MAX;
    // For a need of 1000000 bytes the margin is 1000000 + 125000 + 65536 = 1190536. It is cut down
    // to decode_pixel_limit but never below the need itself.
    const std::uint64_t margin = need + need / 8 + 64 * 1024;
    return static_cast<std::size_t>(std::max(need, std::min(margin, decode_pixel_limit)));
}

Result<PixelImage> decode_stored(const std::string& filter, std::vector<std::uint8_t> data,
                                 const ImageJob& job, bool straight_to_gray) {
    if (filter == "DCTDecode") {
        // Only data that start with the JPEG start-of-image marker go to the JPEG decoder, with
        // the gray shortcut and ColorTransform; decode_image has to recognise anything else stored
        // under DCTDecode.
        const bool jpeg = data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
        auto image =
            jpeg ? decode_jpeg(data, JpegDecodeOptions{straight_to_gray, job.color_transform})
                 : decode_image(data);
        if (!image)
            return fail("JPEG decode failed: " + image.error());
        return image;
    }
    if (filter == "JPXDecode") {
        auto image = decode_jpx_detailed(data, JpxDecodeOptions{job.jpx_cmyk});
        if (!image) {
            // The error's stage tells a failure inside the JPEG 2000 decoder apart from one
            // converting its output to pixels.
            const bool decoding = image.error().stage == JpxError::Stage::decode;
            return fail(
                (decoding ? "JPEG 2000 decode failed: " : "JPEG 2000 -> pixel image failed: ") +
                image.error().message);
        }
        return std::move(*image);
    }
    // Everything else arrives here as raw samples, including a chain that ends in a non-lossy
    // filter.
    return decode_flate_image(std::move(data), job.width, job.height, job.flate, job.colour);
}

// The parameters of the filter at `index` of the chain: the array's element, or for the
// first filter a lone dictionary.
QPDFObjectHandle filter_parms(QPDFObjectHandle dictionary, int index) {
    // An indirect /DecodeParms is not resolved: it is taken as the first filter's lone value, and
    // every later filter gets null. An array shorter than the chain also gives null.
    QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
    if (!parms.isIndirect() && parms.isArray())
        return parms.getArrayNItems() > index ? parms.getArrayItem(index)
                                              : QPDFObjectHandle::newNull();
    return index == 0 ? parms : QPDFObjectHandle::newNull();
}

std::optional<bool> dct_color_transform(QPDFObjectHandle dictionary, int index) {
    QPDFObjectHandle parms = filter_parms(dictionary, index);
    if (parms.isIndirect() || !parms.isDictionary())
        return std::nullopt;
    // Only 0 and 1 are meaningful. Any other value, or no parameter dictionary, gives no value and
    // leaves the choice to the decoder.
    const auto value = stored_integer(parms, "/ColorTransform");
    if (!value || (*value != 0 && *value != 1))
        return std::nullopt;
    return *value == 1;
}

bool is_lossy_decoder(const std::string& name) {
    return name == "DCTDecode" || name == "JPXDecode";
}

// A /Filter array of more than one name: the decoder is DCT or JPX when the chain ends in
// one, raw samples otherwise, and the filters before it are left to QPDF. Anything that is
// not a plain chain of names, or a lossy filter before the end, is refused.
Status read_filter_chain(QPDFObjectHandle dictionary, ImageJob& job) {
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    // A single filter, even one in an array, goes through the plain path, and the job is left
    // unchanged.
    if (filter.isIndirect() || !filter.isArray() || filter.getArrayNItems() < 2)
        return {};
    std::vector<std::string> names;
    for (QPDFObjectHandle item : filter.aitems()) {
        if (item.isIndirect() || !item.isName())
            return fail("Filter chain holds something other than a filter name");
        names.push_back(pdf_name_text(item.getName()));
    }
    const bool ends_lossy = is_lossy_decoder(names.back());
    // When the chain ends in DCT or JPX, that filter becomes the job's decoder and only the
    // filters before it are decoded generically; otherwise all of them are.
    const std::size_t generic = ends_lossy ? names.size() - 1 : names.size();
    std::string filters, parms;
    for (std::size_t i = 0; i < generic; ++i) {
        if (is_lossy_decoder(names[i]))
            return fail("Unsupported filter chain: " + names[i] + " before the last filter");
        // Each generic filter and its parameters are written back as PDF text, so the chain can be
        // decoded later without the document. For [/ASCIIHexDecode /FlateDecode] with no
        // parameters the text is << /Filter [ /ASCIIHexDecode /FlateDecode ] /DecodeParms [ null
        // null ] >>, and the job's filter becomes FlateDecode.
        filters += " " + filter.getArrayItem(static_cast<int>(i)).unparse();
        QPDFObjectHandle p = filter_parms(dictionary, static_cast<int>(i));
        parms += " " + (p.isDictionary() ? p.unparseResolved() : std::string("null"));
    }
    job.chain = "<< /Filter [" + filters + " ] /DecodeParms [" + parms + " ] >>";
    job.filter = ends_lossy ? names.back() : "FlateDecode";
    // ColorTransform belongs to the last filter, so it is read again at the last index.
    job.color_transform = dct_color_transform(dictionary, static_cast<int>(names.size() - 1));
    // flate_parameters read the first filter's predictor, and the chain decoding already applies
    // it; left set here, the predictor would be undone a second time.
    job.flate.predictor = 1;  // predictors belong to the chain's filters
    return {};
}

std::string size_mismatch(std::uint32_t w, std::uint32_t h, const ImageJob& job) {
    return fmt::format("Image data are {} x {}, the dictionary says {} x {}", w, h, job.width,
                       job.height);
}

// Checks what a DCT or JPX header declares against the dictionary and the colour space, and
// settles how JPX components are read.
Status check_lossy_header(ImageJob& job, std::span<const std::uint8_t> encoded) {
    // Runs before any pixels are allocated, so an image whose coded size or components disagree is
    // refused cheaply.
    const bool dct = job.filter == "DCTDecode";
    const bool jpeg = dct && encoded.size() >= 3 && encoded[0] == 0xFF && encoded[1] == 0xD8 &&
                      encoded[2] == 0xFF;
    if (dct && !jpeg) {
        // Other formats are decoded whole, so their size counts before that.
        auto read = read_image_header(encoded);
        if (!read)
            return fail("JPEG decode failed: " + read.error());
        if (read->width != job.width || read->height != job.height)
            return fail(size_mismatch(read->width, read->height, job));
        job.header = *read;
        return {};
    }
    ImageHeader header;
    if (jpeg) {
        auto read = read_jpeg_header(encoded);
        if (!read)
            return fail("JPEG decode failed: " + read.error());
        header = *read;
    } else {
        auto read = read_jpx_header(encoded);
        if (!read)
            return fail("JPEG 2000 decode failed: " + read.error());
        header = *read;
        // JPX components are read as CMYK when the colour space has four channels; without a
        // colour space the file's own indication decides.
        job.jpx_cmyk = job.colour_channels ? *job.colour_channels == 4 : read->cmyk;
    }
    if (header.width != job.width || header.height != job.height)
        return fail(size_mismatch(header.width, header.height, job));
    // With no /ColorSpace there is no count to compare against.
    if (job.colour_channels) {
        const std::uint32_t n = *job.colour_channels;
        // JPX data may carry one alpha component beyond the colour space's.
        const bool fits = header.components == n || (!jpeg && header.components == n + 1 && n != 4);
        if (!fits)
            return fail(
                fmt::format("Colour space has {} components, the data {}", n, header.components));
    }
    job.header = header;
    return {};
}

std::uint32_t scaled_dimension(std::uint32_t size, double scale) {
    // Rounded to the nearest pixel. Zero, negative and NaN results give 0, which the caller takes
    // as no resize, and values past 32 bits saturate. A size of 1000 at scale 0.5 gives 500; a
    // size of 1 at scale 0.4 gives 0.
    const double v = std::round(double(size) * scale);
    if (!(v > 0))
        return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

}  // namespace

// An image stream qualifies when its direct /Subtype is /Image, its direct BitsPerComponent is 8
// or more, its direct Width and Height are at least 4 each, and its filter has a decoder here. The
// given id is returned unchanged.
std::optional<QPDFObjGen> is_recompress_candidate(QPDFObjGen id, QPDFObjectHandle object) {
    if (!object.isStream())
        return std::nullopt;
    QPDFObjectHandle dictionary = object.getDict();
    QPDFObjectHandle subtype = dictionary.getKey("/Subtype");
    if (subtype.isIndirect() || !subtype.isName() || subtype.getName() != "/Image")
        return std::nullopt;
    const auto bpc = stored_integer(dictionary, "/BitsPerComponent");
    if (!bpc || *bpc < 8)
        return std::nullopt;
    const auto width = stored_integer(dictionary, "/Width");
    const auto height = stored_integer(dictionary, "/Height");
    if (!width || !height || *width < 4 || *height < 4)
        return std::nullopt;
    if (!is_decode_filter(image_filter_name(dictionary)))
        return std::nullopt;
    return id;
}

Result<ImageJob> read_image_job(QPDFObjectHandle stream, std::optional<ColourInfo> colour) {
    QPDFObjectHandle dictionary = stream.getDict();
    ImageJob job;
    job.filter = image_filter_name(dictionary);
    if (!is_decode_filter(job.filter))
        return fail("Unsupported filter: " + job.filter);
    // Dimensions, Flate parameters and ColorTransform are first read as for a single filter. A
    // filter chain below may replace the filter, the ColorTransform and the predictor.
    job.width = stored_dimension(dictionary, "/Width");
    job.height = stored_dimension(dictionary, "/Height");
    job.flate = flate_parameters(dictionary);
    job.color_transform = dct_color_transform(dictionary, 0);
    job.colour = colour;
    if (auto chain = read_filter_chain(dictionary, job); !chain)
        return fail(chain.error());
    if (auto keep = check_keepable(dictionary, job.filter, colour); !keep)
        return fail(keep.error());
    if (is_lossy_decoder(job.filter)) {
        // JPEG data hold gray, RGB or CMYK samples and nothing else: under a Separation,
        // DeviceN or Indexed space, or one of another channel count, they mean other colours.
        QPDFObjectHandle space = dictionary.getKey("/ColorSpace");
        // A missing key reads as null, and then the data's own components stand unchecked. Any
        // given space must have resolved to colour info without a palette; its channel count is
        // later held against the header's components.
        if (space.isIndirect() || !space.isNull()) {
            if (!colour || colour->palette)
                return fail("Colour space kept for JPEG and JPEG 2000 data");
            job.colour_channels = colour->channels;
        }
    } else if (job.width != 0 && job.height != 0 && sample_need(job) > decode_pixel_limit) {
        return fail(fmt::format("Image of {} x {} needs more than {} bytes of samples", job.width,
                                job.height, decode_pixel_limit));
    }
    // The stored bytes are copied out so that the later steps need no QPDF object.
    auto raw = stream.getRawStreamData();
    job.stored.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
    // With a chain, the lossy data only appear after decoding, so decode_job_pixels checks their
    // header instead.
    if (is_lossy_decoder(job.filter) && job.chain.empty())
        if (auto header = check_lossy_header(job, job.stored); !header)
            return fail(header.error());
    return job;
}

// Judges an RGB image gray from every step-th pixel, where step is a 256th of the pixels and at
// least 1, so at most 511 pixels are sampled. One pixel with two channels strong apart settles it
// as colour at once. Otherwise at least 95 percent of the samples need both r-g and g-b below the
// threshold (6 for 8-bit, 1281 for 16-bit): 285 grayish samples of 300 pass. The layout needs at
// least three channels.
bool looks_gray(const PixelImage& image) {
    const bool wide = layout_is_16bit(image.layout);
    const std::uint32_t channels = layout_channels(image.layout);
    const std::uint64_t n = std::uint64_t{image.width} * image.height;
    const std::uint64_t step = std::max<std::uint64_t>(1, n / 256);
    const std::uint32_t threshold = wide ? 1281 : 6;
    // A sample this far from gray is colour shown on purpose (lettering, a highlight); a
    // scanner's colour noise on a gray page stays well below it (a real scanned page reaches
    // 38).
    const std::uint32_t strong = wide ? strong_colour_8bit * 257 : strong_colour_8bit;
    const auto sample = [&](std::uint64_t pixel, std::uint32_t c) -> std::uint32_t {
        const std::uint64_t index = pixel * channels + c;
        if (!wide)
            return image.data[index];
        std::uint16_t v;
        std::memcpy(&v, image.data.data() + index * 2, 2);
        return v;
    };
    std::uint32_t samples = 0, grayish = 0;
    for (std::uint64_t p = 0; p < n; p += step) {
        ++samples;
        const std::uint32_t r = sample(p, 0), g = sample(p, 1), b = sample(p, 2);
        const std::uint32_t rg = r > g ? r - g : g - r, gb = g > b ? g - b : b - g;
        const std::uint32_t rb = r > b ? r - b : b - r;
        if (rg >= strong || gb >= strong || rb >= strong)
            return false;
        if (rg < threshold && gb < threshold)
            ++grayish;
    }
    return samples > 0 && float(grayish) / float(samples) >= 0.95f;
}

Result<PixelImage> decode_job_pixels(ImageJob& job, bool straight_to_gray) {
    std::vector<std::uint8_t> data;
    // Samples come from one of three sources: a filter chain decoded by decode_with_filters, a
    // single Flate stream inflated here, or DCT and JPX bytes handed on as stored.
    if (!job.chain.empty()) {
        const bool lossy = is_lossy_decoder(job.filter);
        // Encoded data are smaller than the pixels the decoders accept; samples are bounded
        // like inflated ones.
        const std::uint64_t bound = lossy || job.width == 0 || job.height == 0
                                        ? decode_pixel_limit
                                        : inflation_bound(sample_need(job));
        auto decoded = decode_with_filters(job.stored, job.chain, bound);
        if (!decoded)
            return fail("Filter chain decode failed: " + decoded.error());
        data = std::move(*decoded);
        // The stored bytes are released once they are decoded; reencode_image took their length
        // beforehand.
        job.stored = {};
        if (lossy && !data.empty() && job.width != 0 && job.height != 0)
            if (auto header = check_lossy_header(job, data); !header)
                return fail(header.error());
    } else if (job.filter == "FlateDecode") {
        const bool sized = job.width != 0 && job.height != 0;
        const std::uint64_t need = sized ? inflation_need(job) : 0;
        // With known dimensions, inflation stops at the bound, and the need is passed along when
        // it is below the pixel limit. Without dimensions a 16 MiB cap applies.
        auto inflated = sized ? inflate_stream(job.stored, inflation_bound(need),
                                               need < decode_pixel_limit ? need : 0)
                              : inflate_stream(job.stored, 16 << 20);
        // An unsized stream that only hit the cap is not reported as a Flate failure. It becomes
        // one nonzero byte, so the caller sees the No dimensions failure below.
        if (!inflated && !(sized == false && inflated.error().ends_with(inflate_limit_text)))
            return fail("Flate decompress failed: " + inflated.error());
        data = inflated ? std::move(*inflated) : std::vector<std::uint8_t>{1};
        job.stored = {};
    } else {
        data = std::move(job.stored);
    }
    // Emptiness is tested before the dimensions, so an empty stream without a size reports Empty
    // stream.
    if (data.empty())
        return fail("Empty stream");
    if (job.width == 0 || job.height == 0)
        return fail("No dimensions");

    // Samples under a profile are converted as they are; the gray shortcut would skip that.
    const std::shared_ptr<const ColourProfile> profile =
        job.colour ? job.colour->icc_profile : nullptr;
    auto decoded = decode_stored(job.filter, std::move(data), job, straight_to_gray && !profile);
    if (!decoded)
        return fail(decoded.error());
    PixelImage image = std::move(*decoded);
    // The page draws the dictionary's size; pixels of another size would be another picture.
    if (image.width != job.width || image.height != job.height)
        return fail(size_mismatch(image.width, image.height, job));
    // DeviceGray and DeviceRGB replace the space: the colours must be sGray's and sRGB's.
    if (profile)
        if (auto converted = profile->convert(image); !converted)
            return fail(converted.error());
    return image;
}

Result<ReencodedImage> reencode_image(ImageJob job, const RecompressOptions& options) {
    // Taken before decoding, because decoding releases the stored bytes.
    const std::size_t stored_length = job.stored.size();
    auto decoded = decode_job_pixels(job, options.force_grayscale);
    if (!decoded)
        return fail(decoded.error());
    PixelImage image = std::move(*decoded);

    // Below 72 dpi both dimensions are scaled by dpi / 72 with Lanczos-3. When either one comes
    // out 0, the image keeps its size.
    if (options.dpi < 72) {
        const double scale = options.dpi / 72;
        const std::uint32_t w = scaled_dimension(job.width, scale);
        const std::uint32_t h = scaled_dimension(job.height, scale);
        if (w != 0 && h != 0) {
            auto resized = resize_lanczos3(image, w, h);
            if (!resized)
                return fail("Resize failed: " + resized.error());
            image = std::move(*resized);
        }
    }
    // Nothing between here and the length test can fail for an encodable size, so a stored
    // length below any possible JPEG answers now.
    if (image.width <= 65500 && image.height <= 65500 &&
        stored_length <= jpeg_length_floor(image.width, image.height))
        return fail(not_smaller_text);

    // Forced gray wins. Automatic gray takes gray layouts as they are, and RGB ones only when
    // looks_gray agrees; other layouts stay in colour.
    bool gray = false;
    if (options.force_grayscale) {
        gray = true;
    } else if (options.auto_grayscale) {
        const PixelLayout l = image.layout;
        if (l == PixelLayout::Gray8 || l == PixelLayout::Gray16)
            gray = true;
        else if ((l == PixelLayout::Rgb8 || l == PixelLayout::Rgb16) && looks_gray(image))
            gray = true;
    }
    // Once gray is chosen, a Gray16 image is converted to 8 bits too.
    if (gray && image.layout != PixelLayout::Gray8)
        image = to_gray8(image);

    // The stored length is passed as a limit. A JPEG that would not come out smaller is reported
    // with the same text as the early test.
    auto jpeg = encode_jpeg(image, options.quality, stored_length);
    if (!jpeg) {
        if (jpeg.error() == jpeg_too_large_text)
            return fail(not_smaller_text);
        return fail("JPEG encode failed: " + jpeg.error());
    }
    // one_component follows the final layout, so a gray source is written as DeviceGray even
    // without a gray decision. The gray flag reports only the decision made here.
    return ReencodedImage{std::move(*jpeg), image.width, image.height,
                          layout_is_gray_family(image.layout), gray};
}

// Writes the JPEG over the stream and rewrites the dictionary to match: DCTDecode, the new size, 8
// bits and DeviceGray or DeviceRGB. DecodeParms, Predictor and Decode are removed; check_keepable
// allowed only a default Decode. Other keys, such as /SMask, stay.
void replace_image(QPDFObjectHandle stream, const ReencodedImage& image) {
    QPDFObjectHandle dictionary = stream.getDict();
    // A shallow copy of the dictionary and the old raw data are kept so that a throw partway
    // leaves the stream as it was.
    QPDFObjectHandle old_dictionary = dictionary.shallowCopy();
    const std::shared_ptr<Buffer> old_data = stream.getRawStreamData();
    try {
        auto data = std::make_shared<Buffer>(image.jpeg.size());
        std::memcpy(data->getBuffer(), image.jpeg.data(), image.jpeg.size());
        stream.replaceStreamData(data, QPDFObjectHandle::newName("/DCTDecode"),
                                 QPDFObjectHandle::newNull());
        dictionary.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
        dictionary.replaceKey(
            "/Length", QPDFObjectHandle::newInteger(static_cast<long long>(image.jpeg.size())));
        dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
        dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
        dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        dictionary.replaceKey(
            "/ColorSpace",
            QPDFObjectHandle::newName(image.one_component ? "/DeviceGray" : "/DeviceRGB"));
        // Parameters of the old filters would otherwise be applied to the JPEG.
        dictionary.removeKey("/DecodeParms");
        dictionary.removeKey("/Predictor");
        dictionary.removeKey("/Decode");
    } catch (...) {
        // Put the image back as it was before passing the failure on.
        stream.replaceStreamData(old_data, old_dictionary.getKey("/Filter"),
                                 old_dictionary.getKey("/DecodeParms"));
        stream.replaceDict(old_dictionary);
        throw;
    }
}

// Runs read, re-encode and replace in order. Any failure returns before replace_image, so a
// refused image is left untouched. The result is true when the image was turned gray.
Result<bool> recompress_image(QPDFObjectHandle stream, const RecompressOptions& options,
                              std::optional<ColourInfo> colour) {
    auto job = read_image_job(stream, std::move(colour));
    if (!job)
        return fail(job.error());
    auto image = reencode_image(std::move(*job), options);
    if (!image)
        return fail(image.error());
    replace_image(stream, *image);
    return image->gray;
}

// Counts 8 bytes per pixel plus the stored bytes, and the sum saturates. The size comes from the
// lossy header when one was read, else from the dictionary.
std::uint64_t work_memory_estimate(const ImageJob& job) {
    const std::uint32_t w = job.header ? job.header->width : job.width;
    const std::uint32_t h = job.header ? job.header->height : job.height;
    const std::uint64_t pixels = pixel_bytes(w, h, 8);
    const std::uint64_t stored = job.stored.size();
    return pixels > UINT64_MAX - stored ? UINT64_MAX : pixels + stored;
}

}  // namespace velloma
