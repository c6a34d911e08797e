#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velloma::platform {

// A library file loaded at run time by its full path. It is never unloaded: its exports may
// be called until the process ends.
class SharedLibrary {
  public:
    // Binds every import at load time, so a library that cannot be fully resolved fails here.
    // The error is the loader's description.
    static Result<SharedLibrary> open(const std::filesystem::path& path);

    // The address of an export; the error is the loader's description.
    Result<void*> symbol(const char* name) const;

  private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace velloma::platform
