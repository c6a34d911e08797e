#include "pdf/compress/preset_context.h"

namespace velloma {

// The image presets are not built yet: answer a plain error rather than a fake success.
Result<PresetCounts> recompress_images(const PresetContext& context, std::uint8_t, double) {
    (void)context;
    return fail("Image recompression is not available in this build");
}

}  // namespace velloma
