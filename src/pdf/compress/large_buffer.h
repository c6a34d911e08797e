#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velloma {

// Sizes a byte buffer, asking the system for huge pages when it is large: touching hundreds
// of megabytes page by page costs more than the image work itself on some machines.
void resize_large(std::vector<std::uint8_t>& buffer, std::size_t size);

}  // namespace velloma
