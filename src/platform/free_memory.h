#pragma once

namespace velloma::platform {

// Hands the memory the process has freed back to the system. The allocator keeps it otherwise,
// and a stage that allocates differently (the renderer after the object model) takes new
// memory beside it.
void return_free_memory();

}  // namespace velloma::platform
