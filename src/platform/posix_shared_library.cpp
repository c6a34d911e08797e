/*
 * Loads a shared library with dlopen and looks up its symbols with dlsym. A failure is reported as
 * the loader's dlerror text, or as a fallback text when the loader gives none.
 */
#include <dlfcn.h>

#include <fmt/format.h>

#include "platform/shared_library.h"

namespace velloma::platform {

namespace {

std::string loader_error(std::string_view fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : std::string(fallback);
}

}  // namespace

// RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than at
// its first call.
Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
    // RTLD_LOCAL keeps the library's symbols out of the process's global namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(loader_error("the library could not be loaded"));
    return SharedLibrary(handle);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
    // Clears any earlier loader error, so the text read after a failed lookup belongs to this
    // lookup.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address)
        return fail(loader_error(fmt::format("undefined symbol: {}", name)));
    return address;
}

}  // namespace velloma::platform
