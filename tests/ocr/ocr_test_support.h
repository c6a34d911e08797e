#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "command_output.h"

namespace velloma::test {

// A fresh folder that also serves as the temporary folder ($TMPDIR) of the test.
class TempRoot {
  public:
    TempRoot() {
        if (const char* old = ::getenv("TMPDIR"))
            old_ = old;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velloma-ocr-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
    ~TempRoot() {
        if (old_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", old_.c_str(), 1);
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::string old_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace velloma::test
