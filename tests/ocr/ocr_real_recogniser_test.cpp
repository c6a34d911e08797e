#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "ocr_test_support.h"
#include "pdf/compress/ocr_pass.h"
#include "pdf/compress/preset_context.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using Handle = QPDFObjectHandle;

class NoEvents : public EventEmitter {
  public:
    Status emit(std::string_view, std::string_view) override { return {}; }
};

std::string command_output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

void write_pdf(QPDF& pdf, const fs::path& path) {
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
}

// A scan: the words drawn as text, rendered to gray pixels, then shown as the page's only image.
// Its content scales the image with a cm that it leaves in force (no q/Q), as scanners often do.
fs::path make_scan(const fs::path& folder) {
    QPDF text;
    text.emptyPDF();
    Handle page = text.makeIndirectObject(Handle::parse(
        "<< /Type /Page /MediaBox [0 0 612 200] /Resources << /Font << /F1 << /Type /Font "
        "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"));
    page.replaceKey("/Contents", Handle::newStream(&text,
                                                   "BT /F1 36 Tf 60 90 Td "
                                                   "(Velloma makes scans searchable) Tj ET"));
    QPDFPageDocumentHelper(text).addPage(page, false);
    write_pdf(text, folder / "text.pdf");
    const std::string render = "pdftoppm -r 150 -gray -singlefile '" +
                               (folder / "text.pdf").string() + "' '" + (folder / "text").string() +
                               "'";
    EXPECT_EQ(std::system(render.c_str()), 0);

    std::istringstream pgm(test::read_file(folder / "text.pgm"));
    std::string magic;
    int width = 0, height = 0, max = 0;
    pgm >> magic >> width >> height >> max;
    pgm.get();
    const std::string pixels(std::istreambuf_iterator<char>(pgm), {});
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(width) * height);

    QPDF scan;
    scan.emptyPDF();
    Handle image = scan.makeIndirectObject(Handle::newStream(&scan, pixels));
    image.replaceDict(Handle::parse("<< /Type /XObject /Subtype /Image /Width " +
                                    std::to_string(width) + " /Height " + std::to_string(height) +
                                    " /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
    Handle scan_page = scan.makeIndirectObject(
        Handle::parse("<< /Type /Page /MediaBox [0 0 612 200] /Resources << >> >>"));
    scan_page.getKey("/Resources").replaceKey("/XObject", Handle::newDictionary());
    scan_page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
    scan_page.replaceKey("/Contents", Handle::newStream(&scan, "612 0 0 200 0 0 cm /Im0 Do\n"));
    QPDFPageDocumentHelper(scan).addPage(scan_page, false);
    write_pdf(scan, folder / "scan.pdf");
    return folder / "scan.pdf";
}

TEST(OcrWithTesseract, MakesAScanSearchableWhereItsWordsAre) {
    test::TempRoot root;
    const fs::path scan = make_scan(root.path());
    ASSERT_EQ(command_output("pdftotext '" + scan.string() + "' - | tr -d '[:space:]\\f'"), "");

    NoEvents events;
    ::testing::internal::CaptureStderr();
    run_ocr_pass(scan.string(), events, CancelToken());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // Extracted with the gaps between the words kept.
    const std::string words = command_output("pdftotext '" + scan.string() + "' -");
    EXPECT_NE(words.find("Velloma makes scans searchable"), std::string::npos) << words;

    // The word sits where it is drawn: 36-point text on the baseline 90 points up.
    const std::string boxes = command_output("pdftotext -bbox '" + scan.string() + "' -");
    std::smatch box;
    ASSERT_TRUE(std::regex_search(
        boxes, box,
        std::regex(
            "xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">Velloma<")))
        << boxes;
    EXPECT_NEAR(std::stod(box[1]), 60, 10);
    EXPECT_NEAR(std::stod(box[2]), 200 - 90 - 27, 12);  // top of the capitals, from the top edge
    EXPECT_NEAR(std::stod(box[3]), 200 - 90, 12);
}

}  // namespace
}  // namespace velloma
