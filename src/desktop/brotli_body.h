#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velloma::desktop {

// Decodes one Brotli stream through 4 KiB input and output buffers into a buffer that starts
// at the expected size and grows as needed. Truncated or corrupt data is an error.
Result<std::vector<std::uint8_t>> decode_brotli(std::string_view body, std::size_t expected_size);

}  // namespace velloma::desktop
