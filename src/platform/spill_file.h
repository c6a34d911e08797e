#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"

namespace velloma::platform {

// A file in the temporary folder that only this process can reach and that goes when closed,
// however the process ends: room on disk for data that would otherwise stay in memory until
// the end of a job. On POSIX it has no name, or loses it at once. On Windows it loses its name
// at once where the file system allows (NTFS on Windows 10); elsewhere the name stays while it
// is open, shared with no other opener. Errors are the system's description.
class SpillFile {
  public:
    static Result<SpillFile> create();
    SpillFile(SpillFile&& other) noexcept;
    SpillFile& operator=(SpillFile&& other) noexcept;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile();

    // Writes the bytes after everything written before; answers where they start.
    Result<std::uint64_t> append(std::span<const std::uint8_t> bytes);
    std::uint64_t size() const { return size_; }
    // Fills `buffer` with the bytes written at `offset`.
    Status read(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

  private:
    explicit SpillFile(std::intptr_t handle) : handle_(handle) {}
    void close();
    std::intptr_t handle_;
    std::uint64_t size_ = 0;
};

}  // namespace velloma::platform
