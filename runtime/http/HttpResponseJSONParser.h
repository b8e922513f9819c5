#pragma once

#include <any>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "runtime/http/HttpResponseMemoryParser.h"

namespace quenda {

using JsonPtr = std::shared_ptr<nlohmann::json>;

// Reads the collected body as JSON. Its result is a JsonPtr holding a JSON object; empty for any
// other top-level value and when there were no bytes. A body that is not JSON (the empty body
// included) raises "JSONParsingException" with the parse error under "RAW_ERROR".
class HttpResponseJSONParser : public HttpResponseMemoryParser {
  public:
    static constexpr const char* kExceptionName = "JSONParsingException";
    static constexpr const char* kErrorDomain = "JSONSerialization";

    std::any parseHttpResponse(const URLResponsePtr& response, const ErrorPtr& error) override;
};

}  // namespace quenda
