/*
 * Reads a file's bytes once and loads them into a QPDF kept beside them, noting why reading or
 * loading failed. The move assignment drops the QPDF before replacing the bytes it reads from.
 */
#include "pdf/job/input_document.h"

#include <string_view>

#include "pdf/job/structural_passes.h"
#include "pdf/qpdf_failure.h"
#include "platform/file_metadata.h"

namespace velloma {

InputDocument& InputDocument::operator=(InputDocument&& other) noexcept {
    pdf.reset();  // it reads from bytes, so it goes first
    bytes = std::move(other.bytes);
    read_failure = std::move(other.read_failure);
    pdf = std::move(other.pdf);
    load_failure = std::move(other.load_failure);
    refused_for_encryption = other.refused_for_encryption;
    page_tree_mended = other.page_tree_mended;
    return *this;
}

InputDocument read_input_document(const std::string& path) {
    InputDocument input;
    auto bytes = platform::read_whole_file(path);
    if (!bytes) {
        input.read_failure = bytes.error();
        // An unreadable file still gets a load failure text, so later stages can report it the
        // same way.
        input.load_failure = qpdf_open_failed + QpdfFailure{"SystemError", bytes.error(), 0}.text();
        return input;
    }
    input.bytes = std::move(*bytes);
    auto pdf = std::make_unique<QPDF>();
    try {
        pdf->setSuppressWarnings(true);
        pdf->processMemoryFile(path.c_str(), input.bytes.data(), input.bytes.size(), nullptr);
        input.pdf = std::move(pdf);
    } catch (...) {
        // pdf is still owned here because it moves into input only after a load succeeds, so the
        // failed loader can be asked about encryption.
        input.refused_for_encryption = failed_load_is_encrypted(*pdf);
        input.load_failure = qpdf_open_failed + current_qpdf_failure().text();
    }
    return input;
}

}  // namespace velloma
