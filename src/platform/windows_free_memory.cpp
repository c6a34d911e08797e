/*
 * Asks the C runtime heap to return unused memory to the system.
 */
#include <malloc.h>

#include "platform/free_memory.h"

namespace velloma::platform {

void return_free_memory() {
    _heapmin();
}

}  // namespace velloma::platform
