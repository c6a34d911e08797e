// The pass's failure texts, as the recognisers and the pass really write them, read as the
// reason the interface words for the user.
#include <gtest/gtest.h>

#include <string>

#include "pdf/ocr/ocr_failure_reason.h"

namespace velloma {
namespace {

// Each text is one the OCR pass can produce, nested page messages included, and must map to the
// named reason. A missing tesseract in both dash and bash wording, a missing language and a
// program the system cannot find all count as recogniser-missing, while a tesseract that is found
// but cannot start stays no-page-recognised.
TEST(OcrFailureReason, ReadsTheReasonFromTheFailureText) {
    struct Case {
        std::string failure;
        std::string_view reason;
    };
    // Failures saving the image, writing the script or resolving the image path point at the
    // temporary folder; a libpdfium that is not found or cannot be bound means the renderer is
    // missing; PDF load and save errors and the empty text fall through to other.
    const Case cases[] = {
        // dash and bash name a missing tesseract differently
        {"OCR: no page could be recognised (page 1: OCR failed: /tmp/velloma-0/velloma-ocr/"
         "linux_ocr.sh: 16: tesseract: not found)",
         "recogniser-missing"},
        {"OCR: no page could be recognised (page 2: OCR failed: linux_ocr.sh: line 16: tesseract: "
         "command not found)",
         "recogniser-missing"},
        {"OCR: no page could be recognised (page 1: OCR failed: No OCR language available)",
         "recogniser-missing"},
        {"OCR: no page could be recognised (page 1: Failed to run OCR: The system cannot find the "
         "file specified.)",
         "recogniser-missing"},
        {"OCR: save image failed: Not a directory", "temp-folder"},
        {"OCR: save image failed: No such file or directory", "temp-folder"},
        {"OCR: no page could be recognised (page 1: Failed to write OCR script: Permission "
         "denied)",
         "temp-folder"},
        {"OCR: no page could be recognised (page 3: Failed to resolve image path: No such file or "
         "directory)",
         "temp-folder"},
        {"OCR: no page could be recognised (page 1: OCR failed: tesseract: cannot start)",
         "no-page-recognised"},
        {"OCR: no page could be recognised (page 1: render failed: the page took longer than 0 s "
         "to render)",
         "no-page-recognised"},
        {"libpdfium (libpdfium.so) not found. exe=/opt/velloma/velloma, tried 2 bundle "
         "candidate(s)",
         "renderer-missing"},
        {"Failed to bind libpdfium at /opt/libpdfium.so: undefined symbol FPDF_InitLibrary",
         "renderer-missing"},
        {"OCR: cannot load PDF: PagesError: Loop detected in /Pages structure", "other"},
        {"OCR: failed to save PDF: No space left on device", "other"},
        {"", "other"},
    };
    // ocr_failure_reason classifies the text, and ocr_failure_reason_name gives the string
    // compared against the case.
    for (const Case& c : cases)
        EXPECT_EQ(ocr_failure_reason_name(ocr_failure_reason(c.failure)), c.reason) << c.failure;
}

}  // namespace
}  // namespace velloma
