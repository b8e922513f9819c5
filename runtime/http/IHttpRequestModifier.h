#pragma once

#include <memory>
#include <vector>

#include "runtime/http/IHttpRequestBodyModifier.h"
#include "runtime/http/IHttpRequestURLModifier.h"
#include "runtime/http/URLRequest.h"

namespace quenda {

// One aspect of a request (a header, a body, a form). A request is built by passing the URL,
// then the request (pre-processing), then the body, then the request again (post-processing)
// through every modifier of a list in order.
class IHttpRequestModifier : public IHttpRequestURLModifier, public IHttpRequestBodyModifier {
  public:
    virtual URLRequestPtr preProcessRequest(const URLRequestPtr& request) = 0;
    virtual URLRequestPtr postProcessRequest(const URLRequestPtr& request) = 0;
};

using HttpRequestModifierList = std::vector<std::shared_ptr<IHttpRequestModifier>>;

}  // namespace quenda
