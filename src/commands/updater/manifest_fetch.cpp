/*
 * Fetches the release manifest with one GET to any https host, collects the body in memory through
 * a sink that refuses statuses outside 2xx and anything over manifest_size_limit, and only then
 * parses it.
 */
#include "commands/updater/manifest_fetch.h"

#include <fmt/format.h>

#include "commands/updater/http_client.h"
#include "commands/updater/http_status.h"

namespace velloma::updater {

namespace {

constexpr std::string_view too_large = "the manifest is larger than 1 MiB";

class ManifestBody : public ResponseSink {
  public:
    Status on_head(const ResponseHead& head) override {
        if (head.status < 200 || head.status > 299) {
            return fail(
                fmt::format("Release manifest request failed: {}", status_text(head.status)));
        }
        // The announced length is checked before any body byte, so an oversized manifest is
        // refused early.
        if (head.content_length && *head.content_length > manifest_size_limit) {
            return fail(fmt::format("Failed to parse release manifest: {}", too_large));
        }
        return {};
    }

    Status on_piece(std::string_view piece) override {
        // Checked for every piece too, since the length may be missing or wrong: with 1,048,000
        // bytes held, a 1,000-byte piece makes 1,049,000 > 1,048,576 and is refused.
        if (body_.size() + piece.size() > manifest_size_limit) {
            return fail(fmt::format("Failed to parse release manifest: {}", too_large));
        }
        body_.append(piece);
        return {};
    }

    const std::string& body() const { return body_; }

  private:
    std::string body_;
};

}  // namespace

Result<ReleaseManifest> fetch_release_manifest(const UpdateSource& source) {
    ManifestBody body;
    if (auto got = http_get(source.manifest_url, source, source.limits.manifest,
                            Redirects::AnyHttpsHost, body);
        !got) {
        // A failure before the final head gets the fetch prefix, a broken body gets the parse
        // prefix, and a sink refusal keeps its own text.
        return fail(failure_text(got.error(), "Failed to fetch release manifest: ",
                                 "Failed to parse release manifest: "));
    }
    // Parsing starts only after the whole transfer succeeded.
    auto manifest = parse_release_manifest(body.body());
    if (!manifest)
        return fail(fmt::format("Failed to parse release manifest: {}", manifest.error()));
    return manifest;
}

}  // namespace velloma::updater
