#include "pdf/ocr/ocr_failure_reason.h"

namespace velloma {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

OcrFailureReason ocr_failure_reason(std::string_view failure) {
    // A page image or the recogniser's script that cannot be written: the temporary folder.
    if (contains(failure, "OCR: save image failed:") ||
        contains(failure, "Failed to write OCR script:") ||
        contains(failure, "Failed to resolve image path:"))
        return OcrFailureReason::temp_folder;
    // The shell's "not found" for the recogniser's program, a recogniser without any language
    // data, or a recogniser process that cannot be started at all.
    if (contains(failure, "tesseract: not found") ||
        contains(failure, "tesseract: command not found") ||
        contains(failure, "No OCR language available") || contains(failure, "Failed to run OCR:"))
        return OcrFailureReason::recogniser_missing;
    if (contains(failure, "OCR: no page could be recognised"))
        return OcrFailureReason::no_page_recognised;
    if (contains(failure, "libpdfium"))
        return OcrFailureReason::renderer_missing;
    return OcrFailureReason::other;
}

std::string_view ocr_failure_reason_name(OcrFailureReason reason) {
    switch (reason) {
        case OcrFailureReason::recogniser_missing:
            return "recogniser-missing";
        case OcrFailureReason::temp_folder:
            return "temp-folder";
        case OcrFailureReason::no_page_recognised:
            return "no-page-recognised";
        case OcrFailureReason::renderer_missing:
            return "renderer-missing";
        case OcrFailureReason::other:
            break;
    }
    return "other";
}

}  // namespace velloma
