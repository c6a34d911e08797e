/*
 * On glibc, asks the allocator to give freed heap memory back to the system; on other C libraries
 * it does nothing.
 */
#include "platform/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velloma::platform {

void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace velloma::platform
