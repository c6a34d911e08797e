#include "commands/updater/installer_download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "commands/updater/http_client.h"
#include "commands/updater/http_status.h"
#include "commands/updater/installer_digest.h"
#include "commands/updater/manifest_fetch.h"
#include "commands/updater/release_address.h"
#include "commands/updater/update_records.h"
#include "common/utf8.h"
#include "platform/private_temp_folder.h"

namespace velloma::updater {

namespace {

std::string system_error_text(int code) {
    return std::generic_category().message(code);
}

struct ChecksumDeleter {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

// The digest the manifest lists for the installer at `url`, or none without a digest map.
Result<std::optional<std::string>> expected_digest(const UpdateSource& source, std::string_view url,
                                                   std::string_view native_arch) {
    auto manifest = fetch_release_manifest(source);
    if (!manifest)
        return fail(fmt::format("Download failed: {}", manifest.error()));
    return installer_digest(*manifest, url, native_arch, source);
}

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

// Writes the final response into "<name>.part" as it arrives. The folder and file are made
// at the end of the final head, so a refused answer creates nothing.
class InstallerSink : public ResponseSink {
  public:
    InstallerSink(std::string file_name, EventEmitter& events)
        : file_name_(std::move(file_name)),
          events_(events),
          checksum_(g_checksum_new(G_CHECKSUM_SHA256)) {}

    Status on_head(const ResponseHead& head) override {
        if (head.status < 200 || head.status > 299) {
            return fail(fmt::format("Download failed: HTTP {}", status_text(head.status)));
        }
        total_ = head.content_length.value_or(0);
        auto folder = platform::private_temp_folder(download_folder_name);
        if (!folder)
            return fail(fmt::format("Failed to create temp dir: {}", folder.error()));
        if (auto st = check_installer_file_name(file_name_); !st) {
            return fail(fmt::format("Failed to create file: {}", st.error()));
        }
        final_path_ = *folder / file_name_;
        part_path_ = *folder / (file_name_ + ".part");
        const int fd =
            ::open(part_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return fail(fmt::format("Failed to create file: {}", system_error_text(errno)));
        file_ = std::make_unique<FileDescriptor>(fd);
        return {};
    }

    Status on_piece(std::string_view piece) override {
        std::string_view rest = piece;
        while (!rest.empty()) {
            const ssize_t written = ::write(file_->get(), rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return fail(fmt::format("Write error: {}", system_error_text(errno)));
            if (written == 0)
                return fail("Write error: the file accepted no byte");
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        g_checksum_update(checksum_.get(), reinterpret_cast<const guchar*>(piece.data()),
                          static_cast<gssize>(piece.size()));
        downloaded_ += piece.size();
        // A closing window must not stop the download.
        (void)events_.emit(download_progress_event,
                           write_download_progress(download_progress(downloaded_, total_)));
        return {};
    }

    // Flushes and closes the file, so nothing holds it when the installer starts.
    Status finish() {
        const int fd = file_->release();
        if (::fsync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(fmt::format("Flush error: {}", system_error_text(error)));
        }
        if (::close(fd) != 0)
            return fail(fmt::format("Flush error: {}", system_error_text(errno)));
        return {};
    }

    std::string digest() const { return g_checksum_get_string(checksum_.get()); }
    const std::filesystem::path& part_path() const { return part_path_; }
    const std::filesystem::path& final_path() const { return final_path_; }

  private:
    std::string file_name_;
    EventEmitter& events_;
    std::unique_ptr<GChecksum, ChecksumDeleter> checksum_;
    std::unique_ptr<FileDescriptor> file_;
    std::filesystem::path part_path_;
    std::filesystem::path final_path_;
    std::uint64_t total_ = 0;
    std::uint64_t downloaded_ = 0;
};

}  // namespace

Result<std::string> download_update(std::string_view url, const UpdateSource& source,
                                    std::string_view native_arch, EventEmitter& events,
                                    const InstallerOpener& open) {
    if (auto st = check_release_address(url, source.release_base_url); !st) {
        return fail(fmt::format("Download failed: {}", st.error()));
    }
    auto file_name = installer_file_name(url);
    if (!file_name)
        return fail(fmt::format("Download failed: {}", file_name.error()));
    auto digest = expected_digest(source, url, native_arch);
    if (!digest)
        return fail(digest.error());

    // Redirects may lead to any https host (release hosting hands downloads to a storage
    // host): the digest, not the host, vouches for the file.
    InstallerSink sink(*file_name, events);
    if (auto got = http_get(url, source, source.limits.download, sink); !got) {
        return fail(failure_text(got.error(), "Download failed: ", "Download stream error: "));
    }
    if (auto st = sink.finish(); !st)
        return fail(st.error());

    if (*digest && g_ascii_strcasecmp(sink.digest().c_str(), (*digest)->c_str()) != 0) {
        std::error_code ignored;
        std::filesystem::remove(sink.part_path(), ignored);
        return fail(std::string(checksum_mismatch_text));
    }
    if (::rename(sink.part_path().c_str(), sink.final_path().c_str()) != 0) {
        return fail(fmt::format("Failed to create file: {}", system_error_text(errno)));
    }
    if (auto st = open(sink.final_path()); !st) {
        return fail(fmt::format("Failed to open installer: {}", st.error()));
    }
    // Paths are bytes here; the answer is JSON text, so broken sequences become U+FFFD.
    return to_valid_utf8(sink.final_path().native());
}

}  // namespace velloma::updater
