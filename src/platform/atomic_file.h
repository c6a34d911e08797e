#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velloma::platform {

// What each system form provides; the rest is shared.
namespace file_handles {
struct Sibling {
    std::string target;  // a link at the target resolved: the file it names is written
    std::string staged;
    std::intptr_t handle;  // open, and locked, until the sibling is renamed or removed
};
// The file a write to target lands in: links followed, a dangling one to the file it names.
// Anything there but a regular file is refused.
Result<std::string> resolve_target(const std::string& target);
// Removes the siblings of the target file name in the folder whose writer is gone: a
// writer holds its sibling open and locked until it is renamed or removed.
void remove_abandoned_siblings(const std::string& folder, const std::string& target_name);
// A new sibling of the resolved target, named by sibling_file_name, open and locked.
Result<Sibling> create_sibling(const std::string& resolved,
                               const std::optional<std::string>& permissions_from);
Status write_all(std::intptr_t handle, const char* data, std::size_t size);
Status sync(std::intptr_t handle);
void close_quietly(std::intptr_t handle) noexcept;
void remove_quietly(const std::string& path) noexcept;
// Renames over the target, made durable where the system allows.
Status replace(const std::string& staged, const std::string& target);
inline constexpr std::intptr_t closed = -1;
}  // namespace file_handles

// A file that replaces `target` only once it is complete. The bytes go to a new sibling in the
// target's folder (a unique name, created exclusively, so nothing planted there is written
// through), every write checked; `finish` flushes and syncs it, `commit` renames it over the
// target. Dropped before the commit, the sibling is removed and the target stays as it was.
// Only a regular file, or a link to one, is replaced. Siblings that killed writers left beside
// the same target are removed first. Errors are the system's description.
class AtomicFile {
  public:
    // An existing target keeps its permissions and, where the process may set them, its owner
    // and group. A new one takes those of `permissions_from` when given, else the defaults,
    // both narrowed by the umask. On Windows a target keeps its hidden, system and not-indexed
    // attributes, and a read-only one is refused ("{target} is read-only"), as the system's
    // own renames refuse it: the attribute says the file is not to be changed.
    static Result<AtomicFile> create(const std::string& target,
                                     const std::optional<std::string>& permissions_from = {});

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    Status write(std::string_view bytes);
    // Flushes and syncs the sibling; after it the sibling can be read back.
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
    bool finished_ = false;
    bool committed_ = false;
    std::vector<char> buffer_;
};

// The whole of `bytes` as the new content of target, through an AtomicFile.
Status replace_file(const std::string& target, std::string_view bytes,
                    const std::optional<std::string>& permissions_from = {});

// Whether a file may be written at target: nothing there yet, a regular file (on Windows
// not read-only), or a link (dangling too) to one of these. The error says what is there
// instead.
Status check_replaceable(const std::string& target);

// The sibling's file name for a target file name: hidden, with a random part.
std::string sibling_file_name(std::string_view target_name);
// Whether a file name is one that sibling_file_name gives for the target file name.
bool is_sibling_file_name(std::string_view file_name, std::string_view target_name);

}  // namespace velloma::platform
