// Opening a file for the rendering library by its UTF-8 path, through a library whose exports
// are stand-ins of the test's own: a "document" is the file's first five bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pdf/pdfium/pdfium_document.h"
#include "pdf_fixtures.h"

namespace velloma {
namespace {

using testing::TempDir;

std::string first_bytes;

pdfium::Document load_first_bytes(pdfium::FileAccess* file, const char*) {
    unsigned char head[5] = {};
    if (file->file_length < sizeof head || !file->get_block(file->param, 0, head, sizeof head))
        return nullptr;
    first_bytes.assign(reinterpret_cast<const char*>(head), sizeof head);
    static int document;
    return reinterpret_cast<pdfium::Document>(&document);
}

unsigned long last_error() {
    return 3;
}
int no_form(pdfium::Document) {
    return pdfium::form_type_none;
}
void close_document(pdfium::Document) {}

PdfiumLibrary reading_library() {
    pdfium::Api api{};
    api.FPDF_LoadCustomDocument = load_first_bytes;
    api.FPDF_GetLastError = last_error;
    api.FPDF_GetFormType = no_form;
    api.FPDF_CloseDocument = close_document;
    return PdfiumLibrary("stand-in", api);
}

TEST(PdfiumDocumentOpen, ReadsAFileWhoseFolderAndNameAreNotAscii) {
    // Cyrillic outside Windows-1252 and CJK outside Windows-1251: neither code page holds both.
    TempDir dir;
    const std::string folder = dir.file("\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd");
    std::filesystem::create_directory(platform::path_from_utf8(folder));
    const std::string path = folder + "/\xe6\x96\x87\xe4\xbb\xb6.pdf";
    testing::write_file(path, "%PDF-1.7\n");
    const PdfiumLibrary library = reading_library();
    first_bytes.clear();
    auto doc = PdfiumDocument::open(library, path);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(first_bytes, "%PDF-");
}

}  // namespace
}  // namespace velloma
