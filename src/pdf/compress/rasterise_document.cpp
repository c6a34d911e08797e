#include "pdf/compress/preset_context.h"

namespace velloma {

// Page rasterising is not built yet: answer a plain error rather than a fake success.
Result<PresetCounts> rasterise_document(const PresetContext& context, std::uint8_t, double) {
    (void)context;
    return fail("Page rasterising is not available in this build");
}

}  // namespace velloma
