#pragma once

#include <any>
#include <memory>

#include "runtime/http/HttpOutputStream.h"
#include "runtime/http/URLResponse.h"
#include "platform/foundation/Error.h"

namespace quenda {

// Decides where a response body goes and what the caller gets from it.
class IHttpResponseParser {
  public:
    virtual ~IHttpResponseParser() = default;
    // The stream the body is written into; the operation opens it when the response arrives.
    virtual std::shared_ptr<HttpOutputStream> outputStream() = 0;
    // The result for the caller (empty for none). Runs on the caller's thread once the exchange
    // has ended; may raise.
    virtual std::any parseHttpResponse(const URLResponsePtr& response, const ErrorPtr& error) = 0;
};

using HttpResponseParserPtr = std::shared_ptr<IHttpResponseParser>;

}  // namespace quenda
