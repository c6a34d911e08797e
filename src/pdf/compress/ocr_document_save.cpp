#include "pdf/compress/ocr_document_save.h"

#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ocr/new_file.h"
#include "pdf/qpdf_failure.h"

namespace velloma {

namespace fs = std::filesystem;

Status save_ocr_document(QPDF& pdf, const std::string& path) {
    const fs::path target(path);
    const fs::path staged = target.parent_path() / ("." + target.filename().string() + "." +
                                                    random_name_suffix() + ".tmp");
    // "x": a new file only, never one planted under this name.
    std::FILE* file = std::fopen(staged.c_str(), "wbx");
    if (file == nullptr)
        return fail(std::strerror(errno));
    std::error_code ec;
    try {
        QPDFWriter writer(pdf);
        writer.setOutputFile(staged.c_str(), file, true);
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    } catch (...) {
        fs::remove(staged, ec);
        return fail(current_qpdf_failure().text());
    }
    fs::rename(staged, target, ec);
    if (ec) {
        const std::string error = ec.message();
        fs::remove(staged, ec);
        return fail(error);
    }
    return {};
}

}  // namespace velloma
