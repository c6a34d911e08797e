#pragma once

#include <string>
#include <vector>

#include <zlib.h>

#include <fmt/format.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace velloma::test {

inline std::string deflate(const std::string& data, int level = 9) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
    out.resize(size);
    return out;
}

inline std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Small PDFs made in the test: image streams with any dictionary, pages that show them.
class PdfBuilder {
  public:
    PdfBuilder() { pdf.emptyPDF(); }

    // dictionary: PDF syntax such as "<< /Subtype /Image /Width 4 >>"; /Length is added.
    QPDFObjectHandle add_stream(const std::string& dictionary, const std::string& data) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, data);
        QPDFObjectHandle entries = QPDFObjectHandle::parse(&pdf, dictionary);
        for (const auto& key : entries.getKeys())
            stream.getDict().replaceKey(key, entries.getKey(key));
        stream.getDict().replaceKey(
            "/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
        return stream;
    }

    QPDFObjectHandle add_object(const std::string& text) {
        return pdf.makeIndirectObject(QPDFObjectHandle::parse(&pdf, text));
    }

    // One page drawing the images as /Im001, /Im002, ...: QPDF numbers objects in the sorted
    // order of these names, so the images become candidates in the order given.
    void add_page(const std::vector<QPDFObjectHandle>& images) {
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        std::string content;
        for (std::size_t i = 0; i < images.size(); ++i) {
            const std::string name = fmt::format("/Im{:03}", i + 1);
            xobjects.replaceKey(name, images[i]);
            content += "q 10 0 0 10 0 0 cm " + name + " Do Q\n";
        }
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle page =
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
    }

    void write(const std::string& path) {
        QPDFWriter writer(pdf, path.c_str());
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    }

    QPDF pdf;
};

}  // namespace velloma::test
