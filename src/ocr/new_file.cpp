#include "ocr/new_file.h"

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

namespace velloma {

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::noreplace);
    if (!out)
        return fail(std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        return fail(std::strerror(errno));
    return {};
}

std::string random_name_suffix() {
    std::random_device device;
    return fmt::format("{:08x}{:08x}", device(), device());
}

}  // namespace velloma
