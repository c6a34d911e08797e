#include "commands/updater/installer_digest.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "commands/updater/download_choice.h"
#include "commands/updater/release_address.h"

namespace velloma::updater {

namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct ChecksumDeleter {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

}  // namespace

Result<std::optional<std::string>> installer_digest(const ReleaseManifest& manifest,
                                                    std::string_view url,
                                                    std::string_view native_arch,
                                                    const UpdateSource& source) {
    if (!manifest.sha256)
        return std::optional<std::string>{};
    for (const std::string& key : offered_platform_keys(native_arch, source.keys)) {
        auto file = manifest.files.find(key);
        if (file == manifest.files.end() ||
            installer_address(source.release_base_url, file->second) != url) {
            continue;
        }
        auto digest = manifest.sha256->find(key);
        if (digest == manifest.sha256->end())
            return fail(fmt::format("Download failed: no checksum for {}", file->second));
        return lower_ascii(digest->second);
    }
    auto name = installer_file_name(url);
    return fail(fmt::format("Download failed: no checksum for {}", name ? *name : url));
}

Result<std::string> file_sha256(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail(std::generic_category().message(errno));
    std::unique_ptr<GChecksum, ChecksumDeleter> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return fail(std::generic_category().message(error));
        }
        if (got == 0)
            break;
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(buffer.data()), got);
    }
    ::close(fd);
    return std::string(g_checksum_get_string(checksum.get()));
}

}  // namespace velloma::updater
