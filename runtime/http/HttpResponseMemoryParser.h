#pragma once

#include <any>
#include <memory>

#include "runtime/http/IHttpResponseParser.h"

namespace quenda {

// Collects the body in memory. Its result is the body as a BytesPtr; empty when no response
// head arrived (the stream was never opened).
class HttpResponseMemoryParser : public IHttpResponseParser {
  public:
    HttpResponseMemoryParser();
    ~HttpResponseMemoryParser() override;

    std::shared_ptr<HttpOutputStream> outputStream() override;
    // Takes the collected bytes and closes the stream; a body under 200 bytes is logged (with
    // secrets redacted).
    std::any parseHttpResponse(const URLResponsePtr& response, const ErrorPtr& error) override;

    class MemoryStream;

  private:
    std::shared_ptr<MemoryStream> stream_;
};

}  // namespace quenda
