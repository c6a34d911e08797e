#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velloma::test {

// One page of a fixture document, in PDF syntax where a field holds PDF text.
struct FixturePage {
    std::string media_box = "[0 0 612 792]";
    std::optional<std::string> crop_box;
    int rotate = 0;
    std::string content;               // the page's content stream
    std::string extra_keys = "<< >>";  // more entries of the page dictionary
};

// Writes a small PDF made of the given pages.
inline void write_fixture_pdf(const std::filesystem::path& path,
                              const std::vector<FixturePage>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    for (const auto& spec : pages) {
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox " + spec.media_box + " /Resources << >> >>"));
        if (spec.crop_box)
            page.replaceKey("/CropBox", QPDFObjectHandle::parse(*spec.crop_box));
        auto extra = QPDFObjectHandle::parse(spec.extra_keys);
        for (const auto& key : extra.getKeys())
            page.replaceKey(key, extra.getKey(key));
        if (spec.rotate != 0)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(spec.rotate));
        page.replaceKey("/Contents", pdf.newStream(spec.content));
        helper.addPage(page, false);
    }
    const std::string written_path = path.string();  // the writer keeps the pointer
    QPDFWriter writer(pdf, written_path.c_str());
    writer.write();
}

// A page that fills a tiny square 100^6 times through forms nested six deep: a small file
// whose render never ends in practice.
inline void write_endless_page_pdf(const std::filesystem::path& path) {
    QPDF pdf;
    pdf.emptyPDF();
    auto form = pdf.newStream(std::string("0 0 1 1 re f"));
    for (int depth = 1; depth <= 6; ++depth) {
        form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
        std::string calls;
        for (int i = 0; i < 100; ++i)
            calls += "/F Do\n";
        auto outer = pdf.newStream(calls);
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/F", form);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        outer.getDict().replaceKey("/Resources", resources);
        form = outer;
    }
    auto page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", form.getDict().getKey("/Resources"));
    page.replaceKey("/Contents", form);
    QPDFPageDocumentHelper(pdf).addPage(page, false);
    const std::string written_path = path.string();  // the writer keeps the pointer
    QPDFWriter writer(pdf, written_path.c_str());
    writer.write();
}

// A folder of its own under the test temporary folder, removed with the object.
class TempTree {
  public:
    TempTree() {
        auto base = std::filesystem::temp_directory_path() / "velloma-render-tests";
        std::filesystem::create_directories(base);
        std::string pattern = (base / "tree-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return root_ / relative;
    }
    // Creates a file (and its folders) holding the text.
    std::filesystem::path touch(const std::filesystem::path& relative,
                                const std::string& text = "") const {
        auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

  private:
    std::filesystem::path root_;
};

}  // namespace velloma::test
