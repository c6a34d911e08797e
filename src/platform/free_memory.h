#pragma once

namespace velloma::platform {

// Hands the memory the allocator holds unused back to the system, as far as it can: a stage
// that allocates differently (the renderer after the object model) would take new memory
// beside it, and a long-running program that has finished its work should not keep its peak.
void return_free_memory();

}  // namespace velloma::platform
