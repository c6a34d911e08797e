#pragma once

#include <libsoup/soup.h>

#include "desktop/shell.h"

namespace velloma::desktop {

// JSON POSTs with libsoup on the main loop; only https:// addresses are sent to.
class SoupHttps : public HttpsClient {
  public:
    SoupHttps();
    ~SoupHttps() override;
    SoupHttps(const SoupHttps&) = delete;
    SoupHttps& operator=(const SoupHttps&) = delete;

    void post_json(std::string url, std::string body, std::function<void(Status)> done) override;
    Status post_json_now(std::string_view url, std::string_view body) override;

  private:
    SoupSession* session_;
};

}  // namespace velloma::desktop
