#pragma once

// Small PDFs built in the tests with QPDF.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace velloma::testing {

// A fresh folder under the system temporary folder, removed when the object goes.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velloma-test-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A document with no pages yet.
inline void start_document(QPDF& pdf) {
    pdf.emptyPDF();
    pdf.setSuppressWarnings(true);
}

inline QPDFObjectHandle add_stream(QPDF& pdf, const std::string& dict_text,
                                   const std::string& data) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, data);
    QPDFObjectHandle dict = QPDFObjectHandle::parse(dict_text);
    for (const auto& key : dict.getKeys())
        stream.getDict().replaceKey(key, dict.getKey(key));
    return stream;
}

// Adds a Letter page whose Contents is the given stream data (none when empty) and whose
// resources hold the given XObjects dictionary text.
inline QPDFObjectHandle add_page(QPDF& pdf, const std::string& content,
                                 QPDFObjectHandle resources = QPDFObjectHandle::newDictionary()) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Resources", resources);
    if (!content.empty())
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
    return page;
}

// Writes the document; `configure` may set writer options (object streams, encryption, ...).
inline void save(QPDF& pdf, const std::string& path,
                 const std::function<void(QPDFWriter&)>& configure = {}) {
    QPDFWriter writer(pdf, path.c_str());
    writer.setStaticID(true);
    if (configure)
        configure(writer);
    writer.write();
}

// A one-page document with one text line, written to `path`.
inline void write_text_pdf(const std::string& path,
                           const std::function<void(QPDFWriter&)>& configure = {}) {
    QPDF pdf;
    start_document(pdf);
    add_page(pdf, "BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n");
    save(pdf, path, configure);
}

}  // namespace velloma::testing
