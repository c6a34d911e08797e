#pragma once

// Small PDFs built in the tests with QPDF.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_metadata.h"
#include "platform/private_temp_folder.h"
#include "platform/unique_folder.h"
#include "platform/utf8_path.h"

namespace velloma::testing {

// A fresh folder under the system temporary folder, removed when the object goes.
class TempDir {
  public:
    TempDir() {
        auto root = platform::temp_root();
        if (!root)
            throw std::runtime_error("no test folder: " + root.error());
        auto made = platform::make_unique_folder(*root, "velloma-test-");
        if (!made)
            throw std::runtime_error("no test folder: " + made.error());
        path_ = *made;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const {
        return platform::utf8_from_path(path_ / platform::path_from_utf8(name));
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The system's own description of a file that is not there, as the platform layer gives it
// ("No such file or directory" on Linux; on Windows in the user's language).
inline std::string missing_file_text(const std::string& path) {
    auto metadata = platform::file_metadata(path);
    return metadata ? std::string("the file is there") : metadata.error();
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(platform::path_from_utf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The trailer's /ID pair is new on every write; outputs are compared without it.
inline std::string without_id(std::string pdf) {
    for (auto at = pdf.find("/ID"); at != std::string::npos; at = pdf.find("/ID", at + 1)) {
        const auto end = pdf.find(']', at);
        if (end == std::string::npos)
            break;
        pdf.replace(at, end + 1 - at, "/ID[]");
    }
    return pdf;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(platform::path_from_utf8(path), std::ios::binary);
    out << bytes;
}

// What `qpdf --check` answers for the file (0: clean, 3: warnings only, 2: errors), through the
// library the build links, so that no qpdf program is needed.
inline int qpdf_check(const std::string& path) {
    std::ostringstream out, err;
    auto logger = QPDFLogger::create();
    logger->setOutputStreams(&out, &err);
    QPDFJob job;
    job.setLogger(logger);
    const char* argv[] = {"qpdf", "--check", path.c_str(), nullptr};
    try {
        job.initializeFromArgv(argv);
        job.run();
    } catch (const std::exception&) {
        return 2;
    }
    return job.getExitCode();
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

// One row of a cross-reference stream whose /W is [1 4 1].
inline void append_xref_row(std::string& rows, int type, std::size_t field2, int field3) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8)
        rows += static_cast<char>((field2 >> shift) & 0xFF);
    rows += static_cast<char>(field3);
}

// A PDF written by hand from object texts (numbered from 1), with a classic cross-reference
// table or a cross-reference stream.
inline std::string raw_pdf(const std::vector<std::string>& objects, int root, bool xref_stream) {
    std::string body = "%PDF-1.5\n";
    std::vector<std::size_t> offsets;
    for (const auto& obj : objects) {
        offsets.push_back(body.size());
        body += std::to_string(offsets.size()) + " 0 obj\n" + obj + "\nendobj\n";
    }
    const std::size_t xref = body.size();
    const std::size_t size = offsets.size() + 1 + (xref_stream ? 1 : 0);
    if (!xref_stream) {
        body += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
        for (auto o : offsets) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            body += line;
        }
        body += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root) +
                " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return body;
    }
    offsets.push_back(xref);
    std::string rows;
    append_xref_row(rows, 0, 0, 0);
    for (auto o : offsets)
        append_xref_row(rows, 1, o, 0);
    body += std::to_string(size - 1) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
            " /W [1 4 1] /Root " + std::to_string(root) + " 0 R /Length " +
            std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    body += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return body;
}

// Files whose Encrypt dictionary QPDF cannot open: a security handler other than the
// standard one, an unknown V, an unknown R. Made from an AES file by same-length edits, which
// keep the cross-reference offsets. Written as dir/unopenable-N.pdf; answers the paths.
inline std::vector<std::string> write_unopenable_encrypted_pdfs(const std::string& dir) {
    write_text_pdf(dir + "/aes.pdf", [](QPDFWriter& w) {
        w.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true,
                                            qpdf_r3p_full, true, true);
    });
    const std::string aes = read_file(dir + "/aes.pdf");
    const std::pair<std::string, std::string> edits[] = {
        {"/Filter /Standard", "/Filter /PubSecXY"}, {"/V 4", "/V 9"}, {"/R 4", "/R 9"}};
    std::vector<std::string> paths;
    for (const auto& [from, to] : edits) {
        std::string edited = aes;
        const auto at = edited.find(from);
        if (at == std::string::npos)
            throw std::runtime_error("no " + from + " in the AES file");
        edited.replace(at, from.size(), to);
        paths.push_back(dir + "/unopenable-" + std::to_string(paths.size()) + ".pdf");
        write_file(paths.back(), edited);
    }
    return paths;
}

}  // namespace velloma::testing
