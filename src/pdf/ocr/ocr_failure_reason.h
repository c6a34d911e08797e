#pragma once

#include <string_view>

namespace velloma {

// Why an OCR pass added no text layer, in terms a user can act on; the interface words it.
enum class OcrFailureReason {
    recogniser_missing,  // the recogniser (or its language data) cannot be run
    temp_folder,         // the temporary folder takes no page images or script
    no_page_recognised,  // the recogniser ran but failed on every page
    renderer_missing,    // the rendering library could not be loaded
    other,
};

// Reads the reason from the pass's failure text.
OcrFailureReason ocr_failure_reason(std::string_view failure);

// The reason as it travels in the compression answer ("recogniser-missing", ...).
std::string_view ocr_failure_reason_name(OcrFailureReason reason);

}  // namespace velloma
