/*
 * Works out how many colour channels an image's samples carry from its /ColorSpace entry, and for
 * Indexed spaces the palette bytes and their base channel count. The entry points resolve
 * references through follow, which caps the hops, then send names to channels_of_name and arrays
 * to channels_of_array. The Indexed and ICCBased branches recurse into the base space or read /N
 * from the profile. apply_icc_profile runs on the result: it opens an ICCBased profile through
 * ColourProfile, shares it per stream and channel count through the cache, and either leaves the
 * samples as they are, converts the palette or hands the profile on for the pixels.
 */
#include "pdf/images/colour_spaces.h"

#include <fmt/format.h>

#include "pdf/content/stream_reads.h"
#include "pdf/images/colour_profiles.h"
#include "pdf/images/stream_filters.h"

namespace velloma {
namespace {

// The object a reference leads to, following chains; a dangling reference fails.
Result<QPDFObjectHandle> follow(QPDFObjectHandle reference, QPDF& document) {
    QPDFObjectHandle object = reference;
    // Up to 33 lookups are made before the chain is refused, so a cycle of references cannot loop
    // forever.
    for (int hops = 0; object.isIndirect(); ++hops) {
        if (hops > 32)
            return fail("reference chain too long");
        QPDFObjectHandle found = document.getObject(object.getObjGen());
        if (found.isNull())
            return fail(fmt::format("object {} not found", object_id_text(object.getObjGen())));
        // When the lookup hands back a handle with the same id, another hop would return it again,
        // so the loop ends here instead of running to the cap.
        if (found.isIndirect() && found.getObjGen() == object.getObjGen()) {
            // QPDF hands back the object itself; its value is what the handle dereferences to.
            object = found;
            break;
        }
        object = found;
    }
    return object;
}

// Both the full names and the abbreviations used in inline images are accepted.
Result<std::uint32_t> channels_of_name(const std::string& name) {
    if (name == "DeviceGray" || name == "G")
        return 1u;
    if (name == "DeviceRGB" || name == "RGB")
        return 3u;
    if (name == "DeviceCMYK" || name == "CMYK")
        return 4u;
    return fail("Unsupported colour space (Name): " + name);
}

// The profile must be given by reference. Its /N, which must be a direct integer of 1, 3 or 4, is
// read from the stream's dictionary or from a bare dictionary.
Result<std::uint32_t> icc_channels(QPDFObjectHandle array, QPDF& document) {
    if (array.getArrayNItems() < 2)
        return fail("ICCBased missing profile reference");
    QPDFObjectHandle profile_ref = array.getArrayItem(1);
    if (!profile_ref.isIndirect())
        return fail("ICCBased profile is not a reference");
    auto profile = follow(profile_ref, document);
    if (!profile)
        return fail(fmt::format("ICC profile ref {} unresolved: {}",
                                object_id_text(profile_ref.getObjGen()), profile.error()));
    QPDFObjectHandle dictionary;
    if (profile->isStream())
        dictionary = profile->getDict();
    else if (profile->isDictionary())
        dictionary = *profile;
    else
        return fail("ICC profile is not a stream");
    QPDFObjectHandle n = dictionary.getKey("/N");
    if (n.isIndirect() || !n.isInteger())
        return fail("ICC profile has no /N");
    const long long value = n.getIntValue();
    if (value == 1 || value == 3 || value == 4)
        return static_cast<std::uint32_t>(value);
    return fail(fmt::format("ICC profile has unusual /N={}", value));
}

Result<std::uint32_t> channels_of_array(QPDFObjectHandle array, QPDF& document) {
    if (array.getArrayNItems() == 0)
        return fail("ColorSpace array has no family name");
    QPDFObjectHandle family = array.getArrayItem(0);
    if (family.isIndirect() || !family.isName())
        return fail("ColorSpace array has no family name");
    const std::string name = pdf_name_text(family.getName());
    // Indexed counts one channel, the index; indexed_colour_info handles its palette. Lab counts
    // three, like CalRGB.
    if (name == "CalGray")
        return 1u;
    if (name == "CalRGB" || name == "Lab")
        return 3u;
    if (name == "Indexed")
        return 1u;
    if (name == "ICCBased")
        return icc_channels(array, document);
    if (name == "Pattern")
        return fail("Pattern colour space not supported");
    if (name == "DeviceN")
        return fail("DeviceN colour space not supported");
    if (name == "Separation")
        return fail("Separation colour space not supported");
    return fail("Unknown colour space family: " + name);
}

// followed marks that one reference has already been resolved, so a chain is followed once here
// and the rest is left to follow's own hops.
Result<std::uint32_t> resolve_value(QPDFObjectHandle value, QPDF& document, bool followed) {
    if (value.isIndirect() && !followed) {
        auto found = follow(value, document);
        if (!found)
            return fail(fmt::format("ColorSpace ref {} unresolved: {}",
                                    object_id_text(value.getObjGen()), found.error()));
        return resolve_value(*found, document, true);
    }
    if (value.isName())
        return channels_of_name(pdf_name_text(value.getName()));
    if (value.isArray())
        return channels_of_array(value, document);
    return fail("ColorSpace is neither Name nor Array nor Reference");
}

// Palette bytes come from a direct string, or through a reference from a string or a stream. A
// stream is used raw when it has no filter, inflated with output capped at 64 KiB when it uses
// FlateDecode, and refused with any other filter.
Result<std::vector<std::uint8_t>> lookup_bytes(QPDFObjectHandle lookup, QPDF& document) {
    if (lookup.isIndirect()) {
        auto found = follow(lookup, document);
        if (!found)
            return fail(fmt::format("Indexed lookup ref {}: {}", object_id_text(lookup.getObjGen()),
                                    found.error()));
        if (found->isString()) {
            const std::string s = found->getStringValue();
            return std::vector<std::uint8_t>(s.begin(), s.end());
        }
        if (found->isStream()) {
            const std::string filter = image_filter_name(found->getDict());
            auto raw = found->getRawStreamData();
            std::span<const std::uint8_t> stored(raw->getBuffer(), raw->getSize());
            if (filter.empty())
                return std::vector<std::uint8_t>(stored.begin(), stored.end());
            // A palette holds at most 256 entries of 4 bytes; anything longer is junk.
            if (filter == "FlateDecode")
                return inflate_stream(stored, 64 * 1024);
            return fail("Indexed lookup stream uses unsupported filter " + filter);
        }
        return fail("Indexed lookup is neither string nor stream");
    }
    if (lookup.isString()) {
        const std::string s = lookup.getStringValue();
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }
    return fail("Indexed lookup has unexpected type");
}

// Checks the items in the order base, hival, lookup, so the first missing one is named. It then
// requires base times (hival + 1) palette bytes and trims the lookup to exactly that. Example: a
// DeviceRGB base with hival 255 needs 3 x 256 = 768 bytes, so a 770-byte string is cut to 768 and
// a 700-byte one fails.
Result<ColourInfo> indexed_colour_info(QPDFObjectHandle array, QPDF& document) {
    const int items = array.getArrayNItems();
    if (items < 2)
        return fail("Indexed: missing base");
    if (items < 3)
        return fail("Indexed: missing hival");
    QPDFObjectHandle hival_object = array.getArrayItem(2);
    if (hival_object.isIndirect() || !hival_object.isInteger())
        return fail("Indexed: missing hival");
    if (items < 4)
        return fail("Indexed: missing lookup");
    // The base is resolved as a standalone /ColorSpace, so it may be a name, an array or a
    // reference.
    auto base = colour_space_channels(array.getArrayItem(1), document);
    if (!base)
        return fail(base.error());
    // 128-bit arithmetic keeps the product exact for any 64-bit hival, so a huge value cannot wrap
    // into a small need.
    const __int128 need = __int128{*base} * (__int128{hival_object.getIntValue()} + 1);
    auto lookup = lookup_bytes(array.getArrayItem(3), document);
    if (!lookup)
        return fail(lookup.error());
    const std::uint64_t have = lookup->size();
    // Compared as unsigned 64-bit: a negative need reads as a huge one.
    const auto need64 = static_cast<std::uint64_t>(need);
    if (need > __int128{UINT64_MAX} || have < need64)
        return fail(fmt::format("Indexed palette too short: have {}, need {}", have, need64));
    lookup->resize(need64);
    // The image itself carries one channel, the index into the palette.
    return ColourInfo{1, Palette{std::move(*lookup), *base}};
}

// Profiles longer than this are not read: the largest real ones hold CMYK tables.
constexpr std::uint64_t icc_profile_limit = std::uint64_t{16} << 20;

// The space as an array, one reference followed; anything else is null.
QPDFObjectHandle space_array(QPDFObjectHandle space, QPDF& document) {
    if (space.isIndirect()) {
        auto found = follow(space, document);
        if (!found)
            return QPDFObjectHandle::newNull();
        space = *found;
    }
    return space.isArray() ? space : QPDFObjectHandle::newNull();
}

bool is_family(QPDFObjectHandle array, const char* name) {
    if (!array.isArray() || array.getArrayNItems() == 0)
        return false;
    QPDFObjectHandle family = array.getArrayItem(0);
    // A family name given by reference does not count, as in channels_of_array.
    return !family.isIndirect() && family.isNameAndEquals(name);
}

Result<std::vector<std::uint8_t>> profile_bytes(QPDFObjectHandle profile) {
    // Collects the decoded stream piece by piece. Any read that is not complete, including one
    // stopped at icc_profile_limit, fails rather than yielding part of a profile.
    std::vector<std::uint8_t> bytes;
    const StreamRead read =
        read_decoded_stream(profile, icc_profile_limit, [&](std::span<const std::uint8_t> piece) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            return true;
        });
    if (read != StreamRead::complete)
        return fail("ICC profile cannot be read");
    return bytes;
}

}  // namespace

Result<std::uint32_t> resolve_colour_space(QPDFObjectHandle dictionary, QPDF& document) {
    // The reference is passed on even when it dangles, so the resulting error names the object.
    QPDFObjectHandle value = dictionary.getKey("/ColorSpace");
    // A dangling reference reads as null to QPDF; it is still a reference here.
    if (!value.isIndirect() && value.isNull())
        return fail("ColorSpace missing");
    return resolve_value(value, document, false);
}

// As if the object stood alone under /ColorSpace; QPDF would drop a dangling reference put
// into a dictionary, so the object is resolved directly.
Result<std::uint32_t> colour_space_channels(QPDFObjectHandle colour_space, QPDF& document) {
    if (!colour_space.isIndirect() && colour_space.isNull())
        return fail("ColorSpace missing");
    return resolve_value(colour_space, document, false);
}

// Only an Indexed array, found after one reference is followed, yields palette info. Every other
// space, arrays included, is resolved again from the dictionary through resolve_colour_space, with
// no palette.
Result<ColourInfo> image_colour_info(QPDFObjectHandle dictionary, QPDF& document) {
    QPDFObjectHandle value = dictionary.getKey("/ColorSpace");
    if (!value.isIndirect() && value.isNull())
        return fail("ColorSpace missing");
    if (value.isIndirect()) {
        auto found = follow(value, document);
        if (!found)
            return fail(fmt::format("ColorSpace ref {}: {}", object_id_text(value.getObjGen()),
                                    found.error()));
        value = *found;
    }
    if (value.isArray()) {
        if (value.getArrayNItems() == 0)
            return fail("ColorSpace array missing family");
        QPDFObjectHandle family = value.getArrayItem(0);
        if (family.isIndirect() || !family.isName())
            return fail("ColorSpace array missing family");
        if (family.getName() == "/Indexed")
            return indexed_colour_info(value, document);
    }
    auto channels = resolve_colour_space(dictionary, document);
    if (!channels)
        return fail(channels.error());
    return ColourInfo{*channels, std::nullopt};
}

// Detects Lab given directly or as the base of an Indexed space; any other value has an empty
// family and gives false.
bool uses_lab_colour_space(QPDFObjectHandle dictionary) {
    const auto family = [](QPDFObjectHandle space) -> std::string {
        if (space.isArray() && space.getArrayNItems() > 0 && space.getArrayItem(0).isName())
            return space.getArrayItem(0).getName();
        return space.isName() ? space.getName() : std::string();
    };
    QPDFObjectHandle space = dictionary.getKey("/ColorSpace");
    const std::string name = family(space);
    if (name == "/Lab")
        return true;
    if (name == "/Indexed" && space.getArrayNItems() > 1)
        return family(space.getArrayItem(1)) == "/Lab";
    return false;
}

Status apply_icc_profile(QPDFObjectHandle dictionary, QPDF& document, ColourInfo& info,
                         ProfileCache& cache) {
    // For an Indexed image the profile belongs to the base space, so the base array is examined
    // instead.
    QPDFObjectHandle space = space_array(dictionary.getKey("/ColorSpace"), document);
    if (info.palette && is_family(space, "/Indexed") && space.getArrayNItems() > 1)
        space = space_array(space.getArrayItem(1), document);
    const std::uint32_t channels = info.palette ? info.palette->base_channels : info.channels;
    // Only ICCBased spaces of 1 or 3 channels are handled; any other space, a CMYK profile for
    // one, returns success with info unchanged.
    if (!is_family(space, "/ICCBased") || space.getArrayNItems() < 2 ||
        (channels != 1 && channels != 3))
        return {};
    auto stream = follow(space.getArrayItem(1), document);
    if (!stream || !stream->isStream())
        return fail("ICC profile is not a stream");
    // The cache is keyed by stream id and channel count, so images that share a profile stream
    // open it once; a null entry means it has not been opened yet.
    auto& profile = cache[{stream->getObjGen(), channels}];
    if (!profile) {
        // A stream that cannot be read is settled once too, as unreadable.
        auto bytes = profile_bytes(*stream);
        // A failed read opens an empty span, which ColourProfile::open turns into an unreadable
        // profile that stays in the cache.
        profile = ColourProfile::open(bytes ? std::span<const std::uint8_t>(*bytes)
                                            : std::span<const std::uint8_t>(),
                                      channels);
    }
    switch (profile->fit()) {
        case ProfileFit::srgb_like:
            return {};
        case ProfileFit::unreadable:
            return fail("ICC profile cannot be read");
        case ProfileFit::convert:
            break;
    }
    // The palette holds packed samples of the base's channels, so it is converted in place once
    // and the indices need no profile; other images keep the profile in info for their pixels.
    if (info.palette)
        return profile->convert(info.palette->bytes, channels);
    info.icc_profile = profile;
    return {};
}

}  // namespace velloma
