/*
 * Parses addresses with libcurl's URL API into scheme, host, port, path and a user-info flag.
 * These parts are used to vet installer addresses against the release base, to compare servers for
 * redirect control, and to derive the installer's file name. percent_encode_path and
 * check_installer_file_name work on plain text without parsing.
 */
#include "commands/updater/release_address.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace velloma::updater {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct FreeDeleter {
    void operator()(char* text) const { curl_free(text); }
};

struct AddressParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    bool has_user_info = false;
};

// A part of the address, or "" when it has none.
std::string url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    // Any failure, including a part the address lacks, yields "".
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr)
        return {};
    std::unique_ptr<char, FreeDeleter> text(raw);
    return std::string(text.get());
}

Result<AddressParts> parse_address(std::string_view address) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return fail("out of memory");
    const std::string text(address);
    // With no flags the address must carry a scheme curl supports, and dot segments in its path
    // are resolved.
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return fail(fmt::format("invalid address: {}", curl_url_strerror(rc)));
    AddressParts parts;
    parts.scheme = url_part(url.get(), CURLUPART_SCHEME);
    parts.host = url_part(url.get(), CURLUPART_HOST);
    parts.port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    parts.path = url_part(url.get(), CURLUPART_PATH);
    // A user name, a password or login options each count as user info.
    parts.has_user_info = !url_part(url.get(), CURLUPART_USER).empty() ||
                          !url_part(url.get(), CURLUPART_PASSWORD).empty() ||
                          !url_part(url.get(), CURLUPART_OPTIONS).empty();
    return parts;
}

std::string lower_ascii(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

bool same_server(const AddressParts& a, const AddressParts& b) {
    // The port is compared as text; both sides come from url_part with the default port filled in.
    return lower_ascii(a.host) == lower_ascii(b.host) && a.port == b.port;
}

bool holds_encoded_separator(std::string_view path) {
    const std::string lower = lower_ascii(std::string(path));
    // Lower-casing lets "%2F" and "%2f" both match; a raw backslash is refused along with the
    // escapes.
    return path.find('\\') != std::string_view::npos || lower.find("%2e") != std::string::npos ||
           lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos;
}

}  // namespace

Status check_release_address(std::string_view url, std::string_view release_base_url) {
    auto base = parse_address(release_base_url);
    if (!base)
        return fail(fmt::format("release location is not a valid address: {}", base.error()));
    auto address = parse_address(url);
    if (!address)
        return fail(address.error());
    if (address->scheme != "https")
        return fail("address is not https");
    if (address->has_user_info)
        return fail("address carries user information");
    if (!same_server(*address, *base))
        return fail("address is not on the release server");
    if (holds_encoded_separator(address->path))
        return fail("address path holds an encoded dot, slash or backslash");
    // Appending "/" rejects sibling folders: with base "/downloads", "/downloads/app.msi" passes
    // but "/downloads-old/app.msi" and "/downloads" fail.
    if (!address->path.starts_with(base->path + "/"))
        return fail("address is outside the release folder");
    return {};
}

bool on_same_server(std::string_view url, std::string_view other_url) {
    auto a = parse_address(url);
    auto b = parse_address(other_url);
    // False when either address fails to parse.
    return a && b && same_server(*a, *b);
}

std::string percent_encode_path(std::string_view path) {
    // "%" is absent here, so existing escapes pass through unchanged.
    constexpr std::string_view encoded = " \"#<>?^`{}";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e || encoded.find(c) != std::string_view::npos) {
            // Two upper-case hex digits: a space becomes %20, byte 0xC3 becomes %C3.
            out += fmt::format("%{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

Result<std::string> installer_file_name(std::string_view url) {
    auto address = parse_address(url);
    if (!address)
        return fail(address.error());
    // Without a slash the whole path is the segment; a trailing slash gives "", which
    // check_installer_file_name refuses.
    const std::size_t slash = address->path.rfind('/');
    const std::string segment =
        slash == std::string::npos ? address->path : address->path.substr(slash + 1);
    int length = 0;
    std::unique_ptr<char, FreeDeleter> decoded(
        curl_easy_unescape(nullptr, segment.data(), static_cast<int>(segment.size()), &length));
    if (!decoded)
        return fail("out of memory");
    return std::string(decoded.get(), static_cast<std::size_t>(length));
}

Status check_installer_file_name(std::string_view name) {
    if (name.empty())
        return fail("the address names no file");
    if (name == "." || name == "..")
        return fail(fmt::format("\"{}\" is not a file name", name));
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above pass, so UTF-8 names survive; controls and Windows-forbidden
        // characters fail.
        if (byte < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return fail(fmt::format("\"{}\" is not a plain file name", name));
    }
    return {};
}

}  // namespace velloma::updater
