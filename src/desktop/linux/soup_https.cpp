#include "desktop/linux/soup_https.h"

#include <fmt/format.h>

#include <string>

namespace velloma::desktop {

namespace {

Result<SoupMessage*> json_post(std::string_view url, std::string_view body) {
    if (!url.starts_with("https://"))
        return fail("only HTTPS addresses are used");
    SoupMessage* message = soup_message_new("POST", std::string(url).c_str());
    if (message == nullptr)
        return fail("invalid address");
    // The message keeps its own reference to the body, so this one is dropped at once.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(message, "application/json", bytes);
    g_bytes_unref(bytes);
    return message;
}

// Takes ownership of the reply and the error and frees both, copying the error text before it is
// freed.
Status outcome(SoupMessage* message, GBytes* reply, GError* error) {
    if (reply != nullptr)
        g_bytes_unref(reply);
    if (error != nullptr) {
        std::string text = error->message;
        g_error_free(error);
        return fail(std::move(text));
    }
    const guint status = soup_message_get_status(message);
    if (status < 200 || status >= 300)
        return fail(fmt::format("HTTP status {}", status));
    return {};
}

// Keeps the message reference and the callback on the heap until the asynchronous send finishes,
// and the completion deletes it.
struct PendingPost {
    SoupMessage* message;
    std::function<void(Status)> done;
};

}  // namespace

SoupHttps::SoupHttps() : session_(soup_session_new()) {
    soup_session_set_timeout(session_, 30);
}

SoupHttps::~SoupHttps() {
    g_object_unref(session_);
}

void SoupHttps::post_json(std::string url, std::string body, std::function<void(Status)> done) {
    auto message = json_post(url, body);
    if (!message)
        return done(fail(message.error()));
    auto* pending = new PendingPost{*message, std::move(done)};
    soup_session_send_and_read_async(
        session_, *message, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // The unary plus turns the captureless lambda into the plain function pointer that
            // GIO's callback type needs, so all state travels through pending.
            auto* p = static_cast<PendingPost*>(data);
            GError* error = nullptr;
            GBytes* reply = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
            p->done(outcome(p->message, reply, error));
            g_object_unref(p->message);
            delete p;
        },
        pending);
}

Status SoupHttps::post_json_now(std::string_view url, std::string_view body) {
    auto message = json_post(url, body);
    if (!message)
        return fail(message.error());
    // The blocking send waits at most 5 seconds, where the constructor set 30.
    soup_session_set_timeout(session_, 5);
    GError* error = nullptr;
    GBytes* reply = soup_session_send_and_read(session_, *message, nullptr, &error);
    Status result = outcome(*message, reply, error);
    g_object_unref(*message);
    return result;
}

}  // namespace velloma::desktop
