// Images re-encoded by the balanced preset, checked the way a reader sees them: the page is
// rendered by Ghostscript before and after, and the mean colour difference per channel must stay
// small. A wrongly decoded image shows as noise, inverted or shifted colours, or gray.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "image_samples.h"
#include "jpx_samples.h"
#include "pdf/images/codecs/image_codecs.h"
#include "pdf/job/compress_job.h"
#include "pdf_builder.h"
#include "pdf_fixtures.h"

#include <lcms2.h>

namespace velloma {
namespace {

using Bytes = std::vector<std::uint8_t>;

class QuietEmitter : public EventEmitter {
  public:
    Status emit(std::string_view, std::string_view) override { return {}; }
};

struct Render {
    int width = 0, height = 0;
    Bytes rgb;
};

enum class Renderer { ghostscript, poppler };

Render render(const std::string& pdf, const std::string& prefix,
              Renderer renderer = Renderer::ghostscript) {
    // Fast colour: CMYK as 1 - min(1, ink + black), which for one ink at a time is the
    // conversion the re-encoding uses, so only decoding faults show. It also reads ICC
    // colours as device ones, so those are checked with poppler, which honours profiles.
    const std::string command =
        renderer == Renderer::poppler
            ? "pdftoppm -r 36 -singlefile '" + pdf + "' '" + prefix + "' 2>/dev/null"
            : "gs -q -dSAFER -dBATCH -dNOPAUSE -dUseFastColor -sDEVICE=ppmraw "
              "-r36 -sOutputFile='" +
                  prefix + ".ppm' '" + pdf + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string ppm = testing::read_file(prefix + ".ppm");
    // P6, width, height, maximum, each after white space or a comment line.
    std::vector<long> fields;
    std::size_t at = 2;
    while (fields.size() < 3 && at < ppm.size()) {
        if (std::isspace(static_cast<unsigned char>(ppm[at]))) {
            ++at;
        } else if (ppm[at] == '#') {
            at = ppm.find('\n', at);
        } else {
            std::size_t used = 0;
            fields.push_back(std::stol(ppm.substr(at, 12), &used));
            at += used;
        }
    }
    Render r;
    if (!ppm.starts_with("P6") || fields.size() != 3)
        return r;
    r.width = static_cast<int>(fields[0]);
    r.height = static_cast<int>(fields[1]);
    r.rgb.assign(ppm.begin() + static_cast<long>(at) + 1, ppm.end());
    return r;
}

// The largest of the three channels' mean absolute differences.
double channel_difference(const Render& a, const Render& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 1e9;
    double sums[3] = {};
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        sums[i % 3] += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    return std::max({sums[0], sums[1], sums[2]}) / double(a.rgb.size() / 3);
}

constexpr std::uint32_t W = 120, H = 80;

// JPEG at the balanced quality moves these pictures by 3 to 5 per channel; noise, inverted or
// grayed colours move them by 8 to 190.
constexpr double max_difference = 6.0;

// A picture with gradients and flat shapes, so that noise or shifted colours show.
Bytes picture_rgb() {
    Bytes p = test::gradient_rgb8(W, H).data;
    for (std::uint32_t y = 20; y < 60; ++y)
        for (std::uint32_t x = 30; x < 70; ++x) {
            std::uint8_t* px = p.data() + (std::size_t{y} * W + x) * 3;
            px[0] = 220, px[1] = 30, px[2] = 60;
        }
    return p;
}

// The picture's green channel.
Bytes picture_gray() {
    const Bytes rgb = picture_rgb();
    Bytes gray(std::size_t{W} * H);
    for (std::size_t i = 0; i < gray.size(); ++i)
        gray[i] = rgb[i * 3 + 1];
    return gray;
}

// 256 RGB entries, every channel a different ramp.
std::string ramp_palette() {
    std::string palette;
    for (int i = 0; i < 256; ++i)
        palette += {char(i), char(255 - i), char(i / 2)};
    return palette;
}

// Bands of one ink each: readers turn mixed inks into RGB in ways of their own, single inks
// all alike.
Bytes picture_cmyk() {
    Bytes p(std::size_t{W} * H * 4);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint8_t* px = p.data() + (std::size_t{y} * W + x) * 4;
            px[x * 4 / W] = static_cast<std::uint8_t>(y * 3 + (x % 30) * 2);
        }
    return p;
}

// A mostly white picture with magenta and cyan lettering (bars) over 4 % of it: the 95 %
// sampled test alone calls it gray.
Bytes lettering_rgb() {
    Bytes p(std::size_t{W} * H * 3, 255);
    for (std::uint32_t y = 10; y < 70; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            if (x % 40 >= 4 || (y / 10) % 2 != 0)
                continue;
            std::uint8_t* px = p.data() + (std::size_t{y} * W + x) * 3;
            px[0] = y < 40 ? 255 : 0;
            px[1] = 0;
            px[2] = 255;
        }
    return p;
}

std::string predicted(const Bytes& samples, std::size_t row, std::size_t bpp, bool png) {
    return test::bytes_text(test::predicted(samples, row, bpp, png));
}

std::string hex(const Bytes& bytes) {
    std::string out;
    for (std::uint8_t b : bytes)
        out += fmt::format("{:02x}", b);
    return out + ">";
}

std::string jpeg_of(const Bytes& samples, PixelLayout layout, std::uint8_t quality = 95) {
    auto jpeg = encode_jpeg(PixelImage{W, H, layout, samples}, quality);
    EXPECT_TRUE(jpeg);
    return test::bytes_text(*jpeg);
}

std::string image_dictionary(const std::string& entries, std::uint32_t bits = 8) {
    return fmt::format(
        "<< /Type /XObject /Subtype /Image /Width {} /Height {} "
        "/BitsPerComponent {} {} >>",
        W, H, bits, entries);
}

// Samples of 16 bits, big-endian, each the 8-bit one times 257.
std::string wide_samples(const Bytes& samples) {
    std::string wide;
    for (std::uint8_t sample : samples)
        wide += {char(sample), char(sample)};
    return wide;
}

struct Case {
    const char* name;
    std::string dictionary;
    std::string data;
    std::uint32_t replaced;  // images the preset re-encodes
    bool gray = false;       // of those, turned gray
};

struct ProfileCase {
    const char* name;
    std::string profile;
    std::uint32_t channels;
    std::string space;  // "{p}" stands for the profile's reference
    std::string entries, data;
    std::uint32_t replaced = 1;  // by the image presets
    // The space an object of its own, written compressed in an object stream, so the file's
    // bytes do not name it.
    bool space_in_object_stream = false;
    std::uint32_t bits = 8;
    // Respells names of the written file with # escapes, which QPDF never writes.
    void (*respell)(std::string& pdf) = nullptr;
};

// Replaces `from` by `to`, of the same length: the offsets stay.
void respell_once(std::string& pdf, const std::string& from, const std::string& to) {
    const auto at = pdf.find(from);
    ASSERT_NE(at, std::string::npos) << "no " << from;
    ASSERT_EQ(from.size(), to.size());
    pdf.replace(at, from.size(), to);
}

// "[ /ICCBased n 0 R ]" as "[/ICC#42ased n 0 R]".
void escape_icc_based(std::string& pdf) {
    const auto at = pdf.find("[ /ICCBased ");
    ASSERT_NE(at, std::string::npos);
    const auto end = pdf.find(" ]", at);
    ASSERT_NE(end, std::string::npos);
    const std::string reference = pdf.substr(at + 12, end - at - 12);
    respell_once(pdf, pdf.substr(at, end + 2 - at), "[/ICC#42ased " + reference + "]");
}

void escape_object_stream(std::string& pdf) {
    respell_once(pdf, "<< /Type /ObjStm", "<</Type/Obj#53tm");
}

class RenderCheck : public ::testing::Test {
  protected:
    // Writes the image full-page, runs balanced with automatic gray, and answers the render
    // difference between input and output.
    // "{icc1}" in the dictionary stands for a reference to a gray ICC profile stream.
    double run(const Case& c) {
        test::PdfBuilder b;
        QPDFObjectHandle icc = b.add_stream("<< /N 1 >>", "not a real profile");
        std::string dictionary = c.dictionary;
        if (const auto at = dictionary.find("{icc1}"); at != std::string::npos)
            dictionary.replace(at, 6, icc.unparse());
        return compress_and_compare(full_page(b, b.add_stream(dictionary, c.data)), c.name,
                                    c.replaced, c.gray ? 1 : 0);
    }

    // The image under its profile, full-page, through the preset; rendered by poppler, which
    // draws ICCBased images through their profiles.
    double run(const ProfileCase& c, Preset preset) {
        test::PdfBuilder b;
        QPDFObjectHandle profile = b.add_stream(fmt::format("<< /N {} >>", c.channels), c.profile);
        std::string space = c.space;
        space.replace(space.find("{p}"), 3, profile.unparse());
        if (c.space_in_object_stream)
            space = b.add_object(space).unparse();
        QPDFObjectHandle image = b.add_stream(
            image_dictionary("/ColorSpace " + space + " " + c.entries, c.bits), c.data);
        const bool ultra = preset == Preset::ultra;
        std::string in = full_page(b, image);
        if (c.space_in_object_stream) {
            QPDFWriter writer(b.pdf, in.c_str());
            writer.setObjectStreamMode(qpdf_o_generate);
            writer.setCompressStreams(true);
            writer.write();
        }
        if (c.respell) {
            std::string bytes = testing::read_file(in);
            c.respell(bytes);
            testing::write_file(in, bytes);
        }
        return compress_and_compare(in, c.name, ultra ? 1 : c.replaced,
                                    !ultra && c.channels == 1 ? 1 : 0, 0, Renderer::poppler,
                                    preset);
    }

    // Writes in.pdf: one page the image fills.
    std::string full_page(test::PdfBuilder& b, QPDFObjectHandle image) {
        b.add_page({image});
        QPDFObjectHandle page = b.pdf.getAllPages()[0];
        page.getKey("/Contents")
            .replaceStreamData("q 612 0 0 792 0 0 cm /Im001 Do Q", QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());
        const std::string in = dir.file("in.pdf");
        b.write(in);
        return in;
    }

    double compress_and_compare(const std::string& in, const std::string& name,
                                std::uint32_t replaced, std::uint32_t gray, std::uint32_t dpi = 0,
                                Renderer renderer = Renderer::ghostscript,
                                Preset preset = Preset::balanced) {
        const std::string out = dir.file("out.pdf");
        CompressSettings settings;
        settings.inputPath = in;
        settings.outputPath = out;
        settings.preset = preset;
        settings.dpi = dpi;
        QuietEmitter app;
        auto result = compress_document(settings, app, CancelToken());
        EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error());
        if (!result)
            return 1e9;
        EXPECT_EQ(result->imagesProcessed, replaced) << name;
        EXPECT_EQ(result->imagesConvertedToGrayscale, gray) << name;
        return channel_difference(render(in, dir.file("before"), renderer),
                                  render(out, dir.file("after"), renderer));
    }
    testing::TempDir dir;
};

TEST_F(RenderCheck, PredictorsUndoneWithTheirOwnGeometry) {
    const Bytes rgb = picture_rgb(), cmyk = picture_cmyk();
    const std::string rgb_space = "/ColorSpace /DeviceRGB /Filter /FlateDecode ";
    const std::string cmyk_space = "/ColorSpace /DeviceCMYK /Filter /FlateDecode ";
    // Stored without compression, so that the JPEG is always smaller.
    const Case cases[] = {
        {"PNG rows of one gray row of 3 x width bytes",
         image_dictionary(rgb_space + "/DecodeParms << /Predictor 15 /Columns 360 >>"),
         test::deflate(predicted(rgb, W * 3, 1, true), 0), 1},
        {"PNG rows with the image's own geometry",
         image_dictionary(rgb_space + "/DecodeParms << /Predictor 15 /Colors 3 /Columns 120 >>"),
         test::deflate(predicted(rgb, W * 3, 3, true), 0), 1},
        {"PNG rows of four-bit CMYK geometry",
         image_dictionary(cmyk_space +
                          "/DecodeParms << /Predictor 15 /Colors 4 /BitsPerComponent 4 "
                          "/Columns 120 >>"),
         test::deflate(predicted(cmyk, W * 2, 2, true), 0), 1},
        {"TIFF rows of one gray row of 3 x width bytes",
         image_dictionary(rgb_space + "/DecodeParms << /Predictor 2 /Columns 360 >>"),
         test::deflate(predicted(rgb, W * 3, 1, false), 0), 1},
    };
    for (const Case& c : cases)
        EXPECT_LT(run(c), max_difference) << c.name;
}

TEST_F(RenderCheck, WholeFilterChainsDecoded) {
    const Bytes rgb = picture_rgb();
    const std::string hex_text = hex(rgb);
    const Bytes hex_bytes(hex_text.begin(), hex_text.end());
    const Case cases[] = {
        {"Flate, then ASCIIHex",
         image_dictionary("/ColorSpace /DeviceRGB /Filter [/FlateDecode /ASCIIHexDecode]"),
         test::deflate(hex(rgb), 0), 1},
        {"Flate with a predictor, then ASCIIHex",
         image_dictionary("/ColorSpace /DeviceRGB /Filter [/FlateDecode /ASCIIHexDecode] "
                          "/DecodeParms [<< /Predictor 12 /Columns 721 >> null]"),
         test::deflate(predicted(hex_bytes, 721, 1, true), 0), 1},
        {"Flate, then DCT",
         image_dictionary("/ColorSpace /DeviceRGB /Filter [/FlateDecode /DCTDecode]"),
         test::deflate(jpeg_of(rgb, PixelLayout::Rgb8), 0), 1},
        // A filter nobody here decodes keeps the image as it is.
        {"Flate, then JBIG2",
         image_dictionary("/ColorSpace /DeviceGray "
                          "/Filter [/FlateDecode /JBIG2Decode]"),
         test::deflate(std::string(W * H, '\x55'), 0), 0},
    };
    for (const Case& c : cases)
        EXPECT_LT(run(c), max_difference) << c.name;
}

TEST_F(RenderCheck, ColourSpacesJpegDataCannotCarryKeepTheImage) {
    const Bytes rgb = picture_rgb(), gray = picture_gray();
    const std::string separation =
        "[/Separation /Black /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
        "/C1 [0 0 0 1] /N 1 >>]";
    // Lossless JPEG 2000 CMYK, and the same samples as 4-component data of an RGB space.
    const Bytes cmyk = picture_cmyk();
    std::vector<test::Component> inks(4, test::Component{8, false, 1, {}});
    for (std::size_t i = 0; i < std::size_t{W} * H; ++i)
        for (int c = 0; c < 4; ++c)
            inks[c].samples.push_back(cmyk[i * 4 + c]);
    const std::string jpx = test::bytes_text(test::encode_jpx(W, H, inks, true, true));
    const Case cases[] = {
        {"Separation Black JPEG",
         image_dictionary("/ColorSpace " + separation + " /Filter /DCTDecode"),
         jpeg_of(gray, PixelLayout::Gray8), 0},
        {"DeviceN JPEG",
         image_dictionary("/ColorSpace [/DeviceN [/Black] /DeviceCMYK << /FunctionType 2 "
                          "/Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>] "
                          "/Filter /DCTDecode"),
         jpeg_of(gray, PixelLayout::Gray8), 0},
        {"RGB JPEG under a gray ICC profile",
         image_dictionary("/ColorSpace [/ICCBased {icc1}] /Filter /DCTDecode"),
         jpeg_of(rgb, PixelLayout::Rgb8), 0},
        {"CMYK JPEG 2000", image_dictionary("/ColorSpace /DeviceCMYK /Filter /JPXDecode"), jpx, 1},
    };
    for (const Case& c : cases)
        EXPECT_LT(run(c), max_difference) << c.name;
}

TEST_F(RenderCheck, StronglyColouredLetteringStaysColour) {
    const Case lettering{"white with magenta and cyan lettering",
                         image_dictionary("/ColorSpace /DeviceRGB /Filter /FlateDecode"),
                         test::deflate(test::bytes_text(lettering_rgb()), 0), 1, false};
    EXPECT_LT(run(lettering), max_difference);
}

// The first DCT image of a corpus file, decoded.
PixelImage corpus_jpeg(const std::string& name) {
    QPDF pdf;
    pdf.processFile((std::string(VELLOMA_CORPUS_DIR) + "/ocrmypdf/" + name).c_str());
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (!object.isStream() || !object.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"))
            continue;
        const auto raw = object.getRawStreamData();
        auto image = decode_jpeg(std::span<const std::uint8_t>(raw->getBuffer(), raw->getSize()));
        if (image)
            return std::move(*image);
    }
    ADD_FAILURE() << "no JPEG in " << name;
    return {};
}

TEST_F(RenderCheck, GrayDecisionOnRealImages) {
    // The real CMYK file: its black lettering turns gray, its magenta, cyan and yellow
    // lettering stays colour (all six turned gray before). The lettering is a small part of
    // the page, hence the small figure.
    EXPECT_LT(compress_and_compare(std::string(VELLOMA_CORPUS_DIR) + "/ocrmypdf/cmyk.pdf",
                                   "cmyk.pdf", 6, 3),
              0.5);

    // A real gray scan as a colour scanner delivers it: every pixel a little off gray, up to
    // 24 apart between two channels.
    const PixelImage scan = corpus_jpeg("francais.pdf");
    ASSERT_EQ(scan.layout, PixelLayout::Gray8);
    PixelImage noisy{scan.width, scan.height, PixelLayout::Rgb8, {}};
    std::uint32_t seed = 12345;
    for (std::uint8_t v : scan.data)
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1103515245u + 12345u;
            noisy.data.push_back(
                static_cast<std::uint8_t>(std::clamp(int(v) + int(seed >> 16) % 25 - 12, 0, 255)));
        }
    auto jpeg = encode_jpeg(noisy, 90);
    ASSERT_TRUE(jpeg);
    test::PdfBuilder b;
    b.add_page({b.add_stream(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} "
                                         "/BitsPerComponent 8 /ColorSpace /DeviceRGB "
                                         "/Filter /DCTDecode >>",
                                         scan.width, scan.height),
                             test::bytes_text(*jpeg))});
    QPDFObjectHandle page = b.pdf.getAllPages()[0];
    page.getKey("/Contents")
        .replaceStreamData("q 612 0 0 792 0 0 cm /Im001 Do Q", QPDFObjectHandle::newNull(),
                           QPDFObjectHandle::newNull());
    b.write(dir.file("scan.pdf"));
    EXPECT_LT(compress_and_compare(dir.file("scan.pdf"), "noisy gray scan", 1, 1), max_difference);
}

// The profile's bytes; the profile is closed.
std::string saved_profile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// ICC profiles made with Little CMS: RGB of sRGB's primaries or gray, under a gamma curve, or
// sRGB itself when gamma is 0.
std::string icc_profile(std::uint32_t channels, double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE profile = nullptr;
    if (channels == 1) {
        profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    } else if (gamma == 0) {
        profile = cmsCreate_sRGBProfile();
    } else {
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    cmsFreeToneCurve(curve);
    return saved_profile(profile);
}

// Rendered by poppler, which draws ICCBased images through their profiles.
TEST_F(RenderCheck, ProfilesOtherThanSrgbAreConvertedBeforeTheSpaceIsReplaced) {
    const Bytes rgb = picture_rgb(), gray = picture_gray();
    const std::string palette = ramp_palette();
    const ProfileCase cases[] = {
        {"RGB JPEG, gamma 1.0", icc_profile(3, 1.0), 3, "[/ICCBased {p}]", "/Filter /DCTDecode",
         jpeg_of(rgb, PixelLayout::Rgb8), 1},
        {"RGB JPEG, gamma 2.6", icc_profile(3, 2.6), 3, "[/ICCBased {p}]", "/Filter /DCTDecode",
         jpeg_of(rgb, PixelLayout::Rgb8), 1},
        {"gray Flate, gamma 1.0", icc_profile(1, 1.0), 1, "[/ICCBased {p}]", "/Filter /FlateDecode",
         test::deflate(test::bytes_text(gray), 0), 1},
        {"palette over RGB, gamma 1.0", icc_profile(3, 1.0), 3,
         "[/Indexed [/ICCBased {p}] 255 <" + hex(Bytes(palette.begin(), palette.end())) + "]",
         "/Filter /FlateDecode", test::deflate(test::bytes_text(gray), 0), 1},
        // A profile that cannot be read keeps the image as it is.
        {"RGB JPEG, unreadable profile", "not a profile", 3, "[/ICCBased {p}]",
         "/Filter /DCTDecode", jpeg_of(rgb, PixelLayout::Rgb8), 0},
    };
    for (const ProfileCase& c : cases)
        EXPECT_LT(run(c, Preset::balanced), max_difference) << c.name;
}

// One profile stream under several images, directly and as a palette's base: it is read once
// and each image still goes through it.
TEST_F(RenderCheck, ImagesSharingOneProfileAreEachConvertedThroughIt) {
    const Bytes rgb = picture_rgb(), gray = picture_gray();
    const std::string palette = ramp_palette();
    test::PdfBuilder b;
    const std::string profile = b.add_stream("<< /N 3 >>", icc_profile(3, 1.0)).unparse();
    const std::string direct = "/ColorSpace [/ICCBased " + profile + "] /Filter /DCTDecode";
    const std::string indexed = "/ColorSpace [/Indexed [/ICCBased " + profile + "] 255 <" +
                                hex(Bytes(palette.begin(), palette.end())) +
                                "] /Filter /FlateDecode";
    b.add_page({b.add_stream(image_dictionary(direct), jpeg_of(rgb, PixelLayout::Rgb8)),
                b.add_stream(image_dictionary(indexed), test::deflate(test::bytes_text(gray), 0)),
                b.add_stream(image_dictionary(direct), jpeg_of(rgb, PixelLayout::Rgb8, 90))});
    QPDFObjectHandle page = b.pdf.getAllPages()[0];
    page.getKey("/Contents")
        .replaceStreamData(
            "q 612 0 0 264 0 0 cm /Im001 Do Q q 612 0 0 264 0 264 cm /Im002 Do Q "
            "q 612 0 0 264 0 528 cm /Im003 Do Q",
            QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    const std::string in = dir.file("in.pdf");
    b.write(in);
    EXPECT_LT(compress_and_compare(in, "three images, one profile", 3, 0, 0, Renderer::poppler),
              max_difference);
}

// More profiles than are kept open: the last image's profile was let go and opened again, and
// every image comes out as the first one, converted as it is.
TEST_F(RenderCheck, ImagesUnderProfilesOfTheirOwnAreEachConverted) {
    const std::string samples = test::deflate(test::bytes_text(picture_gray()), 0);
    const std::string profile = icc_profile(1, 1.0);
    test::PdfBuilder b;
    std::vector<QPDFObjectHandle> images;
    std::vector<std::string> spaces;
    for (int i = 0; i < 300; ++i)
        spaces.push_back("[/ICCBased " + b.add_stream("<< /N 1 >>", profile).unparse() + "]");
    spaces.push_back(spaces.front());
    spaces.push_back("/DeviceGray");
    for (const std::string& space : spaces)
        images.push_back(b.add_stream(
            image_dictionary("/ColorSpace " + space + " /Filter /FlateDecode"), samples));
    b.add_page(images);
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    b.write(in);
    CompressSettings settings;
    settings.inputPath = in;
    settings.outputPath = out;
    settings.preset = Preset::balanced;
    QuietEmitter app;
    auto result = compress_document(settings, app, CancelToken());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->imagesProcessed, spaces.size());
    QPDF written;
    written.processFile(out.c_str());
    std::vector<std::string> data;
    for (auto& [name, image] : QPDFPageObjectHelper(written.getAllPages()[0]).getImages()) {
        const auto raw = image.getRawStreamData();
        data.emplace_back(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    }
    ASSERT_EQ(data.size(), spaces.size());
    for (std::size_t i = 1; i + 1 < data.size(); ++i)
        ASSERT_EQ(data[i], data[0]) << "image " << i + 1;
    EXPECT_NE(data.back(), data[0]) << "the samples under DeviceGray are not converted";
}

// sRGB with its red and blue primaries swapped: samples (255, 0, 0) are sRGB's blue.
std::string swapped_profile() {
    const cmsFloat64Number srgb_curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.15, 0.06, 1.0}, {0.30, 0.60, 1.0}, {0.64, 0.33, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved_profile(profile);
}

// ultra draws images under profiles in their colours, as poppler draws the input, even where
// the renderer draws ICC images as device colours: red and blue swapped, gray too dark.
TEST_F(RenderCheck, UltraDrawsImagesUnderProfilesInTheirColours) {
    const Bytes rgb = picture_rgb(), gray = picture_gray();
    const std::string palette = ramp_palette();
    const ProfileCase cases[] = {
        {"RGB JPEG, red and blue swapped", swapped_profile(), 3, "[/ICCBased {p}]",
         "/Filter /DCTDecode", jpeg_of(rgb, PixelLayout::Rgb8)},
        {"gray Flate, gamma 1.0", icc_profile(1, 1.0), 1, "[/ICCBased {p}]", "/Filter /FlateDecode",
         test::deflate(test::bytes_text(gray))},
        {"palette over RGB, red and blue swapped", swapped_profile(), 3,
         "[/Indexed [/ICCBased {p}] 255 <" + hex(Bytes(palette.begin(), palette.end())) + "]",
         "/Filter /FlateDecode", test::deflate(test::bytes_text(gray))},
        {"RGB JPEG, red and blue swapped, space in an object stream", swapped_profile(), 3,
         "[/ICCBased {p}]", "/Filter /DCTDecode", jpeg_of(rgb, PixelLayout::Rgb8), 1, true},
        {"RGB Flate of 16 bits, red and blue swapped", swapped_profile(), 3, "[/ICCBased {p}]",
         "/Filter /FlateDecode", test::deflate(wide_samples(rgb)), 1, false, 16},
        {"gray Flate of 16 bits, gamma 1.0", icc_profile(1, 1.0), 1, "[/ICCBased {p}]",
         "/Filter /FlateDecode", test::deflate(wide_samples(gray)), 1, false, 16},
        // Names spelt with # escapes are the same names.
        {"RGB JPEG, red and blue swapped, ICCBased spelt with an escape", swapped_profile(), 3,
         "[/ICCBased {p}]", "/Filter /DCTDecode", jpeg_of(rgb, PixelLayout::Rgb8), 1, false, 8,
         escape_icc_based},
        {"RGB JPEG, red and blue swapped, space in an object stream spelt with an escape",
         swapped_profile(), 3, "[/ICCBased {p}]", "/Filter /DCTDecode",
         jpeg_of(rgb, PixelLayout::Rgb8), 1, true, 8, escape_object_stream},
    };
    for (const ProfileCase& c : cases)
        EXPECT_LT(run(c, Preset::ultra), max_difference) << c.name;
}

// The images ultra converts are found through what the pages draw: a form's resources and an
// annotation's appearance lead to them as a page's own do.
TEST_F(RenderCheck, UltraDrawsProfiledImagesInFormsAndAppearancesInTheirColours) {
    for (bool in_appearance : {false, true}) {
        test::PdfBuilder b;
        const std::string profile = b.add_stream("<< /N 3 >>", swapped_profile()).unparse();
        QPDFObjectHandle image = b.add_stream(
            image_dictionary("/ColorSpace [/ICCBased " + profile + "] /Filter /DCTDecode"),
            jpeg_of(picture_rgb(), PixelLayout::Rgb8));
        QPDFObjectHandle form = b.add_stream(
            "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << "
            "/Im " +
                image.unparse() + " >> >> >>",
            "q 612 0 0 792 0 0 cm /Im Do Q");
        b.add_page({});
        QPDFObjectHandle page = b.pdf.getAllPages()[0];
        if (in_appearance) {
            page.replaceKey("/Annots",
                            QPDFObjectHandle::parse(&b.pdf,
                                                    "[<< /Type /Annot /Subtype /Square "
                                                    "/Rect [0 0 612 792] /F 4 /AP << /N " +
                                                        form.unparse() + " >> >>]"));
            page.getKey("/Contents")
                .replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        } else {
            page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm", form);
            page.getKey("/Contents")
                .replaceStreamData("/Fm Do", QPDFObjectHandle::newNull(),
                                   QPDFObjectHandle::newNull());
        }
        const std::string in = dir.file("in.pdf");
        b.write(in);
        const char* name = in_appearance ? "image in an appearance" : "image in a form";
        EXPECT_LT(compress_and_compare(in, name, 1, 0, 0, Renderer::poppler, Preset::ultra),
                  max_difference)
            << name;
    }
}

// Without a temporary folder to hold the converted copy, ultra makes it in memory: the colours
// are never silently the device ones.
TEST_F(RenderCheck, UltraDrawsProfiledColoursWithoutATemporaryFolder) {
    const Bytes rgb = picture_rgb();
    const ProfileCase c{"RGB JPEG, red and blue swapped",
                        swapped_profile(),
                        3,
                        "[/ICCBased {p}]",
                        "/Filter /DCTDecode",
                        jpeg_of(rgb, PixelLayout::Rgb8)};
    const char* old = std::getenv("TMPDIR");
    const std::string kept = old ? old : "";
    ::setenv("TMPDIR", dir.file("missing").c_str(), 1);
    const double difference = run(c, Preset::ultra);
    if (old) {
        ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_LT(difference, max_difference);
}

// A page's content stream that carries an image's keys is still drawn as content: ultra's
// conversion of profiled images must not take it for one.
TEST_F(RenderCheck, UltraLeavesContentWithImageKeysAsContent) {
    test::PdfBuilder b;
    const std::string profile = b.add_stream("<< /N 3 >>", swapped_profile()).unparse();
    std::string drawing = "1 0 0 rg 0 0 612 792 re f";
    drawing.resize(4 * 4 * 3, ' ');  // as many bytes as the samples its keys promise
    b.add_page({});
    QPDFObjectHandle page = b.pdf.getAllPages()[0];
    page.replaceKey("/Contents", b.add_stream("<< /Subtype /Image /Width 4 /Height 4 "
                                              "/BitsPerComponent 8 /ColorSpace [/ICCBased " +
                                                  profile + "] /Filter /FlateDecode >>",
                                              test::deflate(drawing)));
    const std::string in = dir.file("in.pdf");
    b.write(in);
    EXPECT_LT(compress_and_compare(in, "content with image keys", 1, 0, 0, Renderer::poppler,
                                   Preset::ultra),
              max_difference);
}

// The samples of an image under an sRGB profile are not touched: it comes out as the same
// image under DeviceRGB does.
TEST_F(RenderCheck, ImagesUnderAnSrgbProfileComeOutAsUnderDeviceRgb) {
    const std::string jpeg = jpeg_of(picture_rgb(), PixelLayout::Rgb8);
    std::vector<std::string> written;
    for (bool profiled : {false, true}) {
        test::PdfBuilder b;
        const std::string space =
            profiled ? "[/ICCBased " + b.add_stream("<< /N 3 >>", icc_profile(3, 0)).unparse() + "]"
                     : "/DeviceRGB";
        QPDFObjectHandle image =
            b.add_stream(image_dictionary("/ColorSpace " + space + " /Filter /DCTDecode"), jpeg);
        compress_and_compare(full_page(b, image), space, 1, 0);
        QPDF out;
        out.processFile(dir.file("out.pdf").c_str());
        for (QPDFObjectHandle object : out.getAllObjects())
            if (object.isStream() &&
                object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) {
                const auto data = object.getRawStreamData();
                written.emplace_back(reinterpret_cast<const char*>(data->getBuffer()),
                                     data->getSize());
            }
    }
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], written[1]);
}

// A mask with /Matte holds for its parent's colours at the parent's size: neither changes,
// whether the parent would turn gray or be resized. Without /Matte both are re-encoded.
// Poppler shows the fault: a gray parent's mask with three Matte values draws wrong.
TEST_F(RenderCheck, MattedMasksAndTheirParentsStayAsTheyAre) {
    Bytes gray_rgb(std::size_t{W} * H * 3), alpha(std::size_t{W} * H);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const auto v = static_cast<std::uint8_t>((i % W) * 2);
        gray_rgb[i * 3] = gray_rgb[i * 3 + 1] = gray_rgb[i * 3 + 2] = v;
        alpha[i] = static_cast<std::uint8_t>(255 - (i / W) * 3);
    }
    for (const auto& [matte, dpi, replaced] :
         {std::tuple{true, 0u, 0u}, {true, 36u, 0u}, {false, 0u, 2u}}) {
        test::PdfBuilder b;
        QPDFObjectHandle mask = b.add_stream(
            image_dictionary(std::string("/ColorSpace /DeviceGray /Filter /FlateDecode") +
                             (matte ? " /Matte [1 1 1]" : "")),
            test::deflate(test::bytes_text(alpha), 0));
        QPDFObjectHandle image =
            b.add_stream(image_dictionary("/ColorSpace /DeviceRGB /Filter /FlateDecode /SMask " +
                                          mask.unparse()),
                         test::deflate(test::bytes_text(gray_rgb), 0));
        const std::string name = fmt::format("Matte {} at {} DPI", matte, dpi);
        const double d = compress_and_compare(full_page(b, image), name, replaced, replaced, dpi,
                                              Renderer::poppler);
        EXPECT_LT(d, max_difference) << name;
    }
}

// A stream a page or an appearance draws as content is not an image, whatever its
// dictionary says: re-encoded as one, the page went blank.
TEST_F(RenderCheck, ContentStreamsAreNotImagesWhateverTheirDictionarySays) {
    const std::string content = "0 0 1 rg 100 100 400 500 re f\n";
    const std::string as_image = fmt::format(
        "<< /Subtype /Image /Width {} /Height {} /BitsPerComponent 8 /ColorSpace /DeviceRGB "
        "/Filter /FlateDecode >>",
        W, H);
    const std::string padded = test::deflate(content + std::string(W * H * 3, ' '), 0);
    for (bool appearance : {false, true}) {
        test::PdfBuilder b;
        b.add_page({});
        QPDFObjectHandle page = b.pdf.getAllPages()[0];
        QPDFObjectHandle stream = b.add_stream(as_image, padded);
        if (appearance) {
            stream.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 612 792]"));
            QPDFObjectHandle annotation =
                b.add_object("<< /Type /Annot /Subtype /Square /Rect [0 0 612 792] /F 4 >>");
            annotation.replaceKey("/AP", QPDFObjectHandle::newDictionary());
            annotation.getKey("/AP").replaceKey("/N", stream);
            page.replaceKey("/Annots", QPDFObjectHandle::newArray({annotation}));
        } else {
            page.replaceKey("/Contents", stream);
        }
        const std::string in = dir.file("in.pdf");
        b.write(in);
        const char* name = appearance ? "appearance stream" : "page contents";
        EXPECT_LT(compress_and_compare(in, name, 0, 0), 0.5) << name;
        const std::string check = "qpdf --check '" + dir.file("out.pdf") + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << name;
    }
}

}  // namespace
}  // namespace velloma
