#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/http/HttpFields.h"

namespace quenda {

// One HTTP request: URL, method, header fields, body and time-out. Build it mutable, then hand
// it on as std::shared_ptr<const URLRequest>.
class URLRequest {
  public:
    // The time-out of a request that sets none: no connection within it, or no byte moved for
    // that long, ends the exchange.
    static constexpr double kDefaultTimeoutInterval = 60.0;

    explicit URLRequest(std::string url = {}) : url_(std::move(url)) {}

    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    // "GET" unless set.
    const std::string& httpMethod() const { return httpMethod_; }
    void setHTTPMethod(std::string method) { httpMethod_ = std::move(method); }

    const HeaderFields& allHTTPHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
    // Sets (replaces) the field, or removes it when the value is null. Refuses, changing
    // nothing and answering false, a name or value that could break the header block (CR, LF,
    // NUL; see HttpFields).
    [[nodiscard]] bool setValue(const std::optional<std::string>& value, std::string_view name);

    // Null means no body; an empty body is a body of length 0.
    const std::optional<Bytes>& httpBody() const { return body_; }
    void setHTTPBody(std::optional<Bytes> body) { body_ = std::move(body); }

    // A body read from a file while it is sent, instead of one held in memory: `prefix`, then
    // `length` bytes of the file from `offset`, then `suffix`. The file is opened when the
    // exchange starts; one that cannot be opened, or that ends before `length` bytes, fails the
    // exchange. Replaces an in-memory body.
    struct BodyFile {
        std::string path;
        uint64_t offset = 0;
        uint64_t length = 0;
        Bytes prefix;
        Bytes suffix;
    };
    const std::optional<BodyFile>& httpBodyFile() const { return bodyFile_; }
    void setHTTPBodyFile(std::optional<BodyFile> file) { bodyFile_ = std::move(file); }

    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    // How long the exchange may last as a whole. An answer (the default) ends with an error
    // once twice its time-out interval has passed, however its bytes trickle in. A transfer (a
    // file or picture going up or coming down) may last as long as it needs, but after that
    // same time it ends once it moves less than the transfer floor on average over the last
    // minute (see URLRequestOperation). A request that sends a body file, or a body of more than
    // kTransferBodyBytes, is always a transfer.
    enum class Pace { Answer, Transfer };
    static constexpr size_t kTransferBodyBytes = 64 * 1024;
    Pace pace() const { return pace_; }
    void setPace(Pace pace) { pace_ = pace; }

    // A one-line text form for logs, with secrets in headers and URL redacted.
    std::string logDescription() const;

  private:
    std::string url_;
    std::string httpMethod_ = "GET";
    HeaderFields headers_;
    std::optional<Bytes> body_;
    std::optional<BodyFile> bodyFile_;
    double timeoutInterval_ = kDefaultTimeoutInterval;
    Pace pace_ = Pace::Answer;
};

using URLRequestPtr = std::shared_ptr<URLRequest>;
using ConstURLRequestPtr = std::shared_ptr<const URLRequest>;

}  // namespace quenda
