#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace velloma::platform {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

struct FileMetadata {
    std::uint64_t length = 0;
    bool is_directory = false;
    FileIdentity identity;
};

// Metadata through the path, links followed; the error is the system's description.
Result<FileMetadata> file_metadata(const std::string& path);

// The whole file in memory; the error is the system's description.
Result<std::vector<char>> read_whole_file(const std::string& path);

}  // namespace velloma::platform
