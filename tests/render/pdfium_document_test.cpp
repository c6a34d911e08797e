/*
 * Tests the PDFium-backed document and page types on small PDFs that qpdf writes into a temporary
 * folder. Each test writes a file, opens it with `PdfiumDocument::open` against a loaded library
 * and takes a page with `load_page`. It then calls `render` or `render_rows` and checks the page
 * size, the RGBA pixels or the failure's stage and message. Most tests use the shared instance
 * from `pdfium_instance()`. The memory tests bind a second build of the library from the build
 * folder and initialise it themselves. `render_extent`, the points-to-pixels conversion, is tested
 * on its own.
 */
#include "pdf/pdfium/pdfium_document.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fixture_pdf.h"
#include "pdf/pdfium/pdfium_locator.h"

namespace velloma {
namespace {

using test::FixturePage;
using test::TempTree;
using test::write_endless_page_pdf;
using test::write_fixture_pdf;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Throwing turns a library that fails to load into a failure of whichever test asked for it. Every
// call returns a reference to the same shared instance.
const PdfiumLibrary& library() {
    auto instance = pdfium_instance();
    if (!instance)
        throw std::runtime_error(instance.error());
    return **instance;
}

// The fixture is always written as fixture.pdf, so a second call on the same tree overwrites the
// first file. An open failure throws with the library's message.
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
    // The offset is computed in size_t so large images do not wrap in 32-bit arithmetic, and no
    // bounds are checked. For width 1275 at (10, 1640), the offset is (1640 * 1275 + 10) * 4.
    const auto* p = &image.data[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The pixel count is points * dpi / 72, rounded half away from zero. 612 at 150 gives 1275
// exactly, 595.2756 gives 1240.16 and so 1240, and 841.8898 gives 1753.93 and so 1754. 0.5 at 72
// rounds to 1, and ±2.5 rounds to ±3. NaN gives 0, and values beyond the int32 range clamp to
// INT_MAX or INT_MIN.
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
    // The size is the crop box clipped to the media box: [-50 -50 300 900] is clipped to [0 0 300
    // 792], giving 300 x 792. Width and height swap for a rotation of 90 or 270 but not for 180.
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
    // Only the last page carries /UserUnit 10, and its size is still reported in plain points.
    pages.back().extra_keys = "<< /UserUnit 10 >>";
    auto document = open_fixture(tree, pages);
    ASSERT_EQ(document->page_count(), cases.size());
    // Pages are indexed from zero, while the failure messages number them from one.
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

    // 1275 x 1650 is 612 x 792 points at 150 dpi. The 72-point square therefore covers 150 pixels
    // from the bottom-left corner, which is columns 0 to 149 of rows 1500 to 1649, because rows
    // run from the top of the page down.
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
    auto again = loaded->render(1275, 1650, {}, std::move(image->data));
    ASSERT_TRUE(again);
    EXPECT_EQ(pixel_at(*again, 160, 1640), (Pixel{255, 255, 255, 255}));
}

// A pixel is a point at 612 x 792. Row 740 lies 52 points above the bottom, inside both
// rectangles: blue at columns 0 to 99 and green at columns 200 to 299. Column 150 falls between
// them and stays white.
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
        // Each annotation becomes an indirect object that points back to its page through /P. The
        // widget is also listed in the AcroForm /Fields array, so it is a form field as well as an
        // annotation.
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
        const std::string written_path = pdf_path.string();  // the writer keeps the pointer
        QPDFWriter writer(pdf, written_path.c_str());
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
    // A size is refused before any memory is allocated. The area of 11586 by 11586 is already over
    // the limit, and INT_MAX by INT_MAX must be refused without its byte count overflowing. Zero
    // or negative sides have their own message naming the size, and every case reports the render
    // stage.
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

// Each expected text is matched as a substring, so the reason may sit inside a longer message. The
// locked file has a user password, and open supplies none. The missing file reports the system's
// own error text.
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
        const std::string written_path = locked.string();  // the writer keeps the pointer
        QPDFWriter writer(pdf, written_path.c_str());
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

// render_rows draws the rows from top to top + rows.height of a bitmap whose full size is 417 x
// 556, which is 300 x 400 points at 100 dpi. The caller must size rows.data first. Bands of 7 and
// 128 do not divide 556, so the last band is shorter: with 128, the tops are 0, 128, 256, 384 and
// 512, and the last band is 44 rows high.
TEST(PdfiumDocument, RowsDrawnBandByBandShowThePageDrawnWhole) {
    TempTree tree;
    FixturePage page;
    page.media_box = "[0 0 300 400]";
    // Slanted and curved edges cross every band boundary, so smoothing shows any shift.
    page.content =
        "0 0 1 rg 10 10 m 290 390 l 20 380 l f "
        "1 0 0 RG 7 w 150 200 m 300 0 300 400 150 200 c S "
        "0 1 0 rg 40 40 220 3.3 re f";
    auto document = open_fixture(tree, {page});
    auto loaded = document->load_page(0);
    ASSERT_TRUE(loaded);
    auto whole = loaded->render(417, 556);
    ASSERT_TRUE(whole) << whole.error().message;
    const std::size_t row_bytes = 417 * 4;
    for (std::uint32_t band : {1u, 7u, 128u, 556u}) {
        std::vector<std::uint8_t> joined;
        for (std::uint32_t top = 0; top < 556; top += band) {
            PixelImage rows{417, std::min(band, 556 - top), PixelLayout::RgbAlpha8, {}};
            rows.data.resize(rows.height * row_bytes);
            auto drawn = loaded->render_rows(417, 556, static_cast<std::int32_t>(top), rows);
            ASSERT_TRUE(drawn) << drawn.error().message;
            joined.insert(joined.end(), rows.data.begin(), rows.data.end());
        }
        // The renderer starts a band's edges afresh at its top row, so smoothing may round a
        // little differently there; nothing moves.
        ASSERT_EQ(joined.size(), whole->data.size());
        int worst = 0;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < joined.size(); ++i) {
            const int difference = std::abs(int(joined[i]) - int(whole->data[i]));
            worst = std::max(worst, difference);
            differing += difference != 0;
        }
        // The bands are allowed a per-byte difference of at most 24, in fewer than 1% of the
        // bytes.
        EXPECT_LE(worst, 24) << "bands of " << band << " rows";
        EXPECT_LT(differing, joined.size() / 100) << "bands of " << band << " rows";
    }
    PixelImage outside{417, 10, PixelLayout::RgbAlpha8, std::vector<std::uint8_t>(10 * row_bytes)};
    // Rows 550 to 559 run past the 556 rows of the page's bitmap, so the call is refused.
    auto refused = loaded->render_rows(417, 556, 550, outside);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "rows outside the page's bitmap");
}

TEST(PdfiumDocument, ARenderThatNeverEndsStopsAtItsTimeLimitOrOnCancel) {
    TempTree tree;
    write_endless_page_pdf(tree / "endless.pdf");
    auto document = PdfiumDocument::open(library(), (tree / "endless.pdf").string());
    ASSERT_TRUE(document) << document.error();
    auto loaded = (*document)->load_page(0);
    ASSERT_TRUE(loaded);

    auto started = std::chrono::steady_clock::now();
    // A default CancelToken never cancels here, so only the one-second limit can stop this render.
    // The time limit appears in the message.
    auto timed_out = loaded->render(612, 792, RenderLimits{CancelToken{}, 1s});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().stage, RenderFailure::Stage::render);
    EXPECT_EQ(timed_out.error().message, "the page took longer than 1 s to render");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // not the page's own end

    // The token is built from the flag, and another thread raises the flag after 200 ms. The
    // 600-second limit leaves cancellation as the only way this render can end within the
    // 10-second check. The jthread joins when the test ends.
    auto flag = std::make_shared<CancelFlag>();
    CancelToken cancel(flag, flag->clear_for_new_job());
    std::jthread canceller([&] {
        std::this_thread::sleep_for(200ms);
        flag->raise();
    });
    started = std::chrono::steady_clock::now();
    auto cancelled = loaded->render(612, 792, RenderLimits{cancel, 600s});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().stage, RenderFailure::Stage::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // The page's next render starts afresh.
    auto again = loaded->render(612, 792, RenderLimits{CancelToken{}, 1s});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "the page took longer than 1 s to render");
}

TEST(PdfiumDocument, ARenderPastTheLibrarysMemoryBoundFailsAlone) {
    // The same library built with a bound of 32 MiB per render; a 4000 x 4000 RGB image drawn
    // at full size needs 48 MB of decoded samples.
    auto bounded = bind_pdfium(fs::path(VELLOMA_BUILD_DIR) / "tests/fixtures/small-memory" /
                               pdfium_library_file);
    ASSERT_TRUE(bounded) << bounded.error();
    (*bounded)->api().FPDF_InitLibrary();
    TempTree tree;
    const auto path = tree / "image.pdf";
    {
        QPDF pdf;
        pdf.emptyPDF();
        auto image = pdf.newStream(std::string(4000u * 4000u * 3u, '\0'));
        image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        for (const auto& [key, value] :
             std::vector<std::pair<std::string, std::string>>{{"/Subtype", "/Image"},
                                                              {"/Width", "4000"},
                                                              {"/Height", "4000"},
                                                              {"/ColorSpace", "/DeviceRGB"},
                                                              {"/BitsPerComponent", "8"}})
            image.getDict().replaceKey(key, QPDFObjectHandle::parse(value));
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 288 288] /Resources << /XObject << >> >> >>"));
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Im", image);
        page.replaceKey("/Contents", pdf.newStream(std::string("q 288 0 0 288 0 0 cm /Im Do Q")));
        QPDFPageDocumentHelper(pdf).addPage(page, false);
        const std::string written_path = path.string();  // the writer keeps the pointer
        QPDFWriter writer(pdf, written_path.c_str());
        writer.setCompressStreams(true);
        writer.write();
    }
    // The same file is opened in both libraries. Only the bounded library refuses the full-size
    // render, and the shared one draws it.
    for (const PdfiumLibrary* lib : std::vector<const PdfiumLibrary*>{bounded->get(), &library()}) {
        auto document = PdfiumDocument::open(*lib, path.string());
        ASSERT_TRUE(document) << document.error();
        auto loaded = (*document)->load_page(0);
        ASSERT_TRUE(loaded);
        auto image = loaded->render(4000, 4000);
        if (lib == bounded->get()) {
            ASSERT_FALSE(image);
            EXPECT_EQ(image.error().message,
                      "the renderer gave up on the page (it needs too much memory or is damaged)");
            // The bound holds for that render only: a small one of the same page succeeds.
            auto small = loaded->render(400, 400);
            ASSERT_TRUE(small) << small.error().message;
            EXPECT_EQ(pixel_at(*small, 200, 200), (std::array<int, 4>{0, 0, 0, 255}));
        } else {
            ASSERT_TRUE(image) << image.error().message;
            EXPECT_EQ(pixel_at(*image, 2000, 2000), (std::array<int, 4>{0, 0, 0, 255}));
        }
    }
}

TEST(PdfiumDocument, AHugeIndexedImageDrawnSmallIsDecodedWithinTheMemoryBound) {
    // 6000 x 6000 one-bit indices, palette red and blue: the top half index 1, the bottom 0.
    // Decoded whole it takes 36 MB of indices and 108 MB of colours, against a bound of 32 MiB.
    auto bounded = bind_pdfium(fs::path(VELLOMA_BUILD_DIR) / "tests/fixtures/small-memory" /
                               pdfium_library_file);
    ASSERT_TRUE(bounded) << bounded.error();
    (*bounded)->api().FPDF_InitLibrary();
    using Pixel = std::array<int, 4>;
    const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    struct Case {
        std::string decode;
        Pixel top, bottom;
    };
    for (const auto& c : std::vector<Case>{{"", red, blue}, {"/Decode [1 0]", blue, red}}) {
        TempTree tree;
        const auto path = tree / "indexed.pdf";
        {
            QPDF pdf;
            pdf.emptyPDF();
            // At one bit per sample, a row of 6000 samples takes 750 bytes. The first 3000 rows
            // are all ones, which is index 1 at the top, and the last 3000 are all zeros. /Decode
            // [1 0] inverts the indices, so the expected colours swap.
            std::string samples(750u * 3000u, '\xff');
            samples.append(750u * 3000u, '\0');
            auto image = pdf.newStream(samples);
            auto dict = QPDFObjectHandle::parse(
                "<< /Type /XObject /Subtype /Image /Width 6000 /Height 6000 /BitsPerComponent 1 "
                "/ColorSpace [/Indexed /DeviceRGB 1 <0000FFFF0000>] " +
                c.decode + " >>");
            for (const auto& key : dict.getKeys())
                image.getDict().replaceKey(key, dict.getKey(key));
            auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Page /MediaBox [0 0 200 200] /Resources << /XObject << >> >> >>"));
            page.getKey("/Resources").getKey("/XObject").replaceKey("/Im", image);
            page.replaceKey("/Contents",
                            pdf.newStream(std::string("q 200 0 0 200 0 0 cm /Im Do Q")));
            QPDFPageDocumentHelper(pdf).addPage(page, false);
            const std::string written_path = path.string();  // the writer keeps the pointer
            QPDFWriter writer(pdf, written_path.c_str());
            writer.write();
        }
        auto document = PdfiumDocument::open(**bounded, path.string());
        ASSERT_TRUE(document) << document.error();
        auto loaded = (*document)->load_page(0);
        ASSERT_TRUE(loaded);
        // The 200-point page at 200 pixels is drawn at 72 dpi. Row 50 lies in the image's top half
        // and row 150 in its bottom half.
        auto image = loaded->render(200, 200);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(pixel_at(*image, 100, 50), c.top) << c.decode;
        EXPECT_EQ(pixel_at(*image, 100, 150), c.bottom) << c.decode;
        // In bands the reduced image is decoded once and drawn into each.
        PixelImage rows{200, 100, PixelLayout::RgbAlpha8, std::vector<std::uint8_t>(200 * 100 * 4)};
        // This band covers rows 100 to 199, so its row 50 is row 150 of the page, in the bottom
        // half.
        ASSERT_TRUE(loaded->render_rows(200, 200, 100, rows));
        EXPECT_EQ(pixel_at(rows, 100, 50), c.bottom) << c.decode;
    }
}

}  // namespace
}  // namespace velloma
