/*
 * Makes the Windows recogniser the platform OCR recogniser for this build.
 */
#include "ocr/ocr_recogniser.h"

namespace velloma {

OcrRecogniser platform_ocr_recogniser() {
    return windows_ocr_recogniser();
}

}  // namespace velloma
