/*
 * Checks the qpdf page helpers: ocr_page_placement reads a page's size and the matrix from its
 * cropped, rotated view into page space, OcrFont and OcrFontCodes build one embedded Type0 font
 * with its ToUnicode and CIDToGIDMap streams, add_ocr_font_resource names that font /Hlv in a
 * page's resources, and page_has_text tells whether a page's content streams hold text. The
 * fixture starts each test from an empty PDF and makes indirect objects and streams in it, so
 * inheritance, cycles and shared resources use real references.
 */
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>

#include "ocr/ocr_page_helpers.h"

namespace velloma {
namespace {

using Handle = QPDFObjectHandle;

Handle parse(QPDF& pdf, const std::string& text) {
    return Handle::parse(&pdf, text);
}

class OcrPageHelpers : public ::testing::Test {
  protected:
    void SetUp() override { pdf.emptyPDF(); }
    Handle indirect(const std::string& text) { return pdf.makeIndirectObject(parse(pdf, text)); }
    Handle stream(const std::string& data) {
        return pdf.makeIndirectObject(Handle::newStream(&pdf, data));
    }
    QPDF pdf;
};

TEST_F(OcrPageHelpers, PlacementFollowsTheBoxesAndTheRotation) {
    using Matrix = std::array<double, 6>;
    // The matrix a b c d e f maps a point (x, y) of the placed page to (a x + c y + e, b x + d y +
    // f) in page space.
    const struct {
        const char* page;
        double width, height;
        Matrix matrix;
    } cases[] = {
        {"<< /MediaBox [0 0 612 792] >>", 612, 792, {1, 0, 0, 1, 0, 0}},
        {"<< /MediaBox [100 200 400 600] >>", 300, 400, {1, 0, 0, 1, 100, 200}},
        {"<< /MediaBox [400 600 100 200] >>", 300, 400, {1, 0, 0, 1, 100, 200}},
        {"<< /MediaBox [0 0 600 800] /CropBox [50 60 350 460] >>", 300, 400, {1, 0, 0, 1, 50, 60}},
        {"<< /MediaBox [0 0 600 800] /CropBox [-50 -50 300 400] >>", 300, 400, {1, 0, 0, 1, 0, 0}},
        {"<< /MediaBox [0 0 600 800] /CropBox [700 0 900 800] >>", 600, 800, {1, 0, 0, 1, 0, 0}},
        {"<< /MediaBox [0 0 600 800] /Rotate 90 >>", 800, 600, {0, 1, -1, 0, 600, 0}},
        {"<< /MediaBox [0 0 600 800] /Rotate 180 >>", 600, 800, {-1, 0, 0, -1, 600, 800}},
        {"<< /MediaBox [0 0 600 800] /Rotate 270 >>", 800, 600, {0, -1, 1, 0, 0, 800}},
        {"<< /MediaBox [0 0 600 800] /Rotate -90 >>", 800, 600, {0, -1, 1, 0, 0, 800}},
        {"<< /MediaBox [0 0 600 800] /Rotate 450 >>", 800, 600, {0, 1, -1, 0, 600, 0}},
        {"<< /MediaBox [10 20 610 820] /CropBox [110 120 410 520] /Rotate 90 >>",
         400,
         300,
         {0, 1, -1, 0, 410, 120}},
        {"<< /MediaBox [0 0 500] >>", 612, 792, {1, 0, 0, 1, 0, 0}},
        {"<< /MediaBox [0 0 /A 700] >>", 612, 792, {1, 0, 0, 1, 0, 0}},
        {"<< /MediaBox [0 0 0 700] >>", 612, 792, {1, 0, 0, 1, 0, 0}},
        {"<< >>", 612, 792, {1, 0, 0, 1, 0, 0}},
    };
    // A reversed MediaBox is normalised; a CropBox is cut to the MediaBox, so [-50 -50 300 400]
    // gives 300 by 400 at the origin, and one wholly outside is ignored. Rotate is taken modulo
    // 360, so -90 acts as 270 and 450 as 90, and both swap width and height. With CropBox [110 120
    // 410 520] and Rotate 90, (x, y) maps to (410 - y, 120 + x). A short, non-numeric or
    // zero-width box gives the 612 by 792 default.
    for (const auto& c : cases) {
        const OcrPagePlacement placement = ocr_page_placement(parse(pdf, c.page));
        EXPECT_EQ(placement.width, c.width) << c.page;
        EXPECT_EQ(placement.height, c.height) << c.page;
        EXPECT_EQ(placement.matrix, c.matrix) << c.page;
    }
    // A page that is no dictionary gives width 0, not that default.
    EXPECT_EQ(ocr_page_placement(parse(pdf, "[0 0 10 10]")).width, 0);
}

TEST_F(OcrPageHelpers, PlacementInheritsThroughThePageTree) {
    Handle root = indirect("<< /Type /Pages /MediaBox [0 0 420 595] /Rotate 90 >>");
    Handle middle = indirect("<< /Type /Pages /CropBox [0 0 400 500] >>");
    middle.replaceKey("/Parent", root);
    Handle page = indirect("<< /Type /Page >>");
    page.replaceKey("/Parent", middle);
    // The page takes the MediaBox and Rotate from the root and the CropBox from the middle node:
    // the 400 by 500 crop turns to 500 by 400, shifted by its right edge at 400.
    OcrPagePlacement placement = ocr_page_placement(page);
    EXPECT_EQ(placement.width, 500);
    EXPECT_EQ(placement.height, 400);
    EXPECT_EQ(placement.matrix, (std::array<double, 6>{0, 1, -1, 0, 400, 0}));

    // A cycle in a malformed tree ends the walk.
    root.removeKey("/MediaBox");
    root.replaceKey("/Parent", page);
    // The walk still finds Rotate 90 and the CropBox, now cut to the default 612 by 792 box, so
    // the height stays 400.
    EXPECT_EQ(ocr_page_placement(page).height, 400);
    middle.removeKey("/CropBox");
    // Without any box the rotated default gives a width of 792.
    EXPECT_EQ(ocr_page_placement(page).width, 792);
}

TEST_F(OcrPageHelpers, OneFontWithItsMapsServesTheDocument) {
    // Creating an OcrFont adds the font objects to the document; id() names the Type0 font, whose
    // one CIDFontType2 has a default width of 500 and embeds a TrueType file whose Length1 equals
    // its decoded size and which starts with the TrueType version tag.
    OcrFont ocr_font(pdf);
    Handle font = pdf.getObject(ocr_font.id());
    EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type0");
    EXPECT_EQ(font.getKey("/Encoding").getName(), "/Identity-H");
    Handle cid = font.getKey("/DescendantFonts").getArrayItem(0);
    EXPECT_EQ(cid.getKey("/Subtype").getName(), "/CIDFontType2");
    EXPECT_EQ(cid.getKey("/DW").getIntValue(), 500);
    Handle file = cid.getKey("/FontDescriptor").getKey("/FontFile2");
    auto truetype = file.getStreamData();
    EXPECT_EQ(file.getDict().getKey("/Length1").getIntValue(),
              static_cast<long long>(truetype->getSize()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(truetype->getBuffer()), 4),
              std::string("\0\1\0\0", 4));

    OcrFontCodes codes;
    // The first code() call gets 0001 and the second 0002; finish writes the maps, with U+1D11E as
    // the UTF-16 surrogate pair D834 DD1E.
    codes.code(U'\u00e9');
    codes.code(U'\U0001D11E');
    ocr_font.finish(codes);
    auto text = [](Handle stream) {
        auto data = stream.getStreamData();
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    };
    EXPECT_NE(
        text(font.getKey("/ToUnicode")).find("2 beginbfchar\n<0001> <00E9>\n<0002> <D834DD1E>\n"),
        std::string::npos);
    // getStreamData returns decoded bytes, so the CMap text above is readable although the stream
    // is Flate-compressed.
    EXPECT_EQ(font.getKey("/ToUnicode").getDict().getKey("/Filter").getName(), "/FlateDecode");
    // One two-byte big-endian glyph number for each CID from 0 to 2: 0, 1 and 1.
    EXPECT_EQ(text(cid.getKey("/CIDToGIDMap")), std::string("\0\0\0\1\0\1", 6));
}

TEST_F(OcrPageHelpers, FontResourceLeavesSharedDictionariesAlone) {
    // The OcrFont is discarded at once; only its id is kept, and the objects stay in the document.
    const QPDFObjGen font = OcrFont(pdf).id();
    Handle image = stream("image");
    Handle shared = indirect("<< /Font << /F1 << /Type /Font >> >> >>");
    shared.replaceKey("/XObject", Handle::newDictionary());
    shared.getKey("/XObject").replaceKey("/Im0", image);
    Handle page = indirect("<< /Type /Page >>");
    page.replaceKey("/Resources", shared);
    Handle other = indirect("<< /Type /Page >>");
    other.replaceKey("/Resources", shared);

    // Both pages share one indirect Resources; this page gets its own direct copy, keeping the
    // same image and F1, gaining /Hlv, while the shared dictionary and the other page stay
    // unchanged.
    add_ocr_font_resource(pdf, page, font);
    Handle resources = page.getKey("/Resources");
    EXPECT_FALSE(resources.isIndirect());
    EXPECT_EQ(resources.getKey("/XObject").getKey("/Im0").getObjGen(), image.getObjGen());
    EXPECT_TRUE(resources.getKey("/Font").hasKey("/F1"));
    EXPECT_EQ(resources.getKey("/Font").getKey("/Hlv").getObjGen(), font);
    EXPECT_FALSE(shared.getKey("/Font").hasKey("/Hlv"));
    EXPECT_TRUE(other.getKey("/Resources").isIndirect());
}

TEST_F(OcrPageHelpers, FontResourceCopiesInheritedResources) {
    const QPDFObjGen font = OcrFont(pdf).id();
    Handle fonts = indirect("<< /F1 << /Type /Font >> >>");
    Handle tree = indirect("<< /Type /Pages /Resources << /ProcSet [/PDF] >> >>");
    tree.getKey("/Resources").replaceKey("/Font", fonts);
    Handle page = indirect("<< /Type /Page >>");
    page.replaceKey("/Parent", tree);

    // The page inherits the tree's Resources; the call copies them onto the page and makes the
    // indirect Font dictionary a direct copy, so /Hlv reaches neither the shared fonts nor the
    // tree.
    add_ocr_font_resource(pdf, page, font);
    Handle resources = page.getKey("/Resources");
    EXPECT_TRUE(resources.getKey("/ProcSet").isArray());
    EXPECT_TRUE(resources.getKey("/Font").hasKey("/F1"));
    EXPECT_FALSE(resources.getKey("/Font").isIndirect());
    EXPECT_FALSE(fonts.hasKey("/Hlv"));
    EXPECT_FALSE(tree.getKey("/Resources").getKey("/Font").hasKey("/Hlv"));
}

TEST_F(OcrPageHelpers, FontResourceReplacesWhatIsNoDictionary) {
    const QPDFObjGen font = OcrFont(pdf).id();
    const QPDFObjGen old_font = OcrFont(pdf).id();
    const struct {
        const char* page;
        std::size_t font_count;
    } cases[] = {
        {"<< >>", 1},
        {"<< /Resources 5 >>", 1},
        {"<< /Resources << /Font /None >> >>", 1},
        {"<< /Resources << /Font << /F2 1 0 R >> >> >>", 2},
    };
    // A missing Resources, a numeric Resources and a Font that is a name each become a dictionary
    // holding only /Hlv; an existing Font dictionary keeps F2 beside it.
    for (const auto& c : cases) {
        Handle page = parse(pdf, c.page);
        add_ocr_font_resource(pdf, page, font);
        Handle fonts = page.getKey("/Resources").getKey("/Font");
        EXPECT_EQ(fonts.getKeys().size(), c.font_count) << c.page;
        EXPECT_EQ(fonts.getKey("/Hlv").getObjGen(), font) << c.page;
    }
    // An /Hlv that already names another font is overwritten with the given one.
    Handle page = parse(pdf, "<< /Resources << /Font << >> >> >>");
    page.getKey("/Resources").getKey("/Font").replaceKey("/Hlv", pdf.getObject(old_font));
    add_ocr_font_resource(pdf, page, font);
    EXPECT_EQ(page.getKey("/Resources").getKey("/Font").getKey("/Hlv").getObjGen(), font);
}

TEST_F(OcrPageHelpers, PageHasTextLooksAtThePagesOwnStreams) {
    Handle text = stream("BT /F1 12 Tf (x) Tj ET");
    Handle drawing = stream("q 10 0 0 10 0 0 cm /Im0 Do Q");
    Handle with_text = indirect("<< /Type /Page >>");
    with_text.replaceKey("/Contents", Handle::newArray({drawing, Handle::newInteger(5), text}));
    Handle without = indirect("<< /Type /Page >>");
    without.replaceKey("/Contents", drawing);
    // Non-stream entries such as the integer are passed over, and one stream with text is enough;
    // an unknown object number gives false.
    EXPECT_TRUE(page_has_text(pdf, with_text.getObjGen()));
    EXPECT_FALSE(page_has_text(pdf, without.getObjGen()));
    EXPECT_FALSE(page_has_text(pdf, text.getObjGen()));  // a stream is no page
    EXPECT_FALSE(page_has_text(pdf, QPDFObjGen(999, 0)));
}

}  // namespace
}  // namespace velloma
