#include <random>
#include <utility>

#include "platform/atomic_file.h"

namespace velloma::platform {

namespace {

// Leaves room for the added parts within the usual 255-byte name limit.
constexpr std::size_t longest_kept_name = 200;
constexpr std::size_t buffer_size = 1 << 16;

}  // namespace

std::string sibling_file_name(std::string_view target_name) {
    std::random_device device;
    constexpr char digits[] = "0123456789abcdef";
    std::string random;
    for (int i = 0; i < 4; ++i) {
        auto bits = device();
        for (int j = 0; j < 8; ++j, bits >>= 4)
            random += digits[bits & 0xf];
    }
    const std::string_view kept =
        target_name.size() <= longest_kept_name ? target_name : std::string_view("velloma");
    return "." + std::string(kept) + "." + random + ".tmp";
}

std::expected<AtomicFile, CreateFailure> AtomicFile::create(
    const std::string& target, const std::optional<std::string>& permissions_from) {
    if (target.find('\0') != std::string::npos)
        return std::unexpected(CreateFailure{"path contains a NUL character", false});
    auto sibling = file_handles::create_sibling(target, permissions_from);
    if (!sibling)
        return std::unexpected(std::move(sibling.error()));
    return AtomicFile(std::move(*sibling));
}

AtomicFile::AtomicFile(file_handles::Sibling sibling)
    : target_(std::move(sibling.target)),
      staged_(std::move(sibling.staged)),
      handle_(sibling.handle) {
    buffer_.reserve(buffer_size);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      staged_(std::move(other.staged_)),
      handle_(std::exchange(other.handle_, file_handles::closed)),
      committed_(std::exchange(other.committed_, true)),
      buffer_(std::move(other.buffer_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        drop();
        target_ = std::move(other.target_);
        staged_ = std::move(other.staged_);
        handle_ = std::exchange(other.handle_, file_handles::closed);
        committed_ = std::exchange(other.committed_, true);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

AtomicFile::~AtomicFile() {
    drop();
}

void AtomicFile::drop() noexcept {
    if (handle_ != file_handles::closed)
        file_handles::close_quietly(std::exchange(handle_, file_handles::closed));
    if (!committed_)
        file_handles::remove_quietly(staged_);
    committed_ = true;
}

Status AtomicFile::flush_buffer() {
    auto written = file_handles::write_all(handle_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
}

Status AtomicFile::write(std::string_view bytes) {
    if (handle_ == file_handles::closed)
        return fail("the file is already closed");
    if (buffer_.size() + bytes.size() > buffer_size) {
        if (auto flushed = flush_buffer(); !flushed)
            return flushed;
    }
    if (bytes.size() >= buffer_size)
        return file_handles::write_all(handle_, bytes.data(), bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

Status AtomicFile::finish() {
    if (handle_ == file_handles::closed)
        return committed_ ? fail("the file is already closed") : Status{};
    auto flushed = flush_buffer();
    const std::intptr_t handle = std::exchange(handle_, file_handles::closed);
    if (!flushed) {
        file_handles::close_quietly(handle);
        return flushed;
    }
    return file_handles::sync_and_close(handle);
}

Status AtomicFile::commit() {
    if (auto finished = finish(); !finished)
        return finished;
    if (auto replaced = file_handles::replace(staged_, target_); !replaced)
        return replaced;
    committed_ = true;
    return {};
}

Status replace_file(const std::string& target, std::string_view bytes,
                    const std::optional<std::string>& permissions_from) {
    auto file = AtomicFile::create(target, permissions_from);
    if (!file)
        return fail(file.error().text);
    if (auto written = file->write(bytes); !written)
        return written;
    return file->commit();
}

Status overwrite_in_place(const std::string& target, std::string_view bytes) {
    if (target.find('\0') != std::string::npos)
        return fail("path contains a NUL character");
    auto handle = file_handles::open_truncated(target);
    if (!handle)
        return fail(handle.error());
    if (auto written = file_handles::write_all(*handle, bytes.data(), bytes.size()); !written) {
        file_handles::close_quietly(*handle);
        return written;
    }
    return file_handles::sync_and_close(*handle);
}

}  // namespace velloma::platform
