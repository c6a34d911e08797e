#include "pdf/compress/ocr_document_save.h"

#include <qpdf/QPDFWriter.hh>

#include "pdf/compress/output_check.h"
#include "pdf/qpdf_failure.h"
#include "pdf/qpdf_sinks.h"
#include "platform/atomic_file.h"

namespace velloma {

namespace {

// Stream data is written as held: the text layers stay unfiltered.
Status write_document(QPDF& pdf, Pipeline& sink) {
    try {
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&sink);
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    } catch (...) {
        return fail(current_qpdf_failure().text());
    }
    return {};
}

// A folder that takes no new files: the finished document, checked in memory, is written
// over the file itself, the only way its text layers can be kept there.
Status save_in_place(QPDF& pdf, const std::string& path, std::uint32_t pages) {
    std::string bytes;
    StringSink sink(bytes);
    if (auto written = write_document(pdf, sink); !written)
        return written;
    if (auto verified = verify_pdf_bytes(bytes, pages); !verified)
        return verified;
    return platform::overwrite_in_place(path, bytes);
}

}  // namespace

Status save_ocr_document(QPDF& pdf, const std::string& path) {
    std::uint32_t pages = 0;
    try {
        pages = page_tree_count(pdf);
    } catch (...) {
        return fail(current_qpdf_failure().text());
    }
    auto file = platform::AtomicFile::create(path);
    if (!file) {
        if (file.error().folder_refused)
            return save_in_place(pdf, path, pages);
        return fail(file.error().text);
    }
    AtomicFileSink sink(*file);
    if (auto written = write_document(pdf, sink); !written)
        return written;
    if (auto finished = file->finish(); !finished)
        return finished;
    if (auto verified = verify_written_pdf(file->staged_path(), pages); !verified)
        return verified;
    return file->commit();
}

}  // namespace velloma
