#include "commands/updater/installer_download.h"

#include <fmt/format.h>
#include <glib.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "commands/updater/download_file.h"
#include "commands/updater/http_client.h"
#include "commands/updater/http_status.h"
#include "commands/updater/installer_digest.h"
#include "commands/updater/manifest_fetch.h"
#include "commands/updater/release_address.h"
#include "commands/updater/update_records.h"
#include "common/utf8.h"
#include "platform/file_digest.h"
#include "platform/private_temp_folder.h"

namespace velloma::updater {

namespace {

// The digest the manifest lists for the installer at `url`, or none without a digest map.
Result<std::optional<std::string>> expected_digest(const UpdateSource& source, std::string_view url,
                                                   std::string_view native_arch) {
    auto manifest = fetch_release_manifest(source);
    if (!manifest)
        return fail(fmt::format("Download failed: {}", manifest.error()));
    return installer_digest(*manifest, url, native_arch, source);
}

// Writes the final response into the download's own file as it arrives. The folder and file
// are made at the end of the final head, so a refused answer creates nothing.
class InstallerSink : public ResponseSink {
  public:
    InstallerSink(std::string file_name, std::uint64_t largest_body, EventEmitter& events)
        : file_name_(std::move(file_name)), largest_body_(largest_body), events_(events) {}

    Status on_head(const ResponseHead& head) override {
        if (head.status < 200 || head.status > 299) {
            return fail(fmt::format("Download failed: HTTP {}", status_text(head.status)));
        }
        if (head.content_length && *head.content_length > largest_body_) {
            return fail(fmt::format("Download failed: the server announces {} bytes, more than {}",
                                    *head.content_length, largest_body_));
        }
        announced_ = head.content_length;
        auto folder = platform::private_temp_folder(download_folder_name);
        if (!folder)
            return fail(fmt::format("Failed to create temp dir: {}", folder.error()));
        if (auto st = check_installer_file_name(file_name_); !st) {
            return fail(fmt::format("Failed to create file: {}", st.error()));
        }
        return file_.create(*folder, file_name_);
    }

    Status on_piece(std::string_view piece) override {
        if (announced_ && downloaded_ + piece.size() > *announced_) {
            return fail(
                fmt::format("Download stream error: the body is longer than the {} bytes announced",
                            *announced_));
        }
        if (downloaded_ + piece.size() > largest_body_) {
            return fail(fmt::format("Download stream error: the installer is larger than {} bytes",
                                    largest_body_));
        }
        if (auto st = file_.write(piece); !st)
            return st;
        downloaded_ += piece.size();
        // A closing window must not stop the download.
        (void)events_.emit(download_progress_event, write_download_progress(download_progress(
                                                        downloaded_, announced_.value_or(0))));
        return {};
    }

    DownloadFile& file() { return file_; }

  private:
    std::string file_name_;
    std::uint64_t largest_body_;
    EventEmitter& events_;
    DownloadFile file_;
    std::optional<std::uint64_t> announced_;
    std::uint64_t downloaded_ = 0;
};

// The file as it lies on disk must be the one the manifest lists.
Status check_file_digest(const std::filesystem::path& path, const std::string& expected) {
    auto on_disk = platform::file_sha256(path);
    if (!on_disk)
        return fail(
            fmt::format("Download failed: cannot read the downloaded file: {}", on_disk.error()));
    if (g_ascii_strcasecmp(on_disk->c_str(), expected.c_str()) != 0)
        return fail(std::string(checksum_mismatch_text));
    return {};
}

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

    // Release hosting may hand downloads to a storage host; only a digest can vouch for bytes
    // from there. Without one, the release server itself must serve them.
    const Redirects redirects = *digest ? Redirects::AnyHttpsHost : Redirects::SameServer;
    InstallerSink sink(*file_name, source.limits.download.largest_body, events);
    if (auto got = http_get(url, source, source.limits.download, redirects, sink); !got) {
        return fail(failure_text(got.error(), "Download failed: ", "Download stream error: "));
    }
    DownloadFile& file = sink.file();
    if (auto st = file.close(); !st)
        return fail(st.error());
    if (*digest) {
        if (auto st = check_file_digest(file.path(), **digest); !st)
            return fail(st.error());
    }
    if (auto st = open(file.path()); !st) {
        return fail(fmt::format("Failed to open installer: {}", st.error()));
    }
    file.keep();
    // Paths are bytes here; the answer is JSON text, so broken sequences become U+FFFD.
    return to_valid_utf8(file.path().native());
}

}  // namespace velloma::updater
