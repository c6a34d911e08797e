/*
 * Saves a document over the file it was read from, using a staged AtomicFile. The steps are: count
 * the pages, confirm the file is unchanged, write with stream data preserved, finish, and verify
 * the page count. The file is then confirmed unchanged once more before commit.
 */
#include "pdf/ocr/ocr_document_save.h"

#include <qpdf/QPDFWriter.hh>

#include "pdf/job/output_check.h"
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
        // Preserve mode copies stream data as held, so the uncompressed text layers are not
        // filtered.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    } catch (...) {
        return fail(current_qpdf_failure().text());
    }
    return {};
}

// Another job or program may have written the output since the pass read it; its file wins.
Status still_the_file_read(const std::string& path, const platform::FileMetadata& read) {
    auto now = platform::file_metadata(path);
    if (!now)
        return fail(now.error());
    // same_file_version compares current metadata with what was recorded when the pass opened the
    // file.
    if (!platform::same_file_version(*now, read))
        return fail("the output file was changed by another writer; it is left as it is");
    return {};
}

}  // namespace

Status save_ocr_document(QPDF& pdf, const std::string& path, const platform::FileMetadata& read) {
    std::uint32_t pages = 0;
    try {
        // The page count is taken before any file is touched, so a broken page tree fails without
        // staging anything.
        pages = page_tree_count(pdf);
    } catch (...) {
        return fail(current_qpdf_failure().text());
    }
    if (auto current = still_the_file_read(path, read); !current)
        return current;
    auto file = platform::AtomicFile::create(path);
    if (!file)
        return fail(file.error());
    AtomicFileSink sink(*file);
    if (auto written = write_document(pdf, sink); !written)
        return written;
    if (auto finished = file->finish(); !finished)
        return finished;
    if (auto verified = verify_written_pdf(file->staged_path(), pages); !verified)
        return verified;
    // This check repeats the first one, because writing and verifying take time and another writer
    // may have replaced the file meanwhile.
    if (auto current = still_the_file_read(path, read); !current)
        return current;
    return file->commit();
}

}  // namespace velloma
