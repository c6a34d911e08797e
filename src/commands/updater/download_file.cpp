/*
 * Owns one download's temporary installer file. create makes a fresh folder and an exclusive file
 * inside it, then write and close go through that open file. Unless keep was called, the
 * destructor removes the file and then its folder.
 */
#include "commands/updater/download_file.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/unique_folder.h"
#include "platform/utf8_path.h"

namespace velloma::updater {

DownloadFile::~DownloadFile() {
    // The handle is released first, so the file is already closed when its removal is attempted.
    file_.reset();
    if (keep_)
        return;
    // Errors are ignored; the file goes before the folder, because std::filesystem::remove deletes
    // only an empty folder.
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove(path_, ignored);
    if (!folder_.empty())
        std::filesystem::remove(folder_, ignored);
}

Status DownloadFile::create(const std::filesystem::path& download_folder, std::string_view name) {
    auto folder = platform::make_unique_folder(download_folder, "download-");
    if (!folder)
        return fail(fmt::format("Failed to create temp dir: {}", folder.error()));
    // folder_ is set before the file is made, so a failed file creation still leaves the folder
    // for the destructor to remove.
    folder_ = std::move(*folder);
    const std::filesystem::path path = folder_ / platform::path_from_utf8(name);
    auto file = platform::ExclusiveFile::create(path);
    if (!file)
        return fail(fmt::format("Failed to create file: {}", file.error()));
    path_ = path;
    file_ = std::move(*file);
    return {};
}

Status DownloadFile::write(std::string_view piece) {
    if (!file_)
        return fail("Write error: the file is closed");
    if (auto written = file_->write(piece); !written)
        return fail(fmt::format("Write error: {}", written.error()));
    return {};
}

Status DownloadFile::close() {
    if (!file_)
        return fail("Flush error: the file is closed");
    auto closed = file_->flush_and_close();
    // The handle is dropped even when flushing fails, so any later write or close reports the file
    // as closed.
    file_.reset();
    if (!closed)
        return fail(fmt::format("Flush error: {}", closed.error()));
    return {};
}

}  // namespace velloma::updater
