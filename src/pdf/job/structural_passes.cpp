/*
 * Rewrites a PDF with QPDF in one of two fixed writer setups: a pre-pass that keeps every object
 * top-level and stream data as read, and a final pass that generates object streams and
 * compresses. The file passes open the input, count its page tree, and write through an AtomicFile
 * sink. The staged file is then finished, checked against that page count, and only then committed
 * over the output. The in-memory pre-pass writes to a spill file when one can be made and falls
 * back to a string sink. The final pass on an already loaded document mends its trailer and page
 * counts before writing.
 */
#include "pdf/job/structural_passes.h"

#include <qpdf/QPDFWriter.hh>

#include "pdf/content/stream_reads.h"
#include "pdf/job/output_check.h"
#include "pdf/job/structure_mends.h"
#include "pdf/qpdf_failure.h"
#include "pdf/qpdf_sinks.h"
#include "platform/atomic_file.h"
#include "platform/spill_file.h"

namespace velloma {

namespace {

// The only writer modes that differ between the passes; apply_pass_settings sets everything else
// the same for both.
struct PassSettings {
    qpdf_object_stream_e object_streams;
    qpdf_stream_data_e stream_data;
};

constexpr PassSettings prepass_settings{qpdf_o_disable, qpdf_s_preserve};
constexpr PassSettings final_pass_settings{qpdf_o_generate, qpdf_s_compress};

// Joins the prefix to the failure's text, so qpdf_write_failed gives "QPDF failed to write PDF: "
// followed by QPDF's own words.
std::string failure_text(const char* prefix, QpdfFailure failure) {
    return prefix + failure.text();
}

std::string system_failure_text(const char* prefix, std::string detail) {
    return failure_text(prefix, {"SystemError", std::move(detail), 0});
}

// A path holding a NUL byte is refused before any file call, because c_str() would silently cut it
// short at that byte.
std::string null_in_path_text(const char* prefix) {
    return failure_text(prefix, {"InvalidParameter", null_in_path_detail, 0});
}

void apply_pass_settings(QPDF& pdf, QPDFWriter& writer, PassSettings settings) {
    // Order matters: the stream-data mode comes after the compress flag and overrides it.
    writer.setCompressStreams(true);
    // Both passes drop unreferenced objects and leave content streams un-normalised.
    writer.setPreserveUnreferencedObjects(false);
    writer.setContentNormalization(false);
    writer.setObjectStreamMode(settings.object_streams);
    writer.setStreamDataMode(settings.stream_data);
    writer.forcePDFVersion("1.7");
    // Only the compressing pass calls this; the preserving pre-pass copies stream data unchanged.
    if (settings.stream_data == qpdf_s_compress)
        keep_unbounded_predictor_streams(pdf);
}

// Writes the document through the sink with one pass's settings.
Status write_pass(QPDF& pdf, Pipeline& sink, PassSettings settings) {
    // Any exception from construction, settings or write becomes a failed Status with QPDF's
    // failure text, so nothing escapes to the caller.
    try {
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&sink);
        apply_pass_settings(pdf, writer, settings);
        writer.write();
    } catch (...) {
        return fail(failure_text(qpdf_write_failed, current_qpdf_failure()));
    }
    return {};
}

// The steps run in a fixed order: write, release, finish, verify, commit. Any failure returns
// before commit is reached.
Status write_pass_to_file(QPDF& pdf, const std::string& output_path, PassSettings settings,
                          std::uint32_t expected_pages,
                          const std::optional<std::string>& permissions_from,
                          const std::function<void()>& release_document = {}) {
    if (output_path.find('\0') != std::string::npos)
        return fail(null_in_path_text(qpdf_write_failed));
    auto file = platform::AtomicFile::create(output_path, permissions_from);
    if (!file)
        return fail(system_failure_text(qpdf_write_failed, file.error()));
    AtomicFileSink sink(*file);
    if (auto written = write_pass(pdf, sink, settings); !written)
        return written;
    // The check reads the file alone, without the document beside it in memory.
    if (release_document)
        release_document();
    // The staged file must be complete before verify_written_pdf opens it by its staged path.
    if (auto finished = file->finish(); !finished)
        return fail(system_failure_text(qpdf_write_failed, finished.error()));
    if (auto verified = verify_written_pdf(file->staged_path(), expected_pages); !verified)
        return verified;
    // The output path is replaced only after the staged file has passed verification.
    if (auto committed = file->commit(); !committed)
        return fail(system_failure_text(qpdf_write_failed, committed.error()));
    return {};
}

// The whole file in memory, once what the input held is gone.
Result<std::string> read_back(const platform::SpillFile& file,
                              const std::function<void()>& release_input) {
    // The input is released before the file.size() buffer is allocated, so the input and the
    // rewrite are never held together. A failed allocation is reported as "out of memory" rather
    // than thrown.
    release_input();
    std::string bytes;
    try {
        bytes.resize(file.size());
    } catch (const std::bad_alloc&) {
        return fail(system_failure_text(qpdf_write_failed, "out of memory"));
    }
    // Views the string's buffer as bytes so the spill file can fill it from offset 0.
    const std::span room(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    if (auto read = file.read(0, room); !read)
        return fail(system_failure_text(qpdf_write_failed, read.error()));
    return bytes;
}

Status run_pass(const std::string& input_path, const std::string& output_path,
                PassSettings settings) {
    if (input_path.find('\0') != std::string::npos)
        return fail(null_in_path_text(qpdf_open_failed));
    QPDF pdf;
    std::uint32_t pages = 0;
    try {
        pdf.setSuppressWarnings(true);
        // A null password is passed, and warnings are suppressed just above.
        pdf.processFile(input_path.c_str(), nullptr);
        // The page count is taken inside the try, so a damaged page tree fails as an open error
        // rather than a write error.
        pages = page_tree_count(pdf);
    } catch (...) {
        return fail(failure_text(qpdf_open_failed, current_qpdf_failure()));
    }
    // No permissions source and no release callback are given; the local QPDF is freed when this
    // function returns.
    return write_pass_to_file(pdf, output_path, settings, pages, std::nullopt);
}

}  // namespace

void apply_prepass_settings(QPDF& pdf, QPDFWriter& writer) {
    apply_pass_settings(pdf, writer, prepass_settings);
}

void apply_final_pass_settings(QPDF& pdf, QPDFWriter& writer) {
    apply_pass_settings(pdf, writer, final_pass_settings);
}

Status qpdf_prepass(const std::string& input_path, const std::string& output_path) {
    return run_pass(input_path, output_path, prepass_settings);
}

Status qpdf_final_pass(const std::string& input_path, const std::string& output_path) {
    return run_pass(input_path, output_path, final_pass_settings);
}

// Unlike the file passes, the error here carries QPDF's text without the "QPDF failed to open PDF:
// " prefix.
Result<std::unique_ptr<QPDF>> qpdf_read_memory(std::string_view bytes,
                                               const std::string& description) {
    auto pdf = std::make_unique<QPDF>();
    try {
        pdf->setSuppressWarnings(true);
        pdf->processMemoryFile(description.c_str(), bytes.data(), bytes.size(), nullptr);
    } catch (...) {
        return fail(current_qpdf_failure().text());
    }
    return pdf;
}

// There are three cases. A clean write to the spill file is read back. A QPDF error with a healthy
// sink is returned as is. A sink that failed (no room), or no spill file at all, falls through to
// the in-memory write.
Result<std::string> qpdf_prepass_to_memory(QPDF& input,
                                           const std::function<void()>& release_input) {
    if (auto aside = platform::SpillFile::create()) {
        SpillFileSink sink(*aside);
        auto written = write_pass(input, sink, prepass_settings);
        // The sink is checked separately because the spill file may run out of room even when
        // write_pass itself reports no error.
        if (written && !sink.failed())
            return read_back(*aside, release_input);
        if (!sink.failed())
            return fail(written.error());
        // No room aside: made in memory instead.
    }
    std::string bytes;
    StringSink sink(bytes);
    if (auto written = write_pass(input, sink, prepass_settings); !written)
        return fail(written.error());
    // On this path the input is released only after the write, so both are in memory until this
    // point.
    release_input();
    return bytes;
}

Status qpdf_final_pass_to_file(QPDF& document, const std::string& output_path,
                               std::uint32_t expected_pages,
                               const std::optional<std::string>& permissions_from,
                               const std::function<void()>& release_document) {
    // The mending step catches its own exceptions, so a document it cannot walk still goes on to
    // be written and checked.
    mend_structure_for_writing(document);
    return write_pass_to_file(document, output_path, final_pass_settings, expected_pages,
                              permissions_from, release_document);
}

}  // namespace velloma
