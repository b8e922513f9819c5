#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/http/HttpFields.h"

namespace quenda {

// The head of a response: where it came from (after redirects), its status and header fields.
class URLResponse {
  public:
    URLResponse(std::string url, int64_t statusCode, HeaderFields headers,
                int64_t expectedContentLength, bool isHTTP = true)
        : url_(std::move(url)),
          statusCode_(statusCode),
          headers_(std::move(headers)),
          expectedContentLength_(expectedContentLength),
          isHTTP_(isHTTP) {}

    const std::string& url() const { return url_; }
    int64_t statusCode() const { return statusCode_; }
    const HeaderFields& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
    // The body length the server announced, or -1 when it announced none.
    int64_t expectedContentLength() const { return expectedContentLength_; }
    bool isHTTP() const { return isHTTP_; }

    // A one-line text form for logs, with secrets in headers and URL redacted.
    std::string logDescription() const;

  private:
    std::string url_;
    int64_t statusCode_;
    HeaderFields headers_;
    int64_t expectedContentLength_;
    bool isHTTP_;
};

using URLResponsePtr = std::shared_ptr<const URLResponse>;

}  // namespace quenda
