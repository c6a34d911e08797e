#include "pdf/raster/profiled_images.h"

#include <cstring>
#include <exception>
#include <set>

#include <qpdf/Buffer.hh>

#include "pdf/content/page_tree.h"
#include "pdf/content/stream_reads.h"
#include "pdf/images/codecs/image_codecs.h"
#include "pdf/images/colour_spaces.h"
#include "pdf/images/content_streams.h"
#include "pdf/images/image_recompression.h"
#include "pdf/images/stream_filters.h"

namespace velloma {
namespace {

bool is_image(QPDFObjectHandle dictionary) {
    QPDFObjectHandle subtype = dictionary.getKey("/Subtype");
    return !subtype.isIndirect() && subtype.isNameAndEquals("/Image");
}

// A mask with /Matte holds for its parent's colours as they are stored.
bool has_matted_mask(QPDFObjectHandle dictionary) {
    QPDFObjectHandle mask = dictionary.getKey("/SMask");
    return mask.isStream() && mask.getDict().hasKey("/Matte");
}

const char* device_space(std::uint32_t channels) {
    return channels == 1 ? "/DeviceGray" : "/DeviceRGB";
}

std::shared_ptr<Buffer> buffer_of(const std::vector<std::uint8_t>& bytes) {
    auto buffer = std::make_shared<Buffer>(bytes.size());
    if (!bytes.empty())
        std::memcpy(buffer->getBuffer(), bytes.data(), bytes.size());
    return buffer;
}

// The palette as converted: the indices stay, the space becomes the device one.
void replace_palette(QPDFObjectHandle dictionary, const Palette& palette) {
    const long long entries = static_cast<long long>(palette.bytes.size() / palette.base_channels);
    QPDFObjectHandle space = QPDFObjectHandle::newArray(
        {QPDFObjectHandle::newName("/Indexed"),
         QPDFObjectHandle::newName(device_space(palette.base_channels)),
         QPDFObjectHandle::newInteger(entries - 1),
         QPDFObjectHandle::newString(std::string(palette.bytes.begin(), palette.bytes.end()))});
    dictionary.replaceKey("/ColorSpace", space);
}

// Lossy data come back as a JPEG of this quality, far above what ultra writes: the copy
// stays about the input's size, and the drawn page looks the same.
constexpr std::uint8_t lossy_copy_quality = 95;

// Samples of 16 bits, which the image presets keep as they are: QPDF undoes their filters and
// predictor, and they go through the profile at their full depth.
Result<PixelImage> decode_wide_samples(QPDFObjectHandle stream, const ImageJob& job,
                                       const ColourInfo& info) {
    const std::uint64_t need = std::uint64_t{job.width} * job.height * info.channels * 2;
    if (need == 0 || need > decode_pixel_limit || info.palette || !info.icc_profile)
        return fail("16-bit samples not converted");
    std::vector<std::uint8_t> samples;
    samples.reserve(need);
    const StreamRead read = read_decoded_stream(stream, need, [&](auto piece) {
        samples.insert(samples.end(), piece.begin(), piece.end());
        return true;
    });
    if ((read != StreamRead::complete && read != StreamRead::too_long) || samples.size() < need)
        return fail("16-bit samples cannot be read");
    samples.resize(need);
    for (std::size_t i = 0; i < need; i += 2) {  // stored big-endian
        const auto value = static_cast<std::uint16_t>(samples[i] << 8 | samples[i + 1]);
        std::memcpy(samples.data() + i, &value, 2);
    }
    PixelImage image{job.width, job.height,
                     info.channels == 1 ? PixelLayout::Gray16 : PixelLayout::Rgb16,
                     std::move(samples)};
    if (auto converted = info.icc_profile->convert(image); !converted)
        return fail(converted.error());
    return image;
}

// Decoded, converted and stored again as 8-bit samples under the device space: lossless for
// Flate data, a fine JPEG for JPEG and JPEG 2000 data.
bool replace_samples(QPDFObjectHandle stream, const ColourInfo& info) {
    auto job = read_image_job(stream, info);
    if (!job)
        return false;
    const bool lossy = job->filter == "DCTDecode" || job->filter == "JPXDecode";
    const bool wide = job->filter == "FlateDecode" && job->flate.bits_per_component == 16;
    auto decoded = wide ? decode_wide_samples(stream, *job, info) : decode_job_pixels(*job, false);
    // Alpha in the data (JPEG 2000) is not what the page draws with.
    if (!decoded || layout_channels(decoded->layout) % 2 == 0)
        return false;
    PixelImage pixels = std::move(*decoded);
    const bool gray = layout_is_gray_family(pixels.layout);
    if (layout_is_16bit(pixels.layout))
        pixels = gray ? to_gray8(pixels) : to_rgb8(pixels);
    std::vector<std::uint8_t> packed;
    if (lossy) {
        auto jpeg = encode_jpeg(pixels, lossy_copy_quality);
        if (!jpeg)
            return false;
        packed = std::move(*jpeg);
    } else {
        packed = deflate_stream(pixels.data);
    }
    pixels.data = {};
    if (packed.empty())
        return false;
    QPDFObjectHandle dictionary = stream.getDict();
    stream.replaceStreamData(buffer_of(packed),
                             QPDFObjectHandle::newName(lossy ? "/DCTDecode" : "/FlateDecode"),
                             QPDFObjectHandle::newNull());
    dictionary.replaceKey("/ColorSpace", QPDFObjectHandle::newName(device_space(gray ? 1 : 3)));
    dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dictionary.removeKey("/DecodeParms");
    dictionary.removeKey("/Decode");
    return true;
}

// Image streams the pages can draw: named in the resources of the pages (inherited ones
// included), of the forms, tiling patterns, Type 3 glyphs and soft-mask groups they draw, and
// of the pages' annotation appearances. Only these dictionaries are read, not the whole file.
std::vector<QPDFObjectHandle> drawn_images(const std::vector<QPDFObjectHandle>& pages) {
    std::vector<QPDFObjectHandle> images;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> pending;  // resource dictionaries still to look into
    auto first_visit = [&](QPDFObjectHandle object) {
        return !object.isIndirect() || seen.insert(object.getObjGen()).second;
    };
    auto resources_of = [&](QPDFObjectHandle holder) {
        QPDFObjectHandle resources =
            (holder.isStream() ? holder.getDict() : holder).getKey("/Resources");
        if (resources.isDictionary() && first_visit(resources))
            pending.push_back(resources);
    };
    auto each_value = [](QPDFObjectHandle dictionary, auto on_value) {
        if (dictionary.isDictionary())
            for (auto& [key, value] : dictionary.ditems())
                on_value(value);
    };
    for (QPDFObjectHandle page : pages) {
        QPDFObjectHandle holder = page;
        for (std::size_t up = 0;
             up < max_page_tree_depth && holder.isDictionary() && !holder.hasKey("/Resources");
             ++up)
            holder = holder.getKey("/Parent");
        if (holder.isDictionary())
            resources_of(holder);
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (!annotations.isArray())
            continue;
        for (QPDFObjectHandle annotation : annotations.aitems()) {
            if (!annotation.isDictionary())
                continue;
            each_value(annotation.getKey("/AP"), [&](QPDFObjectHandle appearance) {
                if (appearance.isStream() && first_visit(appearance))
                    resources_of(appearance);
                each_value(appearance, [&](QPDFObjectHandle state) {
                    if (state.isStream() && first_visit(state))
                        resources_of(state);
                });
            });
        }
    }
    while (!pending.empty()) {
        QPDFObjectHandle resources = pending.back();
        pending.pop_back();
        each_value(resources.getKey("/XObject"), [&](QPDFObjectHandle xobject) {
            if (!xobject.isStream() || !first_visit(xobject))
                return;
            if (is_image(xobject.getDict())) {
                images.push_back(xobject);
            } else {
                resources_of(xobject);
            }
        });
        each_value(resources.getKey("/Pattern"), [&](QPDFObjectHandle pattern) {
            if (pattern.isStream() && first_visit(pattern))
                resources_of(pattern);
        });
        each_value(resources.getKey("/ExtGState"), [&](QPDFObjectHandle state) {
            if (!state.isDictionary())
                return;
            QPDFObjectHandle mask = state.getKey("/SMask");
            if (!mask.isDictionary())
                return;
            QPDFObjectHandle group = mask.getKey("/G");
            if (group.isStream() && first_visit(group))
                resources_of(group);
        });
        each_value(resources.getKey("/Font"), [&](QPDFObjectHandle font) {
            if (font.isDictionary() && font.getKey("/Subtype").isNameAndEquals("/Type3") &&
                first_visit(font))
                resources_of(font);
        });
    }
    return images;
}

}  // namespace

std::uint32_t convert_profiled_images(QPDF& document, const std::vector<QPDFObjectHandle>& pages) {
    struct Change {
        QPDFObjectHandle image;
        ColourInfo info;
    };
    std::vector<Change> changes;
    ProfileCache profiles;
    std::vector<QPDFObjectHandle> images;
    try {
        images = drawn_images(pages);
    } catch (...) {
        return 0;
    }
    for (QPDFObjectHandle& image : images) {
        try {
            QPDFObjectHandle dictionary = image.getDict();
            if (has_matted_mask(dictionary))
                continue;
            auto info = image_colour_info(dictionary, document);
            if (!info)
                continue;
            const std::optional<Palette> stored = info->palette;
            if (!apply_icc_profile(dictionary, document, *info, profiles))
                continue;
            if (info->palette ? info->palette->bytes != stored->bytes
                              : info->icc_profile != nullptr)
                changes.push_back({image, std::move(*info)});
        } catch (...) {
            // A damaged image is drawn as it is.
        }
    }
    if (changes.empty())
        return 0;
    // Only now is every object read: streams drawn as content, and those whose referrer names
    // their role, stay so whatever image keys they carry.
    std::set<QPDFObjGen> content;
    try {
        for (QPDFObjectHandle object : document.getAllObjects()) {
            try {
                add_non_image_streams(object, content);
            } catch (...) {
                // A damaged object names no content.
            }
        }
    } catch (...) {
        return 0;
    }
    std::uint32_t changed = 0;
    for (Change& change : changes) {
        if (content.contains(change.image.getObjGen()))
            continue;
        try {
            if (change.info.palette) {
                replace_palette(change.image.getDict(), *change.info.palette);
                ++changed;
            } else if (replace_samples(change.image, change.info)) {
                ++changed;
            }
        } catch (...) {
            // A damaged image is drawn as it is.
        }
    }
    return changed;
}

}  // namespace velloma
