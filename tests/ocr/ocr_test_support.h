#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "command_output.h"

namespace velloma::test {

// A fresh folder that also serves as the temporary folder ($TMPDIR) of the test, with no
// session runtime folder ($XDG_RUNTIME_DIR), so the program's folders go under it.
class TempRoot {
  public:
    TempRoot() {
        if (const char* old = ::getenv("TMPDIR"))
            old_ = old;
        if (const char* runtime = ::getenv("XDG_RUNTIME_DIR"))
            old_runtime_ = runtime;
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velloma-ocr-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        ::setenv("TMPDIR", path_.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~TempRoot() {
        if (old_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", old_.c_str(), 1);
        }
        if (!old_runtime_.empty())
            ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    // This user's folder in it, where the program's folders go; made when missing.
    std::filesystem::path work_folder() const {
        const auto folder = path_ / ("velloma-" + std::to_string(::geteuid()));
        ::mkdir(folder.c_str(), 0700);
        return folder;
    }

  private:
    std::filesystem::path path_;
    std::string old_;
    std::string old_runtime_;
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
