#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdlib.h>
#include <cstdio>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "ocr_test_support.h"
#include "pdf/job/preset_context.h"
#include "pdf/ocr/ocr_pass.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using Handle = QPDFObjectHandle;

class NoEvents : public EventEmitter {
  public:
    Status emit(std::string_view, std::string_view) override { return {}; }
};

void write_pdf(QPDF& pdf, const fs::path& path) {
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
}

// Gray pixels of text on a 612 x 200 point page, rendered at 150 DPI by poppler.
struct Gray {
    int width = 0, height = 0;
    std::string pixels;
};

Gray read_pgm(const fs::path& path) {
    std::istringstream pgm(test::read_file(path));
    std::string magic;
    Gray gray;
    int max = 0;
    pgm >> magic >> gray.width >> gray.height >> max;
    pgm.get();
    gray.pixels.assign(std::istreambuf_iterator<char>(pgm), {});
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(gray.pixels.size(), static_cast<std::size_t>(gray.width) * gray.height);
    return gray;
}

// One line of 36-point text by default; `content` draws other text in the font F1.
Gray text_image(const fs::path& folder, const std::string& content =
                                            "BT /F1 36 Tf 60 90 Td "
                                            "(Velloma makes scans searchable) Tj ET") {
    QPDF text;
    text.emptyPDF();
    Handle page = text.makeIndirectObject(Handle::parse(
        "<< /Type /Page /MediaBox [0 0 612 200] /Resources << /Font << /F1 << /Type /Font "
        "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"));
    page.replaceKey("/Contents", Handle::newStream(&text, content));
    QPDFPageDocumentHelper(text).addPage(page, false);
    write_pdf(text, folder / "text.pdf");
    const std::string render = "pdftoppm -r 150 -gray -singlefile '" +
                               (folder / "text.pdf").string() + "' '" + (folder / "text").string() +
                               "'";
    EXPECT_EQ(std::system(render.c_str()), 0);
    return read_pgm(folder / "text.pgm");
}

// How a scan lies on its page: the boxes, the turn, and the cm that shows the image upright
// in the page's visible box.
struct ScanGeometry {
    const char* name;
    const char* media_box;
    const char* crop_box;  // empty: none
    int rotate;
    const char* image_cm;
};

// A scan: the text image shown as the page's only image. Its content places the image with a
// cm that it leaves in force (no q/Q), as scanners often do.
fs::path make_scan(const fs::path& folder, const Gray& gray, const ScanGeometry& geometry) {
    QPDF scan;
    scan.emptyPDF();
    Handle image = scan.makeIndirectObject(Handle::newStream(&scan, gray.pixels));
    image.replaceDict(Handle::parse(
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(gray.width) + " /Height " +
        std::to_string(gray.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
    Handle scan_page = scan.makeIndirectObject(Handle::parse(
        std::string("<< /Type /Page /MediaBox ") + geometry.media_box + " /Resources << >> >>"));
    if (*geometry.crop_box)
        scan_page.replaceKey("/CropBox", Handle::parse(geometry.crop_box));
    if (geometry.rotate)
        scan_page.replaceKey("/Rotate", Handle::newInteger(geometry.rotate));
    scan_page.getKey("/Resources").replaceKey("/XObject", Handle::newDictionary());
    scan_page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
    scan_page.replaceKey(
        "/Contents", Handle::newStream(&scan, std::string(geometry.image_cm) + " cm /Im0 Do\n"));
    QPDFPageDocumentHelper(scan).addPage(scan_page, false);
    const fs::path path = folder / (std::string(geometry.name) + ".pdf");
    write_pdf(scan, path);
    return path;
}

struct WordBox {
    std::string word;
    double x0, y0, x1, y1;
};

std::vector<WordBox> word_boxes(const fs::path& pdf) {
    const std::string html = test::command_output("pdftotext -bbox '" + pdf.string() + "' -");
    const std::regex word(
        "xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)<");
    std::vector<WordBox> boxes;
    for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
        boxes.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                         std::stod((*it)[4])});
    return boxes;
}

// The share of word boxes that lie over ink: at least 3 % dark pixels in the box, on the page
// as poppler shows it at 72 DPI (the word boxes' own units).
double share_over_ink(const fs::path& pdf, const std::vector<WordBox>& boxes) {
    const fs::path stem = pdf.parent_path() / (pdf.stem().string() + "-view");
    EXPECT_EQ(std::system(("pdftoppm -r 72 -gray -singlefile '" + pdf.string() + "' '" +
                           stem.string() + "'")
                              .c_str()),
              0);
    const Gray view = read_pgm(stem.string() + ".pgm");
    std::size_t over = 0;
    for (const WordBox& box : boxes) {
        const int x0 = std::max(0, static_cast<int>(box.x0));
        const int y0 = std::max(0, static_cast<int>(box.y0));
        const int x1 = std::min(view.width, std::max(x0 + 1, static_cast<int>(box.x1)));
        const int y1 = std::min(view.height, std::max(y0 + 1, static_cast<int>(box.y1)));
        std::size_t dark = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                dark +=
                    static_cast<unsigned char>(view.pixels[std::size_t(y) * view.width + x]) < 128;
        over += dark >= 0.03 * std::max(1, (x1 - x0) * (y1 - y0));
    }
    return boxes.empty() ? 0 : static_cast<double>(over) / static_cast<double>(boxes.size());
}

TEST(OcrWithTesseract, MakesAScanSearchableWhereItsWordsAre) {
    test::TempRoot root;
    const fs::path scan = make_scan(root.path(), text_image(root.path()),
                                    {"upright", "[0 0 612 200]", "", 0, "612 0 0 200 0 0"});
    ASSERT_EQ(test::command_output("pdftotext '" + scan.string() + "' - | tr -d '[:space:]\\f'"),
              "");

    NoEvents events;
    ::testing::internal::CaptureStderr();
    run_ocr_pass(scan.string(), events, CancelToken());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // Extracted with the gaps between the words kept.
    const std::string words = test::command_output("pdftotext '" + scan.string() + "' -");
    EXPECT_NE(words.find("Velloma makes scans searchable"), std::string::npos) << words;

    // The word sits where it is drawn: 36-point text on the baseline 90 points up.
    const auto boxes = word_boxes(scan);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].word, "Velloma");
    EXPECT_NEAR(boxes[0].x0, 60, 10);
    EXPECT_NEAR(boxes[0].y1, 200 - 90, 12);
    EXPECT_NEAR(boxes[0].y0, 200 - 90 - 27, 12);  // top of the capitals, from the top edge
}

// A paragraph whose first line ends in a hyphen: a text extractor reads the layer as one
// block and joins the broken word, with the words of each line in order.
TEST(OcrWithTesseract, AWordBrokenAtALineEndComesBackWhole) {
    test::TempRoot root;
    const Gray gray = text_image(root.path(),
                                 "BT /F1 16 Tf 60 150 Td 20 TL "
                                 "(Prevent it from writing the lines into the Post-) Tj "
                                 "T* (Script file as comments, one by one.) Tj ET");
    const fs::path scan =
        make_scan(root.path(), gray, {"paragraph", "[0 0 612 200]", "", 0, "612 0 0 200 0 0"});
    NoEvents events;
    run_ocr_pass(scan.string(), events, CancelToken());
    const std::string text = test::command_output("pdftotext '" + scan.string() + "' -");
    EXPECT_NE(
        text.find(
            "Prevent it from writing the lines into the PostScript file as comments, one by one."),
        std::string::npos)
        << text;
}

// Each page shows the same upright line of text; only the boxes and the turn differ.
TEST(OcrWithTesseract, TheWordsLieOverTheirInkWhateverTheBoxesAndTheTurn) {
    test::TempRoot root;
    const Gray gray = text_image(root.path());
    const ScanGeometry cases[] = {
        {"offset", "[100 300 712 500]", "", 0, "612 0 0 200 100 300"},
        {"crop", "[0 0 800 600]", "[50 100 662 300]", 0, "612 0 0 200 50 100"},
        {"rotate90", "[0 0 200 612]", "", 90, "0 612 -200 0 200 0"},
        {"rotate180", "[0 0 612 200]", "", 180, "-612 0 0 -200 612 200"},
        {"rotate270", "[0 0 200 612]", "", 270, "0 -612 200 0 0 612"},
        {"crop-offset-rotate90", "[-50 -50 400 900]", "[10 20 210 632]", 90, "0 612 -200 0 210 20"},
    };
    std::vector<fs::path> scans;
    for (const ScanGeometry& geometry : cases)
        scans.push_back(make_scan(root.path(), gray, geometry));
    std::vector<std::jthread> passes;
    for (const fs::path& scan : scans)
        passes.emplace_back([&scan] {
            NoEvents events;
            run_ocr_pass(scan.string(), events, CancelToken());
        });
    passes.clear();

    for (std::size_t i = 0; i < scans.size(); ++i) {
        const auto boxes = word_boxes(scans[i]);
        std::string words;
        for (const WordBox& box : boxes)
            words += box.word + " ";
        EXPECT_EQ(words, "Velloma makes scans searchable ") << cases[i].name;
        EXPECT_EQ(share_over_ink(scans[i], boxes), 1.0) << cases[i].name;
    }
}

// The user's languages pick the recogniser's pack: a French scan keeps its accents, ligatures
// and circumflexes.
TEST(OcrWithTesseract, AFrenchUserGetsTheFrenchWordsOfAFrenchScan) {
    test::TempRoot root;
    const fs::path scan = root.path() / "francais.pdf";
    fs::copy_file(fs::path(VELLOMA_CORPUS_DIR) / "ocrmypdf" / "francais.pdf", scan);
    std::string old_language;
    if (const char* value = ::getenv("LANGUAGE"))
        old_language = value;
    ::setenv("LANGUAGE", "fr_FR:en", 1);
    NoEvents events;
    ::testing::internal::CaptureStderr();
    run_ocr_pass(scan.string(), events, CancelToken());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    if (old_language.empty())
        ::unsetenv("LANGUAGE");
    else
        ::setenv("LANGUAGE", old_language.c_str(), 1);
    EXPECT_EQ(errors, "");

    const std::string text = test::command_output("pdftotext -enc UTF-8 '" + scan.string() + "' -");
    for (const char* word : {"intérieure", "île", "bûches", "l'âtre", "cænogénèse", "œuvre"})
        EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
}

}  // namespace
}  // namespace velloma
