#include <cstdio>

#include "pdf/compress/preset_context.h"

namespace velloma {

// OCR is not built yet; the pass never fails the job, so it only says so.
void run_ocr_pass(const std::string&, EventEmitter&, const CancelToken&) {
    std::fputs("[OCR] Error: OCR is not available in this build\n", stderr);
}

}  // namespace velloma
