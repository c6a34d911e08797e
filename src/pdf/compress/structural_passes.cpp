/*
 * Runs the two whole-file QPDF rewrites through one routine that opens a file and writes it again
 * with fixed options and PDF version 1.7. The two passes differ only in their object-stream mode
 * and stream-data mode. Each failure becomes a Status whose text starts with the open or write
 * prefix.
 */
#include "pdf/compress/structural_passes.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/qpdf_failure.h"

namespace velloma {

namespace {

constexpr const char* open_failed = "QPDF failed to open PDF: ";
constexpr const char* write_failed = "QPDF failed to write PDF: ";

struct PassSettings {
    qpdf_object_stream_e object_streams;
    qpdf_stream_data_e stream_data;
};

std::string null_in_path_text(const char* prefix) {
    return prefix + QpdfFailure{"InvalidParameter", null_in_path_detail, 0}.text();
}

Status run_pass(const std::string& input_path, const std::string& output_path,
                PassSettings settings) {
    // c_str() would end the path at the NUL and name a different file, so the path is refused with
    // text shaped like a QPDF InvalidParameter failure.
    if (input_path.find('\0') != std::string::npos)
        return fail(null_in_path_text(open_failed));
    QPDF pdf;
    try {
        pdf.setSuppressWarnings(true);
        pdf.processFile(input_path.c_str(), nullptr);
    } catch (...) {
        return fail(open_failed + current_qpdf_failure().text());
    }
    if (output_path.find('\0') != std::string::npos)
        return fail(null_in_path_text(write_failed));
    try {
        QPDFWriter writer(pdf, output_path.c_str());
        // Order matters: the stream-data mode comes after the compress flag and overrides it.
        writer.setCompressStreams(true);
        // Objects no longer referenced are dropped, and content streams are written without
        // normalising.
        writer.setPreserveUnreferencedObjects(false);
        writer.setContentNormalization(false);
        writer.setObjectStreamMode(settings.object_streams);
        writer.setStreamDataMode(settings.stream_data);
        writer.forcePDFVersion("1.7");
        writer.write();
    } catch (...) {
        return fail(write_failed + current_qpdf_failure().text());
    }
    return {};
}

}  // namespace

Status qpdf_prepass(const std::string& input_path, const std::string& output_path) {
    return run_pass(input_path, output_path, {qpdf_o_disable, qpdf_s_preserve});
}

Status qpdf_final_pass(const std::string& input_path, const std::string& output_path) {
    return run_pass(input_path, output_path, {qpdf_o_generate, qpdf_s_compress});
}

}  // namespace velloma
