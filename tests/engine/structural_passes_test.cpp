/*
 * Tests the two QPDF passes of a job: qpdf_prepass is expected to write a file without object
 * streams, and qpdf_final_pass to write one with them. Each test builds a small PDF in a temporary
 * folder through the fixture helpers and runs one or both passes from file to file. It then
 * reopens the result with QPDF to check object streams, the header version, dropped unreferenced
 * objects, stream bytes and error texts. The last test chains both passes over every .pdf in the
 * corpus folder and checks the result with qpdf's own checker.
 */
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <cstdlib>
#include <filesystem>

#include "pdf/job/structural_passes.h"
#include "pdf_fixtures.h"

namespace velloma {
namespace {

using testing::TempDir;

// Counts entries in the cross-reference table whose object is a stream with /Type /ObjStm, so zero
// means the file was written without object streams; warnings are suppressed so a damaged file
// does not print while it is counted.
int count_object_streams(const std::string& path) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    int n = 0;
    for (const auto& [id, entry] : pdf.getXRefTable()) {
        QPDFObjectHandle o = pdf.getObject(id);
        if (o.isStream() && o.getDict().getKey("/Type").isNameAndEquals("/ObjStm"))
            ++n;
    }
    return n;
}

// A page with a Flate image and an orphaned font, written with object streams.
std::string write_sample(const TempDir& dir, std::string& image_data) {
    QPDF pdf;
    testing::start_document(pdf);
    image_data = "x\x9c\xcb\xc8\x04\x00\x01\x49\x00\xd5";  // zlib of "hi"... bytes kept as they are
    QPDFObjectHandle image = testing::add_stream(
        pdf,
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 1 >> >>",
        "");
    // The data is replaced after the stream is made so the raw bytes are stored already compressed
    // under the given filter and parameters; the same bytes go back to the caller in image_data to
    // be compared with the raw stream later.
    image.replaceStreamData(image_data, QPDFObjectHandle::parse("/FlateDecode"),
                            QPDFObjectHandle::parse("<< /Predictor 1 >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Im0", image);
    // The content keeps its irregular spacing so a later test can tell whether the passes rewrite
    // or normalise content bytes.
    testing::add_page(pdf, "q  1 0 0 1 0 0 cm\n\n  /Im0   Do Q", resources);
    // The font is indirect but nothing refers to it; it reaches in.pdf only because the writer
    // below preserves unreferenced objects.
    pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Orphan >>"));
    std::string path = dir.file("in.pdf");
    // Object streams need PDF 1.5 or later, so generate mode comes with a forced 1.5 header; both
    // passes are still expected to write 1.7.
    testing::save(pdf, path, [](QPDFWriter& w) {
        w.setObjectStreamMode(qpdf_o_generate);
        w.forcePDFVersion("1.5");
        w.setPreserveUnreferencedObjects(true);
    });
    return path;
}

TEST(StructuralPasses, PrepassUnpacksObjectStreamsAndFinalPassRepacksThem) {
    TempDir dir;
    std::string image_data;
    std::string input = write_sample(dir, image_data);
    // Asserting that the sample really holds object streams first is what makes the zero count
    // after the prepass mean something.
    ASSERT_GT(count_object_streams(input), 0);
    ASSERT_TRUE(qpdf_prepass(input, dir.file("mid.pdf")));
    EXPECT_EQ(count_object_streams(dir.file("mid.pdf")), 0);
    ASSERT_TRUE(qpdf_final_pass(dir.file("mid.pdf"), dir.file("out.pdf")));
    EXPECT_GT(count_object_streams(dir.file("out.pdf")), 0);

    // Both the intermediate and the final file must carry a 1.7 header and lack the orphaned font,
    // which was only kept in the input by setPreserveUnreferencedObjects.
    for (const char* name : {"mid.pdf", "out.pdf"}) {
        std::string bytes = testing::read_file(dir.file(name));
        EXPECT_TRUE(bytes.starts_with("%PDF-1.7")) << name;
        // Unreferenced objects are dropped.
        QPDF pdf;
        pdf.processFile(dir.file(name).c_str());
        for (const auto& [id, entry] : pdf.getXRefTable()) {
            QPDFObjectHandle o = pdf.getObject(id);
            EXPECT_FALSE(o.isDictionary() && o.getKey("/BaseFont").isNameAndEquals("/Orphan"))
                << name;
        }
    }
}

// The prepass must neither decode nor recompress the image: raw bytes, filter and DecodeParms read
// back exactly as write_sample stored them.
TEST(StructuralPasses, PrepassKeepsImageDataAndContentBytesAsStored) {
    TempDir dir;
    std::string image_data;
    std::string input = write_sample(dir, image_data);
    ASSERT_TRUE(qpdf_prepass(input, dir.file("mid.pdf")));
    QPDF pdf;
    pdf.processFile(dir.file("mid.pdf").c_str());
    QPDFObjectHandle page = pdf.getAllPages().at(0);
    QPDFObjectHandle image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
    auto raw = image.getRawStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()),
              image_data);
    EXPECT_TRUE(image.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    EXPECT_EQ(image.getDict().getKey("/DecodeParms").unparse(), "<< /Predictor 1 >>");

    ASSERT_TRUE(qpdf_final_pass(dir.file("mid.pdf"), dir.file("out.pdf")));
    QPDF out;
    out.processFile(dir.file("out.pdf").c_str());
    QPDFObjectHandle first_page = out.getAllPages().at(0);
    // getStreamData decodes the content stream, so the decoded text, odd spacing included, is
    // compared with what add_page was given.
    auto content = first_page.getKey("/Contents").getStreamData();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->getBuffer()), content->getSize()),
              "q  1 0 0 1 0 0 cm\n\n  /Im0   Do Q");
}

// Recompressing such a stream would make the writer allocate a row of 2 GiB: it is written
// as stored. Streams the writer may filter are still recompressed.
TEST(StructuralPasses, FinalPassKeepsStreamsWhosePredictorRowsAreUnbounded) {
    TempDir dir;
    QPDF pdf;
    testing::start_document(pdf);
    const std::string packed("x\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);  // zlib of two zeros
    // Both streams hold the same compressed bytes and differ only in DecodeParms: Columns
    // 2147483647 under predictor 12 is the wide row, Columns 1 the narrow one.
    QPDFObjectHandle wide = testing::add_stream(pdf, "<< >>", "");
    wide.replaceStreamData(
        packed, QPDFObjectHandle::parse("[/FlateDecode]"),
        QPDFObjectHandle::parse("[<< /Predictor 12 /Colors 1 /Columns 2147483647 >>]"));
    QPDFObjectHandle narrow = testing::add_stream(pdf, "<< >>", "");
    narrow.replaceStreamData(packed, QPDFObjectHandle::parse("[/FlateDecode]"),
                             QPDFObjectHandle::parse("[<< /Predictor 12 /Columns 1 >>]"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Extra [] >>");
    resources.getKey("/Extra").appendItem(wide);
    resources.getKey("/Extra").appendItem(narrow);
    testing::add_page(pdf, "0 0 1 1 re f", resources);
    // Preserve mode writes both streams compressed exactly as given, so in.pdf carries the filters
    // and parameters unchanged.
    testing::save(pdf, dir.file("in.pdf"),
                  [](QPDFWriter& w) { w.setStreamDataMode(qpdf_s_preserve); });

    ASSERT_TRUE(qpdf_final_pass(dir.file("in.pdf"), dir.file("out.pdf")));
    QPDF out;
    out.processFile(dir.file("out.pdf").c_str());
    QPDFObjectHandle page = out.getAllPages().at(0);
    QPDFObjectHandle extra = page.getKey("/Resources").getKey("/Extra");
    const auto raw = [](QPDFObjectHandle stream) {
        auto data = stream.getRawStreamData();
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    };
    // The wide stream keeps its raw bytes and its DecodeParms array; unparse prints dictionary
    // keys sorted, hence /Colors, /Columns, /Predictor rather than the order they were given.
    EXPECT_EQ(raw(extra.getArrayItem(0)), packed);
    EXPECT_EQ(extra.getArrayItem(0).getDict().getKey("/DecodeParms").unparse(),
              "[ << /Colors 1 /Columns 2147483647 /Predictor 12 >> ]");
    // Only the narrow stream's filter is checked, since recompressing may change its bytes.
    EXPECT_TRUE(extra.getArrayItem(1).getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
}

TEST(StructuralPasses, ForceVersionOneSevenFromOlderAndNewerFiles) {
    TempDir dir;
    // One version below 1.7 and one above; the first assertion makes sure the forced version
    // really reached the input header.
    for (const char* version : {"1.4", "2.0"}) {
        testing::write_text_pdf(dir.file("in.pdf"),
                                [&](QPDFWriter& w) { w.forcePDFVersion(version); });
        ASSERT_TRUE(
            testing::read_file(dir.file("in.pdf")).starts_with(std::string("%PDF-") + version));
        ASSERT_TRUE(qpdf_prepass(dir.file("in.pdf"), dir.file("mid.pdf")));
        // The final pass reads in.pdf rather than mid.pdf, so each pass is shown to force 1.7 on
        // its own.
        ASSERT_TRUE(qpdf_final_pass(dir.file("in.pdf"), dir.file("out.pdf")));
        EXPECT_TRUE(testing::read_file(dir.file("mid.pdf")).starts_with("%PDF-1.7")) << version;
        EXPECT_TRUE(testing::read_file(dir.file("out.pdf")).starts_with("%PDF-1.7")) << version;
    }
}

// Each error text begins with the step that failed, open or write, then the QPDF error code name,
// then QPDF's message.
TEST(StructuralPasses, ReportsFailuresWithCodeNames) {
    TempDir dir;
    testing::write_file(dir.file("not.pdf"), "this is not a PDF at all\n");
    auto st = qpdf_prepass(dir.file("not.pdf"), dir.file("out.pdf"));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("QPDF failed to open PDF: DamagedPdf: ")) << st.error();

    testing::write_text_pdf(dir.file("ok.pdf"));
    // Reading succeeds but the output's parent folders do not exist, so the failure comes from
    // writing, as a system error.
    auto missing_folder = qpdf_final_pass(dir.file("ok.pdf"), dir.file("no/such/out.pdf"));
    ASSERT_FALSE(missing_folder);
    EXPECT_TRUE(missing_folder.error().starts_with("QPDF failed to write PDF: SystemError: "))
        << missing_folder.error();

    // A NUL byte inside either path is refused with an InvalidParameter code, and the prefix shows
    // whether the input or the output argument held it.
    std::string with_nul = dir.file("ok.pdf") + std::string(1, '\0') + "x";
    EXPECT_EQ(qpdf_prepass(with_nul, dir.file("o.pdf")).error(),
              "QPDF failed to open PDF: InvalidParameter: Unexpected null code in the string "
              "parameter");
    EXPECT_EQ(qpdf_prepass(dir.file("ok.pdf"), with_nul).error(),
              "QPDF failed to write PDF: InvalidParameter: Unexpected null code in the string "
              "parameter");
}

TEST(StructuralPasses, RepairsADamagedCrossReferenceTableSilently) {
    TempDir dir;
    testing::write_text_pdf(dir.file("ok.pdf"));
    std::string bytes = testing::read_file(dir.file("ok.pdf"));
    auto xref = bytes.find("startxref");
    ASSERT_NE(xref, std::string::npos);
    // Everything from startxref onwards is replaced, so the offset 999999 no longer leads to the
    // real table and reading the file needs QPDF's recovery.
    bytes.replace(xref, std::string::npos, "startxref\n999999\n%%EOF\n");
    testing::write_file(dir.file("damaged.pdf"), bytes);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the prepass to prove the repair prints nothing to the console.
    EXPECT_TRUE(qpdf_prepass(dir.file("damaged.pdf"), dir.file("out.pdf")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velloma

namespace velloma {
namespace {

TEST(StructuralPasses, RewriteEveryReadableCorpusFileIntoAValidFile) {
    TempDir dir;
    int rewritten = 0;
    // Walks VELLOMA_CORPUS_DIR recursively; only files ending in .pdf are tried.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VELLOMA_CORPUS_DIR)) {
        if (entry.path().extension() != ".pdf")
            continue;
        const std::string input = entry.path().string();
        auto pre = qpdf_prepass(input, dir.file("mid.pdf"));
        // Inputs the prepass cannot open may fail, but only with the open prefix; anything the
        // prepass accepts must then get through the final pass.
        if (!pre) {
            EXPECT_TRUE(pre.error().starts_with("QPDF failed to open PDF: ")) << pre.error();
            continue;
        }
        auto final_pass = qpdf_final_pass(dir.file("mid.pdf"), dir.file("out.pdf"));
        ASSERT_TRUE(final_pass) << input << ": " << final_pass.error();
        // Warnings only is what the input already carried.
        const int status = testing::qpdf_check(dir.file("out.pdf"));
        // Any other status, such as errors found by the check, fails this input.
        EXPECT_TRUE(status == 0 || status == 3) << input;
        ++rewritten;
    }
    // Requiring more than 40 rewritten files keeps the test from passing when the corpus is
    // missing or nearly all unreadable.
    EXPECT_GT(rewritten, 40);
}

}  // namespace
}  // namespace velloma
