#pragma once

namespace velloma::platform {

// Hands the memory the allocator holds unused back to the system, as far as it can: a long
// running program that has finished its work should not keep the peak of it.
void return_free_memory();

}  // namespace velloma::platform
