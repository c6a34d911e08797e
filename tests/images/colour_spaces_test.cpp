/*
 * Tests colour space resolution, Indexed palette extraction, Lab detection, first-filter lookup
 * and zlib inflation for the image code. Most cases wrap a colour space string as the /ColorSpace
 * entry of a dictionary parsed against a PdfBuilder. The result of resolve_colour_space or
 * image_colour_info is printed as one string, so a channel count and an exact error text compare
 * alike. The last two tests build raw files in which an object is only a reference to another.
 * They run mend_reference_objects, or the whole compress job, and expect resolution to succeed.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/images/colour_spaces.h"
#include "pdf/images/stream_filters.h"
#include "pdf/job/compress_job.h"
#include "pdf/job/reference_objects.h"
#include "pdf_builder.h"
#include "pdf_fixtures.h"

namespace velloma {
namespace {

using test::PdfBuilder;

// Accepts and drops every event, so compress_document can run without a real listener.
class QuietEmitter : public EventEmitter {
  public:
    Status emit(std::string_view, std::string_view) override { return {}; }
};

// Folds the count-or-error result into one string, so each case compares a number or an error
// message the same way.
std::string channels_or_error(PdfBuilder& b, const std::string& colour_space) {
    QPDFObjectHandle dictionary =
        QPDFObjectHandle::parse(&b.pdf, "<< /ColorSpace " + colour_space + " >>");
    auto channels = resolve_colour_space(dictionary, b.pdf);
    return channels ? std::to_string(*channels) : channels.error();
}

TEST(ColourSpaces, ChannelCountsAndRefusalsByFamily) {
    PdfBuilder b;
    // Two ICC profile streams differ only in /N, so a 3-channel profile and a refused 2-channel
    // one can both be referred to indirectly.
    const auto icc3 = b.add_stream("<< /N 3 >>", "profile").getObjGen();
    const auto icc2 = b.add_stream("<< /N 2 >>", "profile").getObjGen();
    const auto rgb = b.add_object("/DeviceRGB").getObjGen();
    // ref prints an object id as the obj gen R text that parsing turns back into a reference to
    // the builder's object.
    const auto ref = [](QPDFObjGen id) { return fmt::format("{} {} R", id.getObj(), id.getGen()); };
    // The short names /G, /CMYK and /RGB resolve like their device names; an ICCBased profile must
    // be an indirect stream, and Pattern gets a different refusal as a bare name than inside an
    // array.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/DeviceCMYK", "4"},
        {"/G", "1"},
        {"/CMYK", "4"},
        {"/RGB", "3"},
        {"[/CalGray << >>]", "1"},
        {"[/Lab << >>]", "3"},
        {"[/ICCBased " + ref(icc3) + "]", "3"},
        {"[/ICCBased " + ref(icc2) + "]", "ICC profile has unusual /N=2"},
        {"[/ICCBased << /N 3 >>]", "ICCBased profile is not a reference"},
        {"[/ICCBased]", "ICCBased missing profile reference"},
        {ref(rgb), "3"},
        {"/Pattern", "Unsupported colour space (Name): Pattern"},
        {"[/Pattern]", "Pattern colour space not supported"},
        {"[/Separation /Spot /DeviceCMYK 0]", "Separation colour space not supported"},
        {"[/DeviceN [/A] /DeviceCMYK 0]", "DeviceN colour space not supported"},
        {"[/Fancy]", "Unknown colour space family: Fancy"},
        {"[]", "ColorSpace array has no family name"},
        {"7", "ColorSpace is neither Name nor Array nor Reference"},
    };
    for (const auto& [space, expected] : cases)
        EXPECT_EQ(channels_or_error(b, space), expected) << space;
    // A dictionary with no /ColorSpace at all gets its own error, not one of the type errors.
    EXPECT_EQ(resolve_colour_space(QPDFObjectHandle::parse("<< >>"), b.pdf).error(),
              "ColorSpace missing");
}

// Prints channels, then palette size in bytes and base channel count when there is a palette, or
// else the error.
std::string palette_or_error(PdfBuilder& b, const std::string& colour_space) {
    auto info = image_colour_info(
        QPDFObjectHandle::parse(&b.pdf, "<< /ColorSpace " + colour_space + " >>"), b.pdf);
    if (!info)
        return info.error();
    if (!info->palette)
        return fmt::format("channels {}", info->channels);
    return fmt::format("channels {} palette {} x {}", info->channels, info->palette->bytes.size(),
                       info->palette->base_channels);
}

TEST(ColourSpaces, IndexedPalettesAndTheirChecks) {
    PdfBuilder b;
    // hex(n) builds a hex string of n bytes, each 0x77, so the lookup's length can be set exactly.
    const auto hex = [](std::size_t bytes) { return "<" + std::string(bytes * 2, '7') + ">"; };
    const auto icc = b.add_stream("<< /N 3 >>", "profile").getObjGen();
    const auto flate =
        b.add_stream("<< /Filter /FlateDecode >>", test::deflate(std::string(48, 'x'))).getObjGen();
    const auto lzw = b.add_stream("<< /Filter /LZWDecode >>", "abc").getObjGen();
    const auto plain = b.add_stream("<< >>", std::string(12, 'p')).getObjGen();
    const auto ref = [](QPDFObjGen id) { return fmt::format("{} {} R", id.getObj(), id.getGen()); };
    // With hival 255 and an RGB base the palette needs (255 + 1) x 3 = 768 bytes: 800 is cut to
    // 768 and 700 is refused. A Flate lookup stream is decoded, 48 bytes for (15 + 1) x 3, LZW is
    // refused, and an unfiltered stream is taken as stored. Hival -1 gives an empty palette, 255.0
    // counts as a missing hival, and an empty array gets different text than in
    // resolve_colour_space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[/Indexed /DeviceRGB 255 " + hex(768) + "]", "channels 1 palette 768 x 3"},
        {"[/Indexed /DeviceRGB 255 " + hex(800) + "]", "channels 1 palette 768 x 3"},
        {"[/Indexed /DeviceRGB 255 " + hex(700) + "]",
         "Indexed palette too short: have 700, need 768"},
        {"[/Indexed [/ICCBased " + ref(icc) + "] 15 " + ref(flate) + "]",
         "channels 1 palette 48 x 3"},
        {"[/Indexed /DeviceGray 3 " + ref(lzw) + "]",
         "Indexed lookup stream uses unsupported filter LZWDecode"},
        {"[/Indexed /DeviceRGB 3 " + ref(plain) + "]", "channels 1 palette 12 x 3"},
        {"[/Indexed]", "Indexed: missing base"},
        {"[/Indexed /DeviceRGB]", "Indexed: missing hival"},
        {"[/Indexed /DeviceRGB 255]", "Indexed: missing lookup"},
        {"[/Indexed /DeviceRGB 255.0 <00>]", "Indexed: missing hival"},
        {"[/Indexed /DeviceRGB 1 7]", "Indexed lookup has unexpected type"},
        {"[/Indexed /Pattern 1 <00>]", "Unsupported colour space (Name): Pattern"},
        {"[/Indexed /DeviceGray -1 <>]", "channels 1 palette 0 x 1"},
        {"[]", "ColorSpace array missing family"},
        {"/DeviceCMYK", "channels 4"},
    };
    for (const auto& [space, expected] : cases)
        EXPECT_EQ(palette_or_error(b, space), expected) << space;
}

// The dangling reference is reported in two forms depending on where it stands.
TEST(ColourSpaces, DanglingReferencesNameTheObject) {
    PdfBuilder b;
    // A missing object used directly and one used as an Indexed base both name the object as (99,
    // 0), but with different prefixes.
    const std::string direct = palette_or_error(b, "99 0 R");
    EXPECT_TRUE(direct.starts_with("ColorSpace ref (99, 0): ")) << direct;
    const std::string base = palette_or_error(b, "[/Indexed 99 0 R 1 <0000>]");
    EXPECT_TRUE(base.starts_with("ColorSpace ref (99, 0) unresolved: ")) << base;
}

TEST(ColourSpaces, LabIsFoundDirectlyOrAsIndexedBase) {
    PdfBuilder b;
    // Lab is found through an indirect object and as the base of an Indexed space, but not in an
    // Indexed space over another base.
    const auto lab = b.add_object("[/Lab << /WhitePoint [1 1 1] >>]").getObjGen();
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[/Lab << >>]", true},
        {fmt::format("{} 0 R", lab.getObj()), true},
        {"[/Indexed [/Lab << >>] 1 <000000000000>]", true},
        {"[/Indexed /DeviceRGB 1 <000000000000>]", false},
        {"/DeviceRGB", false},
    };
    for (const auto& [space, lab_space] : cases)
        EXPECT_EQ(uses_lab_colour_space(
                      QPDFObjectHandle::parse(&b.pdf, "<< /ColorSpace " + space + " >>")),
                  lab_space)
            << space;
}

TEST(StreamFilters, FirstFilterNameAsStored) {
    // Only the first filter counts, with an array nested once unwrapped; an empty array, a missing
    // key or a non-name gives an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<< /Filter [/FlateDecode /DCTDecode] >>", "FlateDecode"},
        {"<< /Filter [[/DCTDecode]] >>", "DCTDecode"},
        {"<< /Filter [] >>", ""},
        {"<< >>", ""},
        {"<< /Filter 5 >>", ""},
        {"<< /Filter /JPXDecode >>", "JPXDecode"},
    };
    for (const auto& [dictionary, name] : cases)
        EXPECT_EQ(image_filter_name(QPDFObjectHandle::parse(dictionary)), name) << dictionary;
    // A filter stored as an indirect name is not followed, so it also yields an empty string.
    PdfBuilder b;
    const auto name = b.add_object("/FlateDecode").getObjGen();
    EXPECT_EQ(image_filter_name(QPDFObjectHandle::parse(
                  &b.pdf, fmt::format("<< /Filter {} 0 R >>", name.getObj()))),
              "");
}

TEST(StreamFilters, InflateKeepsTruncatedDataAndRefusesCorruptOrOversizedData) {
    // 100000 repeated bytes compress well, so half the compressed data still inflates to a part of
    // the input.
    const std::string data(100000, 'a');
    const std::string packed = test::deflate(data);
    const auto span = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    auto whole = inflate_stream(span(packed));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), data.size());

    // Truncated input succeeds with the bytes recovered so far, fewer than 100000.
    auto cut = inflate_stream(span(packed.substr(0, packed.size() / 2)));
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_GT(cut->size(), 0u);
    EXPECT_LT(cut->size(), data.size());

    auto corrupt = inflate_stream(span("\x78\x9c\xff\xff\xff\xff"));
    ASSERT_FALSE(corrupt);
    EXPECT_TRUE(corrupt.error().starts_with("zlib: ")) << corrupt.error();

    // With and without a size hint (the hinted path inflates in one call).
    for (std::size_t hint : {std::size_t{0}, data.size() - 10}) {
        // The second argument is the largest output allowed: exactly 100000 fits, while 99999 is
        // refused with inflate_limit_text, with or without a hint.
        auto fits = inflate_stream(span(packed), data.size(), hint);
        ASSERT_TRUE(fits) << hint;
        EXPECT_EQ(fits->size(), data.size());
        auto bomb = inflate_stream(span(packed), data.size() - 1, hint);
        ASSERT_FALSE(bomb) << hint;
        EXPECT_EQ(bomb.error(), std::string("zlib: ") + inflate_limit_text);
    }
}

// Following the comment below, objects 5 and 6 lead to the ICCBased array and object 8 to the
// /DeviceRGB object, so each chain should end in 3 channels.
TEST(ColourSpaces, AReferenceToAReferenceResolvesOnceMended) {
    // As a file holds it: object 5 is nothing but a reference to object 4.
    const std::string file = testing::raw_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
         "<< /N 3 >>\nstream\nprofile\nendstream", "[/ICCBased 3 0 R]", "4 0 R", "5 0 R",
         "/DeviceRGB", "7 0 R"},
        1, false);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("chain.pdf", file.data(), file.size());
    // The raw file bytes are handed over with the parsed document, and mending comes before any
    // lookup.
    mend_reference_objects(pdf, file);
    for (const char* space : {"5 0 R", "6 0 R", "8 0 R"}) {
        QPDFObjectHandle dictionary =
            QPDFObjectHandle::parse(&pdf, std::string("<< /ColorSpace ") + space + " >>");
        auto channels = resolve_colour_space(dictionary, pdf);
        EXPECT_EQ(channels ? std::to_string(*channels) : channels.error(), "3") << space;
        auto info = image_colour_info(dictionary, pdf);
        ASSERT_TRUE(info) << space << ": " << info.error();
        EXPECT_EQ(info->channels, 3u) << space;
        // The same chains are checked as the base of an Indexed array, through
        // colour_space_channels on its second item.
        auto base = colour_space_channels(
            QPDFObjectHandle::parse(&pdf, std::string("[/Indexed ") + space + " 0 <000000>]")
                .getArrayItem(1),
            pdf);
        EXPECT_EQ(base ? std::to_string(*base) : base.error(), "3") << space;
    }
}

TEST(ColourSpaces, TheImagePresetsMendReferenceObjects) {
    // An image whose ColorSpace leads through an object that is only a reference.
    testing::TempDir dir;
    // 64 x 48 x 3 = 9216 samples, all the same value, matching the image's size and RGB channels.
    const std::string samples = test::deflate(std::string(64 * 48 * 3, '\x60'), 0);
    // The image's /ColorSpace 7 0 R leads to object 7, which is only a reference to object 6,
    // /DeviceRGB.
    const std::string file = testing::raw_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 64 48] /Resources << /XObject << /Im0 5 "
         "0 R >> >> /Contents 4 0 R >>",
         "<< /Length 31 >>\nstream\nq 64 0 0 48 0 0 cm /Im0 Do Q\n\nendstream",
         fmt::format("<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /BitsPerComponent 8 "
                     "/ColorSpace 7 0 R /Filter /FlateDecode /Length {} >>\nstream\n{}\nendstream",
                     samples.size(), samples),
         "/DeviceRGB", "6 0 R"},
        1, false);
    testing::write_file(dir.file("in.pdf"), file);
    CompressSettings settings;
    settings.inputPath = dir.file("in.pdf");
    settings.outputPath = dir.file("out.pdf");
    QuietEmitter app;
    auto result = compress_document(settings, app, CancelToken());
    ASSERT_TRUE(result) << result.error();
    // One processed image shows the whole job resolved the chain through object 7 and handled the
    // image.
    EXPECT_EQ(result->imagesProcessed, 1u);
}

}  // namespace
}  // namespace velloma
