#include "commands/updater/http_client.h"

#include <curl/curl.h>

#include <memory>

namespace velloma::updater {

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// libcurl wants one global set-up before any handle; it is never torn down.
void ensure_curl_ready() {
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)ready;
}

struct Transfer {
    CURL* easy = nullptr;
    ResponseSink* sink = nullptr;
    bool head_done = false;
    bool head_has_location = false;
    std::optional<std::string> sink_error;
};

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c =
            text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A Location line with a value: with it, curl follows any 3xx answer.
bool is_location_line(std::string_view line) {
    if (!starts_with_no_case(line, "location:"))
        return false;
    line.remove_prefix(9);
    return line.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Called once per head line; the empty line ends a head. curl reports no redirect target
// while it follows redirects itself, so redirect and 1xx heads are told apart here: only
// the final head reaches the sink.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        t.head_has_location = false;
        return length;
    }
    if (is_location_line(line))
        t.head_has_location = true;
    if (line != "\r\n" && line != "\n")
        return length;

    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200)
        return length;
    if (code >= 300 && code < 400 && t.head_has_location)
        return length;

    ResponseHead head;
    head.status = code;
    curl_off_t content_length = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length) ==
            CURLE_OK &&
        content_length >= 0) {
        head.content_length = static_cast<std::uint64_t>(content_length);
    }
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective != nullptr)
        head.url = effective;

    t.head_done = true;
    if (auto st = t.sink->on_head(head); !st) {
        t.sink_error = st.error();
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (auto st = t.sink->on_piece(std::string_view(data, length)); !st) {
        t.sink_error = st.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

}  // namespace

std::string failure_text(const TransferFailure& failure, std::string_view request_prefix,
                         std::string_view body_prefix) {
    switch (failure.stage) {
        case FailureStage::Request:
            return std::string(request_prefix) + failure.text;
        case FailureStage::Body:
            return std::string(body_prefix) + failure.text;
        case FailureStage::Sink:
            break;
    }
    return failure.text;
}

std::expected<void, TransferFailure> http_get(std::string_view url, const UpdateSource& source,
                                              ResponseSink& sink) {
    ensure_curl_ready();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return std::unexpected(
            TransferFailure{FailureStage::Request, "could not create the HTTP client"});
    }
    CURL* e = easy.get();
    Transfer transfer;
    transfer.easy = e;
    transfer.sink = &sink;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string address(url);

    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(source.limits.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, source.limits.low_speed_bytes_per_second);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(source.limits.low_speed_time.count()));
    if (!source.ca_file.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, source.ca_file.c_str());
    // A proxy's answer to CONNECT is not the server's head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

    const CURLcode rc = curl_easy_perform(e);
    if (rc == CURLE_OK && transfer.head_done)
        return {};
    if (rc == CURLE_OK) {
        return std::unexpected(TransferFailure{FailureStage::Request, "no final response"});
    }
    if (transfer.sink_error) {
        return std::unexpected(TransferFailure{FailureStage::Sink, *transfer.sink_error});
    }
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return std::unexpected(TransferFailure{
        transfer.head_done ? FailureStage::Body : FailureStage::Request, std::move(text)});
}

}  // namespace velloma::updater
