#include "platform/free_memory.h"

#include <malloc.h>

namespace velloma::platform {

void return_free_memory() {
    _heapmin();
}

}  // namespace velloma::platform
