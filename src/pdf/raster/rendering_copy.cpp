/*
 * Writes a QPDF document once for the renderer to open, preferring a spill file and falling back
 * to a string in memory when no spill file can be made or its sink reports a failure. write_copy
 * drives QPDFWriter into whichever sink is in use, and open hands the renderer whichever of the
 * file or the bytes the write filled.
 */
#include "pdf/raster/rendering_copy.h"

#include <exception>

#include <qpdf/QPDFWriter.hh>

#include "pdf/qpdf_sinks.h"

namespace velloma {
namespace {

void write_copy(QPDF& document, Pipeline& sink) {
    QPDFWriter writer(document);
    writer.setOutputPipeline(&sink);
    // Every copy, to either sink, is written with stream data preserved and object streams
    // disabled.
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.write();
}

}  // namespace

Result<RenderingCopy> RenderingCopy::write(QPDF& document) {
    RenderingCopy copy;
    try {
        if (auto file = platform::SpillFile::create()) {
            SpillFileSink sink(*file);
            write_copy(document, sink);
            if (!sink.failed()) {
                copy.file_ = std::move(*file);
                return copy;
            }
            // No room aside: made in memory instead.
        }
        // Reached when no spill file was made and also when the spill write failed; in the second
        // case the file goes out of scope and is closed here.
        copy.bytes_ = std::make_unique<std::string>();
        StringSink sink(*copy.bytes_);
        write_copy(document, sink);
    } catch (const std::exception& error) {
        // An exception from either writer ends the call, and its text becomes the error.
        return fail(error.what());
    }
    return copy;
}

Result<std::unique_ptr<PdfiumDocument>> RenderingCopy::open(const PdfiumLibrary& library) const {
    if (file_)
        return PdfiumDocument::open_spilled(library, *file_);
    return PdfiumDocument::open_bytes(library, *bytes_);
}

}  // namespace velloma
