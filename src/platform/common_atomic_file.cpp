/*
 * Holds the shared half of AtomicFile: sibling naming, buffering, ownership, and the order create,
 * write, finish, commit, while the file_handles functions do the system work. create resolves the
 * target, clears siblings left by dead writers, then takes a locked sibling. Writes gather in a
 * buffer, finish flushes and syncs, and commit renames over the target. committed_ also means the
 * sibling is not to be removed: drop removes it only while committed_ is false.
 */
#include <filesystem>
#include <random>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/utf8_path.h"

namespace velloma::platform {

namespace {

// Leaves room for the added parts within the usual 255-byte name limit.
constexpr std::size_t longest_kept_name = 200;
// The buffer holds 65536 bytes.
constexpr std::size_t buffer_size = 1 << 16;
constexpr std::size_t random_digits = 32;
constexpr std::string_view sibling_suffix = ".tmp";

std::string_view kept_name(std::string_view target_name) {
    return target_name.size() <= longest_kept_name ? target_name : std::string_view("velloma");
}

std::string folder_of(const std::string& file) {
    const auto folder = path_from_utf8(file).parent_path();
    return folder.empty() ? std::string(".") : utf8_from_path(folder);
}

}  // namespace

std::string sibling_file_name(std::string_view target_name) {
    std::random_device device;
    constexpr char digits[] = "0123456789abcdef";
    std::string random;
    // Each of the four draws gives eight hex digits, lowest nibble first, for 32 in all. For the
    // target "a.pdf" the name is "." + "a.pdf" + "." + 32 digits + ".tmp", 43 characters.
    for (std::size_t i = 0; i < random_digits / 8; ++i) {
        auto bits = device();
        for (int j = 0; j < 8; ++j, bits >>= 4)
            random += digits[bits & 0xf];
    }
    return "." + std::string(kept_name(target_name)) + "." + random + std::string(sibling_suffix);
}

bool is_sibling_file_name(std::string_view file_name, std::string_view target_name) {
    const std::string prefix = "." + std::string(kept_name(target_name)) + ".";
    // The length is checked first. With prefix and suffix matched, exactly the 32 characters
    // between them must be lower-case hex. kept_name is applied here as in sibling_file_name, so
    // siblings of long target names still match.
    if (file_name.size() != prefix.size() + random_digits + sibling_suffix.size() ||
        !file_name.starts_with(prefix) || !file_name.ends_with(sibling_suffix))
        return false;
    const std::string_view random = file_name.substr(prefix.size(), random_digits);
    return random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The target is resolved as create would, but nothing is made. A NUL is refused first because the
// system calls would cut the path there.
Status check_replaceable(const std::string& target) {
    if (target.find('\0') != std::string::npos)
        return fail("path contains a NUL character");
    auto resolved = file_handles::resolve_target(target);
    if (!resolved)
        return fail(resolved.error());
    return {};
}

Result<AtomicFile> AtomicFile::create(const std::string& target,
                                      const std::optional<std::string>& permissions_from) {
    if (target.find('\0') != std::string::npos)
        return fail("path contains a NUL character");
    auto resolved = file_handles::resolve_target(target);
    if (!resolved)
        return fail(resolved.error());
    // Siblings are cleared in the resolved file's folder under its name, which is where
    // create_sibling places the new one.
    file_handles::remove_abandoned_siblings(folder_of(*resolved),
                                            utf8_from_path(path_from_utf8(*resolved).filename()));
    auto sibling = file_handles::create_sibling(*resolved, permissions_from);
    if (!sibling)
        return fail(sibling.error());
    return AtomicFile(std::move(*sibling));
}

AtomicFile::AtomicFile(file_handles::Sibling sibling)
    : target_(std::move(sibling.target)),
      staged_(std::move(sibling.staged)),
      handle_(sibling.handle) {
    buffer_.reserve(buffer_size);
}

// The moved-from object is left with a closed handle and committed_ set, so its destructor neither
// closes nor removes the sibling this object now owns.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      staged_(std::move(other.staged_)),
      handle_(std::exchange(other.handle_, file_handles::closed)),
      finished_(other.finished_),
      committed_(std::exchange(other.committed_, true)),
      buffer_(std::move(other.buffer_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        // This object's own sibling is released first, and removed unless committed.
        drop();
        target_ = std::move(other.target_);
        staged_ = std::move(other.staged_);
        handle_ = std::exchange(other.handle_, file_handles::closed);
        finished_ = other.finished_;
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
    // Set so that a later drop does not remove the path again.
    committed_ = true;
}

Status AtomicFile::flush_buffer() {
    auto written = file_handles::write_all(handle_, buffer_.data(), buffer_.size());
    // The buffer is emptied even when the write fails.
    buffer_.clear();
    return written;
}

Status AtomicFile::write(std::string_view bytes) {
    if (handle_ == file_handles::closed || finished_)
        return fail("the file is already closed");
    // The buffer is flushed only when the new bytes would overflow it. For example, 60000 buffered
    // plus 10000 new is more than 65536, so the 60000 bytes are written and the 10000 are then
    // buffered.
    if (buffer_.size() + bytes.size() > buffer_size) {
        if (auto flushed = flush_buffer(); !flushed)
            return flushed;
    }
    // A piece at least the buffer's size bypasses it and is written directly, after the earlier
    // bytes were flushed by the step above.
    if (bytes.size() >= buffer_size)
        return file_handles::write_all(handle_, bytes.data(), bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

// The sibling stays open, and so locked, until it is renamed: a later writer into the same
// folder must not take it for one a killed run left behind.
Status AtomicFile::finish() {
    if (handle_ == file_handles::closed)
        return fail("the file is already closed");
    // A repeated finish does nothing, so commit can follow an explicit finish.
    if (finished_)
        return {};
    Status synced = flush_buffer();
    if (synced)
        synced = file_handles::sync(handle_);
    if (!synced) {
        // Never committed after this: the sibling goes with the object.
        file_handles::close_quietly(std::exchange(handle_, file_handles::closed));
        return synced;
    }
    finished_ = true;
    return {};
}

Status AtomicFile::commit() {
    if (auto finished = finish(); !finished)
        return finished;
    if (auto replaced = file_handles::replace(staged_, target_); !replaced)
        return replaced;
    // committed_ is set before the close, so drop leaves the renamed path alone. If the rename
    // failed, committed_ stays false and the sibling is removed with the object.
    committed_ = true;
    file_handles::close_quietly(std::exchange(handle_, file_handles::closed));
    return {};
}

Status replace_file(const std::string& target, std::string_view bytes,
                    const std::optional<std::string>& permissions_from) {
    auto file = AtomicFile::create(target, permissions_from);
    if (!file)
        return fail(file.error());
    if (auto written = file->write(bytes); !written)
        return written;
    // commit finishes the file first, so the buffered bytes are flushed and synced before the
    // rename.
    return file->commit();
}

}  // namespace velloma::platform
