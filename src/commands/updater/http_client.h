#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/updater/update_source.h"
#include "common/result.h"

namespace velloma::updater {

// The head of the final response (not of a redirect or an informational answer).
struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
};

// Receives one response: the final head once, before any body byte (also for an empty body),
// then each body piece in order. An error from either stops the transfer.
class ResponseSink {
  public:
    virtual ~ResponseSink() = default;
    virtual Status on_head(const ResponseHead& head) = 0;
    virtual Status on_piece(std::string_view piece) = 0;
};

// Which step a failed GET stopped in, so callers can tell a fetch failure from a broken body.
enum class FailureStage {
    Request,  // client, sending, connection, TLS, redirects: no final head yet
    Sink,     // the sink refused; the text is the sink's own
    Body,     // the transfer broke after the final head
};

struct TransferFailure {
    FailureStage stage;
    std::string text;
};

// The failure as the caller's text: its prefix for the request or the body step followed by
// the client's description; a sink's refusal is already the caller's text.
std::string failure_text(const TransferFailure& failure, std::string_view request_prefix,
                         std::string_view body_prefix);

// The ceiling in force once the final head has (or has not yet) arrived.
std::chrono::milliseconds time_ceiling(const TimeCeiling& ceiling, bool head_done,
                                       std::optional<std::uint64_t> content_length);

// Where redirects may lead.
enum class Redirects {
    AnyHttpsHost,
    SameServer,  // the host and port of the first address only
};

// One GET with no header of our own; https only, also for redirects (at most 10, certificates
// verified); proxies from the environment; connect time-out and low-speed limit from the
// source, and the whole transfer bounded by `ceiling`. A redirect that `redirects` forbids
// fails the request before anything is asked of the other server.
std::expected<void, TransferFailure> http_get(std::string_view url, const UpdateSource& source,
                                              const TimeCeiling& ceiling, Redirects redirects,
                                              ResponseSink& sink);

}  // namespace velloma::updater
