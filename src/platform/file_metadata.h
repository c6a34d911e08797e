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
    std::int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
};

// The same file, unchanged between the two readings as far as its metadata tells.
inline bool same_file_version(const FileMetadata& a, const FileMetadata& b) {
    return a.identity.device == b.identity.device && a.identity.inode == b.identity.inode &&
           a.length == b.length && a.modified_ns == b.modified_ns;
}

// Metadata through the path, links followed; the error is the system's description.
Result<FileMetadata> file_metadata(const std::string& path);

// The whole file in memory; the error is the system's description.
Result<std::vector<char>> read_whole_file(const std::string& path);

}  // namespace velloma::platform
