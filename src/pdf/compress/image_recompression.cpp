/*
 * Recompresses PDF image streams as JPEG. is_recompress_candidate screens objects by their stored
 * dictionary values. read_image_job refuses images whose meaning a re-encode would change, then
 * copies the stored bytes and parameters out of QPDF into an ImageJob. reencode_image works only
 * on that job: it inflates Flate data, decodes, downscales, decides on gray and encodes, failing
 * with not_smaller_text when the result would not be smaller. replace_image writes the JPEG back
 * and restores the stream if rewriting throws; recompress_image runs these three in that order.
 */
#include "pdf/compress/image_recompression.h"

#include <cmath>
#include <cstring>

#include <qpdf/Buffer.hh>

#include <fmt/format.h>

#include "pdf/compress/image_codecs.h"
#include "pdf/compress/stream_filters.h"

namespace velloma {
namespace {

// Only a direct integer counts; an indirect reference or any other type gives nullopt, so values
// are never resolved through other objects.
std::optional<long long> stored_integer(QPDFObjectHandle dictionary, const char* key) {
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isIndirect() || !value.isInteger())
        return std::nullopt;
    return value.getIntValue();
}

// Missing or non-integer gives 0, which reencode_image reports as "No dimensions".
std::uint32_t stored_dimension(QPDFObjectHandle dictionary, const char* key) {
    const auto value = stored_integer(dictionary, key);
    return value ? static_cast<std::uint32_t>(static_cast<unsigned long long>(*value)) : 0;
}

// The filters decode_stored can undo; any other first filter is refused.
bool is_decode_filter(const std::string& name) {
    return name == "DCTDecode" || name == "JPXDecode" || name == "FlateDecode";
}

// The default Decode maps every sample to itself: [0 1 ...] per channel, [0 2^bpc-1] for an
// Indexed image. Anything else would be lost when the entry is dropped.
bool has_default_decode(QPDFObjectHandle dictionary, const std::optional<ColourInfo>& colour) {
    // An absent entry is the default.
    if (!dictionary.hasKey("/Decode"))
        return true;
    QPDFObjectHandle decode = dictionary.getKey("/Decode");
    if (!decode.isArray())
        return false;
    std::vector<double> values;
    for (QPDFObjectHandle item : decode.aitems()) {
        if (item.isIndirect() || !item.isNumber())
            return false;
        values.push_back(item.getNumericValue());
    }
    // Indexed: 8 bits per component needs exactly [0 255], 4 bits needs [0 15]; without a stored
    // value, 8 is assumed.
    if (colour && colour->palette) {
        const long long bpc = stored_integer(dictionary, "/BitsPerComponent").value_or(8);
        // Bounds the shift so it stays inside int.
        if (bpc < 1 || bpc > 16)
            return false;
        return values.size() == 2 && values[0] == 0 && values[1] == double((1 << bpc) - 1);
    }
    if (values.empty() || values.size() % 2 != 0)
        return false;
    // With known colour info, the pairs must match the channels (RGB needs six numbers); without
    // it, any even count of 0/1 pairs passes.
    if (colour && values.size() != 2 * colour->channels)
        return false;
    for (std::size_t i = 0; i < values.size(); i += 2)
        if (values[i] != 0 || values[i + 1] != 1)
            return false;
    return true;
}

// Each image feature that a plain JPEG re-encode would drop or alter gives a named failure, and an
// empty Status means the image can be re-encoded.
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

// The samples and PNG filter bytes an image can use.
std::uint64_t inflation_need(const ImageJob& job) {
    // Unknown colour is assumed to have 4 channels, and the added height is one PNG filter byte
    // per row: 100 x 50 RGB at 8 bits needs 100*50*3 + 50 = 15050 bytes.
    const std::uint64_t channels = job.colour ? job.colour->channels : 4;
    const std::uint64_t sample_bytes = job.flate.bits_per_component > 8 ? 2 : 1;
    return pixel_bytes(job.width, job.height, static_cast<std::uint32_t>(channels * sample_bytes)) +
           job.height;
}

// The need with a margin for harmless trailing data.
std::size_t inflation_bound(std::uint64_t need) {
    // Halved SIZE_MAX keeps the margin from overflowing; 15050 gives 15050 + 1881 + 65536 = 82467.
    if (need > SIZE_MAX / 2)
        return SIZE_MAX;
    return static_cast<std::size_t>(need + need / 8 + 64 * 1024);
}

// DCT data that start with a JPEG signature go to decode_jpeg with the gray and ColorTransform
// options; other DCT data are sniffed by decode_image. JPX failures name the failing stage, and
// anything else is Flate, decoded with the job's parameters and colour.
Result<PixelImage> decode_stored(const std::string& filter, std::vector<std::uint8_t> data,
                                 const ImageJob& job, bool straight_to_gray) {
    if (filter == "DCTDecode") {
        const bool jpeg = data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
        auto image =
            jpeg ? decode_jpeg(data, JpegDecodeOptions{straight_to_gray, job.color_transform})
                 : decode_image(data);
        if (!image)
            return fail("JPEG decode failed: " + image.error());
        return image;
    }
    if (filter == "JPXDecode") {
        auto image = decode_jpx_detailed(data);
        if (!image) {
            const bool decoding = image.error().stage == JpxError::Stage::decode;
            return fail(
                (decoding ? "JPEG 2000 decode failed: " : "JPEG 2000 -> pixel image failed: ") +
                image.error().message);
        }
        return std::move(*image);
    }
    return decode_flate_image(std::move(data), job.width, job.height, job.flate, job.colour);
}

std::optional<bool> dct_color_transform(QPDFObjectHandle dictionary) {
    QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
    // An array of parameters is read through its first element, the one that belongs to the first
    // filter.
    if (!parms.isIndirect() && parms.isArray() && parms.getArrayNItems() > 0)
        parms = parms.getArrayItem(0);
    if (parms.isIndirect() || !parms.isDictionary())
        return std::nullopt;
    const auto value = stored_integer(parms, "/ColorTransform");
    // A missing value, or one other than 0 or 1, gives nullopt and leaves the choice to the
    // decoder.
    if (!value || (*value != 0 && *value != 1))
        return std::nullopt;
    return *value == 1;
}

std::uint32_t scaled_dimension(std::uint32_t size, double scale) {
    const double v = std::round(double(size) * scale);
    // A result of zero or less, or NaN, gives 0; large values clamp to the uint32 maximum. For
    // example, 1000 pixels at scale 50/72 gives round(694.4) = 694.
    if (!(v > 0))
        return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

}  // namespace

// Screens on stored values only: indirect or non-integer entries disqualify the object, as do bit
// depths below 8.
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
    // Refused images fail before their raw data are copied.
    if (auto keep = check_keepable(dictionary, job.filter, colour); !keep)
        return fail(keep.error());
    // Raw data are the bytes as stored, still under their filter.
    auto raw = stream.getRawStreamData();
    job.stored.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
    job.width = stored_dimension(dictionary, "/Width");
    job.height = stored_dimension(dictionary, "/Height");
    job.flate = flate_parameters(dictionary);
    job.color_transform = dct_color_transform(dictionary);
    job.colour = std::move(colour);
    return job;
}

// Takes every step-th pixel with step = n/256 (at least 1); 1000 pixels give step 3 and 334
// samples. A pixel counts as gray when R-G and G-B differ by less than 6 (8-bit) or 1281 (16-bit),
// and 16-bit samples are read in native byte order.
bool looks_gray(const PixelImage& image) {
    const bool wide = layout_is_16bit(image.layout);
    const std::uint32_t channels = layout_channels(image.layout);
    const std::uint64_t n = std::uint64_t{image.width} * image.height;
    const std::uint64_t step = std::max<std::uint64_t>(1, n / 256);
    const std::uint32_t threshold = wide ? 1281 : 6;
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
        if (rg < threshold && gb < threshold)
            ++grayish;
    }
    // At least 95 percent of the sampled pixels must be gray.
    return samples > 0 && float(grayish) / float(samples) >= 0.95f;
}

Result<ReencodedImage> reencode_image(ImageJob job, const RecompressOptions& options) {
    const std::size_t stored_length = job.stored.size();
    std::vector<std::uint8_t> data;
    if (job.filter == "FlateDecode") {
        // With both sides known, the inflate bound comes from the need, and the need is also
        // passed when it is below decode_pixel_limit; without them, a 16 MiB cap applies.
        const bool sized = job.width != 0 && job.height != 0;
        const std::uint64_t need = sized ? inflation_need(job) : 0;
        auto inflated = sized ? inflate_stream(job.stored, inflation_bound(need),
                                               need < decode_pixel_limit ? need : 0)
                              : inflate_stream(job.stored, 16 << 20);
        // An unsized stream that hit the cap is tolerated: its data become the single byte {1}, so
        // the "No dimensions" test below reports the failure instead of the inflate error.
        if (!inflated && !(sized == false && inflated.error().ends_with(inflate_limit_text)))
            return fail("Flate decompress failed: " + inflated.error());
        data = inflated ? std::move(*inflated) : std::vector<std::uint8_t>{1};
        // Drops the compressed copy before decoding to lower peak memory.
        job.stored = {};
    } else {
        data = std::move(job.stored);
    }
    if (data.empty())
        return fail("Empty stream");
    if (job.width == 0 || job.height == 0)
        return fail("No dimensions");

    auto decoded = decode_stored(job.filter, std::move(data), job, options.force_grayscale);
    if (!decoded)
        return fail(decoded.error());
    PixelImage image = std::move(*decoded);

    // Downscales only for a dpi below 72, with scale dpi/72: dpi 36 turns 1000 x 800 into 500 x
    // 400. If either side rounds to 0, the image keeps its size.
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

    // force_grayscale wins over auto. Auto takes gray layouts as they are and turns RGB gray only
    // when looks_gray agrees; every other layout stays in colour.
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
    if (gray && image.layout != PixelLayout::Gray8)
        image = to_gray8(image);

    // The stored length is the size to beat; the encoder's too-large failure is mapped to
    // not_smaller_text, so callers see a single message.
    auto jpeg = encode_jpeg(image, options.quality, stored_length);
    if (!jpeg) {
        if (jpeg.error() == jpeg_too_large_text)
            return fail(not_smaller_text);
        return fail("JPEG encode failed: " + jpeg.error());
    }
    // one_component follows the final layout, so a source that was already gray gets DeviceGray
    // even when gray is false.
    return ReencodedImage{std::move(*jpeg), image.width, image.height,
                          layout_is_gray_family(image.layout), gray};
}

void replace_image(QPDFObjectHandle stream, const ReencodedImage& image) {
    QPDFObjectHandle dictionary = stream.getDict();
    // Keeps the old dictionary and data so the catch block can restore the stream.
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
        // The new data are plain 8-bit DCT, so parameters and Decode for the old filter no longer
        // apply.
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

// Returns the gray flag; on failure the stream is untouched, because replace_image runs only after
// encoding succeeds.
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

// Eight bytes per pixel plus the stored length, with a negative length counted as 0: 1000 x 1000
// with length 200000 gives 8,200,000.
std::uint64_t work_memory_estimate(QPDFObjectHandle stream) {
    QPDFObjectHandle dictionary = stream.getDict();
    const auto length = stored_integer(dictionary, "/Length").value_or(0);
    const std::uint64_t pixels = pixel_bytes(stored_dimension(dictionary, "/Width"),
                                             stored_dimension(dictionary, "/Height"), 8);
    return pixels + static_cast<std::uint64_t>(std::max(length, 0LL));
}

}  // namespace velloma
