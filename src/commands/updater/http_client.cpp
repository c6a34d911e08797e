/*
 * Runs one HTTPS GET through libcurl's easy interface and feeds only the final response to a
 * ResponseSink. http_get fills a Transfer record that four callbacks share through their user
 * pointer. The header callback decides which head is final and hands it to the sink, and the body
 * callback passes each piece on. The progress callback enforces the ceiling from time_ceiling, and
 * the pre-request callback vets every redirect target. A callback that stops curl first stores its
 * own reason in the Transfer, and after curl_easy_perform http_get reads those fields to pick the
 * failure text and stage.
 */
#include "commands/updater/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "commands/updater/release_address.h"

namespace velloma::updater {

namespace {

// Lets unique_ptr call curl_easy_cleanup on every return path of http_get, failures after setup
// included.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// libcurl wants one global set-up before any handle; it is never torn down.
void ensure_curl_ready() {
    // The function-local static runs curl_global_init only on the first call, and C++ makes that
    // initialisation thread-safe; its result is not checked here.
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)ready;
}

// Lives on http_get's stack for the whole synchronous curl_easy_perform; sink_error, timed_out and
// refused_redirect hold the reason a callback stopped the transfer.
struct Transfer {
    CURL* easy = nullptr;
    ResponseSink* sink = nullptr;
    TimeCeiling ceiling;
    Redirects redirects = Redirects::AnyHttpsHost;
    std::string first_address;
    std::chrono::steady_clock::time_point start;
    // Set only when the final head went to the sink; it switches the time ceiling and splits
    // Request from Body failures.
    bool head_done = false;
    // Reset at each status line and set by a non-empty Location line within the current head.
    bool head_has_location = false;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> sink_error;
    std::optional<std::string> timed_out;
    std::optional<std::string> refused_redirect;
};

// Folds only the text's A-Z, so the prefix must already be lower case: "LOCATION: /x" matches
// "location:".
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
    // 9 is the length of "location:".
    line.remove_prefix(9);
    // A Location holding only blanks does not count, so such a 3xx head is delivered to the sink
    // as final.
    return line.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Called once per head line; the empty line ends a head. curl reports no redirect target
// while it follows redirects itself, so redirect and 1xx heads are told apart here: only
// the final head reaches the sink.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    // A status line opens a new head, so the Location flag from an earlier redirect head must not
    // carry over.
    if (line.starts_with("HTTP/")) {
        t.head_has_location = false;
        return length;
    }
    if (is_location_line(line))
        t.head_has_location = true;
    // Every other line is passed over; only the blank line that closes a head leads to the
    // decision below.
    if (line != "\r\n" && line != "\n")
        return length;

    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    // A 1xx head such as 100 is followed by another head, so it is never final.
    if (code >= 100 && code < 200)
        return length;
    // A 3xx with a Location is one curl will follow; a 3xx without one, such as 304, is final and
    // reaches the sink.
    if (code >= 300 && code < 400 && t.head_has_location)
        return length;

    ResponseHead head;
    head.status = code;
    // curl reports -1 when no length is known, which leaves content_length empty.
    curl_off_t content_length = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length) ==
            CURLE_OK &&
        content_length >= 0) {
        head.content_length = static_cast<std::uint64_t>(content_length);
    }
    t.head_done = true;
    // Kept in the Transfer so on_progress can stretch the ceiling by the announced length.
    t.content_length = head.content_length;
    if (auto st = t.sink->on_head(head); !st) {
        t.sink_error = st.error();
        // Returning a count other than length makes curl abort with a write error; http_get then
        // reports the sink's text.
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (auto st = t.sink->on_piece(std::string_view(data, length)); !st) {
        t.sink_error = st.error();
        // Aborts the transfer; http_get prefers sink_error over curl's own message.
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Called about once a second, and more often while data flows.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // Recomputed on every call, so the limit changes as soon as the final head arrives with or
    // without a length.
    const auto limit = time_ceiling(t.ceiling, t.head_done, t.content_length);
    if (std::chrono::steady_clock::now() - t.start <= limit)
        return 0;
    // Rounded up for the message: a 1500 ms limit reads "2 s".
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    t.timed_out = fmt::format("the transfer took longer than {} s", seconds);
    // A non-zero return makes curl abort the transfer; timed_out then supplies the text.
    return 1;
}

// Called once connected, before each request is sent: the first and every redirect's.
int on_request(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.redirects == Redirects::AnyHttpsHost)
        return CURL_PREREQFUNC_OK;
    char* address = nullptr;
    // The effective address here is the one about to be requested, so the first request compares
    // the first address with itself and passes.
    if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &address) == CURLE_OK &&
        address != nullptr && on_same_server(address, t.first_address)) {
        return CURL_PREREQFUNC_OK;
    }
    t.refused_redirect = "redirect to another server refused";
    // Aborting here stops curl before the request goes to the other server.
    return CURL_PREREQFUNC_ABORT;
}

}  // namespace

// Example: base 30000 ms, announced 10,000,000 bytes, slowest 100,000 B/s, largest_body larger:
// 30000 + 10,000,000 * 1000 / 100,000 = 130000 ms.
std::chrono::milliseconds time_ceiling(const TimeCeiling& ceiling, bool head_done,
                                       std::optional<std::uint64_t> content_length) {
    // The zero-rate test also keeps the division below from dividing by zero.
    if (!head_done || ceiling.slowest_bytes_per_second == 0)
        return ceiling.base;
    if (!content_length)
        return ceiling.unannounced;
    // Counting at most largest_body bytes bounds the ceiling however large the announced length
    // is.
    const std::uint64_t counted = std::min(*content_length, ceiling.largest_body);
    // In double, so that no announced length can overflow the sum.
    const double ms = static_cast<double>(ceiling.base.count()) +
                      static_cast<double>(counted) * 1000.0 /
                          static_cast<double>(ceiling.slowest_bytes_per_second);
    constexpr double longest = 1e15;  // some 30,000 years
    // Clamping keeps the double-to-int64 cast in range.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, longest)));
}

std::string failure_text(const TransferFailure& failure, std::string_view request_prefix,
                         std::string_view body_prefix) {
    switch (failure.stage) {
        case FailureStage::Request:
            return std::string(request_prefix) + failure.text;
        case FailureStage::Body:
            return std::string(body_prefix) + failure.text;
        // A sink's text is returned bare, with no prefix.
        case FailureStage::Sink:
            break;
    }
    return failure.text;
}

std::expected<void, TransferFailure> http_get(std::string_view url, const UpdateSource& source,
                                              const TimeCeiling& ceiling, Redirects redirects,
                                              ResponseSink& sink) {
    ensure_curl_ready();
    // Owned at once so curl_easy_cleanup runs on every return below.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return std::unexpected(
            TransferFailure{FailureStage::Request, "could not create the HTTP client"});
    }
    CURL* e = easy.get();
    Transfer transfer;
    transfer.easy = e;
    transfer.sink = &sink;
    transfer.ceiling = ceiling;
    transfer.redirects = redirects;
    // The one copy of the first address serves both CURLOPT_URL and on_request's same-server test,
    // and it outlives the transfer.
    transfer.first_address = url;
    // curl writes its detailed message here on failure; zero-filled so an empty buffer can be told
    // apart below.
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string& address = transfer.first_address;

    curl_easy_setopt(e, CURLOPT_URL, address.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    // Keeps curl from using signals for its timeouts, which matters when it runs off the main
    // thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Together with the next line, https is the only protocol for the first request and for every
    // redirect.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // The count is passed as seconds, the unit CURLOPT_CONNECTTIMEOUT takes.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(source.limits.connect_timeout.count()));
    // curl aborts when the rate stays under low_speed_bytes_per_second for low_speed_time seconds.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, source.limits.low_speed_bytes_per_second);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(source.limits.low_speed_time.count()));
    // Without a CA file curl keeps its default certificate store.
    if (!source.ca_file.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, source.ca_file.c_str());
    // A proxy's answer to CONNECT is not the server's head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default; without this on_progress never runs and no ceiling
    // applies.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_request);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &transfer);

    // Taken just before perform, so the setup time does not count against the ceiling.
    transfer.start = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(e);
    // curl can report success without on_header ever judging a head final, so success also needs
    // head_done.
    if (rc == CURLE_OK && transfer.head_done)
        return {};
    if (rc == CURLE_OK) {
        return std::unexpected(TransferFailure{FailureStage::Request, "no final response"});
    }
    // Checked first because a sink's refusal also makes curl fail with its own code.
    if (transfer.sink_error) {
        return std::unexpected(TransferFailure{FailureStage::Sink, *transfer.sink_error});
    }
    // Order of preference: our time-out, our refused redirect, curl's detailed buffer, then curl's
    // generic text for rc.
    std::string text = transfer.timed_out          ? *transfer.timed_out
                       : transfer.refused_redirect ? *transfer.refused_redirect
                       : error_text[0] != '\0'     ? error_text
                                                   : curl_easy_strerror(rc);
    // Any failure after the final head, a time-out included, counts as the Body stage.
    return std::unexpected(TransferFailure{
        transfer.head_done ? FailureStage::Body : FailureStage::Request, std::move(text)});
}

}  // namespace velloma::updater
