#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velloma::platform {

// Why a sibling could not be made. `folder_refused`: the folder takes no new files (no right
// to create there), which a caller may answer by writing the target in place.
struct CreateFailure {
    std::string text;
    bool folder_refused = false;
};

// What each system form provides; the rest is shared.
namespace file_handles {
struct Sibling {
    std::string target;  // a link at the target resolved: the file it names is replaced
    std::string staged;
    std::intptr_t handle;
};
std::expected<Sibling, CreateFailure> create_sibling(
    const std::string& target, const std::optional<std::string>& permissions_from);
Result<std::intptr_t> open_truncated(const std::string& path);
Status write_all(std::intptr_t handle, const char* data, std::size_t size);
Status sync_and_close(std::intptr_t handle);
void close_quietly(std::intptr_t handle) noexcept;
void remove_quietly(const std::string& path) noexcept;
// Renames over the target, made durable where the system allows.
Status replace(const std::string& staged, const std::string& target);
inline constexpr std::intptr_t closed = -1;
}  // namespace file_handles

// A file that replaces `target` only once it is complete. The bytes go to a new sibling in the
// target's folder (a unique name, created exclusively, so nothing planted there is written
// through), every write checked; `finish` flushes, syncs and closes it, `commit` renames it
// over the target. Dropped before the commit, the sibling is removed and the target stays as
// it was. Errors are the system's description.
class AtomicFile {
  public:
    // The new file takes the permissions of `permissions_from` when given, else those of an
    // existing target, else the defaults for a new file.
    static std::expected<AtomicFile, CreateFailure> create(
        const std::string& target, const std::optional<std::string>& permissions_from = {});

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    Status write(std::string_view bytes);
    // Flushes, syncs and closes the sibling; after it the sibling can be read back.
    Status finish();
    // Finishes when still open, then renames the sibling over the target.
    Status commit();

    const std::string& staged_path() const { return staged_; }
    const std::string& target_path() const { return target_; }

  private:
    explicit AtomicFile(file_handles::Sibling sibling);
    Status flush_buffer();
    void drop() noexcept;

    std::string target_;
    std::string staged_;
    std::intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 once closed
    bool committed_ = false;
    std::vector<char> buffer_;
};

// The whole of `bytes` as the new content of target, through an AtomicFile.
Status replace_file(const std::string& target, std::string_view bytes,
                    const std::optional<std::string>& permissions_from = {});

// Truncates the existing file at target and writes `bytes` into it, every step checked and
// the file synced: for folders where no sibling can be made. A failure part-way leaves the
// file incomplete, so callers use it only when replace_file cannot create its sibling.
Status overwrite_in_place(const std::string& target, std::string_view bytes);

// The sibling's file name for a target file name: hidden, with a random part.
std::string sibling_file_name(std::string_view target_name);

}  // namespace velloma::platform
