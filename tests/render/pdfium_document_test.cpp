#include "pdf/pdfium/pdfium_document.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixture_pdf.h"

namespace velloma {
namespace {

using test::FixturePage;
using test::TempTree;
using test::write_fixture_pdf;

const PdfiumLibrary& library() {
    auto instance = pdfium_instance();
    if (!instance)
        throw std::runtime_error(instance.error());
    return **instance;
}

std::unique_ptr<PdfiumDocument> open_fixture(const TempTree& tree,
                                             const std::vector<FixturePage>& pages) {
    auto path = tree / "fixture.pdf";
    write_fixture_pdf(path, pages);
    auto document = PdfiumDocument::open(library(), path.string());
    if (!document)
        throw std::runtime_error(document.error());
    return std::move(*document);
}

std::array<int, 4> pixel_at(const PixelImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = &image.data[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(RenderExtent, ScalesPointsToPixelsRoundingHalvesAwayFromZero) {
    struct Case {
        float points;
        double dpi;
        std::int32_t pixels;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases{
        {612, 150, 1275},       {792, 150, 1650},       {612, 72, 612},
        {595.2756f, 150, 1240}, {841.8898f, 150, 1754}, {0.5f, 72, 1},
        {2.5f, 72, 3},          {-2.5f, 72, -3},        {nan, 150, 0},
        {1e30f, 150, INT_MAX},  {-1e30f, 150, INT_MIN}, {inf, 72, INT_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_extent(c.points, c.dpi), c.pixels) << c.points << " at " << c.dpi;
}

TEST(PdfiumDocument, PageSizeIsTheVisibleBoxTurnedByItsRotation) {
    struct Case {
        FixturePage page;
        float width, height;
    };
    auto page = [](std::string media, std::optional<std::string> crop, int rotate) {
        FixturePage p;
        p.media_box = std::move(media);
        p.crop_box = std::move(crop);
        p.rotate = rotate;
        return p;
    };
    const std::vector<Case> cases{
        {page("[0 0 612 792]", {}, 0), 612, 792},
        {page("[0 0 612 792]", "[100 100 400 500]", 0), 300, 400},
        {page("[0 0 612 792]", "[-50 -50 300 900]", 0), 300, 792},  // crop kept inside
        {page("[0 0 595.2756 841.8898]", {}, 0), 595.2756f, 841.8898f},
        {page("[0 0 595.2756 841.8898]", {}, 90), 841.8898f, 595.2756f},
        {page("[0 0 612 792]", {}, 270), 792, 612},
        {page("[0 0 612 792]", {}, 180), 612, 792},
        {page("[0 0 1800 3600]", {}, 0), 1800, 3600},  // with /UserUnit 10, reported unscaled
    };
    TempTree tree;
    std::vector<FixturePage> pages;
    for (const auto& c : cases)
        pages.push_back(c.page);
    pages.back().extra_keys = "<< /UserUnit 10 >>";
    auto document = open_fixture(tree, pages);
    ASSERT_EQ(document->page_count(), cases.size());
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        auto loaded = document->load_page(i);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->width(), cases[i].width) << "page " << i + 1;
        EXPECT_EQ(loaded->height(), cases[i].height) << "page " << i + 1;
    }
}

TEST(PdfiumDocument, RendersThePageOverWhiteInRedGreenBlueAlphaOrder) {
    TempTree tree;
    FixturePage page;
    // A red square in the page's lower left corner, 72 points wide.
    page.content = "1 0 0 rg 0 0 72 72 re f";
    auto document = open_fixture(tree, {page});
    auto loaded = document->load_page(0);
    ASSERT_TRUE(loaded);

    auto image = loaded->render(1275, 1650);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->layout, PixelLayout::RgbAlpha8);
    EXPECT_EQ(image->width, 1275u);
    EXPECT_EQ(image->height, 1650u);
    EXPECT_EQ(image->data.size(), 1275u * 1650u * 4u);
    using Pixel = std::array<int, 4>;
    EXPECT_EQ(pixel_at(*image, 10, 1640), (Pixel{255, 0, 0, 255}));       // inside the square
    EXPECT_EQ(pixel_at(*image, 160, 1640), (Pixel{255, 255, 255, 255}));  // beside it
    EXPECT_EQ(pixel_at(*image, 10, 10), (Pixel{255, 255, 255, 255}));     // top of the page

    // Memory handed back in is drawn over afresh: nothing of the earlier page stays.
    auto again = loaded->render(1275, 1650, std::move(image->data));
    ASSERT_TRUE(again);
    EXPECT_EQ(pixel_at(*again, 160, 1640), (Pixel{255, 255, 255, 255}));
}

TEST(PdfiumDocument, DrawsAnnotationsAndFormFields) {
    TempTree tree;
    // A square annotation (blue) and a form field (green), both drawn from their appearances.
    auto pdf_path = tree / "annotated.pdf";
    {
        QPDF pdf;
        pdf.emptyPDF();
        auto appearance = [&](const std::string& colour) {
            auto stream = pdf.newStream(colour + " rg 0 0 100 100 re f");
            stream.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
            stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            return stream;
        };
        auto page_obj = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>"));
        auto square =
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] >>");
        square.replaceKey("/AP", QPDFObjectHandle::newDictionary());
        square.getKey("/AP").replaceKey("/N", appearance("0 0 1"));
        auto widget = QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (b) /Rect [200 0 300 100] >>");
        widget.replaceKey("/AP", QPDFObjectHandle::newDictionary());
        widget.getKey("/AP").replaceKey("/N", appearance("0 1 0"));
        auto square_ref = pdf.makeIndirectObject(square);
        auto widget_ref = pdf.makeIndirectObject(widget);
        square_ref.replaceKey("/P", page_obj);
        widget_ref.replaceKey("/P", page_obj);
        auto annots = QPDFObjectHandle::newArray();
        annots.appendItem(square_ref);
        annots.appendItem(widget_ref);
        page_obj.replaceKey("/Annots", annots);
        QPDFPageDocumentHelper(pdf).addPage(page_obj, false);
        auto form = QPDFObjectHandle::newDictionary();
        auto fields = QPDFObjectHandle::newArray();
        fields.appendItem(widget_ref);
        form.replaceKey("/Fields", fields);
        pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
        QPDFWriter writer(pdf, pdf_path.string().c_str());
        writer.write();
    }
    auto document = PdfiumDocument::open(library(), pdf_path.string());
    ASSERT_TRUE(document) << document.error();
    auto loaded = (*document)->load_page(0);
    ASSERT_TRUE(loaded);
    auto image = loaded->render(612, 792);
    ASSERT_TRUE(image);
    using Pixel = std::array<int, 4>;
    EXPECT_EQ(pixel_at(*image, 50, 740), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixel_at(*image, 250, 740), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(pixel_at(*image, 150, 740), (Pixel{255, 255, 255, 255}));
}

TEST(PdfiumDocument, RefusesABitmapBeyondTheLimitBeforeAllocating) {
    TempTree tree;
    auto document = open_fixture(tree, {FixturePage{}});
    auto loaded = document->load_page(0);
    ASSERT_TRUE(loaded);
    struct Case {
        std::int32_t width, height;
        std::string message;
    };
    const std::vector<Case> cases{
        {11586, 11586, page_too_large_text},  // 536,956,176 bytes
        {INT_MAX, INT_MAX, page_too_large_text},
        {0, 100, "cannot draw a 0x100 bitmap"},
        {100, -5, "cannot draw a 100x-5 bitmap"},
    };
    for (const auto& c : cases) {
        auto image = loaded->render(c.width, c.height);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().stage, RenderFailure::Stage::render);
        EXPECT_EQ(image.error().message, c.message);
    }
}

TEST(PdfiumDocument, OpenFailuresSayWhy) {
    TempTree tree;
    auto garbage = tree.touch("garbage.pdf", "this is not a PDF at all");
    auto locked = tree / "locked.pdf";
    {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper(pdf).addPage(
            pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Page /MediaBox [0 0 612 792] /Resources << >> >>")),
            false);
        QPDFWriter writer(pdf, locked.string().c_str());
        writer.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true,
                                         qpdf_r3p_full, true);
        writer.write();
    }
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases{
        {garbage.string(), "file not in PDF format or corrupted"},
        {locked.string(), "password required or incorrect password"},
        {(tree / "missing.pdf").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto document = PdfiumDocument::open(library(), c.path);
        ASSERT_FALSE(document) << c.path;
        EXPECT_NE(document.error().find(c.error), std::string::npos) << document.error();
    }
}

}  // namespace
}  // namespace velloma
