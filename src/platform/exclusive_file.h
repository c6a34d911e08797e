#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velloma::platform {

// A file that this call creates: never one already there, nor anything through a link planted
// at its name. Only this user may open it where the system has modes (0600). Written in
// pieces, then flushed to disk and closed; dropped before that, it is closed as it stands.
// Errors are the system's description.
class ExclusiveFile {
  public:
    static Result<ExclusiveFile> create(const std::filesystem::path& path);
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    // The whole piece, continuing after partial writes.
    Status write(std::string_view piece);
    Status flush_and_close();

  private:
    explicit ExclusiveFile(std::intptr_t handle) : handle_(handle) {}
    void close() noexcept;
    std::intptr_t handle_ = -1;
};

}  // namespace velloma::platform
