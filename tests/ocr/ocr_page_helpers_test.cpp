#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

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

TEST_F(OcrPageHelpers, MediaBoxSizeIsReadAsStored) {
    const struct {
        const char* page;
        double width, height;
    } cases[] = {
        {"<< /MediaBox [0 0 595.276 841.89] >>", 595.2760009765625, 841.8900146484375},
        {"<< /MediaBox [0 0 500 700 9] >>", 500, 700},
        {"<< /MediaBox [10 20 110 220] >>", 100, 200},
        {"<< /MediaBox [0 0 /A 700] >>", 0, 700},
        {"<< /MediaBox [612 0 0 792] >>", -612, 792},
        {"<< /MediaBox [0 0 500] >>", 612, 792},
        {"<< /MediaBox 5 >>", 612, 792},
        {"<< >>", 612, 792},
    };
    for (const auto& c : cases) {
        const PageSize size = page_media_box_size(parse(pdf, c.page));
        EXPECT_EQ(size.width, c.width) << c.page;
        EXPECT_EQ(size.height, c.height) << c.page;
    }
    const PageSize none = page_media_box_size(parse(pdf, "[0 0 10 10]"));
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
}

TEST_F(OcrPageHelpers, MediaBoxReferencesAreNotFollowed) {
    Handle box = indirect("[0 0 300 400]");
    Handle number = indirect("300");
    Handle page = parse(pdf, "<< >>");
    page.replaceKey("/MediaBox", box);
    EXPECT_EQ(page_media_box_size(page).width, 612);
    page.replaceKey("/MediaBox", Handle::parse("[0 0 0 400]"));
    page.getKey("/MediaBox").setArrayItem(2, number);
    EXPECT_EQ(page_media_box_size(page).width, 0);
    EXPECT_EQ(page_media_box_size(page).height, 400);
}

TEST_F(OcrPageHelpers, MediaBoxIsInheritedFromThePageTree) {
    Handle root = indirect("<< /Type /Pages /MediaBox [0 0 420 595] >>");
    Handle middle = indirect("<< /Type /Pages >>");
    middle.replaceKey("/Parent", root);
    Handle page = indirect("<< /Type /Page >>");
    page.replaceKey("/Parent", middle);
    EXPECT_EQ(page_media_box_size(page).width, 420);
    EXPECT_EQ(page_media_box_size(page).height, 595);

    // A cycle in a malformed tree ends the walk.
    root.removeKey("/MediaBox");
    root.replaceKey("/Parent", page);
    EXPECT_EQ(page_media_box_size(page).width, 612);
}

TEST_F(OcrPageHelpers, FontsTakeTheNextObjectNumbers) {
    while (pdf.getObjectCount() < 41)
        pdf.makeIndirectObject(Handle::newNull());
    ASSERT_EQ(pdf.getObjectCount(), 41u);
    EXPECT_EQ(add_ocr_font(pdf), QPDFObjGen(42, 0));
    const QPDFObjGen second = add_ocr_font(pdf);
    EXPECT_EQ(second, QPDFObjGen(43, 0));
    Handle font = pdf.getObject(second);
    EXPECT_EQ(font.getKey("/Type").getName(), "/Font");
    EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type1");
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
    EXPECT_EQ(font.getKey("/FirstChar").getIntValue(), 0);
    EXPECT_EQ(font.getKey("/LastChar").getIntValue(), 255);
    const auto widths = font.getKey("/Widths").getArrayAsVector();
    ASSERT_EQ(widths.size(), 256u);
    for (auto width : widths)
        EXPECT_EQ(width.getIntValue(), 500);
    EXPECT_EQ(font.getKeys().size(), 6u);
}

TEST_F(OcrPageHelpers, FontResourceLeavesSharedDictionariesAlone) {
    const QPDFObjGen font = add_ocr_font(pdf);
    Handle image = stream("image");
    Handle shared = indirect("<< /Font << /F1 << /Type /Font >> >> >>");
    shared.replaceKey("/XObject", Handle::newDictionary());
    shared.getKey("/XObject").replaceKey("/Im0", image);
    Handle page = indirect("<< /Type /Page >>");
    page.replaceKey("/Resources", shared);
    Handle other = indirect("<< /Type /Page >>");
    other.replaceKey("/Resources", shared);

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
    const QPDFObjGen font = add_ocr_font(pdf);
    Handle fonts = indirect("<< /F1 << /Type /Font >> >>");
    Handle tree = indirect("<< /Type /Pages /Resources << /ProcSet [/PDF] >> >>");
    tree.getKey("/Resources").replaceKey("/Font", fonts);
    Handle page = indirect("<< /Type /Page >>");
    page.replaceKey("/Parent", tree);

    add_ocr_font_resource(pdf, page, font);
    Handle resources = page.getKey("/Resources");
    EXPECT_TRUE(resources.getKey("/ProcSet").isArray());
    EXPECT_TRUE(resources.getKey("/Font").hasKey("/F1"));
    EXPECT_FALSE(resources.getKey("/Font").isIndirect());
    EXPECT_FALSE(fonts.hasKey("/Hlv"));
    EXPECT_FALSE(tree.getKey("/Resources").getKey("/Font").hasKey("/Hlv"));
}

TEST_F(OcrPageHelpers, FontResourceReplacesWhatIsNoDictionary) {
    const QPDFObjGen font = add_ocr_font(pdf);
    const QPDFObjGen old_font = add_ocr_font(pdf);
    const struct {
        const char* page;
        std::size_t font_count;
    } cases[] = {
        {"<< >>", 1},
        {"<< /Resources 5 >>", 1},
        {"<< /Resources << /Font /None >> >>", 1},
        {"<< /Resources << /Font << /F2 1 0 R >> >> >>", 2},
    };
    for (const auto& c : cases) {
        Handle page = parse(pdf, c.page);
        add_ocr_font_resource(pdf, page, font);
        Handle fonts = page.getKey("/Resources").getKey("/Font");
        EXPECT_EQ(fonts.getKeys().size(), c.font_count) << c.page;
        EXPECT_EQ(fonts.getKey("/Hlv").getObjGen(), font) << c.page;
    }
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
    EXPECT_TRUE(page_has_text(pdf, with_text.getObjGen()));
    EXPECT_FALSE(page_has_text(pdf, without.getObjGen()));
    EXPECT_FALSE(page_has_text(pdf, text.getObjGen()));  // a stream is no page
    EXPECT_FALSE(page_has_text(pdf, QPDFObjGen(999, 0)));
}

}  // namespace
}  // namespace velloma
