/*
 * Creates files only where none exist yet, and makes random name parts.
 */
#include "ocr/new_file.h"

#include <fmt/format.h>

#include <random>

#include "platform/exclusive_file.h"

namespace velloma {

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = platform::ExclusiveFile::create(path);
    if (!file)
        return fail(file.error());
    if (auto written = file->write(bytes); !written)
        return written;
    return file->flush_and_close();
}

std::string random_name_suffix() {
    std::random_device device;
    // Two draws, each padded to at least eight hex digits, give one suffix.
    return fmt::format("{:08x}{:08x}", device(), device());
}

}  // namespace velloma
